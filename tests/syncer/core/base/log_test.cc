/*
 * Exercises the process-wide log behind Log::instance(): what LOG and CHECK statements record,
 * which channels receive it and which messages are kept. The death tests log in child processes,
 * because what reaches standard error depends on whether a channel was added before the first
 * message. The plain tests share one log when run in the same process, and none removes a channel
 * it adds, so they filter by text prefix or read back the newest messages.
 */
#include "syncer/core/base/log.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "syncer/core/base/mutex.h"
#include "syncer/core/base/timestamp.h"

namespace syncer {
namespace {

using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The line of the LOG statement in LogText, for the standard-error texts.
constexpr int kLogTextLine = __LINE__ + 2;
// The LOG statement has to stay two lines below kLogTextLine's definition, or StderrLine expects
// the wrong line number.
void LogText(const std::string& text) {
  LOG(INFO) << text;
}

// Embedded newlines are not marked here, so a caller passes multi-line text with its "  | "
// markers already in place.
std::string StderrLine(const std::string& text) {
  return "[" + std::string(__FILE__) + ":" + std::to_string(kLogTextLine) + "] " + text +
         "\n";
}

// Records the texts of the messages that start with `prefix`, tagged with the
// channel's name, into a list shared between channels.
class RecordingChannel : public Log::Channel {
 public:
  RecordingChannel(std::string name, std::string prefix,
                   std::shared_ptr<std::vector<std::string>> seen)
      : name_(std::move(name)), prefix_(std::move(prefix)), seen_(std::move(seen)) {}

  void AddMessage(const LogMessage& message) override {
    // An empty prefix matches every message, and a message shorter than the prefix compares
    // unequal and is skipped.
    if (message.message().compare(0, prefix_.size(), prefix_) != 0) return;
    seen_->push_back(name_ + ":" + message.message());
    // Copied, so that last() stays usable after the call that delivered the message has returned.
    last_ = message;
  }

  const LogMessage& last() const { return last_; }

 private:
  const std::string name_;
  const std::string prefix_;
  // Shared ownership keeps the list alive for as long as a registered channel may still write to
  // it, even after the test that made it ends. No lock guards it, so the concurrent test relies on
  // the log calling a channel for one message at a time.
  const std::shared_ptr<std::vector<std::string>> seen_;
  LogMessage last_;
};

class LogDeathTest : public ::testing::Test {
 protected:
  // Each child runs in a fresh process, so it starts with an untouched log.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The host channel misses "first message" and gets the next three, the empty one included, so the
// child exits with 0 only when the list holds 3. The expected lines form one substring, which also
// proves their order and that nothing is printed between them.
TEST_F(LogDeathTest, FirstMessageRegistersStderrChannelThatStays) {
  EXPECT_EXIT(
      {
        LogText("first message");
        auto seen = std::make_shared<std::vector<std::string>>();
        Log::instance()->AddChannel(std::make_shared<RecordingChannel>("host", "", seen));
        LogText("after the host channel");
        LogText("");
        LogText("two\n[x.cc:1] lines");
        std::exit(seen->size() == 3 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      HasSubstr(StderrLine("first message") + StderrLine("after the host channel") +
                StderrLine("") + StderrLine("two\n  | [x.cc:1] lines")));
}

TEST_F(LogDeathTest, ChannelRegisteredBeforeFirstMessageKeepsStderrQuiet) {
  // The list exists only in the child, so the exit code carries the result: 0 when the channel got
  // exactly one message.
  EXPECT_EXIT(
      {
        auto seen = std::make_shared<std::vector<std::string>>();
        Log::instance()->AddChannel(std::make_shared<RecordingChannel>("host", "", seen));
        LogText("quiet message");
        std::exit(seen->size() == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), Not(HasSubstr("quiet message")));
}

TEST_F(LogDeathTest, FailedCheckLogsConditionAtErrorToEveryChannelAndAborts) {
  class EchoChannel : public Log::Channel {
   public:
    void AddMessage(const LogMessage& message) override {
      // Printed to standard error because that is the output a death test matches against.
      fprintf(stderr, "echo level %d: %s\n", message.level(), message.message().c_str());
    }
  };
  // The condition 2 + 1 < 3 is false. The message quotes the source text, "two + 1 < 3", not the
  // values, and the plus sign is escaped for the regular expression.
  EXPECT_DEATH(
      {
        Log::instance()->AddChannel(std::make_shared<EchoChannel>());
        int two = 2;
        CHECK(two + 1 < 3);
      },
      ContainsRegex("echo level 3: CHECK failed: two \\+ 1 < 3\n"));
  // This child has added no channel, so the text arrives through the log's own standard-error
  // channel, with file and line in front.
  EXPECT_DEATH(CHECK(false), ContainsRegex("log_test\\.cc:[0-9]+\\] CHECK failed: false\n"));
}

TEST(LogTest, PassingCheckLogsNothingAndEvaluatesOnce) {
  LogText("before the check");
  int evaluations = 0;
  CHECK(++evaluations == 1);
  EXPECT_EQ(evaluations, 1);
  google::protobuf::RepeatedPtrField<LogMessage> recent;
  // The newest message is still the one logged before the check, which shows that the passing
  // check added none.
  Log::instance()->GetRecentMessages(&recent, 1);
  ASSERT_EQ(recent.size(), 1);
  EXPECT_EQ(recent[0].message(), "before the check");
}

TEST(LogTest, MessageCarriesStatementFields) {
  const std::string kText = "text";
  const int64_t before = timestamp();
  // Must stay directly above the LOG statement, whose line it computes.
  const int line = __LINE__ + 1;
  LOG(WARN) << "value " << 42 << " ratio " << 0.5 << " kind " << LOG_ERROR << " " << kText;
  const int64_t after = timestamp();
  google::protobuf::RepeatedPtrField<LogMessage> recent;
  Log::instance()->GetRecentMessages(&recent, 1);
  ASSERT_EQ(recent.size(), 1);
  const LogMessage& m = recent[0];
  EXPECT_EQ(m.level(), LogMessage::WARN);
  EXPECT_EQ(m.file(), __FILE__);
  EXPECT_EQ(m.line(), line);
  EXPECT_THAT(m.function(), HasSubstr("TestBody"));
  // LOG_ERROR streams as its number, 3.
  EXPECT_EQ(m.message(), "value 42 ratio 0.5 kind 3 text");
  EXPECT_GE(m.time(), before);
  EXPECT_LE(m.time(), after);
}

// Of 250 messages, numbers 50 to 249 remain, returned newest first; a maximum of 0 means no limit.
TEST(LogTest, KeepsTheNewest200) {
  for (int i = 0; i < 250; ++i) LogText("ring " + std::to_string(i));
  google::protobuf::RepeatedPtrField<LogMessage> all;
  Log::instance()->GetRecentMessages(&all, 0);
  ASSERT_EQ(all.size(), 200);
  EXPECT_EQ(all[0].message(), "ring 249");
  EXPECT_EQ(all[199].message(), "ring 50");

  // Entries already in the output stay in front and count towards the maximum. With 3 held and a
  // maximum of 5, two are appended: "ring 249" at index 3 and "ring 248" at index 4, since 250 -
  // (5 - 3) = 248. With 7 held and a maximum of 5, nothing is added or removed.
  struct Case {
    int already_held;
    unsigned max;
    int expected_size;
  } cases[] = {{0, 5, 5}, {3, 5, 5}, {0, 1000, 200}, {3, 0, 203}, {7, 5, 7}, {0, 200, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.already_held << " held, max " << c.max);
    google::protobuf::RepeatedPtrField<LogMessage> out;
    for (int i = 0; i < c.already_held; ++i) out.Add()->set_message("held");
    Log::instance()->GetRecentMessages(&out, c.max);
    ASSERT_EQ(out.size(), c.expected_size);
    if (c.expected_size > c.already_held) {
      EXPECT_EQ(out[c.already_held].message(), "ring 249");
      EXPECT_EQ(out[c.expected_size - 1].message(),
                "ring " + std::to_string(250 - (c.expected_size - c.already_held)));
    }
  }
}

TEST(LogTest, ChannelsSeeEveryMessageInRegistrationOrder) {
  auto seen = std::make_shared<std::vector<std::string>>();
  auto first = std::make_shared<RecordingChannel>("first", "order ", seen);
  Log::instance()->AddChannel(first);
  Log::instance()->AddChannel(std::make_shared<RecordingChannel>("second", "order ", seen));
  LogText("order a");
  LOG(DATA) << "order b";
  // Both channels get "order a" before either gets "order b".
  EXPECT_THAT(*seen, ElementsAre("first:order a", "second:order a", "first:order b",
                                 "second:order b"));
  EXPECT_EQ(first->last().level(), LogMessage::DATA);
}

TEST(LogTest, ConcurrentStatementsAllArriveWhole) {
  auto seen = std::make_shared<std::vector<std::string>>();
  Log::instance()->AddChannel(std::make_shared<RecordingChannel>("c", "thread ", seen));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 100; ++i) LOG(INFO) << "thread " << t << " n " << i;
    });
  }
  // The list is read without a lock below, so all writers must have finished first.
  for (std::thread& thread : threads) thread.join();
  ASSERT_EQ(seen->size(), 400u);
  google::protobuf::RepeatedPtrField<LogMessage> recent;
  Log::instance()->GetRecentMessages(&recent, 200);
  // The kept list and the channel saw one order.
  for (int i = 0; i < 200; ++i) EXPECT_EQ("c:" + recent[i].message(), (*seen)[399 - i]);
}

}  // namespace
}  // namespace syncer
