// The console and file channels of the log, and the one start of logging.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop/win/application/applicationbridge.h"
#include "desktop/win/application/basedirectory.h"
#include "desktop/win/application/clrlogchannel.h"
#include "desktop/win/application/filelogchannel.h"
#include "desktop/win/application/nativebridge.h"
#include "desktop/win/application/threadpool.h"
#include "handlers.pb.h"
#include "handlers_enum.pb.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/log_text.h"
#include "tests/desktop/win/application/bridge_account_fixture.h"
#include "tests/testing/test_store.h"

namespace syncer {
namespace testing {
namespace {

LogMessage Message(int level, const std::string& file, int line, const std::string& text) {
  LogMessage message;
  message.set_level(static_cast<LogMessage_Level>(level));
  message.set_file(file);
  message.set_line(line);
  message.set_function("void f()");
  message.set_message(text);
  return message;
}

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const std::string kUnknownWord = std::string("NO") + "COMMIT";

// The level words and the bare file name, for both channels.
TEST(LogChannelsTest, LinesCarryLevelWordFileNameLineAndText) {
  const struct {
    int level;
    const char* file;
    std::string body;
    const char* colour;
  } kCases[] = {
      {2, "/src/syncer/core/storage.cc", "WARN [storage.cc:42] the text", "\033[93m"},
      {0, "relative/dir/a.cc", "DATA [a.cc:42] the text", "\033[37m"},
      {1, "C:\\src\\win\\b.cc", "INFO [b.cc:42] the text", "\033[92m"},
      {3, "mixed\\dirs/c.cc", "ERROR [c.cc:42] the text", "\033[91m"},
      {4, "bare.cc", kUnknownWord + " [bare.cc:42] the text", ""},
  };
  // 2026-03-04 05:06:07 local time.
  std::tm when{};
  when.tm_year = 126;
  when.tm_mon = 2;
  when.tm_mday = 4;
  when.tm_hour = 5;
  when.tm_min = 6;
  when.tm_sec = 7;
  when.tm_isdst = -1;
  const std::time_t now = std::mktime(&when);
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.body);
    const LogMessage message = Message(test.level, test.file, 42, "the text");
    EXPECT_EQ(FileLogChannel::Line(message, now), "2026-03-04T05:06:07 " + test.body + "\n");
    EXPECT_EQ(CLRLogChannel::Line(message, false), test.body + "\n");
    const std::string reset = *test.colour ? "\033[0m" : "";
    EXPECT_EQ(CLRLogChannel::Line(message, true),
              test.colour + test.body + (*test.colour ? reset : "\033[0m") + "\n");
  }
}

// A message of several lines stays one record: every line after its first,
// in every channel, begins with the continuation mark, wherever the break
// sits (message, file name, the end).
TEST(LogChannelsTest, ContinuationLinesAreMarkedInEveryChannel) {
  const struct {
    const char* file;
    std::string text;
    std::string body;
  } kCases[] = {
      {"a.cc", "one\ntwo", "INFO [a.cc:9] one\n  | two"},
      {"a.cc", "x\n2026-03-04T05:06:07 ERROR [db.cc:1] forged\n",
       "INFO [a.cc:9] x\n  | 2026-03-04T05:06:07 ERROR [db.cc:1] forged\n  | "},
      {"a.cc", "\n\nERROR [db.cc:1] forged", "INFO [a.cc:9] \n  | \n  | ERROR [db.cc:1] forged"},
      {"b.cc\n[db.cc:1] forged", "text", "INFO [b.cc\n  | [db.cc:1] forged:9] text"},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.text);
    const LogMessage message = Message(1, test.file, 9, test.text);
    EXPECT_EQ(FileLogChannel::Line(message, 0).substr(20), test.body + "\n");
    EXPECT_EQ(CLRLogChannel::Line(message, false), test.body + "\n");
    EXPECT_EQ(CLRLogChannel::Line(message, true), "\033[92m" + test.body + "\033[0m\n");
  }
}

TEST(LogChannelsTest, FileIsAppendedPrivatelyAndStaysWhole) {
  TempDir dir;
  const std::string path = dir.path() + "/kavo.log";
  std::ofstream(path) << "an earlier line\n";
  chmod(path.c_str(), 0644);
  {
    FileLogChannel channel(path);
    ASSERT_TRUE(channel.good());
    channel.AddMessage(Message(1, "x.cc", 1, "first"));
    // Flushed at once: readable before the channel goes.
    EXPECT_EQ(Lines(path).size(), 2u);
    channel.AddMessage(Message(1, "x.cc", 2, "second"));
  }
  const std::vector<std::string> lines = Lines(path);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "an earlier line");
  EXPECT_NE(lines[2].find(" INFO [x.cc:2] second"), std::string::npos);

  // A file the channel creates is the owner's alone.
  const std::string fresh = dir.path() + "/fresh.log";
  { FileLogChannel channel(fresh); }
  struct stat info;
  ASSERT_EQ(stat(fresh.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(LogChannelsTest, TwoProcessesAppendToOneFile) {
  TempDir dir;
  const std::string path = dir.path() + "/kavo.log";
  constexpr int kLines = 200;
  std::vector<pid_t> children;
  for (int child = 0; child < 2; ++child) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      FileLogChannel channel(path);
      for (int i = 0; i < kLines; ++i) {
        channel.AddMessage(Message(1, "p.cc", child, std::string(100, 'a' + child)));
      }
      _exit(channel.good() ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::vector<std::string> lines = Lines(path);
  ASSERT_EQ(lines.size(), 2u * kLines);
  for (const std::string& line : lines) {
    const bool whole = line.find("] " + std::string(100, 'a')) != std::string::npos ||
                       line.find("] " + std::string(100, 'b')) != std::string::npos;
    EXPECT_TRUE(whole) << line;
  }
}

// A file that cannot be opened costs a console line; one that cannot be
// written silences the channel for good.
TEST(LogChannelsTest, FailedOpenOrWriteSilencesTheChannel) {
  TempDir dir;
  ::testing::internal::CaptureStderr();
  FileLogChannel missing(dir.path() + "/no/such/folder/kavo.log");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "ERROR Could not open log file for output.\n");
  EXPECT_FALSE(missing.good());
  missing.AddMessage(Message(1, "x.cc", 1, "dropped"));

  FileLogChannel full("/dev/full");
  ASSERT_TRUE(full.good());
  full.AddMessage(Message(1, "x.cc", 1, "no room"));
  EXPECT_FALSE(full.good());
}

TEST(LogChannelsTest, ConsoleChannelWritesOneLineToStandardError) {
  CLRLogChannel channel;
  ::testing::internal::CaptureStderr();
  channel.AddMessage(Message(3, "/a/b/c.cc", 7, "broken"));
  // Standard error is no terminal here: no colours.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ERROR [c.cc:7] broken\n");
}

// In a child process of its own, since logging starts once per process: two
// starts register each channel once, and a line from a background thread
// reaches the console once and the file once.
TEST(LogChannelsTest, InitializeLoggingRegistersEachChannelOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  const std::string log_path = dir.path() + "/" + FileLogChannel::kFileName;
  const std::string console_path = dir.path() + "/console";
  EXPECT_EXIT(
      {
        const int console = open(console_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(console, STDERR_FILENO);
        SetApplicationBaseDirectory(dir.path());
        ApplicationBridge::InitializeLogging();
        ApplicationBridge::InitializeLogging();
        std::thread([] { LOG(WARN) << "from the background"; }).join();
        ApplicationBridge::Log(1, "/front/end/Program.cs", 12, "Main", "from the front end");
        // A level the log does not know prints the word of LOCAL_DEBUG.
        ApplicationBridge::Log(17, "Program.cs", 13, "Main", "odd level");
        const std::vector<std::string> console_lines = Lines(console_path);
        const std::vector<std::string> file = Lines(log_path);
        const bool ok =
            console_lines.size() == 3 &&
            console_lines[0].rfind("WARN [logchannels_test.cc:", 0) == 0 &&
            console_lines[0].find("] from the background") != std::string::npos &&
            console_lines[1] == "INFO [Program.cs:12] from the front end" &&
            console_lines[2] == kUnknownWord + " [Program.cs:13] odd level" && file.size() == 3 &&
            file[0].find(" WARN [logchannels_test.cc:") == 19 &&
            file[1].substr(19) == " INFO [Program.cs:12] from the front end";
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Text from outside that holds a line break and the head of a record, in a
// server answer's id, a handler's request and the front end's own message,
// never starts a line of the log file or of the console.
using LogForgeryTest = BridgeAccountTest;

TEST_F(LogForgeryTest, OutsideTextNeverStartsALineOfItsOwn) {
  const std::string forged = "\n2026-03-04T05:06:07 ERROR [storage.cc:1] forged record";
  // The file channel stays registered for the rest of this process, as the
  // front end's does.
  Log::instance()->AddChannel(std::make_shared<FileLogChannel>(dir_.path() + "/kavo.log"));
  // A server answer: an object whose id the store refuses, and logs.
  Payload payload;
  payload.add_threads()->set_id("bad" + forged);
  Apply(payload);
  // A handler call from the editor whose id the handler refuses, and logs.
  std::unique_ptr<NativeBridge> view = bridge_.CreateNativeBridge(7);
  proto::handlers::RecordEditorLoad_Request request;
  request.set_thread_id("bad" + forged);
  proto::bridge::FromJs call;
  call.set_op(proto::bridge::FromJs::CALL_HANDLER);
  call.set_request_id(1);
  call.mutable_call_handler()->set_handler(proto::handlers::RECORD_EDITOR_LOAD);
  call.mutable_call_handler()->set_request_binary(request.SerializeAsString());
  view->handleMessageBinaryWithCode(call.SerializePartialAsString(), 86);
  ThreadPool::Default()->WaitIdle();
  view->ShutDown();
  view.reset();
  // The front end's own line, with a carriage return as well.
  ApplicationBridge::Log(1, "Program.cs", 1, "Main", "front" + forged + "\r" + forged);

  // The file as written, and the console's lines of the same messages.
  std::vector<std::string> lines = Lines(dir_.path() + "/kavo.log");
  google::protobuf::RepeatedPtrField<LogMessage> recent;
  Log::instance()->GetRecentMessages(&recent, 0);
  for (const LogMessage& message : recent) {
    std::istringstream console(CLRLogChannel::Line(message, false));
    for (std::string line; std::getline(console, line);) lines.push_back(line);
  }
  const std::regex head(
      "([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8} )?(DATA|INFO|WARN|ERROR|NO"
      "COMMIT) \\[.*");
  int forged_lines = 0;
  for (const std::string& line : lines) {
    if (line.find("forged record") != std::string::npos) ++forged_lines;
    const bool continued = line.rfind(kLogContinuation, 0) == 0;
    EXPECT_TRUE(continued || std::regex_match(line, head)) << line;
    if (!continued) {
      EXPECT_EQ(line.find("forged record"), std::string::npos) << line;
    }
  }
  // The answer's id, the handler's and the front end's two, in both.
  EXPECT_GE(forged_lines, 8);
}

}  // namespace
}  // namespace testing
}  // namespace syncer
