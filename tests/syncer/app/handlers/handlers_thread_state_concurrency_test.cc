// Read marks, settings changes and stars of one thread run on several pool
// threads at once while server answers for the thread's messages are
// applied: each call reads, changes and saves under the store's lock, so
// no call's fields or dirty numbers are lost. Run under ThreadSanitizer too.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "syncer/core/base/id.h"
#include "tests/syncer/app/handlers/chat_handlers_fixture.h"

namespace syncer {
namespace testing {
namespace {

// Drives the loops and the expected totals alike. Keep it even: the star loop stars on odd
// numbers, so call 20 unstars, and the final starred and folder checks rely on that.
constexpr int kCalls = 20;

class ThreadStateConcurrencyTest : public ChatHandlersFixture {
 protected:
  ThreadStateConcurrencyTest()
      : thread_(NewId(proto::id::THREAD)), starred_(NewId(proto::id::FOLDER)) {
    Payload payload;
    User* own = AddServerCopy(payload.mutable_users(), kUser, kUser);
    own->set_sequence(2);
    // Ties the user to the folder stored on the next line; the final check looks for leftover
    // entries under this id.
    own->set_starred_folder_id(starred_);
    AddServerCopy(payload.mutable_folders(), starred_, starred_);
    Thread thread = ServerThread(thread_);
    thread.set_inbox_position(kStartUsec);
    AddTo(thread, &payload);
    Apply(payload);
  }

  // Response and Changes are locals, so calls running at once share the handlers and the store but
  // no output buffers.
  bool CallBytes(proto::handlers::Handler id, const google::protobuf::MessageLite& request) {
    Changes changes(Changes::SOURCE_LOCAL);
    std::string response;
    return app_->handlers()->Call(id, request.SerializeAsString(), &response, &changes, false);
  }

  const std::string thread_;
  const std::string starred_;
};

TEST_F(ThreadStateConcurrencyTest, ReadsUpdatesAndStarsOfOneThreadKeepEveryEdit) {
  // Built before the threads start, so the fourth thread has nothing to do but apply. Message i is
  // created i microseconds after kStartUsec, for i from 0 to 19.
  std::vector<proto::api::SyncerResponse> answers;
  for (int i = 0; i < kCalls; ++i) {
    Payload payload;
    AddTo(ServerMessage(NewId(proto::id::MESSAGE), thread_, kStartUsec + i), &payload);
    answers.push_back(AccountGenerator::MakeSyncerResponse(payload));
  }
  // Atomic because all four threads may count a failure.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 1; i <= kCalls; ++i) {
      proto::handlers::ThreadMarkAsRead_Request request;
      request.set_thread_id(thread_);
      request.set_sequence(i);
      if (!CallBytes(proto::handlers::THREAD_MARK_AS_READ, request)) ++failures;
    }
  });
  threads.emplace_back([&] {
    for (int i = 1; i <= kCalls; ++i) {
      proto::handlers::UpdateThread_Request request;
      request.set_thread_id(thread_);
      request.set_title("title " + std::to_string(i));
      if (!CallBytes(proto::handlers::UPDATE_THREAD, request)) ++failures;
    }
  });
  threads.emplace_back([&] {
    for (int i = 1; i <= kCalls; ++i) {
      proto::handlers::Star_Request request;
      request.set_object_id(thread_);
      request.set_starred(i % 2 == 1);
      if (!CallBytes(proto::handlers::STAR, request)) ++failures;
    }
  });
  threads.emplace_back([&] {
    for (const auto& answer : answers) {
      Changes changes(Changes::SOURCE_NETWORK);
      if (!database_.ApplySyncerResponse(answer, &changes, Source_Type_LISTEN)) ++failures;
    }
  });
  // The threads use locals by reference, and the checks need the final record, so all must end
  // first.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);

  // Each field checked here is set by one thread in rising order, so its last value is fixed
  // however the threads interleave.
  const Thread thread = Read<Thread>(thread_);
  EXPECT_EQ(thread.seen_message_sequence(), kCalls);
  EXPECT_EQ(thread.title(), "title " + std::to_string(kCalls));
  EXPECT_FALSE(thread.starred());  // the last call unstarred
  // Repeats are kept: each of the four numbers must occur 20 times, and the total of 80 leaves no
  // room for another. An edit saved over another would leave a count short.
  const std::vector<int> dirty = DirtyOf(thread.dirty());
  EXPECT_EQ(std::count(dirty.begin(), dirty.end(), 16), kCalls);
  EXPECT_EQ(std::count(dirty.begin(), dirty.end(), 13), kCalls);
  EXPECT_EQ(std::count(dirty.begin(), dirty.end(), 17), kCalls);
  EXPECT_EQ(std::count(dirty.begin(), dirty.end(), 6), kCalls);
  EXPECT_EQ(dirty.size(), 4u * kCalls);
  EXPECT_TRUE(Ids("FolderObject/folder/" + starred_).empty());
  EXPECT_EQ(Ids("Message/" + thread_).size(), static_cast<size_t>(kCalls));
}

}  // namespace
}  // namespace testing
}  // namespace syncer
