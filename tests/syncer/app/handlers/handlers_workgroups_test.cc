/*
 * Sends workgroup requests to the handlers through the fixture's Call and then reads the local
 * store back to see what was saved, what was marked for upload and which metrics were recorded.
 * Written() reports the writes of the latest call, so it has to be read before the next one. New
 * objects carry temporary ids and a dirty list of {1}, while edits add the number of the changed
 * field. Refusals go through ExpectRefused, mostly in tables where one id at a time is bad. The
 * last test covers loading a workgroup from the network, where the request sent and the answer
 * applied are checked instead.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api.pb.h"
#include "syncer/core/base/id.h"
#include "tests/syncer/app/handlers/account_handlers_fixture.h"

namespace syncer {
namespace testing {
namespace {

using proto::teams::WorkgroupMemberEnum;

using WorkgroupHandlersTest = AccountHandlersFixture;

// Holds the name and company that the accepted requests share; folder, members and invitations are
// added by each test. The company id is set even when it is empty, so the refusal test, which
// needs the field absent, builds its request by hand.
proto::handlers::CreateWorkgroup_Request NewWorkgroupOf(const std::string& company_id) {
  proto::handlers::CreateWorkgroup_Request request;
  request.set_name("Research");
  request.set_company_id(company_id);
  return request;
}

// Creation with the optional fields filled in. The signed-in user gets no member row from this:
// the members are exactly the accepted ids of the request.
TEST_F(WorkgroupHandlersTest, ANewWorkgroupTakesAFreeSharedFolderAndTheKnownUsersOnce) {
  proto::handlers::CreateWorkgroup_Request request = NewWorkgroupOf(company_);
  request.set_folder_id(free_folder_);
  request.set_description("Lab work");
  request.set_color(proto::folders::FolderEnum::BLUE);
  request.set_icon("flask");
  request.set_should_make_default(false);
  request.set_create_default_chat_channel(false);
  request.mutable_company_privacy_settings()->set_privacy_type(proto::teams::WorkgroupEnum::OPEN);
  // Six entries that must come down to two members: people_[0] is listed twice, the new USER id
  // belongs to no stored user, company_members_[2] is an id of another kind, and the last entry is
  // empty. None of the bad ones makes the call fail.
  for (const std::string& id : {people_[0], NewId(proto::id::USER), people_[0], people_[1],
                                company_members_[2], std::string()}) {
    request.add_user_ids(id);
  }
  *request.add_invite_contacts() = Invitee("a@example.com");
  proto::handlers::CreateWorkgroup_Response response;
  // ASSERT, not EXPECT, because what follows reads objects by the id in the response.
  ASSERT_TRUE(Call(proto::handlers::CREATE_WORKGROUP, request, &response));

  const std::string id = response.workgroup_id();
  ASSERT_TRUE(ID::IsTempId(id));
  // The kind can be read from a temporary id too, so local code can tell what the object is before
  // the server has named it.
  EXPECT_EQ(ID::Type(id), proto::id::WORKGROUP);
  const Workgroup workgroup = Read<Workgroup>(id);
  // The list is {1} and nothing else, though name, colour, icon and more were set: a new object is
  // not marked field by field as an edited one is.
  EXPECT_EQ(DirtyOf(workgroup.dirty()), std::vector<int>{1});
  EXPECT_TRUE(Dirty(id));
  EXPECT_EQ(workgroup.name(), "Research");
  EXPECT_EQ(workgroup.description(), "Lab work");
  EXPECT_EQ(workgroup.color(), proto::folders::FolderEnum::BLUE);
  EXPECT_EQ(workgroup.icon(), "flask");
  EXPECT_TRUE(workgroup.company_privacy_settings().privacy_type() ==
              proto::teams::WorkgroupEnum::OPEN);
  EXPECT_EQ(workgroup.company_id(), company_);
  EXPECT_EQ(workgroup.workgroup_type(), proto::teams::Enum::BUSINESS);
  // The two flags were both sent as false but are stored differently. The make-default flag is
  // kept as a present false, while the chat channel flag is left unset; the next test shows that a
  // true value of the latter is stored.
  EXPECT_TRUE(workgroup.has_should_make_default());
  EXPECT_FALSE(workgroup.has_should_create_default_chat_channel());
  EXPECT_EQ(workgroup.folder_id(), free_folder_);

  // The folder's link stays local: nothing marked for upload.
  const Folder folder = Read<Folder>(free_folder_);
  EXPECT_EQ(folder.workgroup_id(), id);
  EXPECT_TRUE(folder.dirty().empty());
  EXPECT_FALSE(Dirty(free_folder_));

  // MemberUsers gives the ids in sorted order, so the expected list is sorted as well and does not
  // depend on how the ids of people_ happen to compare.
  std::vector<std::string> users{people_[0], people_[1]};
  std::sort(users.begin(), users.end());
  EXPECT_EQ(MemberUsers(id), users);
  for (const std::string& member_id : Ids("WorkgroupMember/" + id)) {
    const WorkgroupMember member = Read<WorkgroupMember>(member_id);
    EXPECT_EQ(member.workgroup_id(), id);
    EXPECT_EQ(member.level(), WorkgroupMemberEnum::MEMBER);
    EXPECT_EQ(DirtyOf(member.dirty()), std::vector<int>{1});
  }
  EXPECT_EQ(Written().size(), 5u);  // workgroup, folder, two members, one invitation
  EXPECT_TRUE(Contains(Written(), id));
  // The invitee is invited to the workgroup's folder, so the object to look for is an invited
  // folder member that names the folder.
  const std::vector<std::string> invitations = WrittenOfKind(proto::id::INVITED_FOLDER_MEMBER);
  ASSERT_EQ(invitations.size(), 1u);
  const InvitedFolderMember invited = Read<InvitedFolderMember>(invitations[0]);
  EXPECT_EQ(invited.folder_id(), free_folder_);
  EXPECT_EQ(invited.email(), "a@example.com");
}

// When no folder is sent, the handler makes up a temporary folder id and puts it in both the
// workgroup and the invitation. The two must agree, since the id is all that ties the invitation
// to this workgroup.
TEST_F(WorkgroupHandlersTest, WithoutAFolderTheWorkgroupNamesANewTemporaryOne) {
  proto::handlers::CreateWorkgroup_Request request = NewWorkgroupOf(company_);
  request.set_create_default_chat_channel(true);
  *request.add_invite_contacts() = Invitee("b@example.com");
  proto::handlers::CreateWorkgroup_Response response;
  ASSERT_TRUE(Call(proto::handlers::CREATE_WORKGROUP, request, &response));
  const Workgroup workgroup = Read<Workgroup>(response.workgroup_id());
  EXPECT_TRUE(workgroup.should_create_default_chat_channel());
  EXPECT_FALSE(workgroup.has_should_make_default());
  ASSERT_TRUE(ID::IsTempId(workgroup.folder_id()));
  EXPECT_EQ(ID::Type(workgroup.folder_id()), proto::id::FOLDER);
  Folder folder;
  // The new folder id is a reference without an object: reading it fails, and the two writes
  // counted next are the workgroup and the invitation.
  EXPECT_FALSE(database_.storage()->Read(workgroup.folder_id(), &folder, true));
  EXPECT_EQ(Written().size(), 2u);
  const std::vector<std::string> invitations = WrittenOfKind(proto::id::INVITED_FOLDER_MEMBER);
  ASSERT_EQ(invitations.size(), 1u);
  EXPECT_EQ(Read<InvitedFolderMember>(invitations[0]).folder_id(), workgroup.folder_id());
}

// A caller may still hold the temporary id of a folder that has since been given its real one. The
// request uses the old id, and the workgroup, the folder's link back and the invitation must all
// end up with the real id.
TEST_F(WorkgroupHandlersTest, AFolderSavedUnderATemporaryIdIsLinkedByItsRealId) {
  Folder local;
  local.set_id(ID::NewTempId(proto::id::FOLDER));
  // The folder has to be a shared one, because a private folder is refused for a new workgroup.
  local.set_folder_type(proto::folders::FolderEnum::SHARED);
  local.add_dirty(1);
  ASSERT_TRUE(database_.SaveObject(local, nullptr));
  const std::string real = NewId(proto::id::FOLDER);
  // Stands in for the upload that replaces the temporary id with the real one. Without this step
  // the old id would still be the folder's own and the lookup would go untested.
  SaveRoundTrip<Folder>(local.id(), real);

  proto::handlers::CreateWorkgroup_Request request = NewWorkgroupOf(company_);
  request.set_folder_id(local.id());
  *request.add_invite_contacts() = Invitee("c@example.com");
  proto::handlers::CreateWorkgroup_Response response;
  ASSERT_TRUE(Call(proto::handlers::CREATE_WORKGROUP, request, &response));
  EXPECT_EQ(Read<Workgroup>(response.workgroup_id()).folder_id(), real);
  EXPECT_EQ(Read<Folder>(real).workgroup_id(), response.workgroup_id());
  const std::vector<std::string> invitations = WrittenOfKind(proto::id::INVITED_FOLDER_MEMBER);
  ASSERT_EQ(invitations.size(), 1u);
  EXPECT_EQ(Read<InvitedFolderMember>(invitations[0]).folder_id(), real);
}

// Each request also names a known user and an invitee. A handler that stored members or
// invitations before checking the company and the folder would therefore leave writes behind and
// fail here.
TEST_F(WorkgroupHandlersTest, RefusedNewWorkgroupsWriteNothing) {
  struct Case {
    const char* name;
    std::string company_id;  // empty: not sent
    std::string folder_id;   // empty: not sent
  };
  // The first three rows send no folder, so the company is what gets them refused. The others have
  // the good company and fail on the folder: wrong type, nested, already linked to a workgroup,
  // not stored, or an id of another kind.
  const Case cases[] = {
      {"no company", "", ""},
      {"a user as the company", people_[0], ""},
      {"a workgroup as the company", workgroup_, ""},
      {"private folder", company_, private_folder_},
      {"nested folder", company_, nested_folder_},
      {"folder of another workgroup", company_, owned_folder_},
      {"folder of this fixture's workgroup", company_, wg_folder_},
      {"unknown folder", company_, NewId(proto::id::FOLDER)},
      {"a user as the folder", company_, people_[0]},
      {"the company as the folder", company_, company_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    proto::handlers::CreateWorkgroup_Request request;
    request.set_name("Refused");
    // An empty string in the table leaves the field out altogether, which is a different request
    // from one with an empty id in it.
    if (!c.company_id.empty()) request.set_company_id(c.company_id);
    if (!c.folder_id.empty()) request.set_folder_id(c.folder_id);
    request.add_user_ids(people_[0]);
    *request.add_invite_contacts() = Invitee("d@example.com");
    ExpectRefused(proto::handlers::CREATE_WORKGROUP, request.SerializeAsString());
  }
}

// The workgroup object holds the signed-in user's own level, so it is saved when that user really
// joins or leaves, and left alone when others do. Metrics likewise count changes made, not ids
// received.
TEST_F(WorkgroupHandlersTest, MembersAddedAndRemovedSetTheOwnLevelOnlyForChangesMade) {
  // What is expected of the workgroup object itself: no write at all, or a write that sets the own
  // level to MEMBER or REMOVED.
  enum Saved { kNotSaved, kMember, kRemoved };
  struct Case {
    const char* name;
    std::vector<std::string> members;
    std::vector<std::string> add;
    std::vector<std::string> remove;
    std::vector<std::string> members_after;
    Saved workgroup;
    int added_metrics;
    int removed_metrics;
  };
  const std::string own = kUser;
  const std::string a = people_[0];
  const std::string b = people_[1];
  const std::string c = people_[2];
  // Removals apply to those who were members before the call. With {own} stored, adding and
  // removing own skips the add and removes the member, giving {} and metrics 0 and 1. With {a}
  // stored, the same request adds own and finds no earlier member to remove, giving {a, own} and
  // metrics 1 and 0. In the duplicate row a is already a member and b counts once, so one add is
  // recorded.
  const Case cases[] = {
      {"self added", {a}, {own}, {}, {a, own}, kMember, 1, 0},
      {"self removed", {own, a}, {}, {own}, {a}, kRemoved, 0, 1},
      {"self added again and removed", {own}, {own}, {own}, {}, kRemoved, 0, 1},
      {"self added and removed as a non-member", {a}, {own}, {own}, {a, own}, kMember, 1, 0},
      {"a member added again, a new one listed twice",
       {own, a},
       {a, b, b},
       {},
       {own, a, b},
       kNotSaved,
       1,
       0},
      {"a non-member removed", {a}, {}, {c}, {a}, kNotSaved, 0, 0},
      {"unknown and wrong-kind ids",
       {a},
       {NewId(proto::id::USER), company_members_[0], ""},
       {company_members_[0], ""},
       {a},
       kNotSaved,
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh workgroup for each row, so that the member changes of one row cannot reach the next.
    const std::string workgroup_id = StoreWorkgroup(c.members);
    const Workgroup before = Read<Workgroup>(workgroup_id);
    // The metric counts run on from row to row, so each row compares the difference and not the
    // total.
    const int added_before = MetricCount("add_workgroup_member");
    const int removed_before = MetricCount("remove_workgroup_member");
    proto::handlers::UpdateWorkgroupMembers_Request request;
    request.set_workgroup_id(workgroup_id);
    for (const std::string& id : c.add) request.add_add_user_ids(id);
    for (const std::string& id : c.remove) request.add_remove_member_ids(id);
    ASSERT_TRUE(Call(proto::handlers::UPDATE_WORKGROUP_MEMBERS, request));

    const std::vector<std::string> members = MemberUsers(workgroup_id);
    std::vector<std::string> expected = c.members_after;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(members, expected);
    const Workgroup after = Read<Workgroup>(workgroup_id);
    EXPECT_EQ(Contains(Written(), workgroup_id), c.workgroup != kNotSaved);
    if (c.workgroup == kNotSaved) {
      // Comparing the serialized bytes shows that no field changed, the dirty list included.
      EXPECT_EQ(after.SerializeAsString(), before.SerializeAsString());
    } else {
      // Starting from a workgroup without dirty entries, the level change adds 18 and marks no
      // other field.
      EXPECT_EQ(DirtyOf(after.dirty()), std::vector<int>{18});
      EXPECT_EQ(after.member_level(), c.workgroup == kRemoved ? WorkgroupMemberEnum::REMOVED
                                                              : WorkgroupMemberEnum::MEMBER);
      // An enum getter returns a default for an unset field, so the presence check is what proves
      // that the level was stored.
      EXPECT_TRUE(after.has_member_level());
    }
    EXPECT_EQ(MetricDelta("add_workgroup_member", added_before), c.added_metrics);
    EXPECT_EQ(MetricDelta("remove_workgroup_member", removed_before), c.removed_metrics);
  }
}

// The fixture's workgroup starts with kUser and people_[0]. One call swaps people_[0] for
// people_[3], sends a new invitation and withdraws an old one, so the four lists of the request
// are tested together.
TEST_F(WorkgroupHandlersTest, MemberChangesUseTheStoredIdsAndRecordTheirMetrics) {
  proto::handlers::UpdateWorkgroupMembers_Request request;
  request.set_workgroup_id(workgroup_);
  request.add_add_user_ids(people_[3]);
  // Despite its name, this list takes user ids, not ids of workgroup member objects.
  request.add_remove_member_ids(people_[0]);
  *request.add_invite_contacts() = Invitee("e@example.com");
  // Of the three ids, the first is a stored folder invitation and gets withdrawn. The unknown id
  // and the company invitation are passed over without failing the call.
  request.add_remove_invited_member_ids(invited_folder_member_);
  request.add_remove_invited_member_ids(NewId(proto::id::INVITED_FOLDER_MEMBER));
  request.add_remove_invited_member_ids(invited_a_);  // a company invitation
  ASSERT_TRUE(Call(proto::handlers::UPDATE_WORKGROUP_MEMBERS, request));

  std::vector<std::string> users{kUser, people_[3]};
  std::sort(users.begin(), users.end());
  EXPECT_EQ(MemberUsers(workgroup_), users);
  EXPECT_EQ(MetricArg("add_workgroup_member", "user_id"), people_[3]);
  EXPECT_EQ(MetricArg("add_workgroup_member", "workgroup_id"), workgroup_);
  EXPECT_EQ(MetricArg("remove_workgroup_member", "user_id"), people_[0]);
  EXPECT_EQ(MetricArg("remove_workgroup_member", "workgroup_id"), workgroup_);
  const InvitedFolderMember withdrawn = Read<InvitedFolderMember>(invited_folder_member_);
  // Withdrawing keeps the object and sets its level to REMOVED; the dirty entry marks that change
  // for upload.
  EXPECT_EQ(withdrawn.level(), proto::folders::InvitedFolderMemberEnum::REMOVED);
  EXPECT_EQ(DirtyOf(withdrawn.dirty()), std::vector<int>{9});
  // The company invitation must keep its level: its id was in the list, but it is not an
  // invitation to this folder.
  EXPECT_EQ(Read<InvitedCompanyMember>(invited_a_).level(),
            proto::teams::InvitedCompanyMemberEnum::PENDING);
  const std::vector<std::string> invitations = WrittenOfKind(proto::id::INVITED_FOLDER_MEMBER);
  ASSERT_EQ(invitations.size(), 2u);  // the withdrawn one and the new one
  for (const std::string& id : invitations) {
    EXPECT_EQ(Read<InvitedFolderMember>(id).folder_id(), wg_folder_);
  }
  // The signed-in user neither joined nor left, so the workgroup itself is not saved.
  EXPECT_FALSE(Contains(Written(), workgroup_));
}

TEST_F(WorkgroupHandlersTest, OneMembersLevelChangesOnlyForAMember) {
  // Looked up by user before the change, so that the reads below show the same member object being
  // edited and not a new one put in its place.
  const std::string admin = MemberOf(workgroup_, people_[0]);
  proto::handlers::UpdateWorkgroupMember_Request request;
  request.set_workgroup_id(workgroup_);
  request.set_user_id(people_[0]);
  request.set_level(WorkgroupMemberEnum::ADMINISTRATOR);
  ASSERT_TRUE(Call(proto::handlers::UPDATE_WORKGROUP_MEMBER, request));
  WorkgroupMember member = Read<WorkgroupMember>(admin);
  EXPECT_EQ(member.user_id(), people_[0]);
  EXPECT_EQ(member.level(), WorkgroupMemberEnum::ADMINISTRATOR);
  EXPECT_EQ(DirtyOf(member.dirty()), std::vector<int>{8});

  // A request without a level is accepted and puts the member back to MEMBER.
  request.clear_level();
  ASSERT_TRUE(Call(proto::handlers::UPDATE_WORKGROUP_MEMBER, request));
  member = Read<WorkgroupMember>(admin);
  EXPECT_EQ(member.level(), WorkgroupMemberEnum::MEMBER);
  // Dirty entries are appended for each edit, not merged: two level changes leave 8 twice.
  EXPECT_EQ(DirtyOf(member.dirty()), (std::vector<int>{8, 8}));

  // people_[1] is a known user but not a member of this workgroup, so there is no member object to
  // change and the call is refused.
  request.set_user_id(people_[1]);
  ExpectRefused(proto::handlers::UPDATE_WORKGROUP_MEMBER, request.SerializeAsString());
}

// A field is applied when it is present in the request, whatever its value, and leaves one entry
// in the dirty list. That list is compared as a sequence, so changing the order in which the
// handler applies fields breaks this test.
TEST_F(WorkgroupHandlersTest, SettingsApplyThePresentFieldsInOrder) {
  struct Case {
    const char* name;
    proto::handlers::UpdateWorkgroup_Request request;
    std::vector<int> dirty;
    std::string name_after;
    bool has_name;
  };
  proto::handlers::UpdateWorkgroup_Request all;
  all.set_name("Renamed");
  all.set_color(proto::folders::FolderEnum::RED);
  all.set_description("New text");
  all.mutable_company_privacy_settings()->set_privacy_type(proto::teams::WorkgroupEnum::OPEN);
  all.set_icon("star");
  all.set_invite_link_enabled(true);
  proto::handlers::UpdateWorkgroup_Request empty_name;
  empty_name.set_name("");
  // StoreWorkgroup names its workgroup "Design", which survives a request without fields. A name
  // that is present but empty clears the stored one: has_name() turns false and 6 is still marked,
  // so the removal is uploaded. The row with every field must stay last, because the checks after
  // the loop read its workgroup.
  const Case cases[] = {
      {"no fields", {}, {}, "Design", true},
      {"empty name", empty_name, {6}, "", false},
      {"every field", all, {6, 14, 40, 25, 43, 22}, "Renamed", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = StoreWorkgroup({kUser});
    const Workgroup before = Read<Workgroup>(id);
    proto::handlers::UpdateWorkgroup_Request request = c.request;
    request.set_workgroup_id(id);
    ASSERT_TRUE(Call(proto::handlers::UPDATE_WORKGROUP, request));
    // This holds for the request without fields as well: the workgroup is written once, with the
    // same bytes as before.
    EXPECT_EQ(Written(), std::vector<std::string>{id});
    const Workgroup after = Read<Workgroup>(id);
    EXPECT_EQ(DirtyOf(after.dirty()), c.dirty);
    EXPECT_EQ(after.name(), c.name_after);
    EXPECT_EQ(after.has_name(), c.has_name);
    if (c.dirty.empty()) {
      EXPECT_EQ(after.SerializeAsString(), before.SerializeAsString());
    }
  }
  // Written() still describes the last call of the loop, the row with every field set.
  const Workgroup changed = Read<Workgroup>(Written()[0]);
  EXPECT_EQ(changed.color(), proto::folders::FolderEnum::RED);
  EXPECT_EQ(changed.icon(), "star");
  EXPECT_EQ(changed.description(), "New text");
  EXPECT_TRUE(changed.invite_link().enabled());
  // The request carries just the enabled flag; who changed the link and when is filled in by the
  // handler.
  EXPECT_EQ(changed.invite_link().updated_by(), kUser);
  EXPECT_EQ(changed.invite_link().updated_usec(), kStartUsec);
  EXPECT_TRUE(changed.company_privacy_settings().privacy_type() ==
              proto::teams::WorkgroupEnum::OPEN);
}

// Purging keeps the workgroup as an object marked deleted, so that the deletion can be uploaded.
// The folder is kept too, without its link, and that change stays local in the same way as the
// link made on creation.
TEST_F(WorkgroupHandlersTest, APurgedWorkgroupLeavesItsFolderAsAPlainSharedFolder) {
  proto::handlers::PurgeWorkgroup_Request request;
  request.set_workgroup_id(workgroup_);
  ASSERT_TRUE(Call(proto::handlers::PURGE_WORKGROUP, request));
  const Workgroup workgroup = Read<Workgroup>(workgroup_);
  EXPECT_TRUE(workgroup.deleted());
  EXPECT_EQ(DirtyOf(workgroup.dirty()), std::vector<int>{3});
  const Folder folder = Read<Folder>(wg_folder_);
  EXPECT_FALSE(folder.has_workgroup_id());
  EXPECT_TRUE(folder.is_root_shared_folder());
  EXPECT_TRUE(folder.dirty().empty());
  EXPECT_FALSE(Dirty(wg_folder_));
  EXPECT_EQ(Written().size(), 2u);
  EXPECT_TRUE(Contains(Written(), workgroup_));
  EXPECT_TRUE(Contains(Written(), wg_folder_));

  // Without a folder, or with a stored folder id of another kind, the
  // workgroup is still saved as deleted and the answer is false.
  const std::string bare = NewId(proto::id::WORKGROUP);
  const std::string odd = NewId(proto::id::WORKGROUP);
  Payload payload;
  AddWorkgroup(bare, "", {kUser}, &payload);
  AddWorkgroup(odd, "", {kUser}, &payload);
  // Index 1 is the second workgroup added above, the odd one, so the order of the two AddWorkgroup
  // calls matters.
  payload.mutable_workgroups(1)->set_folder_id(people_[0]);
  Apply(payload);
  // The odd workgroup names this user as its folder. The copy is compared at the end to show that
  // the purge did not edit the user as if it were a folder.
  const User user_before = Read<User>(people_[0]);
  for (const std::string& id : {bare, odd}) {
    SCOPED_TRACE(id);
    request.set_workgroup_id(id);
    // False does not mean that nothing happened here: the deletion is still saved, as the next
    // checks show. That is why ExpectRefused is not used.
    EXPECT_FALSE(Call(proto::handlers::PURGE_WORKGROUP, request));
    EXPECT_TRUE(Read<Workgroup>(id).deleted());
    EXPECT_EQ(Written(), std::vector<std::string>{id});
  }
  EXPECT_EQ(Read<User>(people_[0]).SerializeAsString(), user_before.SerializeAsString());
}

// The rest of each request is valid for the fixture's workgroup, so the workgroup id is the one
// reason for the refusal. The ids cover empty, malformed, three other kinds, and the right kind
// with no stored object.
TEST_F(WorkgroupHandlersTest, BadWorkgroupIdsAnswerFalseAndChangeNothing) {
  const std::string bad_ids[] = {"",         "not an id", people_[0],
                                 wg_folder_, company_,    NewId(proto::id::WORKGROUP)};
  for (const std::string& id : bad_ids) {
    SCOPED_TRACE(id);
    proto::handlers::UpdateWorkgroupMembers_Request members;
    members.set_workgroup_id(id);
    members.add_add_user_ids(people_[3]);
    members.add_remove_member_ids(people_[0]);
    proto::handlers::UpdateWorkgroupMember_Request member;
    member.set_workgroup_id(id);
    member.set_user_id(people_[0]);
    proto::handlers::UpdateWorkgroup_Request settings;
    settings.set_workgroup_id(id);
    settings.set_name("x");
    proto::handlers::PurgeWorkgroup_Request purge;
    purge.set_workgroup_id(id);
    const std::pair<proto::handlers::Handler, std::string> calls[] = {
        {proto::handlers::UPDATE_WORKGROUP_MEMBERS, members.SerializeAsString()},
        {proto::handlers::UPDATE_WORKGROUP_MEMBER, member.SerializeAsString()},
        {proto::handlers::UPDATE_WORKGROUP, settings.SerializeAsString()},
        {proto::handlers::PURGE_WORKGROUP, purge.SerializeAsString()},
    };
    // Four handlers times six ids; each call has to leave the store as it was, so they can share
    // one fixture.
    for (const auto& call : calls) ExpectRefused(call.first, call.second);
  }
  // A user id of another kind in the one-member change.
  proto::handlers::UpdateWorkgroupMember_Request member;
  member.set_workgroup_id(workgroup_);
  member.set_user_id(company_members_[0]);
  ExpectRefused(proto::handlers::UPDATE_WORKGROUP_MEMBER, member.SerializeAsString());
}

// Covers failed loads, one good load, and a request with its fields left unset, in that order.
TEST_F(WorkgroupHandlersTest, WorkgroupDataLoadsSendTheFieldsAndApplyOnlyAGoodAnswer) {
  constexpr char kEndpoint[] = "load-workgroup-data";
  std::string loaded;
  proto::api::SyncerResponse answer = AnswerWithWorkgroup(&loaded);
  // The error answer still contains the workgroup, so a handler that applied the content without
  // looking at the error would be found out.
  proto::api::SyncerResponse error = answer;
  error.mutable_error()->set_message("no access");
  proto::handlers::LoadWorkgroupData_Request request;
  request.set_workgroup_id(workgroup_);
  request.set_min_updated_usec(kStartUsec);

  // The failures have to come first. Once the good answer is applied the workgroup is stored, and
  // its absence could no longer be shown.
  ExpectFailedCalls(kEndpoint, proto::handlers::LOAD_WORKGROUP_DATA, request, answer, error,
                    loaded);

  service_.AnswerWith(kEndpoint, answer);
  ASSERT_TRUE(Call(proto::handlers::LOAD_WORKGROUP_DATA, request));
  EXPECT_TRUE(StoredWorkgroup(loaded));
  EXPECT_TRUE(changes_->empty());  // a network update, not the handler's changes
  auto sent = Sent<proto::api::LoadWorkgroupDataRequest>(kEndpoint);
  EXPECT_EQ(sent.back().workgroup_id(), workgroup_);
  EXPECT_EQ(sent.back().min_updated_usec(), kStartUsec);

  // Both fields go out also when the request leaves them unset.
  ASSERT_TRUE(
      Call(proto::handlers::LOAD_WORKGROUP_DATA, proto::handlers::LoadWorkgroupData_Request()));
  // Fetched again, because the earlier list was taken before this second call went out.
  sent = Sent<proto::api::LoadWorkgroupDataRequest>(kEndpoint);
  EXPECT_TRUE(sent.back().has_workgroup_id());
  EXPECT_TRUE(sent.back().has_min_updated_usec());
  EXPECT_EQ(sent.back().min_updated_usec(), 0);
}

}  // namespace
}  // namespace testing
}  // namespace syncer
