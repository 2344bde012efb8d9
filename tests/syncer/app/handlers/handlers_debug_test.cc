// MARK_ROOT_IDS_CHECKSUMMED, LOAD_LOG_MESSAGES, DEBUG_CHECKSUM_DATA and
// DATABASE_IS_DIRTY through Handlers::Call.

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "google/protobuf/text_format.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/storage.h"
#include "tests/syncer/app/handlers/handlers_call_fixture.h"
#include "tests/testing/log_capture.h"

namespace syncer {
namespace testing {
namespace {

using HandlersDebugTest = HandlersCallFixture;

// Runs three requests over the same ids, in an order that matters: the third case finds a and b
// already marked by the second. Warnings are counted by the text of the temporary id, so log lines
// about other things don't disturb the count. The second half then uses failing writes to find out
// whether a request needs to write at all.
TEST_F(HandlersDebugTest, RootsAreMarkedSafeToOpenTemporaryOnesSkipped) {
  const std::string a = Id(proto::id::THREAD);
  const std::string b = Id(proto::id::FOLDER);
  const std::string temp = ID::NewTempId(proto::id::THREAD);
  struct Case {
    std::string name;
    std::vector<std::string> roots;
    int warnings;
  };
  const Case cases[] = {
      {"none", {}, 0},
      {"a temporary id among real ones", {a, temp, b}, 1},
      {"already marked", {a, b}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    proto::handlers::MarkRootIdsSafeToOpen_Request request;
    for (const std::string& id : c.roots) request.add_root_ids(id);
    LogCapture log;
    proto::handlers::MarkRootIdsSafeToOpen_Response response;
    EXPECT_TRUE(CallHandler(proto::handlers::MARK_ROOT_IDS_CHECKSUMMED, request, &response));
    EXPECT_EQ(log.Count(LOG_WARN, temp), c.warnings);
  }
  EXPECT_TRUE(database_.checksum()->IsRootIdSafeToOpen(a));
  EXPECT_TRUE(database_.checksum()->IsRootIdSafeToOpen(b));
  EXPECT_FALSE(database_.checksum()->IsRootIdSafeToOpen(temp));

  // Marked roots need no write; the first new one whose write fails stops
  // the call there.
  const std::string c = Id(proto::id::THREAD);
  // Two new roots are needed: c is the one whose write fails, and d shows that the call doesn't go
  // on to later ids after that failure.
  const std::string d = Id(proto::id::THREAD);
  proto::handlers::MarkRootIdsSafeToOpen_Request request;
  for (const std::string& id : {a, b, c, d}) request.add_root_ids(id);
  proto::handlers::MarkRootIdsSafeToOpen_Response response;
  // The failure is set up just before the call and lifted right after it, so the marks made
  // earlier are already stored.
  env_.FailAlways(FaultInjectionEnv::kWrite, ".log");
  EXPECT_FALSE(CallHandler(proto::handlers::MARK_ROOT_IDS_CHECKSUMMED, request, &response));
  env_.Reset();
  EXPECT_FALSE(database_.checksum()->IsRootIdSafeToOpen(c));
  EXPECT_FALSE(database_.checksum()->IsRootIdSafeToOpen(d));
  // Removes two ids starting at index 2, which are c and d. The request then holds a and b alone,
  // and the same write failure no longer makes the call fail, as both are marked.
  request.mutable_root_ids()->DeleteSubrange(2, 2);
  env_.FailAlways(FaultInjectionEnv::kWrite, ".log");
  EXPECT_TRUE(CallHandler(proto::handlers::MARK_ROOT_IDS_CHECKSUMMED, request, &response));
  env_.Reset();
  // Marking roots is bookkeeping of the checksum store, so neither the successful nor the failed
  // calls may report a changed object.
  EXPECT_TRUE(changes_.empty());
}

std::vector<std::string> Texts(const proto::handlers::LoadLogMessages_Response& response) {
  std::vector<std::string> texts;
  for (const LogMessage& message : response.messages()) texts.push_back(message.message());
  return texts;
}

std::vector<std::string> Lines(int first, int end) {
  std::vector<std::string> lines;
  for (int i = first; i < end; ++i) lines.push_back("kept line " + std::to_string(i));
  return lines;
}

TEST_F(HandlersDebugTest, LogMessagesComeOldestFirst) {
  for (int i = 0; i < 210; ++i) LOG(INFO) << "kept line " << i;
  struct Case {
    int max;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {5, Lines(10, 15)},  // the log keeps the newest 200
      {0, Lines(10, 210)},
      {-1, Lines(10, 210)},
      {1000, Lines(10, 210)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max);
    proto::handlers::LoadLogMessages_Request request;
    request.set_max_messages(c.max);
    proto::handlers::LoadLogMessages_Response response;
    ASSERT_TRUE(CallHandler(proto::handlers::LOAD_LOG_MESSAGES, request, &response));
    EXPECT_EQ(Texts(response), c.texts);
  }
}

// Threads log while the log is read: every answer is one moment of the
// log, oldest first, and the copy under the log's lock neither deadlocks
// nor races.
TEST_F(HandlersDebugTest, LogMessagesWhileOtherThreadsLog) {
  std::vector<std::thread> writers;
  for (int w = 0; w < 3; ++w) {
    // The writer number is captured by value, because the loop changes w while the threads already
    // run.
    writers.emplace_back([w] {
      for (int i = 0; i < 300; ++i) LOG(INFO) << "writer " << w << " line " << i;
    });
  }
  for (int i = 0; i < 20; ++i) {
    proto::handlers::LoadLogMessages_Request request;
    // Even rounds ask without a limit, so the log's own size of 200 bounds the answer; odd rounds
    // ask for at most 50.
    request.set_max_messages(i % 2 == 0 ? 0 : 50);
    proto::handlers::LoadLogMessages_Response response;
    ASSERT_TRUE(CallHandler(proto::handlers::LOAD_LOG_MESSAGES, request, &response));
    EXPECT_LE(response.messages_size(), i % 2 == 0 ? 200 : 50);
    // Each writer's lines arrive in the order it wrote them.
    int last[3] = {-1, -1, -1};
    for (const LogMessage& message : response.messages()) {
      int writer = 0, line = 0;
      // The log may also hold messages of other code; a message from which both numbers can't be
      // read is skipped.
      if (std::sscanf(message.message().c_str(), "writer %d line %d", &writer, &line) != 2) {
        continue;
      }
      // Checked before the number is used as an index into last.
      ASSERT_TRUE(writer >= 0 && writer < 3);
      // Greater, not the next number: an answer may begin in the middle of a writer's lines, since
      // older ones drop out of the log.
      EXPECT_GT(line, last[writer]) << message.message();
      last[writer] = line;
    }
  }
  for (std::thread& writer : writers) writer.join();
}

// The first case has a stored record and is compared with what the checksum store reads. The
// others, an unused id, an empty one, an id of another form and a temporary one, still make the
// call succeed and get a fixed text.
TEST_F(HandlersDebugTest, ChecksumRecordsAsText) {
  Payload payload;
  Thread* thread = Add(payload.mutable_threads(), proto::id::THREAD);
  thread->set_part_checksum(1234567);
  Store(payload);
  struct Case {
    std::string id;
    std::string text;  // empty: the record as text
  };
  const Case cases[] = {
      {thread->id(), ""},
      {Id(proto::id::THREAD), "<not found>"},
      {"", "<not found>"},
      {"aaaAD0000001:row0000001:col0000001", "<not found>"},
      {ID::NewTempId(proto::id::THREAD), "<not found>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    proto::handlers::DebugChecksumData_Request request;
    request.set_object_id(c.id);
    proto::handlers::DebugChecksumData_Response response;
    ASSERT_TRUE(CallHandler(proto::handlers::DEBUG_CHECKSUM_DATA, request, &response));
    if (!c.text.empty()) {
      EXPECT_EQ(response.checksum_data(), c.text);
      continue;
    }
    ChecksumValue stored;
    database_.checksum()->ReadObjectChecksum(c.id, &stored);
    // Makes sure the store returned the real record; otherwise two empty records could compare
    // equal further down.
    ASSERT_EQ(stored.hash(), 1234567u);
    EXPECT_NE(response.checksum_data().find("hash: 1234567\n"), std::string::npos)
        << response.checksum_data();
    ChecksumValue parsed;
    // Parsing the text back and comparing the serialized bytes covers the record's other fields,
    // which the search for the hash line can't see.
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(response.checksum_data(), &parsed));
    EXPECT_EQ(parsed.SerializeAsString(), stored.SerializeAsString());
  }
}

TEST_F(HandlersDebugTest, DirtyAndCleanReplicas) {
  // Asks through the handler each time. The presence check matters because an unset field also
  // reads as false.
  auto dirty = [this] {
    proto::handlers::DatabaseIsDirty_Response response;
    EXPECT_TRUE(CallHandler(proto::handlers::DATABASE_IS_DIRTY,
                            proto::handlers::DatabaseIsDirty_Request(), &response));
    EXPECT_TRUE(response.has_dirty());
    return response.dirty();
  };
  EXPECT_FALSE(dirty());
  Payload payload;
  Thread* thread = Add(payload.mutable_threads(), proto::id::THREAD);
  Store(payload);
  EXPECT_FALSE(dirty());
  thread->set_title("edited");
  // The dirty entry is what makes the difference: the same thread stored without one left the
  // replica clean.
  thread->add_dirty(2);
  Changes changes(Changes::SOURCE_LOCAL);
  ASSERT_TRUE(database_.storage()->SaveObject(*thread, &changes));
  EXPECT_TRUE(dirty());
}

}  // namespace
}  // namespace testing
}  // namespace syncer
