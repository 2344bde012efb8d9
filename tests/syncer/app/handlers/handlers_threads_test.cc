/*
 * Runs the handlers that start, join and look up threads and change their membership, and checks
 * the records, dirty numbers, metrics and changes they leave. The first fixture fills the store by
 * applying one server payload; its tests then send requests through Call and read the outcome back
 * from the store. Written and changes_ describe the latest call, so they have to be checked before
 * the next one, while metric counts add up over a test. The second fixture covers the two handlers
 * that ask the server and scripts the replies of service_, good and failed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "access.pb.h"
#include "api.pb.h"
#include "syncer/core/base/id.h"
#include "tests/syncer/app/handlers/chat_handlers_fixture.h"

namespace syncer {
namespace testing {
namespace {

using proto::access::ThreadAccess;

// Five known people, an existing chat with the first, a thread with a
// member, an invitation and entries in a private and a shared folder.
class ThreadHandlersTest : public ChatHandlersFixture {
 protected:
  // All ids exist before the payload is built, so records can refer to each other, and a single
  // Apply stores them together.
  ThreadHandlersTest()
      : chat_with_a_(NewId(proto::id::THREAD)),
        thread_(NewId(proto::id::THREAD)),
        private_folder_(NewId(proto::id::FOLDER)),
        shared_(NewId(proto::id::FOLDER)),
        other_shared_(NewId(proto::id::FOLDER)),
        invited_(NewId(proto::id::INVITED_THREAD_MEMBER)),
        member_b_(NewId(proto::id::THREAD_MEMBER)),
        own_member_(NewId(proto::id::THREAD_MEMBER)),
        private_entry_(NewId(proto::id::FOLDER_OBJECT)),
        shared_entry_(NewId(proto::id::FOLDER_OBJECT)) {
    Payload payload;
    const char* names[] = {"Ada Lovelace", "Bob Stone", "Cy Young", "Di Prince", "Ed Wood"};
    // people_ keeps the order of names, so tests can pick a person by index. The first name is the
    // part before the space; titles for several people use first names, a title for one person
    // uses the full name.
    for (const char* name : names) {
      const std::string id = NewId(proto::id::USER);
      User* user = AddServerCopy(payload.mutable_users(), id, id);
      user->set_name(name);
      user->set_first_name(std::string(name).substr(0, std::string(name).find(' ')));
      people_.push_back(user->id());
    }
    const std::string contact_id = NewId(proto::id::CONTACT);
    Contact* contact = AddServerCopy(payload.mutable_contacts(), contact_id, contact_id);
    // The contact's thread id ties the first person to the existing chat; no member records are
    // added for that thread here.
    contact->set_user_id(people_[0]);
    contact->set_thread_id(chat_with_a_);
    *payload.add_threads() = ServerThread(chat_with_a_);

    Thread thread = ServerThread(thread_);
    // Starts out personal so that tests can see the flag drop when a member is added or the thread
    // is placed in a shared folder.
    thread.set_personal(true);
    *payload.add_threads() = thread;
    // The user and people_[1] both start as participants with EDIT. An update to EDIT is therefore
    // no change for them, while COMMENT or NONE is.
    for (const auto& m :
         {std::make_pair(own_member_, std::string(kUser)), std::make_pair(member_b_, people_[1])}) {
      ThreadMember* member = AddServerCopy(payload.mutable_thread_members(), m.first, thread_);
      member->set_thread_id(thread_);
      member->set_user_id(m.second);
      member->set_level(proto::threads::ThreadMemberEnum::PARTICIPANT);
      member->set_thread_access_level(ThreadAccess::EDIT);
    }
    InvitedThreadMember* invited =
        AddServerCopy(payload.mutable_invited_thread_members(), invited_, thread_);
    invited->set_thread_id(thread_);
    invited->set_thread_access_level(ThreadAccess::EDIT);
    // The thread gets entries in the first two folders below. other_shared_ stays without one,
    // which leaves it free as the target of a move.
    for (const std::string& id : {private_folder_, shared_, other_shared_}) {
      Folder* folder = AddServerCopy(payload.mutable_folders(), id, id);
      folder->set_creator_id(kUser);
      folder->set_folder_type(id == private_folder_ ? proto::folders::FolderEnum::PRIVATE
                                                    : proto::folders::FolderEnum::SHARED);
    }
    for (const auto& e : {std::make_pair(private_entry_, private_folder_),
                          std::make_pair(shared_entry_, shared_)}) {
      FolderObject* entry = AddServerCopy(payload.mutable_folder_objects(), e.first, e.second);
      entry->set_folder_id(e.second);
      entry->set_object_id(thread_);
      entry->set_object_type(proto::folders::FolderObjectEnum::THREAD);
      // A non-empty position and the EDIT level give the leave tests something to compare: the
      // position must be emptied, and the level must survive unless the request changes it.
      entry->set_position("m");
      entry->set_thread_access_level(ThreadAccess::EDIT);
    }
    Apply(payload);
  }

  // Leaves title, class and folders unset rather than empty, because setting a title, even to "",
  // already keeps an existing chat from being reused.
  proto::handlers::StartThread_Request Start(const std::vector<std::string>& user_ids) {
    proto::handlers::StartThread_Request request;
    for (const std::string& id : user_ids) request.add_user_ids(id);
    return request;
  }
  // Uses EXPECT_TRUE since gtest's ASSERT macros can't be used in a function that returns a value.
  // After a failed call the test goes on with whatever id the response holds.
  std::string StartOk(const proto::handlers::StartThread_Request& request) {
    proto::handlers::StartThread_Response response;
    EXPECT_TRUE(Call(proto::handlers::START_THREAD, request, &response));
    return response.thread_id();
  }
  static proto::access::AccessUpdate Update(const std::string& id, ThreadAccess::Level level) {
    proto::access::AccessUpdate update;
    update.set_id(id);
    update.set_thread_access_level(level);
    return update;
  }
  bool UpdateMembers(const proto::handlers::UpdateThreadMembers_Request& request) {
    return Call(proto::handlers::UPDATE_THREAD_MEMBERS, request);
  }
  proto::handlers::UpdateThreadMembers_Request MembersOf(const std::string& thread_id) {
    proto::handlers::UpdateThreadMembers_Request request;
    request.set_thread_id(thread_id);
    return request;
  }
  // The members the last call wrote for thread `thread_id`, by user id.
  std::map<std::string, ThreadMember> WrittenMembers() {
    // Records of other types are skipped. Two members written for one user would collapse into one
    // entry with the later one kept, so a size check on this map counts users, not records.
    std::map<std::string, ThreadMember> members;
    for (const std::string& id : Written()) {
      if (ID::Type(id) != proto::id::THREAD_MEMBER) continue;
      const ThreadMember member = Read<ThreadMember>(id);
      members[member.user_id()] = member;
    }
    return members;
  }

  // Leaves thread_ and updates its private folder's placement to
  // `folder_level` in one request; checks the placement written.
  void LeaveWithFolderUpdate(ThreadAccess::Level folder_level, const std::vector<int>& dirty) {
    proto::handlers::UpdateThreadMembers_Request request = MembersOf(thread_);
    *request.add_member_updates() = Update(kUser, ThreadAccess::NONE);
    *request.add_folder_updates() = Update(private_folder_, folder_level);
    // A failed ASSERT_TRUE returns from this helper, not from the test that called it; both
    // callers do nothing afterwards.
    ASSERT_TRUE(UpdateMembers(request));
    const FolderObject left = Read<FolderObject>(private_entry_);
    EXPECT_TRUE(left.deleted());
    EXPECT_EQ(left.position(), "");
    EXPECT_EQ(DirtyOf(left.dirty()), dirty);
    // NONE in a folder update asks for removal and isn't stored as a level, so the entry keeps its
    // seeded EDIT. VIEW is stored even though the entry is already deleted by the leave.
    EXPECT_EQ(left.thread_access_level(),
              folder_level == ThreadAccess::NONE ? ThreadAccess::EDIT : folder_level);
    // Two updates touch the same entry, yet it's written once, and neither the own membership nor
    // the thread is written.
    EXPECT_EQ(Written(), std::vector<std::string>{private_entry_});
  }

  const std::string chat_with_a_;
  const std::string thread_;
  const std::string private_folder_;
  const std::string shared_;
  const std::string other_shared_;
  const std::string invited_;
  const std::string member_b_;
  const std::string own_member_;
  const std::string private_entry_;
  const std::string shared_entry_;
  std::vector<std::string> people_;
};

TEST_F(ThreadHandlersTest, ATwoPersonChatIsReusedForItsOnlyRecipient) {
  proto::handlers::StartThread_Request request = Start({people_[0]});
  request.mutable_message()->set_text("hi");
  EXPECT_EQ(StartOk(request), chat_with_a_);
  const std::vector<std::string> written = Written();
  // One record is the message, the other the thread that now has sending_messages set. The order
  // isn't assumed, so the id type decides which is which.
  ASSERT_EQ(written.size(), 2u);
  const std::string message_id =
      ID::Type(written[0]) == proto::id::MESSAGE ? written[0] : written[1];
  const Message message = Read<Message>(message_id);
  EXPECT_TRUE(ID::IsTempId(message_id));
  EXPECT_EQ(message.thread_id(), chat_with_a_);
  // A message into an existing chat is stamped 2592000000000 microseconds, or 30 days, past
  // kStartUsec. The first message of a new thread gets kStartUsec itself.
  EXPECT_EQ(message.created_usec(), kStartUsec + 2592000000000);
  EXPECT_TRUE(Read<Thread>(chat_with_a_).sending_messages());
  // Reusing a chat counts as sending a message, not as starting a thread.
  EXPECT_EQ(MetricCount("start_thread"), 0);
  EXPECT_EQ(MetricCount("client_send_message"), 1);

  // With no message to send, reuse answers with the id and has nothing to write.
  EXPECT_EQ(StartOk(Start({people_[0]})), chat_with_a_);
  EXPECT_TRUE(changes_->empty());

  // A title (even empty), a folder or a channel make a new thread.
  proto::handlers::StartThread_Request titled = Start({people_[0]});
  titled.set_title("");
  proto::handlers::StartThread_Request in_folder = Start({people_[0]});
  in_folder.add_folder_ids(shared_);
  proto::handlers::StartThread_Request channel = Start({people_[0]});
  channel.set_thread_class(proto::threads::ThreadEnum::CHANNEL);
  // Each request differs from the reusable one in a single field, so that field alone accounts for
  // the new thread. The temporary id shows the thread was made locally.
  for (const auto& other : {titled, in_folder, channel}) {
    const std::string id = StartOk(other);
    EXPECT_TRUE(ID::IsTempId(id));
    EXPECT_EQ(ID::Type(id), proto::id::THREAD);
  }
  // The two reuses above added nothing, so the total is exactly the three new threads.
  EXPECT_EQ(MetricCount("start_thread"), 3);
}

TEST_F(ThreadHandlersTest, ANewThreadIsBuiltWithItsMembersTitleAndFirstMessage) {
  // The user is named among the recipients on purpose: they get one membership and a picture, but
  // are left out of the title and of the recipient count.
  proto::handlers::StartThread_Request request = Start({kUser, people_[0], people_[1]});
  request.mutable_message()->set_text("welcome");
  request.add_folder_ids(private_folder_);
  request.add_folder_ids(NewId(proto::id::FOLDER));  // not stored: skipped
  request.add_folder_ids(people_[2]);                // not a folder: skipped
  proto::users::AddressBookContact* invitee = request.add_invitees();
  invitee->add_emails("zed@example.com");
  const std::string id = StartOk(request);

  const Thread thread = Read<Thread>(id);
  // A new thread carries one dirty number for the whole record rather than one for each field set
  // on it.
  EXPECT_EQ(DirtyOf(thread.dirty()), std::vector<int>{1});
  EXPECT_EQ(thread.author_id(), kUser);
  EXPECT_EQ(thread.inbox_position(), kStartUsec);
  EXPECT_EQ(thread.thread_class(), proto::threads::ThreadEnum::GROUP_CHAT);
  EXPECT_EQ(thread.permits_size(), 1);
  EXPECT_EQ(thread.reachable_permits_size(), 1);
  const Thread_InboxRecord& inbox = thread.inbox_record();
  // Pictures follow the order of the request and include the user, while the title below leaves
  // the user out and joins the first names of the others.
  EXPECT_EQ(std::vector<std::string>(inbox.snippet_picture_user_ids().begin(),
                                     inbox.snippet_picture_user_ids().end()),
            (std::vector<std::string>{kUser, people_[0], people_[1]}));
  EXPECT_EQ(inbox.title_from_other_user_names(), "Ada, Bob");
  EXPECT_EQ(inbox.effective_title(), "Ada, Bob");
  EXPECT_EQ(inbox.snippet_message().text(), "welcome");

  // Saved in one write: thread, own member, folder entry, message,
  // recipients, invitation.
  const std::vector<std::string> written = Written();
  // One thread, three members, one folder entry, one message and one invitation make 7. The two
  // folder ids that can't be used must add nothing.
  ASSERT_EQ(written.size(), 7u);
  std::map<proto::id::Type, int> kinds;
  for (const std::string& w : written) ++kinds[ID::Type(w)];
  EXPECT_EQ(kinds[proto::id::THREAD_MEMBER], 3);
  EXPECT_EQ(kinds[proto::id::FOLDER_OBJECT], 1);
  EXPECT_EQ(kinds[proto::id::INVITED_THREAD_MEMBER], 1);
  const std::map<std::string, ThreadMember> members = WrittenMembers();
  EXPECT_EQ(members.at(kUser).level(), proto::threads::ThreadMemberEnum::PARTICIPANT);
  // The user counts as having added themselves, and the recipients get OWN, not the EDIT of the
  // seeded members.
  EXPECT_EQ(members.at(kUser).added_by(), kUser);
  EXPECT_EQ(members.at(people_[0]).thread_access_level(), ThreadAccess::OWN);
  for (const std::string& w : written) {
    if (ID::Type(w) == proto::id::MESSAGE) {
      const Message message = Read<Message>(w);
      EXPECT_EQ(message.created_usec(), kStartUsec);  // no offset for a first message
      EXPECT_EQ(message.thread_id(), id);
      // Unlike a message into an existing chat, the first message of a new thread leaves
      // sending_messages unset.
      EXPECT_FALSE(thread.sending_messages());
    }
    if (ID::Type(w) == proto::id::FOLDER_OBJECT) {
      EXPECT_EQ(Read<FolderObject>(w).folder_id(), private_folder_);
    }
  }
  // Three user ids were sent, but the user isn't a recipient, which leaves 2. Metric arguments are
  // compared as text.
  EXPECT_EQ(MetricArg("start_thread", "num_recipients"), "2");
  EXPECT_EQ(MetricArg("start_thread", "num_invitees"), "1");
}

TEST_F(ThreadHandlersTest, TitlesClassesAndInboxPositionsOfNewThreads) {
  // title is the effective title expected, and in_inbox tells whether the thread gets an inbox
  // position at all; without one the position reads 0.
  struct Case {
    const char* name;
    proto::handlers::StartThread_Request request;
    const char* title;
    proto::threads::ThreadEnum_Class thread_class;
    bool in_inbox;
  };
  // Five recipients exceed the three names a title shows, so the rest become a number: 5 - 3 gives
  // "+ 2".
  proto::handlers::StartThread_Request five = Start(people_);
  proto::handlers::StartThread_Request titled = Start({people_[0], people_[1]});
  titled.set_title("Plans");
  proto::handlers::StartThread_Request channel = Start({});
  channel.set_thread_class(proto::threads::ThreadEnum::CHANNEL);
  // The same person twice counts as one recipient, which gives a two-person chat titled with the
  // full name instead of a group.
  proto::handlers::StartThread_Request repeated = Start({people_[3], people_[3]});
  // An unknown user still counts towards the class, so one unknown id makes a two-person chat, but
  // there is no name to show and the title falls back to "Untitled". A channel is the one row kept
  // out of the inbox.
  const Case cases[] = {
      {"five", five, "Ada, Bob, Cy + 2", proto::threads::ThreadEnum::GROUP_CHAT, true},
      {"titled", titled, "Plans", proto::threads::ThreadEnum::GROUP_CHAT, true},
      {"nobody", Start({}), "Untitled", proto::threads::ThreadEnum::DOCUMENT, true},
      {"channel", channel, "Untitled", proto::threads::ThreadEnum::CHANNEL, false},
      {"one unknown", Start({NewId(proto::id::USER)}), "Untitled",
       proto::threads::ThreadEnum::TWO_PERSON_CHAT, true},
      {"one named twice", repeated, "Di Prince", proto::threads::ThreadEnum::TWO_PERSON_CHAT, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Thread thread = Read<Thread>(StartOk(c.request));
    EXPECT_EQ(thread.inbox_record().effective_title(), c.title);
    EXPECT_EQ(thread.thread_class(), c.thread_class);
    // With nobody named the class stays unset, and DOCUMENT is what the getter gives for an unset
    // field. Comparing the value alone couldn't tell that from a stored class.
    EXPECT_EQ(thread.has_thread_class(), std::string(c.name) != "nobody");
    EXPECT_EQ(thread.inbox_position(), c.in_inbox ? kStartUsec : 0);
  }
  // Refers to the last row, so a row added after it can change the number expected here.
  EXPECT_EQ(MetricArg("start_thread", "num_recipients"), "1");  // the repeated one once
}

TEST_F(ThreadHandlersTest, MembersAreAddedRemovedAndChangedWithTheirMetrics) {
  proto::handlers::UpdateThreadMembers_Request request = MembersOf(thread_);
  *request.add_member_updates() = Update(people_[2], ThreadAccess::EDIT);
  *request.add_member_updates() = Update(people_[3], ThreadAccess::VIEW);
  *request.add_member_updates() = Update(people_[2], ThreadAccess::OWN);  // repeated: ignored
  *request.add_member_updates() = Update(people_[1], ThreadAccess::NONE);
  *request.add_member_updates() = Update(people_[4], ThreadAccess::NONE);    // not a member
  *request.add_member_updates() = Update(chat_with_a_, ThreadAccess::EDIT);  // not a user
  // Six updates lead to three written members: people_[2] keeps the level of its first update,
  // people_[3] is added, and people_[1] is removed. The other three must neither fail the call nor
  // write anything.
  ASSERT_TRUE(UpdateMembers(request));

  const std::map<std::string, ThreadMember> members = WrittenMembers();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members.at(people_[2]).thread_access_level(), ThreadAccess::EDIT);
  EXPECT_EQ(members.at(people_[3]).thread_access_level(), ThreadAccess::VIEW);
  // Removing a member keeps the record under its id and marks it REMOVED, so there is still a
  // dirty record to save.
  EXPECT_EQ(members.at(people_[1]).id(), member_b_);
  EXPECT_EQ(members.at(people_[1]).level(), proto::threads::ThreadMemberEnum::REMOVED);
  EXPECT_EQ(DirtyOf(members.at(people_[1]).dirty()), std::vector<int>{10});
  // The single event is logged once per person added, while the multi event names all of them,
  // joined by commas in the order of the request.
  EXPECT_EQ(MetricCount("add_thread_member"), 2);
  EXPECT_EQ(MetricArg("add_thread_member_multi", "recipient_ids"), people_[2] + "," + people_[3]);
  EXPECT_EQ(MetricArg("remove_thread_member", "user_id"), people_[1]);
  EXPECT_EQ(MetricArg("remove_thread_member_multi", "recipient_ids"), people_[1]);
  EXPECT_EQ(MetricArg("remove_thread_member_multi", "thread_id"), thread_);
  // A member added makes the personal thread shared.
  const Thread thread = Read<Thread>(thread_);
  // Only the additions explain this; the thread itself isn't named by any update.
  EXPECT_FALSE(thread.personal());
  EXPECT_EQ(DirtyOf(thread.dirty()), std::vector<int>{14});

  // The level a member has already changes nothing; another level does.
  proto::handlers::UpdateThreadMembers_Request same = MembersOf(thread_);
  *same.add_member_updates() = Update(kUser, ThreadAccess::EDIT);
  // The user was seeded with EDIT, so asking for EDIT again must succeed without writing or
  // marking anything.
  ASSERT_TRUE(UpdateMembers(same));
  EXPECT_TRUE(changes_->empty());
  *same.mutable_member_updates(0) = Update(kUser, ThreadAccess::COMMENT);
  // The update is replaced in place, not appended, because a second update for the same person in
  // one request would be ignored as a repeat. A level change marks 31, a removal marked 10.
  ASSERT_TRUE(UpdateMembers(same));
  EXPECT_EQ(DirtyOf(Read<ThreadMember>(own_member_).dirty()), std::vector<int>{31});
}

// People invited without a level get full access; a level given is kept.
TEST_F(ThreadHandlersTest, InviteesGetOwnUnlessALevelIsGiven) {
  // has_level separates a level left out of the request from one that was sent; level isn't read
  // when it's false.
  struct Case {
    const char* name;
    bool has_level;
    ThreadAccess::Level level;
    ThreadAccess::Level stored;
  };
  const Case cases[] = {
      {"no level", false, ThreadAccess::NONE, ThreadAccess::OWN},
      {"view", true, ThreadAccess::VIEW, ThreadAccess::VIEW},
      {"own", true, ThreadAccess::OWN, ThreadAccess::OWN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    proto::handlers::UpdateThreadMembers_Request request = MembersOf(thread_);
    // The case name goes into the address, so each of the three cases invites someone new to the
    // same thread.
    request.add_invitees()->add_emails(std::string(c.name) + "@example.com");
    if (c.has_level) request.set_invitee_access_level(c.level);
    ASSERT_TRUE(UpdateMembers(request));
    const std::vector<std::string> written = Written();
    // The call may write other records too, so the invitation is picked by id type. The check for
    // end() has to stop the test before the iterator is dereferenced.
    const auto invitation = std::find_if(written.begin(), written.end(), [](const std::string& id) {
      return ID::Type(id) == proto::id::INVITED_THREAD_MEMBER;
    });
    ASSERT_NE(invitation, written.end());
    EXPECT_EQ(Read<InvitedThreadMember>(*invitation).thread_access_level(), c.stored);
  }
}

TEST_F(ThreadHandlersTest, LeavingDropsOnlyTheOwnPrivateFolderEntries) {
  // Kept as bytes so that any change to the own membership shows, even just a dirty number:
  // leaving is recorded on the private folder entry alone.
  const std::string own_before = Read<ThreadMember>(own_member_).SerializeAsString();
  proto::handlers::UpdateThreadMembers_Request request = MembersOf(thread_);
  *request.add_member_updates() = Update(kUser, ThreadAccess::NONE);
  ASSERT_TRUE(UpdateMembers(request));
  EXPECT_EQ(Read<ThreadMember>(own_member_).SerializeAsString(), own_before);
  const FolderObject left = Read<FolderObject>(private_entry_);
  EXPECT_TRUE(left.deleted());
  EXPECT_EQ(left.position(), "");
  // The vectors are compared in order, so 9 has to come before 3. The shared folder's entry stays
  // because it isn't the user's alone.
  EXPECT_EQ(DirtyOf(left.dirty()), (std::vector<int>{9, 3}));
  EXPECT_FALSE(Read<FolderObject>(shared_entry_).deleted());
  // Leaving has its own event, apart from the remove_thread_member events logged for other people.
  EXPECT_EQ(MetricArg("remove_own_thread_member", "user_id"), kUser);
  EXPECT_EQ(Written(), std::vector<std::string>{private_entry_});
}

// The user leaves and, in the same request, changes the private folder's
// placement: the placement is written once, deleted by the leave, with the
// folder step's change on top.
TEST_F(ThreadHandlersTest, LeavingAndAFolderLevelChangeInOneRequestKeepTheDeletion) {
  // 9 and 3 come from the leave. 23 is the number a level change on an entry marks by itself, so
  // here it must follow them without undoing the deletion.
  LeaveWithFolderUpdate(ThreadAccess::VIEW, {9, 3, 23});
}

TEST_F(ThreadHandlersTest, LeavingAndAFolderRemovalInOneRequestKeepTheDeletion) {
  // The entry is already deleted by the leave when the removal reaches it, so no third number
  // appears and 3 isn't repeated.
  LeaveWithFolderUpdate(ThreadAccess::NONE, {9, 3});
}

TEST_F(ThreadHandlersTest, AMoveBetweenSharedFoldersCarriesTheMoveContext) {
  proto::handlers::UpdateThreadMembers_Request request = MembersOf(thread_);
  *request.add_folder_updates() = Update(shared_, ThreadAccess::NONE);
  *request.add_folder_updates() = Update(other_shared_, ThreadAccess::EDIT);
  // Removing from one shared folder and adding to another in the same request makes it a move, and
  // both the entry left and the entry made carry move_context.
  ASSERT_TRUE(UpdateMembers(request));
  const FolderObject left = Read<FolderObject>(shared_entry_);
  EXPECT_TRUE(left.deleted());
  EXPECT_TRUE(left.move_context());
  // Marks 3 alone, whereas leaving the thread marks 9 and 3.
  EXPECT_EQ(DirtyOf(left.dirty()), std::vector<int>{3});
  // The handler picks the new entry's id, so the test finds it through the folder's index. The
  // size check guards the access to placed[0].
  const std::vector<std::string> placed = Ids("FolderObject/folder/" + other_shared_);
  ASSERT_EQ(placed.size(), 1u);
  const FolderObject joined = Read<FolderObject>(placed[0]);
  EXPECT_EQ(joined.object_id(), thread_);
  EXPECT_EQ(joined.thread_access_level(), ThreadAccess::EDIT);
  EXPECT_TRUE(joined.move_context());
  // The request gives no position, so the handler has to supply one.
  EXPECT_FALSE(joined.position().empty());
  EXPECT_FALSE(Read<Thread>(thread_).personal());  // placed in a shared folder

  // Invitations: removal and a level change; and a level change of a
  // placement.
  proto::handlers::UpdateThreadMembers_Request more = MembersOf(thread_);
  *more.add_invited_member_updates() = Update(invited_, ThreadAccess::NONE);
  *more.add_folder_updates() = Update(private_folder_, ThreadAccess::VIEW);
  // This second request doesn't make the user leave, so the private entry is still live and its
  // level change marks just 23.
  ASSERT_TRUE(UpdateMembers(more));
  const InvitedThreadMember invited = Read<InvitedThreadMember>(invited_);
  // As with members, a removed invitation stays stored with the level REMOVED.
  EXPECT_EQ(invited.level(), proto::threads::InvitedThreadMemberEnum::REMOVED);
  EXPECT_EQ(DirtyOf(invited.dirty()), std::vector<int>{9});
  const FolderObject viewed = Read<FolderObject>(private_entry_);
  EXPECT_EQ(viewed.thread_access_level(), ThreadAccess::VIEW);
  EXPECT_EQ(DirtyOf(viewed.dirty()), std::vector<int>{23});
}

TEST_F(ThreadHandlersTest, JoiningNeedsTheJoinPermitAndUsesTheStoredThreadId) {
  proto::handlers::JoinThread_Request request;
  request.set_thread_id(thread_);
  // A refused join must answer false and leave no changes behind.
  EXPECT_FALSE(Call(proto::handlers::JOIN_THREAD, request));
  EXPECT_TRUE(changes_->empty());

  // A thread made here, with the join permit, saved: the server gives it
  // its id while the editor still names the temporary one.
  const std::string temp = SaveLocalThread();
  const std::string real = NewId(proto::id::THREAD);
  SaveRoundTrip<Thread>(temp, real);

  // The request still names the temporary id although the thread is now stored under the real one.
  request.set_thread_id(temp);
  ASSERT_TRUE(Call(proto::handlers::JOIN_THREAD, request));
  const std::map<std::string, ThreadMember> members = WrittenMembers();
  const ThreadMember& member = members.at(kUser);
  // The membership must hold the real id in both fields. With the temporary id copied from the
  // request, the index lookup by the real id further down would not find it.
  EXPECT_EQ(member.thread_id(), real);
  EXPECT_EQ(member.root_id(), real);
  EXPECT_TRUE(member.joined_thread());
  EXPECT_EQ(member.level(), proto::threads::ThreadMemberEnum::PARTICIPANT);
  EXPECT_EQ(member.added_usec(), kStartUsec);
  EXPECT_TRUE(Contains(Ids("ThreadMember/" + real), member.id()));
  const Thread joined = Read<Thread>(real);
  EXPECT_EQ(DirtyOf(joined.dirty()), std::vector<int>{22});
  // Joining appends ALL behind the permit already there, which is why the new one is at index 1.
  EXPECT_EQ(joined.permits_size(), 2);
  EXPECT_EQ(joined.permits(1), proto::access::ALL);
}

TEST_F(ThreadHandlersTest, TheDocumentsThreadIsFoundInMemory) {
  const std::string doc_thread = NewId(proto::id::THREAD);
  const std::string document = NewId(proto::id::DOCUMENT);
  Payload payload;
  *payload.add_threads() = ServerThread(doc_thread);
  // The document and its thread arrive in one payload, so the lookup can be answered from the
  // store.
  AddDocument(document, doc_thread, &payload);
  Apply(payload);
  proto::handlers::GetThreadIdForDocId_Request request;
  request.set_document_id(document);
  proto::handlers::GetThreadIdForDocId_Response response;
  ASSERT_TRUE(Call(proto::handlers::GET_THREAD_ID_FOR_DOC_ID, request, &response));
  EXPECT_EQ(response.thread_id(), doc_thread);
  // A valid document id that was never stored gives false, not an empty thread id with true.
  request.set_document_id(NewId(proto::id::DOCUMENT));
  EXPECT_FALSE(Call(proto::handlers::GET_THREAD_ID_FOR_DOC_ID, request, &response));
}

// Ids of the wrong kind, empty or unknown in the membership handlers'
// id fields: false, or nothing done, and the store as it was. A message
// id read as the thread would reach the folder entry builder with an id
// of no folder-able kind.
TEST_F(ThreadHandlersTest, BadIdsAnswerFalseOrDoNothing) {
  // The message really exists and belongs to thread_, so its id is found in the store. Merely
  // checking that an id exists wouldn't reject it; its kind has to be checked.
  const std::string message_id = NewId(proto::id::MESSAGE);
  Payload payload;
  *payload.add_messages() = ServerMessage(message_id, thread_, kStartUsec - kSecond);
  Apply(payload);

  // Both updates would be fine for thread_, so the thread id passed in is the one thing that can
  // make the call fail.
  auto members_of = [&](const std::string& id) {
    proto::handlers::UpdateThreadMembers_Request request = MembersOf(id);
    *request.add_folder_updates() = Update(shared_, ThreadAccess::EDIT);
    *request.add_member_updates() = Update(people_[4], ThreadAccess::EDIT);
    return request.SerializeAsString();
  };
  auto join = [](const std::string& id) {
    proto::handlers::JoinThread_Request request;
    request.set_thread_id(id);
    return request.SerializeAsString();
  };
  // Here the thread id is right and each update inside has an id of the wrong kind or none:
  // member_b_, for example, is a membership's id where a user's id is expected. Such updates are
  // skipped and the call still answers true.
  proto::handlers::UpdateThreadMembers_Request wrong_fields = MembersOf(thread_);
  *wrong_fields.add_folder_updates() = Update(message_id, ThreadAccess::EDIT);
  *wrong_fields.add_folder_updates() = Update("", ThreadAccess::EDIT);
  *wrong_fields.add_invited_member_updates() = Update(thread_, ThreadAccess::NONE);
  *wrong_fields.add_invited_member_updates() = Update(member_b_, ThreadAccess::NONE);
  *wrong_fields.add_member_updates() = Update(member_b_, ThreadAccess::NONE);
  // Requests are held as serialized bytes so that one table can mix the request types of three
  // handlers.
  struct Case {
    const char* name;
    proto::handlers::Handler handler;
    std::string request;
    bool result;
  };
  const Case cases[] = {
      {"members of a message", proto::handlers::UPDATE_THREAD_MEMBERS, members_of(message_id),
       false},
      {"members of a folder", proto::handlers::UPDATE_THREAD_MEMBERS, members_of(shared_), false},
      {"members of nothing", proto::handlers::UPDATE_THREAD_MEMBERS, members_of(""), false},
      {"members of an unknown thread", proto::handlers::UPDATE_THREAD_MEMBERS,
       members_of(NewId(proto::id::THREAD)), false},
      {"wrong kinds inside", proto::handlers::UPDATE_THREAD_MEMBERS,
       wrong_fields.SerializeAsString(), true},
      {"join a message", proto::handlers::JOIN_THREAD, join(message_id), false},
      {"join nothing", proto::handlers::JOIN_THREAD, join(""), false},
      {"thread of no document", proto::handlers::GET_THREAD_ID_FOR_DOC_ID,
       proto::handlers::GetThreadIdForDocId_Request().SerializeAsString(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole store is compared around each case, so a write to any record fails the case that
    // made it, even when the call answers as expected.
    const auto before = Dump();
    Changes changes(Changes::SOURCE_LOCAL);
    std::string response;
    EXPECT_EQ(app_->handlers()->Call(c.handler, c.request, &response, &changes, false), c.result);
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(Dump(), before);
  }
  // The message was passed off as a thread above, so its own thread id is checked once more.
  EXPECT_EQ(Read<Message>(message_id).thread_id(), thread_);
}

// The two handlers that ask the server: the request fields they send, a
// good answer, and every kind of failed call, which answers false and
// applies nothing.
class ThreadServerHandlersTest : public ChatHandlersFixture {
 protected:
  // AnswerWith and Sent take these names as they are, while SetReply needs the path that
  // EndpointPath makes of them.
  static constexpr char kExisting[] = "get-existing-chat-thread-for-recipients";
  static constexpr char kWorkgroup[] = "update-workgroup-chat-thread";

};

TEST_F(ThreadServerHandlersTest, ExistingChatLookupSendsTheRecipientsAndFailsWithTheCall) {
  proto::handlers::GetExistingChatThreadForRecipients_Request request;
  request.add_user_ids("UsrAEAAamy");
  request.add_user_ids("UsrAEAAzed");
  request.add_contact_emails("x@example.com");
  proto::api::GetExistingChatThreadForRecipientsResponse answer;
  const std::string found = NewId(proto::id::THREAD);
  // The padding makes the answer's body long enough for a reply that breaks off midway. The
  // response must still bring back the id in full.
  answer.set_thread_id(found + std::string(100, 'x'));  // long enough to cut
  service_.AnswerWith(kExisting, answer);
  proto::handlers::GetExistingChatThreadForRecipients_Response response;
  ASSERT_TRUE(Call(proto::handlers::GET_EXISTING_CHAT_THREAD_FOR_RECIPIENTS, request, &response));
  EXPECT_EQ(response.thread_id(), answer.thread_id());
  const auto sent = Sent<proto::api::GetExistingChatThreadForRecipientsRequest>(kExisting);
  // Exactly one request shows that the lookup asks the server once, with both users and the email
  // passed on in order.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].user_ids_size(), 2);
  EXPECT_EQ(sent[0].user_ids(1), "UsrAEAAzed");
  EXPECT_EQ(sent[0].contact_emails(0), "x@example.com");
  EXPECT_TRUE(changes_->empty());

  // An answer without a thread id means there is no such chat. That is a success with an empty id,
  // unlike the failed calls below.
  service_.AnswerWith(kExisting, proto::api::GetExistingChatThreadForRecipientsResponse());
  ASSERT_TRUE(Call(proto::handlers::GET_EXISTING_CHAT_THREAD_FOR_RECIPIENTS, request, &response));
  EXPECT_EQ(response.thread_id(), "");

  for (const Reply& reply : FailedReplies(answer)) {
    SCOPED_TRACE(reply.status);
    service_.SetReply(FakeService::EndpointPath(kExisting), reply);
    EXPECT_FALSE(
        Call(proto::handlers::GET_EXISTING_CHAT_THREAD_FOR_RECIPIENTS, request, &response));
  }
  // Covers a call stopped while the server hasn't answered: it must come back with false. The
  // lambda uses its own response and Changes instead of the fixture's.
  EXPECT_FALSE(CallStoppedWhileHanging(kExisting, [&] {
    std::string out;
    Changes changes(Changes::SOURCE_LOCAL);
    return app_->handlers()->Call(proto::handlers::GET_EXISTING_CHAT_THREAD_FOR_RECIPIENTS,
                                  request.SerializeAsString(), &out, &changes, false);
  }));
}

TEST_F(ThreadServerHandlersTest, WorkgroupChatUpdateAppliesAGoodAnswerOnly) {
  const std::string workgroup = NewId(proto::id::WORKGROUP);
  const std::string existing = NewId(proto::id::THREAD);
  proto::handlers::UpdateWorkgroupChatThread_Request request;
  request.set_workgroup_id(workgroup);
  // Set to false explicitly, to show further down that false isn't sent at all.
  request.set_create_new_thread(false);
  request.set_existing_thread_id(existing);
  request.set_unlink_existing_thread(true);

  proto::api::SyncerResponse answer;
  const std::string linked = NewId(proto::id::THREAD);
  *answer.mutable_payloads()->add_threads() = ServerThread(linked);
  answer.mutable_payloads()->mutable_threads(0)->set_title(std::string(200, 't'));
  // Holds the same thread as the good answer plus an error, so the error alone must keep the
  // payload from being applied.
  proto::api::SyncerResponse error = answer;
  error.mutable_error()->set_message("no such workgroup");

  // Failed calls first: nothing of the answer may be stored.
  std::vector<Reply> failures = FailedReplies(answer);
  failures.push_back(Reply::Message(error));
  for (const Reply& reply : failures) {
    SCOPED_TRACE(reply.status);
    service_.SetReply(FakeService::EndpointPath(kWorkgroup), reply);
    EXPECT_FALSE(Call(proto::handlers::UPDATE_WORKGROUP_CHAT_THREAD, request));
    // Checked after each failure, and before any good answer: once the thread is stored, this
    // check could no longer tell a failed call that wrote it.
    EXPECT_FALSE(Stored(linked));
  }
  EXPECT_FALSE(CallStoppedWhileHanging(kWorkgroup, [&] {
    std::string out;
    Changes changes(Changes::SOURCE_LOCAL);
    return app_->handlers()->Call(proto::handlers::UPDATE_WORKGROUP_CHAT_THREAD,
                                  request.SerializeAsString(), &out, &changes, false);
  }));
  EXPECT_FALSE(Stored(linked));

  // Clears the state left by the hanging call and the failed replies, so the good answer is what
  // the next call gets.
  service_.ReleaseHangs();
  service_.ClearReplies();
  service_.AnswerWith(kWorkgroup, answer);
  ASSERT_TRUE(Call(proto::handlers::UPDATE_WORKGROUP_CHAT_THREAD, request));
  EXPECT_TRUE(Stored(linked));
  EXPECT_TRUE(changes_->empty());  // the answer went to the editor as a network update

  const auto sent = Sent<proto::api::UpdateWorkgroupChatThreadRequest>(kWorkgroup);
  // Earlier failed calls may have sent requests too, so the last one belongs to the good call.
  // back() on an empty vector is undefined, hence the ASSERT.
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().workgroup_id(), workgroup);
  EXPECT_FALSE(sent.back().has_create_new_thread());
  EXPECT_EQ(sent.back().existing_thread_id(), existing);
  EXPECT_TRUE(sent.back().unlink_existing_thread());
  // Fields sent only when set.
  proto::handlers::UpdateWorkgroupChatThread_Request bare;
  bare.set_workgroup_id(workgroup);
  bare.set_create_new_thread(true);
  // The good answer is still scripted, so this call succeeds as well; what matters now is which
  // fields are present in the request.
  ASSERT_TRUE(Call(proto::handlers::UPDATE_WORKGROUP_CHAT_THREAD, bare));
  const auto last = Sent<proto::api::UpdateWorkgroupChatThreadRequest>(kWorkgroup).back();
  EXPECT_TRUE(last.create_new_thread());
  EXPECT_FALSE(last.has_existing_thread_id());
  EXPECT_FALSE(last.has_unlink_existing_thread());
}

TEST_F(ThreadServerHandlersTest, WithoutAnApplicationTheServerHandlersFail) {
  // The handlers get the store but a null application and are called directly, not through app_.
  // Both must answer false before any request reaches the service, as the zero count shows.
  Handlers handlers(&database_, nullptr);
  Changes changes(Changes::SOURCE_LOCAL);
  proto::handlers::GetExistingChatThreadForRecipients_Response existing;
  EXPECT_FALSE(handlers.GetExistingChatThreadForRecipients(
      proto::handlers::GetExistingChatThreadForRecipients_Request(), &existing, &changes));
  proto::handlers::UpdateWorkgroupChatThread_Response workgroup;
  EXPECT_FALSE(handlers.UpdateWorkgroupChatThread(
      proto::handlers::UpdateWorkgroupChatThread_Request(), &workgroup, &changes));
  EXPECT_EQ(service_.RequestCount(), 0u);
}

}  // namespace
}  // namespace testing
}  // namespace syncer
