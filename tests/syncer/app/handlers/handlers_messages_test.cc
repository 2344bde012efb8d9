/*
 * Drives the message handlers through serialized requests and checks what each call leaves behind:
 * stored records, the id lists under "Message/" plus a thread id, the ids written, and the metrics
 * recorded. The constructor stores server data once per test, and the helpers then send, delete
 * and count against it. Time moves only through Advance, so created times can be compared exactly.
 * Tests that send several comments or replies depend on the order of those sends, because which
 * comment is last and whether a parent has replies follow from what is stored at that moment.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rollouts.pb.h"
#include "syncer/core/base/id.h"
#include "syncer/core/database/preferences.h"
#include "tests/syncer/app/handlers/chat_handlers_fixture.h"

namespace syncer {
namespace testing {
namespace {

// Thirty days in microseconds: 30 * 86400 s * 1000000 = 2592000000000. A message sent here is
// stored with a created time this far ahead of the clock.
constexpr int64_t kThirtyDays = 2592000000000;

// A chat in the inbox, a chat out of it, and a document thread with its
// document and two server messages in the chat.
class MessageHandlersTest : public ChatHandlersFixture {
 protected:
  // The ids are made in member order before the body runs, so the payload can cross-reference
  // them: the document thread names its document, and both messages name the chat.
  MessageHandlersTest()
      : chat_(NewId(proto::id::THREAD)),
        quiet_chat_(NewId(proto::id::THREAD)),
        doc_thread_(NewId(proto::id::THREAD)),
        document_(NewId(proto::id::DOCUMENT)),
        section_(NewId(proto::id::SECTION)),
        first_(NewId(proto::id::MESSAGE)),
        second_(NewId(proto::id::MESSAGE)) {
    Payload payload;
    Thread chat = ServerThread(chat_);
    // This lies 500 s before the start, so the chat is in the inbox with an old position, and a
    // send that moves the position shows up.
    chat.set_inbox_position(kStartUsec - 500 * kSecond);
    // The unread count, read state, read-by-all flag and reader id all start out non-default. A
    // send has to reset them, and with default values the later checks would pass without any
    // reset.
    chat.set_unread_count(3);
    chat.mutable_inbox_record()->set_deprecated_read_state(Thread::SEEN);
    chat.mutable_inbox_record()->set_read_by_all(true);
    chat.mutable_inbox_record()->add_read_user_ids("UsrAEAAother");
    *payload.add_threads() = chat;
    *payload.add_threads() = ServerThread(quiet_chat_);
    Thread doc_thread = ServerThread(doc_thread_);
    doc_thread.set_document_id(document_);
    doc_thread.set_inbox_position(kStartUsec - 400 * kSecond);
    *payload.add_threads() = doc_thread;
    AddDocument(document_, doc_thread_, &payload);
    *payload.add_messages() = ServerMessage(first_, chat_, kStartUsec - 100 * kSecond);
    *payload.add_messages() = ServerMessage(second_, chat_, kStartUsec - 50 * kSecond);
    Apply(payload);
  }

  // Sends `text` into `thread_id`, on `annotation_id` when not empty; the
  // new message's id, empty when the call failed.
  std::string Send(const std::string& thread_id, const std::string& annotation_id = "") {
    proto::handlers::SendMessage_Request request;
    request.mutable_message()->set_thread_id(thread_id);
    request.mutable_message()->set_text("hello");
    // The field is left unset for a plain message instead of being set to an empty string, so the
    // stored message can be checked for having no annotation at all.
    if (!annotation_id.empty()) request.set_annotation_id(annotation_id);
    proto::handlers::SendMessage_Response response;
    // A failed call gives an empty id, so a caller that goes on to read the message should first
    // assert that the id is not empty.
    if (!Call(proto::handlers::SEND_MESSAGE, request, &response)) return "";
    return response.message_id();
  }
  bool Delete(const std::string& id) {
    proto::handlers::DeleteMessage_Request request;
    request.set_message_id(id);
    return Call(proto::handlers::DELETE_MESSAGE, request);
  }
  // Reads the document afresh on each call, so it shows the count as stored after the latest
  // handler. It returns -1 when the annotation has no entry, which keeps "not listed" apart from a
  // count of 0.
  int AnnotationCount(const std::string& annotation_id) {
    const Document document = Read<Document>(document_);
    for (const auto& metadata : document.annotation_metadatas().metadatas()) {
      if (metadata.annotation_id() == annotation_id) return metadata.message_count();
    }
    return -1;
  }

  const std::string chat_;
  const std::string quiet_chat_;
  const std::string doc_thread_;
  const std::string document_;
  const std::string section_;
  const std::string first_;
  const std::string second_;
};

TEST_F(MessageHandlersTest, APlainMessageIsStoredAheadAndTheThreadShowsIt) {
  const std::string id = Send(chat_);
  // An assertion, since the reads below would be pointless without a proper id.
  ASSERT_EQ(id.size(), 37u);
  EXPECT_TRUE(ID::IsTempId(id));
  EXPECT_EQ(ID::Type(id), proto::id::MESSAGE);
  const Message message = Read<Message>(id);
  EXPECT_EQ(message.type(), proto::threads::MessageEnum::MESSAGE);
  EXPECT_EQ(DirtyOf(message.dirty()), std::vector<int>{1});
  EXPECT_EQ(message.root_id(), chat_);
  EXPECT_EQ(message.author_id(), kUser);
  // The clock has not moved since the start, so the time is exactly the start plus thirty days.
  // That places the pending message after server messages with present-day times.
  EXPECT_EQ(message.created_usec(), kStartUsec + kThirtyDays);
  EXPECT_EQ(message.text(), "hello");
  EXPECT_FALSE(message.has_annotation());
  EXPECT_TRUE(Dirty(id));

  const Thread thread = Read<Thread>(chat_);
  EXPECT_TRUE(thread.sending_messages());
  EXPECT_TRUE(HasDirty(thread.dirty(), 201));
  // Field 17 is dirty here but not for the chat outside the inbox in the next test, so it goes
  // with the moved inbox position, while 201 is set in both.
  EXPECT_TRUE(HasDirty(thread.dirty(), 17));
  // The thread takes the message's own created time, thirty days ahead, and not the current time.
  // The two must stay equal.
  EXPECT_EQ(thread.inbox_position(), message.created_usec());
  EXPECT_EQ(thread.inbox_record().snippet_message().id(), id);
  EXPECT_EQ(thread.inbox_record().deprecated_read_state(), Thread::NO_READ_STATE);
  EXPECT_FALSE(thread.inbox_record().read_by_all());
  EXPECT_EQ(thread.inbox_record().read_user_ids_size(), 0);
  EXPECT_EQ(thread.unread_count(), 0);
  EXPECT_TRUE(Dirty(chat_));
  EXPECT_TRUE(Contains(Written(), id));
  EXPECT_TRUE(Contains(Written(), chat_));
  // The server messages are 100 s and 50 s before the start and the new one is thirty days after
  // it, so the new one closes the list.
  EXPECT_EQ(Ids("Message/" + chat_).back(), id);

  EXPECT_EQ(MetricCount("client_send_message"), 1);
  EXPECT_EQ(MetricArg("client_send_message", "thread_id"), chat_);
  EXPECT_EQ(MetricArg("client_send_message", "annotation_id"), "");
}

TEST_F(MessageHandlersTest, AThreadOutOfTheInboxStaysOutAndAnUnstoredOneGetsOnlyTheMessage) {
  Send(quiet_chat_);
  const Thread quiet = Read<Thread>(quiet_chat_);
  // This chat was stored without an inbox position. Sending must not give it one, or the chat
  // would appear in the inbox through the user's own message.
  EXPECT_EQ(quiet.inbox_position(), 0);
  EXPECT_FALSE(HasDirty(quiet.dirty(), 17));
  EXPECT_TRUE(HasDirty(quiet.dirty(), 201));

  const std::string unstored = NewId(proto::id::THREAD);
  const std::string id = Send(unstored);
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(Read<Message>(id).thread_id(), unstored);
  // Written() covers the latest call alone: the earlier send to the quiet chat is not in it. The
  // exact match also shows that no thread record is made up for the unknown id.
  EXPECT_EQ(Written(), std::vector<std::string>{id});
}

TEST_F(MessageHandlersTest, CommentsOnAnAnnotationKeepOneLastAndTheDocumentCount) {
  const std::string one = Send(doc_thread_, section_);
  const Message first = Read<Message>(one);
  EXPECT_EQ(first.annotation().id(), section_);
  EXPECT_TRUE(first.annotation().is_last_for_annotation());
  EXPECT_EQ(first.annotation().creator_user_id(), kUser);
  EXPECT_EQ(AnnotationCount(section_), 1);
  // The comment count is kept in the document's annotation metadata, so a comment changes and
  // writes the document as well as the message.
  EXPECT_TRUE(HasDirty(Read<Document>(document_).dirty(), 16));
  EXPECT_TRUE(Contains(Written(), document_));
  EXPECT_EQ(MetricArg("client_send_message", "annotation_id"), section_);

  // The second comment gets a later created time than the first, so which one is last does not
  // hang on a tie.
  Advance(kSecond);
  const std::string two = Send(doc_thread_, section_);
  const Message earlier = Read<Message>(one);
  // Sending the second comment also rewrites the first: its last flag is cleared and field 22 is
  // marked dirty. Two comments flagged as last would both show on the timeline.
  EXPECT_FALSE(earlier.annotation().is_last_for_annotation());
  EXPECT_TRUE(HasDirty(earlier.dirty(), 22));
  const Message later = Read<Message>(two);
  EXPECT_TRUE(later.annotation().is_last_for_annotation());
  EXPECT_EQ(later.annotation().creator_user_id(), kUser);
  EXPECT_EQ(AnnotationCount(section_), 2);
  // Only the last comment is on the timeline.
  const std::vector<std::string> timeline = Ids("Message/" + doc_thread_);
  EXPECT_TRUE(Contains(timeline, two));
  EXPECT_FALSE(Contains(timeline, one));

  // Deleting the newest makes the earlier one last again, and the count
  // follows what is still listed.
  ASSERT_TRUE(Delete(two));
  // Deleting keeps the record and sets its deleted flag, so it can still be read, while the count
  // drops from 2 to 1.
  EXPECT_TRUE(Read<Message>(two).deleted());
  EXPECT_TRUE(Read<Message>(one).annotation().is_last_for_annotation());
  EXPECT_EQ(AnnotationCount(section_), 1);
  EXPECT_TRUE(Contains(Ids("Message/" + doc_thread_), one));
}

TEST_F(MessageHandlersTest, EditingACommentKeepsItsAnnotationAsItWas) {
  const std::string one = Send(doc_thread_, section_);
  Advance(kSecond);
  const std::string two = Send(doc_thread_, section_);
  proto::handlers::UpdateMessage_Request request;
  request.set_message_id(two);
  request.mutable_message()->set_text("edited");
  // Calling the mutable accessor makes the mentions field present though empty, so the request
  // carries an empty set of mentions and not an absent field.
  request.mutable_message()->mutable_mentions();
  ASSERT_TRUE(Call(proto::handlers::UPDATE_MESSAGE, request));
  const Message edited = Read<Message>(two);
  EXPECT_EQ(edited.text(), "edited");
  EXPECT_TRUE(HasDirty(edited.dirty(), 48));
  // The edit request carries no annotation. The stored one must survive anyway, with the flags of
  // both comments and the count of 2 unchanged.
  EXPECT_TRUE(edited.annotation().is_last_for_annotation());
  EXPECT_FALSE(Read<Message>(one).annotation().is_last_for_annotation());
  EXPECT_EQ(AnnotationCount(section_), 2);

  // An absent message empties the text.
  request.clear_message();
  ASSERT_TRUE(Call(proto::handlers::UPDATE_MESSAGE, request));
  EXPECT_EQ(Read<Message>(two).text(), "");
}

TEST_F(MessageHandlersTest, RepliesMarkTheirParentAndTheLastOneUnmarksIt) {
  // Taken before the reply so that the comparison below shows has_replies being stored without any
  // new dirty field on the parent.
  const std::vector<int> parent_dirty_before = DirtyOf(Read<Message>(first_).dirty());
  const std::string reply = Send(chat_, first_);
  const Message parent = Read<Message>(first_);
  EXPECT_TRUE(parent.has_replies());
  EXPECT_EQ(DirtyOf(parent.dirty()), parent_dirty_before);
  EXPECT_TRUE(Contains(Written(), first_));
  const Message first_reply = Read<Message>(reply);
  EXPECT_EQ(first_reply.annotation().id(), first_);
  // Unlike a comment on a section, a reply is not flagged as last for its annotation, even when it
  // is the sole reply.
  EXPECT_FALSE(first_reply.annotation().is_last_for_annotation());
  EXPECT_FALSE(Contains(Ids("Message/" + chat_), reply));  // replies stay off the timeline

  Advance(kSecond);
  const std::string later = Send(chat_, first_);
  EXPECT_EQ(Read<Message>(later).annotation().SerializeAsString(),
            first_reply.annotation().SerializeAsString());
  // The parent is already marked by the first reply, so a second one has nothing to change there
  // and must not write it again.
  EXPECT_FALSE(Contains(Written(), first_));

  // Replies go newest first. With one of two left the parent stays marked and unwritten; deleting
  // the remaining one clears the mark.
  ASSERT_TRUE(Delete(later));
  EXPECT_TRUE(Read<Message>(first_).has_replies());
  EXPECT_FALSE(Contains(Written(), first_));
  ASSERT_TRUE(Delete(reply));
  EXPECT_FALSE(Read<Message>(first_).has_replies());

  // A reply to a message that is not stored still keeps its parent's id.
  const std::string missing = NewId(proto::id::MESSAGE);
  const std::string orphan = Send(chat_, missing);
  ASSERT_FALSE(orphan.empty());
  EXPECT_EQ(Read<Message>(orphan).annotation().id(), missing);
}

TEST_F(MessageHandlersTest, AfterTheThreadGotItsRealIdTheMessageGoesUnderIt) {
  // A thread made here and saved: the server gives it its id.
  const std::string temp = SaveLocalThread();
  const std::string real = NewId(proto::id::THREAD);
  SaveRoundTrip<Thread>(temp, real);
  // With true as the second argument the read follows the temporary id to the real one. The
  // storage read further down passes false and finds nothing under the temporary id.
  ASSERT_EQ(Read<Thread>(temp, true).id(), real);

  // The editor still names the temporary id.
  const std::string id = Send(temp);
  const Message message = Read<Message>(id);
  // Both the thread id and the root id must be the real one. Under the temporary id the message
  // would be missing from the thread's list.
  EXPECT_EQ(message.thread_id(), real);
  EXPECT_EQ(message.root_id(), real);
  EXPECT_TRUE(Contains(Ids("Message/" + real), id));
  EXPECT_TRUE(Read<Thread>(real).sending_messages());
  Thread stale;
  EXPECT_FALSE(database_.storage()->Read(temp, &stale, false));
  EXPECT_EQ(MetricArg("client_send_message", "thread_id"), real);
}

TEST_F(MessageHandlersTest, LikesByMessageTypeAndRollout) {
  // The expected type name is left empty for refused cases, where no metric is there to compare it
  // with.
  struct Case {
    proto::threads::MessageEnum_Type type;
    bool new_types_allowed;
    bool likeable;
    const char* type_name;
  };
  // RENAME_DOCUMENT appears with the rollout off and on, which shows that the flag decides for it.
  // MESSAGE and EDIT_DOCUMENT are likeable with the flag off, and the type given by number is
  // refused even with it on.
  const Case cases[] = {
      {proto::threads::MessageEnum::MESSAGE, false, true, "message"},
      {proto::threads::MessageEnum::EDIT_DOCUMENT, false, true, "edit_document"},
      {proto::threads::MessageEnum::RENAME_DOCUMENT, false, false, ""},
      {proto::threads::MessageEnum::RENAME_DOCUMENT, true, true, "rename_document"},
      {proto::threads::MessageEnum::ADD_PEOPLE, true, true, "add_people"},
      {proto::threads::MessageEnum::CHANGE_LINK_SHARING, true, true, "change_link_sharing"},
      {proto::threads::MessageEnum::ADD_FOLDER, false, false, ""},
      {static_cast<proto::threads::MessageEnum_Type>(5), true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + (c.new_types_allowed ? " allowed" : ""));
    proto::rollouts::RolloutState state;
    state.set_allow_likes_for_new_message_types(c.new_types_allowed);
    Changes flags(Changes::SOURCE_NETWORK);
    database_.preferences()->SetRolloutState(state, &flags);
    // A new message per case keeps likes from earlier cases out of the like count.
    const std::string id = NewId(proto::id::MESSAGE);
    Payload payload;
    Message* message = payload.add_messages();
    *message = ServerMessage(id, chat_, kStartUsec - kSecond);
    message->set_type(c.type);
    // The author differs from the current user, so the metric's author_id cannot be mistaken for
    // the id of the user who likes.
    message->set_author_id("UsrAEAAauthor");
    Apply(payload);
    // Metrics add up over the cases in this loop, so the check is on the difference and not on a
    // total.
    const int likes_before = MetricCount("client_like_message");

    proto::handlers::ToggleMessageLike_Request request;
    request.set_message_id(id);
    EXPECT_EQ(Call(proto::handlers::TOGGLE_MESSAGE_LIKE, request), c.likeable);
    const Message stored = Read<Message>(id);
    EXPECT_EQ(stored.like_bundle().likes_size(), c.likeable ? 1 : 0);
    EXPECT_EQ(MetricCount("client_like_message"), likes_before + (c.likeable ? 1 : 0));
    if (!c.likeable) continue;
    EXPECT_TRUE(HasDirty(stored.dirty(), 21));
    EXPECT_EQ(MetricArg("client_like_message", "message_type"), c.type_name);
    EXPECT_EQ(MetricArg("client_like_message", "author_id"), "UsrAEAAauthor");
    EXPECT_EQ(MetricArg("client_like_message", "message_id"), id);
  }
}

TEST_F(MessageHandlersTest, ALikeTogglesAndAnUnlikeOfNothingSavesNothing) {
  proto::handlers::ToggleMessageLike_Request request;
  request.set_message_id(first_);
  // An explicit false asks for an unlike. With no like stored there is nothing to undo: the call
  // succeeds but writes nothing, reports no change and counts no metric.
  request.set_liked(false);
  const auto before = Dump();
  ASSERT_TRUE(Call(proto::handlers::TOGGLE_MESSAGE_LIKE, request));
  EXPECT_EQ(Dump(), before);
  EXPECT_TRUE(changes_->empty());
  EXPECT_EQ(MetricCount("client_like_message"), 0);

  // Without the liked field the handler flips the present state, which the steps below rely on.
  request.clear_liked();
  struct Step {
    bool liked;
    int metrics;
  };
  // Like, unlike, like again: the metric count goes 1, 1, 2, because an unlike is not counted.
  const Step steps[] = {{true, 1}, {false, 1}, {true, 2}};
  for (const Step& step : steps) {
    ASSERT_TRUE(Call(proto::handlers::TOGGLE_MESSAGE_LIKE, request));
    const Message message = Read<Message>(first_);
    // An unlike keeps the entry and sets liked to false, so the size stays 1 through all three
    // steps.
    ASSERT_EQ(message.like_bundle().likes_size(), 1);
    const auto& like = message.like_bundle().likes(0);
    EXPECT_EQ(like.liked(), step.liked);
    EXPECT_EQ(like.user_id(), kUser);
    // The request names no emoji, so this is the default the handler fills in.
    EXPECT_EQ(like.emoji_name(), "thumbsup");
    EXPECT_EQ(like.updated_usec(), kStartUsec);
    EXPECT_EQ(MetricCount("client_like_message"), step.metrics);
  }
  // Another emoji is another like.
  request.set_emoji_name("tada");
  ASSERT_TRUE(Call(proto::handlers::TOGGLE_MESSAGE_LIKE, request));
  EXPECT_EQ(Read<Message>(first_).like_bundle().likes_size(), 2);
}

TEST_F(MessageHandlersTest, ClearReceiptDropsTheRootsReceipt) {
  proto::api::RootData root;
  root.set_root_id(chat_);
  root.mutable_receipt()->set_signature(42);
  ASSERT_TRUE(database_.checksum()->UpdateRootReceipt(root, nullptr));
  Root copied;
  database_.checksum()->CopyRootReceipt(chat_, &copied);
  // Confirms that the receipt is there first; otherwise its absence at the end would prove
  // nothing.
  ASSERT_TRUE(copied.has_receipt());

  const auto before = Dump();
  // A request without a root id is accepted as a no-op: the call returns true and the store stays
  // the same.
  EXPECT_TRUE(Call(proto::handlers::CLEAR_RECEIPT, proto::handlers::ClearReceipt_Request()));
  EXPECT_EQ(Dump(), before);

  proto::handlers::ClearReceipt_Request request;
  request.set_root_id(chat_);
  EXPECT_TRUE(Call(proto::handlers::CLEAR_RECEIPT, request));
  Root cleared;
  database_.checksum()->CopyRootReceipt(chat_, &cleared);
  EXPECT_FALSE(cleared.has_receipt());
}

// Ids of the wrong kind, empty or unknown, in every id field of the
// message handlers: false and nothing stored, or for the unlike nothing to
// do. A thread id given as the message to delete must not be written over
// the thread as a message.
TEST_F(MessageHandlersTest, BadIdsAnswerFalseAndLeaveTheStoreAsItWas) {
  const std::string unknown = NewId(proto::id::MESSAGE);
  // The flag separates a request with no message at all from one whose message holds an empty
  // thread id. Both must be refused.
  auto send = [](const std::string& thread_id, bool set) {
    proto::handlers::SendMessage_Request request;
    if (set) request.mutable_message()->set_thread_id(thread_id);
    return request.SerializeAsString();
  };
  // Takes the request by value as a generic parameter, so one helper serves the delete, edit and
  // like requests, which share a message_id field.
  auto of_message = [](auto request, const std::string& id) {
    request.set_message_id(id);
    return request.SerializeAsString();
  };
  // Requests are held already serialized so that different request types fit in one table.
  struct Case {
    const char* name;
    proto::handlers::Handler handler;
    std::string request;
  };
  const Case cases[] = {
      {"send without thread", proto::handlers::SEND_MESSAGE, send("", false)},
      {"send to an empty id", proto::handlers::SEND_MESSAGE, send("", true)},
      {"send to a message id", proto::handlers::SEND_MESSAGE, send(first_, true)},
      {"send to a document id", proto::handlers::SEND_MESSAGE, send(document_, true)},
      {"delete a thread", proto::handlers::DELETE_MESSAGE,
       of_message(proto::handlers::DeleteMessage_Request(), chat_)},
      {"delete nothing", proto::handlers::DELETE_MESSAGE,
       of_message(proto::handlers::DeleteMessage_Request(), "")},
      {"delete unknown", proto::handlers::DELETE_MESSAGE,
       of_message(proto::handlers::DeleteMessage_Request(), unknown)},
      {"edit a thread", proto::handlers::UPDATE_MESSAGE,
       of_message(proto::handlers::UpdateMessage_Request(), chat_)},
      {"edit a document", proto::handlers::UPDATE_MESSAGE,
       of_message(proto::handlers::UpdateMessage_Request(), document_)},
      {"like a thread", proto::handlers::TOGGLE_MESSAGE_LIKE,
       of_message(proto::handlers::ToggleMessageLike_Request(), chat_)},
      {"like unknown", proto::handlers::TOGGLE_MESSAGE_LIKE,
       of_message(proto::handlers::ToggleMessageLike_Request(), unknown)},
      {"like a temporary thread", proto::handlers::TOGGLE_MESSAGE_LIKE,
       of_message(proto::handlers::ToggleMessageLike_Request(), ID::NewTempId(proto::id::THREAD))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = Dump();
    Changes changes(Changes::SOURCE_LOCAL);
    std::string response;
    // Calls the handlers directly with the raw bytes and a fresh change set per case, so a change
    // left by one case cannot hide in another.
    EXPECT_FALSE(app_->handlers()->Call(c.handler, c.request, &response, &changes, false));
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(Dump(), before);
  }
  // The chat was the target of the delete, edit and like cases, so it is read back as a thread to
  // show that it is still intact.
  EXPECT_EQ(Read<Thread>(chat_).id(), chat_);
  EXPECT_FALSE(Read<Thread>(chat_).deleted());
  EXPECT_EQ(MetricCount("client_send_message"), 0);
}

}  // namespace
}  // namespace testing
}  // namespace syncer
