// Chat handlers run on several pool threads at once, while server answers
// are applied: every edit of the same objects reads, changes and saves
// under the store's lock, so none is lost. Run under ThreadSanitizer too.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "syncer/core/base/id.h"
#include "tests/syncer/app/handlers/chat_handlers_fixture.h"

namespace syncer {
namespace testing {
namespace {

// Each sender makes kSendsEach comment sends and as many chat sends, so 4 * 12 = 48 messages of
// each kind are expected at the end.
constexpr int kSenders = 4;
constexpr int kSendsEach = 12;

class ChatConcurrencyTest : public ChatHandlersFixture {
 protected:
  ChatConcurrencyTest()
      : chat_(NewId(proto::id::THREAD)),
        doc_thread_(NewId(proto::id::THREAD)),
        document_(NewId(proto::id::DOCUMENT)),
        annotation_(NewId(proto::id::SECTION)) {
    Payload payload;
    Thread chat = ServerThread(chat_);
    chat.set_inbox_position(kStartUsec);
    *payload.add_threads() = chat;
    Thread doc_thread = ServerThread(doc_thread_);
    doc_thread.set_document_id(document_);
    *payload.add_threads() = doc_thread;
    AddDocument(document_, doc_thread_, &payload);
    Apply(payload);
    ticking_ = true;
  }

  // Sends one message and returns whether the handler answered. The change set and response are
  // local, so calls on different threads share nothing here but app_ and the constant ids. An
  // empty `annotation_id` leaves the field unset, which makes a plain chat message instead of a
  // comment.
  bool Send(const std::string& thread_id, const std::string& annotation_id) {
    proto::handlers::SendMessage_Request request;
    request.mutable_message()->set_thread_id(thread_id);
    request.mutable_message()->set_text("concurrent");
    if (!annotation_id.empty()) request.set_annotation_id(annotation_id);
    Changes changes(Changes::SOURCE_LOCAL);
    std::string response;
    return app_->handlers()->Call(proto::handlers::SEND_MESSAGE, request.SerializeAsString(),
                                  &response, &changes, false);
  }

  const std::string chat_;
  const std::string doc_thread_;
  const std::string document_;
  const std::string annotation_;
};

TEST_F(ChatConcurrencyTest, CommentsSentAtOnceAreAllCountedWithOneLast) {
  // Server answers for the same threads, prepared beforehand.
  std::vector<proto::api::SyncerResponse> answers;
  // Ids are drawn here, before a thread starts, so the id generator is not used concurrently.
  // Message times run from 100 to 81 seconds before kStartUsec, and thread sequences climb from 2
  // to 21.
  for (int i = 0; i < 20; ++i) {
    Payload payload;
    *payload.add_messages() =
        ServerMessage(NewId(proto::id::MESSAGE), chat_, kStartUsec - (100 - i) * kSecond);
    Thread chat = ServerThread(chat_);
    chat.set_sequence(2 + i);
    chat.set_inbox_position(kStartUsec);
    *payload.add_threads() = chat;
    answers.push_back(AccountGenerator::MakeSyncerResponse(payload));
  }

  // The threads only count failures, and the main thread checks the total once they are joined.
  std::atomic<int> failures{0};
  std::atomic<bool> sending{true};
  std::vector<std::thread> threads;
  for (int s = 0; s < kSenders; ++s) {
    // `s` is captured by value because the loop changes it while the thread runs. The other locals
    // are captured by reference and stay alive because every thread is joined below.
    threads.emplace_back([&, s] {
      for (int i = 0; i < kSendsEach; ++i) {
        if (!Send(doc_thread_, annotation_)) ++failures;
        if (!Send(chat_, "")) ++failures;
        // Only the first sender starts new threads, at i = 0, 4 and 8. Those messages go to
        // neither chat_ nor doc_thread_, so they stay out of the 48.
        if (s == 0 && i % 4 == 0) {
          proto::handlers::StartThread_Request start;
          start.mutable_message()->set_text("new");
          Changes changes(Changes::SOURCE_LOCAL);
          std::string response;
          if (!app_->handlers()->Call(proto::handlers::START_THREAD, start.SerializeAsString(),
                                      &response, &changes, false)) {
            ++failures;
          }
        }
      }
    });
  }
  threads.emplace_back([&] {
    for (const auto& answer : answers) app_->UpdateFromNetwork(answer, Source_Type_LISTEN);
  });
  std::atomic<int> listed{0};
  threads.emplace_back([&] {
    // Polls until the senders are done, so presence is read while threads and messages change
    // under it.
    while (sending) {
      proto::handlers::GetMessagingPresence_Request request;
      request.set_thread_id(chat_);
      request.set_poll(true);
      Changes changes(Changes::SOURCE_LOCAL);
      std::string bytes;
      if (!app_->handlers()->Call(proto::handlers::GET_MESSAGING_PRESENCE,
                                  request.SerializeAsString(), &bytes, &changes, false)) {
        ++failures;
      }
      proto::handlers::GetMessagingPresence_Response response;
      response.ParseFromString(bytes);
      // A result of 0 means the text begins with the chat's id; finding it further in does not
      // count.
      if (response.presence().find(chat_) == 0) ++listed;
      std::this_thread::yield();
    }
  });
  // The senders must be joined before the flag is cleared, and the flag cleared before the polling
  // thread is joined, or that last join would never return.
  for (int s = 0; s < kSenders; ++s) threads[s].join();
  sending = false;
  for (size_t t = kSenders; t < threads.size(); ++t) threads[t].join();
  EXPECT_EQ(failures, 0);

  const int sent = kSenders * kSendsEach;
  const std::vector<std::string> comments = Ids("Message/annotation/" + annotation_);
  ASSERT_EQ(comments.size(), static_cast<size_t>(sent));
  int last = 0;
  for (const std::string& id : comments) {
    // The bool adds 0 or 1, so the sum is the number of comments marked as last. Two racing sends
    // that both kept the mark would give 2.
    last += Read<Message>(id).annotation().is_last_for_annotation();
  }
  EXPECT_EQ(last, 1);
  const Document document = Read<Document>(document_);
  ASSERT_EQ(document.annotation_metadatas().metadatas_size(), 1);
  EXPECT_EQ(document.annotation_metadatas().metadatas(0).message_count(), sent);

  // Every plain send is on the chat's timeline, and the chat is in the
  // presence text after them.
  int temporary = 0;
  // Counting temporary ids alone keeps the 20 server messages on the same chat out of the total.
  for (const std::string& id : Ids("Message/" + chat_)) temporary += ID::IsTempId(id);
  EXPECT_EQ(temporary, sent);
  EXPECT_TRUE(Read<Thread>(chat_).sending_messages());
  EXPECT_GT(listed, 0);
}

TEST_F(ChatConcurrencyTest, ASendRacingWithTheSaveAnswerLeavesNothingUnderTheTemporaryId) {
  // Several rounds, each with a new thread, give the send a chance to land before, during and
  // after the save answer.
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    const std::string temp = SaveLocalThread();
    const std::string real = NewId(proto::id::THREAD);
    std::atomic<bool> sent{false};
    std::thread sender([&] { sent = Send(temp, ""); });
    SaveRoundTrip<Thread>(temp, real);
    sender.join();
    EXPECT_TRUE(sent);
    Thread stale;
    // Nothing may be stored under the temporary id itself, while the lookup below must still lead
    // from it to the real thread.
    EXPECT_FALSE(database_.storage()->Read(temp, &stale, false));
    EXPECT_EQ(Read<Thread>(temp, true).id(), real);
    // The message names the real thread, whichever ran first.
    const std::vector<std::string> timeline = Ids("Message/" + real);
    ASSERT_EQ(timeline.size(), 1u);
    EXPECT_EQ(Read<Message>(timeline[0]).thread_id(), real);
  }
}

}  // namespace
}  // namespace testing
}  // namespace syncer
