/*
 * Saves threads, and the members that record how far a user has read them, and checks the index
 * lists, the unread-chat count and the records that follow. A table of edits to one base thread
 * fixes which lists each property leads to. The single tests cover what a table cannot: sort
 * order, the unread state that thread and own member decide together, the count at start-up,
 * reported changes, and the swap of a temporary id for a real one. Whether a chat is unread
 * depends on the last sequence seen against the last visible one, so both fixtures are built
 * around the values 5 and 10.
 */
#include <cctype>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "syncer/core/store/checksum.h"
#include "syncer/core/store/types.h"
#include "tests/syncer/core/store/type_hooks_test_util.h"

namespace syncer {
namespace type_hooks_test {
namespace {

const std::string kThread = ServerId(proto::id::THREAD, "thread");
const std::string kMember = ServerId(proto::id::THREAD_MEMBER, "member");
const std::string kOther = ServerId(proto::id::USER, "other1");

// The base thread has an inbox position and a nonzero sequence, so with no further edit it is
// listed in "Thread/all" alone. Tests that need it outside the inbox or without checksum records
// clear those fields.
Thread InboxThread(const std::string& id = kThread, int64_t position = 100) {
  Thread thread;
  thread.set_id(id);
  thread.set_sequence(3);
  thread.set_part_checksum(77);
  thread.set_inbox_position(position);
  return thread;
}

// The name is free text, made into a valid test name when the table is instantiated. The set in
// lists must match exactly.
struct ThreadCase {
  const char* name;
  std::function<void(Thread*)> edit;
  std::set<std::string> lists;
};

// Names the case in test listings.
void PrintTo(const ThreadCase& c, std::ostream* os) { *os << c.name; }

using proto::threads::ThreadEnum_Class_CHANNEL;
using proto::threads::ThreadEnum_Class_GROUP_CHAT;
using proto::threads::ThreadEnum_Class_TWO_PERSON_CHAT;

// Built once on the first call and kept, so the reference stays valid for as long as the tests
// run.
const std::vector<ThreadCase>& ThreadCases() {
  static const std::vector<ThreadCase> cases = {
      {"document in the inbox", [](Thread*) {}, {"Thread/all"}},
      {"flags",
       [](Thread* t) {
         // The three flags are independent, and each adds one list of its own next to the inbox.
         t->set_teams_visible(true);
         t->set_starred(true);
         t->set_personal(true);
       },
       {"Thread/all", "Thread/teams/all", "Thread/starred", "Thread/private"}},
      {"created by the own user",
       [](Thread* t) { t->set_author_id(kOwnUserId); },
       {"Thread/all", "Thread/created"}},
      {"chat created by the own user is not a created document",
       [](Thread* t) {
         t->set_author_id(kOwnUserId);
         // Only the class differs in kind from the case above: it takes the thread out of
         // "Thread/created" and brings in the two chat lists.
         t->set_thread_class(ThreadEnum_Class_TWO_PERSON_CHAT);
       },
       {"Thread/all", "Thread/messages/all", "Thread/chat/all"}},
      {"unread group chat",
       [](Thread* t) {
         t->set_thread_class(ThreadEnum_Class_GROUP_CHAT);
         // An unread chat is entered twice, in the general unread list and in the one for chats;
         // the document case below gets only the first.
         t->set_unread_count(2);
       },
       {"Thread/all", "Thread/messages/all", "Thread/chat/all", "Thread/unread",
        "Thread/messages/unread"}},
      {"unread count -1 counts as unread",
       [](Thread* t) {
         t->set_thread_class(ThreadEnum_Class_GROUP_CHAT);
         // Any count other than zero is unread, so a test for greater than zero would lose this
         // thread.
         t->set_unread_count(-1);
       },
       {"Thread/all", "Thread/messages/all", "Thread/chat/all", "Thread/unread",
        "Thread/messages/unread"}},
      {"unread document is not a chat",
       [](Thread* t) { t->set_unread_count(1); },
       {"Thread/all", "Thread/unread"}},
      {"chat channel",
       [](Thread* t) {
         // A channel joins "Thread/chat/all" but not "Thread/messages/all". The class gives the
         // first; the workgroup case below has the channel flag alone and is not in the chat list.
         t->set_thread_class(ThreadEnum_Class_CHANNEL);
         t->set_is_chat_channel(true);
       },
       {"Thread/all", "Thread/channel/all", "Thread/chat/all", "Thread/channel/affinity"}},
      {"outside the inbox: only the lists that ignore it",
       [](Thread* t) {
         // Without a position the thread drops out of the inbox, teams, unread and channel lists,
         // although the flags for them are set. The affinity and shared lists do not ask for one.
         t->clear_inbox_position();
         t->set_is_chat_channel(true);
         t->set_shared_with_me(true);
         t->set_unread_count(4);
         t->set_teams_visible(true);
       },
       {"Thread/channel/affinity", "Thread/shared"}},
      {"hidden by its notification settings",
       [](Thread* t) {
         t->set_is_chat_channel(true);
         // Has the same effect as a missing position, though the thread still has position 100.
         t->mutable_notification_settings()->set_show_in_inbox(false);
       },
       {"Thread/channel/affinity"}},
      {"hidden notification level",
       [](Thread* t) { t->set_notification_level(proto::users::NotificationLevel_Level_HIDDEN); },
       {}},
      {"deleted keeps only its shared entry",
       [](Thread* t) {
         // The channel flag shows that deletion also clears the affinity entry, which being
         // outside the inbox does not.
         t->set_deleted(true);
         t->set_shared_with_me(true);
         t->set_is_chat_channel(true);
       },
       {"Thread/shared"}},
      {"own draft template",
       [](Thread* t) {
         t->set_template_mode(proto::threads::DRAFT);
         // The creator decides between two lists that exclude each other: the own user's draft
         // goes to the created templates, and in the next case another user's goes to the shared
         // ones.
         t->set_draft_template_creator_id(kOwnUserId);
       },
       {"Thread/all", "Thread/templates/created"}},
      {"another user's draft template",
       [](Thread* t) {
         t->set_template_mode(proto::threads::DRAFT);
         t->set_draft_template_creator_id(kOther);
       },
       {"Thread/all", "Thread/templates/shared"}},
      {"guest of another user's template",
       [](Thread* t) {
         t->set_template_mode(proto::threads::DRAFT);
         t->set_draft_template_creator_id(kOther);
         // Being a guest removes both entries of the case above, the inbox one included.
         t->set_is_guest(true);
       },
       {}},
      {"workgroups the thread is shown in",
       [](Thread* t) {
         t->set_is_chat_channel(true);
         auto* member = t->add_workgroup_entities();
         // An entity counts if it has a workgroup id and at least one of the two flags. Group 1
         // passes by membership and group 3 by allowing guests; group 2 and the unnamed one fail.
         // As the thread is a chat channel, each passing group adds two lists, which with the
         // three general ones makes seven.
         member->set_workgroup_id("WgrARgroup1");
         member->set_self_is_member(true);
         t->add_workgroup_entities()->set_workgroup_id("WgrARgroup2");  // neither flag
         auto* open = t->add_workgroup_entities();
         open->set_workgroup_id("WgrARgroup3");
         open->set_allows_guests(true);
         auto* unnamed = t->add_workgroup_entities();
         unnamed->set_self_is_member(true);  // no workgroup id
       },
       {"Thread/all", "Thread/channel/all", "Thread/channel/affinity",
        "Thread/workgroup/WgrARgroup1", "Thread/channel/workgroup/WgrARgroup1",
        "Thread/workgroup/WgrARgroup3", "Thread/channel/workgroup/WgrARgroup3"}},
      {"guest thread: only workgroups that allow guests",
       [](Thread* t) {
         // For a guest, membership no longer counts: group 1 drops out and group 3 stays, because
         // it allows guests. The inbox entry is gone as well.
         t->set_is_guest(true);
         auto* member = t->add_workgroup_entities();
         member->set_workgroup_id("WgrARgroup1");
         member->set_self_is_member(true);
         auto* open = t->add_workgroup_entities();
         open->set_workgroup_id("WgrARgroup3");
         open->set_allows_guests(true);
       },
       {"Thread/workgroup/WgrARgroup3"}},
  };
  return cases;
}

class ThreadListsTest : public TypeHooksTest, public ::testing::WithParamInterface<ThreadCase> {};

TEST_P(ThreadListsTest, ListedExactlyWhereItBelongsUntilTombstoned) {
  Thread thread = InboxThread();
  // Each case has an affinity, yet only the channel cases expect the affinity list, so a value
  // alone must not create an entry.
  thread.set_affinity(0.5);
  GetParam().edit(&thread);
  Save(thread);
  ExpectListedIn(kThread, GetParam().lists);

  // Rewriting the same copy leaves the same entries.
  Save(thread);
  ExpectListedIn(kThread, GetParam().lists);

  // The tombstone must clear even the shared entry that a deleted thread keeps.
  Tombstone(kThread, proto::id::THREAD);
  EXPECT_EQ(0u, NumIndexKeys());
}

INSTANTIATE_TEST_SUITE_P(Table, ThreadListsTest, ::testing::ValuesIn(ThreadCases()),
                         [](const ::testing::TestParamInfo<ThreadCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p) {
                             // Test names may hold only letters, digits and underscores, so the
                             // rest is dropped: "unread count -1 counts as unread" becomes
                             // "unreadcount1countsasunread". Two cases must not become equal this
                             // way. The cast is needed because isalnum is undefined for negative
                             // char values.
                             if (isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

class ThreadHooksTest : public TypeHooksTest {
 protected:
  // Seen up to 5 with messages visible up to 10, so the chat is unread whatever count is passed
  // in. The member id ties it to OwnMember, which can overrule the 5.
  Thread UnreadChat(int32_t unread_count) {
    Thread thread = InboxThread();
    thread.set_thread_class(ThreadEnum_Class_GROUP_CHAT);
    thread.set_unread_count(unread_count);
    thread.set_seen_message_sequence(5);
    thread.mutable_inbox_record()->set_max_inbox_visible_message_sequence(10);
    thread.set_member_id(kMember);
    return thread;
  }
  // The argument decides the outcome against the thread's visible maximum of 10: 5 leaves the chat
  // unread, 10 makes it read.
  ThreadMember OwnMember(int64_t seen) {
    ThreadMember member;
    member.set_id(kMember);
    member.set_sequence(2);
    member.set_thread_id(kThread);
    member.set_root_id(kThread);
    member.set_user_id(kOwnUserId);
    member.set_seen_message_sequence(seen);
    return member;
  }
};

TEST_F(ThreadHooksTest, SortValuesOrderTheLists) {
  Thread older = InboxThread(ServerId(proto::id::THREAD, "older1"), 100);
  Thread newer = InboxThread(ServerId(proto::id::THREAD, "newer1"), 200);
  // Both threads need these fields to appear in the affinity and template lists at all.
  for (Thread* t : {&older, &newer}) {
    t->set_is_chat_channel(true);
    t->set_template_mode(proto::threads::DRAFT);
    t->set_draft_template_creator_id(kOwnUserId);
  }
  older.set_affinity(2.5);
  // Affinity is listed highest first, and the negative value checks that signs are ordered
  // correctly: 2.5 comes before -1.
  newer.set_affinity(-1);
  // The template list prefers the marked time to the creation time.
  older.set_created_usec(50);
  older.set_template_marked_usec(900);
  newer.set_created_usec(800);
  // For the templates the older thread sorts by its marked time of 900 and the newer one by its
  // creation time of 800, so the older comes first. Creation times alone, 50 and 800, would turn
  // this around.
  Save({&older, &newer});

  EXPECT_EQ((std::vector<std::string>{newer.id(), older.id()}), Ids("Thread/all"));
  EXPECT_EQ((std::vector<std::string>{older.id(), newer.id()}), Ids("Thread/channel/affinity"));
  EXPECT_EQ((std::vector<std::string>{older.id(), newer.id()}), Ids("Thread/templates/created"));

  // A new inbox position moves the entry: the old key goes.
  older.set_inbox_position(300);
  Save(older);
  // If the key for position 100 were still there, the older thread would be listed twice.
  EXPECT_EQ((std::vector<std::string>{older.id(), newer.id()}), Ids("Thread/all"));
}

// "Thread/messages/unread" follows the same unread test in the thread's and
// the own member's hook, so the order of the two writes does not matter:
// a chat whose unread_count is 0 but whose visible messages are not all
// seen stays listed, and reading it up to the last visible message takes
// it out, with the unread-chat count.
TEST_F(ThreadHooksTest, UnreadChatListsAgreeWhicheverOfThreadAndMemberIsWrittenLast) {
  for (bool thread_first : {true, false}) {
    for (int64_t seen : {int64_t{5}, int64_t{10}}) {
      SCOPED_TRACE(::testing::Message() << "thread first " << thread_first << ", seen " << seen);
      // A new store for each of the four combinations, so no entry or count carries over.
      testing::TestStore fresh(kOwnUserId);
      // The count is made to contradict the member: 0 where messages are unseen, 3 where they are
      // all seen. A hook that trusted the count would fail in both cases.
      Thread thread = UnreadChat(/*unread_count=*/seen == 5 ? 0 : 3);
      ThreadMember member = OwnMember(seen);
      Changes changes(Changes::SOURCE_NETWORK);
      if (thread_first) {
        // With seen 10 the first write lists the chat, as no member is stored yet, and the
        // member's write must take it out again.
        ASSERT_TRUE(fresh.storage()->SaveObject(thread, &changes));
        ASSERT_TRUE(fresh.storage()->SaveObject(member, &changes));
      } else {
        // Here the thread's hook has to find the member already stored, since no later write
        // corrects its result.
        ASSERT_TRUE(fresh.storage()->SaveObject(member, &changes));
        ASSERT_TRUE(fresh.storage()->SaveObject(thread, &changes));
      }
      std::vector<std::string> unread, messages_unread;
      Indexes(fresh.db()).ReadIds("Thread/unread", &unread);
      Indexes(fresh.db()).ReadIds("Thread/messages/unread", &messages_unread);
      const std::vector<std::string> expected =
          seen == 5 ? std::vector<std::string>{kThread} : std::vector<std::string>{};
      EXPECT_EQ(expected, unread);
      EXPECT_EQ(expected, messages_unread);
      EXPECT_EQ(seen == 5 ? 1 : 0, fresh.local_indexes()->NumUnreadChats());
    }
  }
}

// At the start the unread chats come from the loaded threads and the own
// user's members of them; another user's member of the thread counts for
// nothing.
TEST_F(ThreadHooksTest, StartCountsUnreadChatsFromTheOwnMembers) {
  for (int64_t seen : {int64_t{5}, int64_t{10}}) {
    SCOPED_TRACE(::testing::Message() << "seen " << seen);
    testing::TestStore fresh(kOwnUserId);
    Payload primed;
    *primed.add_threads() = UnreadChat(/*unread_count=*/seen == 5 ? 0 : 3);
    // The other user has read to the opposite point, 10 against 5 and the reverse, so taking the
    // wrong member would flip the expected count.
    ThreadMember other = OwnMember(seen == 5 ? 10 : 5);
    other.set_id("aaaAFother1");
    other.set_user_id("UsrOther0001");
    *primed.add_thread_members() = OwnMember(seen);
    *primed.add_thread_members() = other;
    // Nothing has been saved in this store, so the count can come only from the loaded payload.
    types::Thread().InitializeLocalIndexes(fresh.storage(), fresh.local_indexes(), primed);
    EXPECT_EQ(seen == 5 ? 1 : 0, fresh.local_indexes()->NumUnreadChats());
  }
}

TEST_F(ThreadHooksTest, OwnMemberMovesTheBadgeAndRemovingItDeletesTheUnreadEntries) {
  Save(UnreadChat(0));
  // No member is stored yet, so the thread's own values decide, and 5 of 10 is unread.
  EXPECT_EQ(1, local_indexes()->NumUnreadChats());
  EXPECT_TRUE(changes_->unread_count_changed());

  // Another user's member of the thread changes nothing.
  ThreadMember other = OwnMember(10);
  other.set_id(ServerId(proto::id::THREAD_MEMBER, "other1"));
  other.set_user_id(kOther);
  Save(other);
  EXPECT_EQ(std::vector<std::string>{kThread}, Ids("Thread/unread"));
  // The first save set this flag, so changes_ speaks for the latest save alone.
  EXPECT_FALSE(changes_->unread_count_changed());

  // Seen 10 reaches the visible maximum of 10, so the equal case counts as read.
  Save(OwnMember(10));
  EXPECT_TRUE(Ids("Thread/unread").empty());
  EXPECT_EQ(0, local_indexes()->NumUnreadChats());
  EXPECT_TRUE(changes_->unread_count_changed());

  // The member's removal passes `remove` on: a tombstone of the members
  // deletes the thread's unread entries.
  Save(OwnMember(5));
  EXPECT_EQ(std::vector<std::string>{kThread}, Ids("Thread/messages/unread"));
  // The member that goes has seen only 5, so by the unread test alone the entries would stay;
  // removal overrides that test. The thread itself is not removed and keeps its inbox entry.
  Tombstone(kThread, proto::id::THREAD_MEMBER);
  EXPECT_TRUE(Ids("Thread/unread").empty());
  EXPECT_TRUE(Ids("Thread/messages/unread").empty());
  EXPECT_EQ((std::vector<std::string>{kThread}), Ids("Thread/all"));
}

TEST_F(ThreadHooksTest, MemberIdOfAnotherKindOrMissingGivesAnEmptyMember) {
  Thread thread = UnreadChat(0);
  thread.set_member_id(kOther);  // a user id
  User user;
  user.set_id(kOther);
  user.set_sequence(1);
  // The user is stored, so the lookup finds a real record of the wrong kind and must not take it
  // for a member. With an empty member the thread's own 5 of 10 decides, and the chat is unread.
  Save(user);
  Save(thread);
  EXPECT_EQ(std::vector<std::string>{kThread}, Ids("Thread/unread"));
  // The other way to end up without a member: the right kind of id, but no record behind it.
  thread.set_member_id(ServerId(proto::id::THREAD_MEMBER, "absent"));
  Save(thread);
  EXPECT_EQ(std::vector<std::string>{kThread}, Ids("Thread/unread"));
}

TEST_F(ThreadHooksTest, ChangedIndexesAreReportedInPlaceByTheirOwnRules) {
  Thread thread = InboxThread();
  thread.set_thread_class(ThreadEnum_Class_GROUP_CHAT);
  thread.set_unread_count(-1);  // unread, yet not reported as unread
  thread.set_personal(true);
  thread.set_starred(true);
  // No creator is set, and the draft is reported for both template lists, where saving a thread
  // with a creator enters it in one.
  thread.set_template_mode(proto::threads::DRAFT);
  auto* entity = thread.add_workgroup_entities();
  entity->set_workgroup_id("WgrARgroup1");
  entity->set_self_is_member(true);
  thread.add_workgroup_entities()->set_workgroup_id("WgrARgroup2");
  Changes changes(Changes::SOURCE_NETWORK);
  types::Thread().AddChangedIndexes(thread, &changes);
  // Starred and unread are set on the thread but expected not to be reported, so this set differs
  // from the lists that a save would write.
  const std::set<std::string> reported = {"Thread/all",
                                          "Thread/private",
                                          "Thread/messages/all",
                                          "Thread/chat/all",
                                          "Thread/templates/shared",
                                          "Thread/templates/created",
                                          "Thread/workgroup/WgrARgroup1"};
  // Twelve lists are asked for: the seven above must report one id and the other five none. A list
  // that is not named here goes unchecked.
  for (const char* list :
       {"Thread/all", "Thread/unread", "Thread/private", "Thread/starred", "Thread/messages/all",
        "Thread/messages/unread", "Thread/chat/all", "Thread/templates/shared",
        "Thread/templates/created", "Thread/workgroup/WgrARgroup1",
        "Thread/channel/workgroup/WgrARgroup1", "Thread/workgroup/WgrARgroup2"}) {
    EXPECT_EQ(reported.count(list) ? 1u : 0u, changes.GetIndexIds(list).size()) << list;
  }
}

TEST_F(ThreadHooksTest, RealIdRepointsListsAndUnsentDependants) {
  // The thread starts under a temporary id, and three dependants refer to it by that id.
  const std::string temp = TempId(proto::id::THREAD, "0123456789abcdef");
  Thread temp_thread = InboxThread(temp);
  temp_thread.add_dirty(1);
  Message message;  // unsent, new: re-pointed
  message.set_id(TempId(proto::id::MESSAGE, "00aa"));
  message.set_thread_id(temp);
  message.set_root_id(temp);
  message.set_created_usec(7);
  message.add_dirty(8);
  Message sent;  // has its real id: settled by the save answer
  // No creation time is set, so it sorts as 0 and comes before the unsent message at 7 in both
  // checks of the list.
  sent.set_id(ServerId(proto::id::MESSAGE, "sent01"));
  sent.set_thread_id(temp);
  sent.add_dirty(8);
  FolderObject entry;  // places the new thread in a folder
  entry.set_id(TempId(proto::id::FOLDER_OBJECT, "00bb"));
  entry.set_object_id(temp);
  entry.set_folder_id(ServerId(proto::id::FOLDER, "folder"));
  entry.add_dirty(7);
  Save({&temp_thread, &message, &sent, &entry});
  ASSERT_EQ((std::vector<std::string>{sent.id(), message.id()}), Ids("Message/" + temp));

  // Hands over the thread as saved, with the old id and the real one.
  ReplaceTempId(types::Thread(), temp_thread, temp, kThread);

  EXPECT_TRUE(Ids("Message/" + temp).empty());
  // The whole list moves to the real id, the sent message's entry included, although that
  // message's record is left alone.
  EXPECT_EQ((std::vector<std::string>{sent.id(), message.id()}), Ids("Message/" + kThread));
  EXPECT_EQ(std::vector<std::string>{entry.id()}, Ids("FolderObject/object/" + kThread));
  Message read;
  ASSERT_TRUE(storage()->Read(message.id(), &read, false));
  EXPECT_EQ(kThread, read.thread_id());
  // The root id held the temporary id too, so both fields must be replaced.
  EXPECT_EQ(kThread, read.root_id());
  ASSERT_TRUE(storage()->Read(sent.id(), &read, false));
  // The stored copy of the sent message still names the temporary thread.
  EXPECT_EQ(temp, read.thread_id());
  FolderObject entry_read;
  ASSERT_TRUE(storage()->Read(entry.id(), &entry_read, false));
  EXPECT_EQ(kThread, entry_read.object_id());
}

// The same flag is set on both threads; only the sequence, 3 against 0, decides whether the marker
// and the checksum record are written.
TEST_F(ThreadHooksTest, SafeToOpenRecordOnlyForThreadsThatHaveRecords) {
  Thread thread = InboxThread();
  thread.set_force_root_id_safe_to_open(true);
  Save(thread);
  EXPECT_TRUE(store_.Has(SafeToOpenKey(kThread)));
  EXPECT_TRUE(store_.Has(ObjectChecksumKey(kThread)));

  // Sequence 0 from the server: no records, no marker, no crash.
  Thread unsequenced = InboxThread(ServerId(proto::id::THREAD, "noseq1"));
  unsequenced.set_sequence(0);
  unsequenced.set_force_root_id_safe_to_open(true);
  Save(unsequenced);
  EXPECT_FALSE(store_.Has(SafeToOpenKey(unsequenced.id())));
  EXPECT_FALSE(store_.Has(ObjectChecksumKey(unsequenced.id())));
}

// Both chats are unread by their own values and load in one payload. The first has an own member
// that has seen 10 and is read; the second has only another user's member, which is ignored, so it
// remains unread and the count is 1.
TEST_F(ThreadHooksTest, StartUpCountsUnreadChatsWithTheOwnMembersOnly) {
  Payload primed;
  Thread read_chat = UnreadChat(0);
  Thread unread_chat = UnreadChat(0);
  unread_chat.set_id(ServerId(proto::id::THREAD, "second"));
  *primed.add_threads() = read_chat;
  *primed.add_threads() = unread_chat;
  ThreadMember own = OwnMember(10);
  // Both members share the id kMember, and both threads name that id, so the id alone cannot match
  // them: user and thread have to be compared as well.
  ThreadMember others = OwnMember(10);
  others.set_thread_id(unread_chat.id());
  others.set_user_id(kOther);
  *primed.add_thread_members() = own;
  *primed.add_thread_members() = others;
  types::Thread().InitializeLocalIndexes(storage(), local_indexes(), primed);
  EXPECT_EQ(1, local_indexes()->NumUnreadChats());
}

}  // namespace
}  // namespace type_hooks_test
}  // namespace syncer
