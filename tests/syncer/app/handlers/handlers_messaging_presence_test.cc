#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "syncer/core/base/id.h"
#include "syncer/core/base/timestamp.h"
#include "syncer/core/store/presence.h"
#include "tests/syncer/app/handlers/chat_handlers_fixture.h"

namespace syncer {
namespace testing {
namespace {

// Two chats with server messages (the newest of the first created at
// kLatest), and a chat whose only messages are temporary.
class MessagingPresenceTest : public ChatHandlersFixture {
 protected:
  static constexpr int64_t kLatest = kStartUsec - 50 * kSecond;

  MessagingPresenceTest() {
    // Ids in ascending order, so the text's order is known.
    first_ = "aaaA" + std::string(1, ID::CharFromType(proto::id::THREAD)) + "first1";
    second_ = "aaaA" + std::string(1, ID::CharFromType(proto::id::THREAD)) + "secnd2";
    Payload payload;
    *payload.add_threads() = ServerThread(first_);
    *payload.add_threads() = ServerThread(second_);
    *payload.add_messages() =
        ServerMessage(NewId(proto::id::MESSAGE), first_, kStartUsec - 90 * kSecond);
    *payload.add_messages() = ServerMessage(NewId(proto::id::MESSAGE), first_, kLatest);
    *payload.add_messages() =
        ServerMessage(NewId(proto::id::MESSAGE), second_, kStartUsec - 70 * kSecond);
    Apply(payload);
  }

  void Send(const std::string& thread_id) {
    proto::handlers::SendMessage_Request request;
    request.mutable_message()->set_thread_id(thread_id);
    ASSERT_TRUE(Call(proto::handlers::SEND_MESSAGE, request));
  }
  std::string Presence(const std::string& thread_id, bool active, bool poll) {
    proto::handlers::GetMessagingPresence_Request request;
    request.set_thread_id(thread_id);
    request.set_active(active);
    request.set_poll(poll);
    proto::handlers::GetMessagingPresence_Response response;
    EXPECT_TRUE(Call(proto::handlers::GET_MESSAGING_PRESENCE, request, &response));
    EXPECT_TRUE(response.has_presence());
    EXPECT_TRUE(changes_->empty());
    return response.presence();
  }
  std::string Entry(const std::string& thread_id, int64_t usec) {
    return thread_id + "-" + std::to_string(usec);
  }

  std::string first_;
  std::string second_;
};

TEST_F(MessagingPresenceTest, ASendListsItsThreadForTwentySeconds) {
  Send(first_);
  Send(first_);  // the newer send replaces the entry, at the same time
  Advance(5 * kSecond);
  EXPECT_EQ(Presence("", false, true), Entry(first_, kLatest));
  Advance(15 * kSecond);  // exactly 20 s after the send: still listed
  EXPECT_EQ(Presence("", false, true), Entry(first_, kLatest));
  Advance(5 * kSecond);
  EXPECT_EQ(Presence("", false, true), "");
  // The entry was erased, not merely hidden.
  Advance(-20 * kSecond);
  EXPECT_EQ(Presence("", false, true), "");

  // A comment records no send.
  proto::handlers::SendMessage_Request comment;
  comment.mutable_message()->set_thread_id(second_);
  comment.set_annotation_id(NewId(proto::id::SECTION));
  ASSERT_TRUE(Call(proto::handlers::SEND_MESSAGE, comment));
  EXPECT_EQ(Presence("", false, true), "");
}

TEST_F(MessagingPresenceTest, TheActiveThreadStaysForQueriesWithinTwentySeconds) {
  struct Step {
    int64_t advance_usec;
    std::string thread_id;
    bool active;
    bool poll;
    std::string expected;
  };
  const std::string second_entry = Entry(second_, kStartUsec - 70 * kSecond);
  const Step steps[] = {
      // Nothing sent, inactive: empty, and the thread is recorded inactive.
      {0, first_, false, false, ""},
      {kSecond, first_, false, true, ""},
      // Active: listed at once, and for queries naming it below 20 s.
      {0, second_, true, false, second_entry},
      {19 * kSecond, second_, false, true, second_entry},
      {0, first_, false, true, ""},  // a query for another thread
      {kSecond - 1, second_, false, true, second_entry},
      {1, second_, false, true, ""},  // 20 s after the active report
      // A query with field 2 set lists its thread without recording it.
      {0, first_, true, true, Entry(first_, kLatest)},
      {kSecond, first_, false, true, ""},
  };
  for (const Step& step : steps) {
    Advance(step.advance_usec);
    SCOPED_TRACE(step.thread_id + (step.active ? " active" : "") + (step.poll ? " poll" : ""));
    EXPECT_EQ(Presence(step.thread_id, step.active, step.poll), step.expected);
  }
}

TEST_F(MessagingPresenceTest, ThreadsAreListedInIdOrderAndTemporaryOnlyOnesGiveZero) {
  Send(second_);
  Send(first_);
  const std::string temp_only = NewId(proto::id::THREAD);
  Payload payload;
  *payload.add_threads() = ServerThread(temp_only);
  Apply(payload);
  Send(temp_only);
  Send(temp_only);
  std::string expected[] = {Entry(first_, kLatest), Entry(second_, kStartUsec - 70 * kSecond),
                            Entry(temp_only, 0)};
  std::sort(std::begin(expected), std::end(expected));
  EXPECT_EQ(Presence("", false, true), expected[0] + "," + expected[1] + "," + expected[2]);

  // An id that names no thread is not listed even when reported active.
  EXPECT_EQ(Presence(NewId(proto::id::MESSAGE), true, false),
            expected[0] + "," + expected[1] + "," + expected[2]);
}

TEST_F(MessagingPresenceTest, MessagingUsersComeFromActiveSessions) {
  proto::handlers::GetMessagingUsers_Request request;
  request.set_thread_id(first_);
  proto::handlers::GetMessagingUsers_Response response;
  ASSERT_TRUE(Call(proto::handlers::GET_MESSAGING_USERS, request, &response));
  EXPECT_EQ(response.users_size(), 0);

  google::protobuf::RepeatedPtrField<Session> sessions;
  for (const char* user : {"UsrAEAAzed", "UsrAEAAamy"}) {
    Session* session = sessions.Add();
    session->set_user_id(user);
    session->set_session_id(std::string("s-") + user);
    session->set_active(true);
    session->set_now(timestamp() / 1000);
    session->set_messaging(first_ + "-" + std::to_string(kLatest) + "," + second_ + "-7");
  }
  Changes changes(Changes::SOURCE_NETWORK);
  database_.presence()->ApplyUpdates(sessions, {}, &changes);
  ASSERT_TRUE(Call(proto::handlers::GET_MESSAGING_USERS, request, &response));
  ASSERT_EQ(response.users_size(), 2);
  EXPECT_EQ(response.users(0).user_id(), "UsrAEAAamy");
  EXPECT_EQ(response.users(1).user_id(), "UsrAEAAzed");
  EXPECT_EQ(response.users(0).active_usec(), kLatest);
}

}  // namespace
}  // namespace testing
}  // namespace syncer
