/*
 * Saves messages and checks which index lists they land in, in what order, and when the entries
 * move or go. A table of edits runs over one base message, each case naming the exact set of lists
 * expected; the single tests then cover sorting, reply chains and reported changes. The annotation
 * decides much of the outcome: one that points at a section makes a comment, one that points at a
 * message makes a reply. A reply-chain entry carries the id of the message replied to, so chain
 * checks look for a different id than the other checks do.
 */
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "syncer/core/store/types.h"
#include "tests/syncer/core/store/type_hooks_test_util.h"

namespace syncer {
namespace type_hooks_test {
namespace {

const std::string kThread = ServerId(proto::id::THREAD, "thread");
const std::string kMessage = ServerId(proto::id::MESSAGE, "messag");
const std::string kRepliedTo = ServerId(proto::id::MESSAGE, "origin");
const std::string kSection = ServerId(proto::id::SECTION, "sectio");

// The thread is both thread_id and root_id. The tombstone in the table test is addressed by
// kThread, and the WithoutThread case clears only thread_id.
Message ChatMessage(const std::string& id = kMessage, int64_t created = 10) {
  Message message;
  message.set_id(id);
  message.set_sequence(1);
  message.set_thread_id(kThread);
  message.set_root_id(kThread);
  message.set_created_usec(created);
  return message;
}

// Both the replies and the plain messages get created_usec 10 from ChatMessage, so two replies
// made here differ in sent_sequence, not in time. A changed sort key between them therefore comes
// from the sequence.
Message Reply(const std::string& id, int64_t sent_sequence, bool last) {
  Message reply = ChatMessage(id);
  reply.set_sent_sequence(sent_sequence);
  reply.mutable_annotation()->set_id(kRepliedTo);
  reply.mutable_annotation()->set_is_last_for_annotation(last);
  return reply;
}

// The set in lists is exact: an entry in a list that is not named fails the case just as a missing
// one does.
struct MessageCase {
  const char* name;
  std::function<void(Message*)> edit;
  std::set<std::string> lists;
};

// Names the case in test listings.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class MessageListsTest : public TypeHooksTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(MessageListsTest, ListedExactlyWhereItBelongsUntilTombstoned) {
  Message message = ChatMessage();
  GetParam().edit(&message);
  Save(message);
  // Reply chains are keyed by the message replied to.
  const std::string entry =
      GetParam().lists.count("Message/reply-chain/" + kThread) ? kRepliedTo : std::string(kMessage);
  // A newest reply leaves entries under two ids, its own and kRepliedTo, so a check for kMessage
  // alone cannot cover it. Here the total must equal the number of lists, and the chain must hold
  // just kRepliedTo: with two keys and one in the chain, one is left for the annotation list.
  if (entry == kMessage) {
    ExpectListedIn(kMessage, GetParam().lists);
  } else {
    EXPECT_EQ(GetParam().lists.size(), NumIndexKeys());
    EXPECT_EQ(std::vector<std::string>{kRepliedTo}, Ids("Message/reply-chain/" + kThread));
  }
  Tombstone(kThread, proto::id::MESSAGE);
  EXPECT_EQ(0u, NumIndexKeys());
}

INSTANTIATE_TEST_SUITE_P(
    Table, MessageListsTest,
    ::testing::Values(MessageCase{"Plain", [](Message*) {}, {"Message/" + kThread}},
                      MessageCase{"WithReferences",
                                  [](Message* m) { m->set_has_references(true); },
                                  {"Message/" + kThread, "Message/reference/" + kThread}},
                      MessageCase{"Deleted",
                                  [](Message* m) {
                                    // Without the deleted flag, has_references would give the two
                                    // lists of the case above; deletion overrides it and leaves
                                    // none.
                                    m->set_deleted(true);
                                    m->set_has_references(true);
                                  },
                                  {}},
                      MessageCase{"OlderCommentOnASection",
                                  [](Message* m) { m->mutable_annotation()->set_id(kSection); },
                                  {"Message/annotation/" + kSection}},
                      MessageCase{"NewestCommentOnASection",
                                  [](Message* m) {
                                    // Being the newest comment on its section is what brings a
                                    // comment into the thread's own list as well. The case above
                                    // has the same annotation without the flag and stays out.
                                    m->mutable_annotation()->set_id(kSection);
                                    m->mutable_annotation()->set_is_last_for_annotation(true);
                                  },
                                  {"Message/" + kThread, "Message/annotation/" + kSection}},
                      MessageCase{"FeedbackStickerAnswer",
                                  [](Message* m) {
                                    m->mutable_annotation()->set_id(kSection);
                                    m->mutable_annotation()->set_is_last_for_annotation(true);
                                    // The sticker flag cancels the effect of
                                    // is_last_for_annotation: the comment stays under its section
                                    // but leaves the thread's list.
                                    m->mutable_annotation()->set_is_feedback_sticker_response(true);
                                  },
                                  {"Message/annotation/" + kSection}},
                      MessageCase{
                          "NewestReply",
                          [](Message* m) { *m = Reply(kMessage, 7, true); },
                          {"Message/annotation/" + kRepliedTo, "Message/reply-chain/" + kThread}},
                      MessageCase{"ReplyOfAnotherType",
                                  [](Message* m) {
                                    *m = Reply(kMessage, 7, true);
                                    // Same reply as in the case above, but the type keeps it out
                                    // of the chain, while the annotation entry does not depend on
                                    // the type.
                                    m->set_type(proto::threads::MessageEnum_Type_ADD_PEOPLE);
                                  },
                                  {"Message/annotation/" + kRepliedTo}},
                      MessageCase{"WithoutThread",
                                  [](Message* m) {
                                    // The lists are named by thread id, so without one there is
                                    // nothing to enter, even with references set.
                                    m->clear_thread_id();
                                    m->set_has_references(true);
                                  },
                                  {}}),
    [](const ::testing::TestParamInfo<MessageCase>& info) { return info.param.name; });

class MessageHooksTest : public TypeHooksTest {};

TEST_F(MessageHooksTest, ThreadListIsOldestFirst) {
  Message later = ChatMessage(ServerId(proto::id::MESSAGE, "later1"), 20);
  Message earlier = ChatMessage(ServerId(proto::id::MESSAGE, "early1"), 5);
  // The later message is saved first, so the expected order can only come from the creation times,
  // 5 before 20, and not from the order of writing.
  Save({&later, &earlier});
  EXPECT_EQ((std::vector<std::string>{earlier.id(), later.id()}), Ids("Message/" + kThread));
}

TEST_F(MessageHooksTest, NewestReplyMovesTheChainEntry) {
  Message first = Reply(ServerId(proto::id::MESSAGE, "reply1"), 7, true);
  Save(first);
  std::vector<std::pair<std::string, std::string>> entries;
  Indexes(store_.db()).ReadEntries("Message/reply-chain/" + kThread, &entries);
  ASSERT_EQ(1u, entries.size());
  // Each entry is read as a pair of id and sort key. The key is kept to show below that the entry
  // has moved.
  const std::string first_sort = entries[0].second;

  // An older reply that is not the last writes no chain entry.
  Save(Reply(ServerId(proto::id::MESSAGE, "reply0"), 3, false));
  // The newer reply takes over: the previous one's replaced copy deletes
  // the old key.
  first.mutable_annotation()->set_is_last_for_annotation(false);
  Message second = Reply(ServerId(proto::id::MESSAGE, "reply2"), 9, true);
  // The entry's id stays kRepliedTo while its key changes with the sequence from 7 to 9. If the
  // first reply's key were left behind, the list would hold kRepliedTo twice, which the size check
  // rules out.
  Save({&first, &second});
  entries.clear();
  Indexes(store_.db()).ReadEntries("Message/reply-chain/" + kThread, &entries);
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ(kRepliedTo, entries[0].first);
  EXPECT_NE(first_sort, entries[0].second);
}

// The chain entry of a message is put by its newest reply, under the
// reply's sequence; when the message itself is deleted, its entry is found
// in the thread's chain list and removed. Rewriting the message (the
// replace path removes the stored copy's entries first) keeps it.
TEST_F(MessageHooksTest, DeletedMessageTakesItsReplyChainWithIt) {
  Message replied_to = ChatMessage(kRepliedTo, 1);
  replied_to.set_sent_sequence(1);
  replied_to.set_has_replies(true);
  // A second chain in the same thread, for another message. It shows that the deletion takes out
  // one entry and not the whole list.
  Message other_chain = Reply(ServerId(proto::id::MESSAGE, "reply3"), 12, true);
  other_chain.mutable_annotation()->set_id(ServerId(proto::id::MESSAGE, "origi2"));
  const Message reply = Reply(ServerId(proto::id::MESSAGE, "reply1"), 7, true);
  Save({&replied_to, &reply, &other_chain});
  ASSERT_EQ(2u, Ids("Message/reply-chain/" + kThread).size());

  // A new creation time makes the rewrite a real change of the stored copy, yet the chain written
  // by the reply must survive it.
  replied_to.set_created_usec(2);
  Save(replied_to);
  EXPECT_EQ(2u, Ids("Message/reply-chain/" + kThread).size());

  Message deleted;  // a deletion from the server carries few fields
  // This copy has neither has_replies nor the reply's sequence, so the chain key cannot be worked
  // out from it; the thread id names the list to search.
  deleted.set_id(kRepliedTo);
  deleted.set_sequence(5);
  deleted.set_thread_id(kThread);
  deleted.set_deleted(true);
  Save(deleted);
  EXPECT_EQ(std::vector<std::string>{other_chain.annotation().id()},
            Ids("Message/reply-chain/" + kThread));
  // The removed entry is also reported as a change, under the id of the message replied to.
  EXPECT_EQ(1u, changes_->GetIndexIds("Message/reply-chain/" + kThread).count(kRepliedTo));
}

// Calls the reporting hook directly, with nothing saved. Reports do not mirror the written lists:
// this reply is reported for the thread's list and the chain, where the table's ReplyOfAnotherType
// is entered in neither, and its references are not reported.
TEST_F(MessageHooksTest, ChangedIndexesReportTheChainWhateverTheType) {
  Message reply = Reply(kMessage, 7, true);
  reply.set_type(proto::threads::MessageEnum_Type_ADD_PEOPLE);
  reply.set_has_references(true);
  Changes changes(Changes::SOURCE_NETWORK);
  types::Message().AddChangedIndexes(reply, &changes);
  EXPECT_EQ(1u, changes.GetIndexIds("Message/" + kThread).count(kMessage));
  EXPECT_EQ(1u, changes.GetIndexIds("Message/annotation/" + kRepliedTo).count(kMessage));
  EXPECT_EQ(1u, changes.GetIndexIds("Message/reply-chain/" + kThread).count(kRepliedTo));
  EXPECT_TRUE(changes.GetIndexIds("Message/reference/" + kThread).empty());
}

}  // namespace
}  // namespace type_hooks_test
}  // namespace syncer
