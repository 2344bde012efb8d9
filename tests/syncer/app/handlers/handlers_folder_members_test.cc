/*
 * Checks who belongs to a folder after membership updates, and what the own user can still reach
 * after leaving one. The fixture applies a shared and a private folder as server data; the tests
 * send UpdateFolderMembers requests and compare the memberships, folder fields, dirty numbers and
 * metrics that result. Inheritance is tested through parent links, including a loop, and through
 * the root named in a folder's path. A second fixture covers joining a folder, where the server
 * does the work and its answer is applied only when it is good.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "access.pb.h"
#include "api.pb.h"
#include "syncer/core/base/id.h"
#include "tests/syncer/app/handlers/folder_handlers_fixture.h"

namespace syncer {
namespace testing {
namespace {

using proto::access::FolderPermits;

// A shared top-level folder with the own user and B as members, a private
// folder and two known users; the own user belongs to company "co".
class FolderMembersTest : public FolderHandlersFixture {
 protected:
  FolderMembersTest() : user_b_(NewId(proto::id::USER)), user_c_(NewId(proto::id::USER)) {
    Payload payload;
    shared_ = AddFolder(&payload)->id();
    private_ = AddFolder(&payload, FolderEnum::PRIVATE)->id();
    own_member_ = AddMember(&payload, shared_, kUser)->id();
    member_b_ = AddMember(&payload, shared_, user_b_)->id();
    User* own = payload.add_users();
    *own = ServerCopy<User>(kUser, kUser);
    own->set_sequence(2);
    // The leaving test gives its workgroup the same company id, which is what lets the own user
    // keep access there.
    own->set_company_id("co");
    Apply(payload);
  }

  bool Update(const proto::handlers::UpdateFolderMembers_Request& request) {
    return Call(proto::handlers::UPDATE_FOLDER_MEMBERS, request);
  }
  static proto::handlers::UpdateFolderMembers_Request For(const std::string& folder_id) {
    proto::handlers::UpdateFolderMembers_Request request;
    request.set_folder_id(folder_id);
    return request;
  }
  // The users of the memberships the last call created.
  std::vector<std::string> NewMemberUsers() {
    std::vector<std::string> users;
    for (const FolderMember& member : WrittenOf<FolderMember>(proto::id::FOLDER_MEMBER)) {
      // Memberships from the server have other ids, so a temporary id marks one made here. The
      // helper suits calls that add: removing a member who was added here would write a temporary
      // id too.
      if (ID::IsTempId(member.id())) users.push_back(member.user_id());
    }
    return users;
  }
  // A folder under `parent_id` that inherits (or not) from it, whose
  // full_path starts at `root_id`.
  std::string AddChild(Payload* payload, const std::string& parent_id, const std::string& root_id,
                       FolderEnum::InheritMode mode) {
    Folder* child = AddFolder(payload, FolderEnum::SHARED, FolderEnum::STANDARD, parent_id);
    // The path starts with the root and ends with the folder itself, for example "T,X" for a child
    // X of a top folder T.
    child->set_full_path(root_id + "," + child->id());
    child->set_inherit_mode(mode);
    return child->id();
  }
  std::string RemoveSelfFrom(const std::string& folder_id) {
    auto request = For(folder_id);
    request.add_remove_member_ids(kUser);
    EXPECT_TRUE(Update(request));
    // Returning the id lets a test nest the call inside Read, which then sees the folder as it is
    // after the user has left.
    return folder_id;
  }

  const std::string user_b_, user_c_;
  std::string shared_, private_, own_member_, member_b_;
};

TEST_F(FolderMembersTest, SharingAPrivateFolderAddsTheOwnMembershipFirst) {
  struct Case {
    const char* name;
    bool by_invite;
    // The own user comes first because the person who shares must be a member before others are
    // added. An invitation by email creates no membership, so that case lists the own user alone.
    std::vector<std::string> members;  // new memberships, in order
    std::vector<std::string> metrics;
  };
  const Case cases[] = {
      {"add",
       false,
       {kUser, user_b_},
       {"add_folder_member", "add_folder_member", "add_folder_member_multi"}},
      {"invite", true, {kUser}, {"add_folder_member", "add_folder_member_multi"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Payload payload;
    // The private folder starts with a parent so that the test can see sharing take it out of
    // there.
    const std::string folder =
        AddFolder(&payload, FolderEnum::PRIVATE, FolderEnum::STANDARD, shared_)->id();
    Apply(payload);
    NewMetricNames();
    auto request = For(folder);
    if (c.by_invite) {
      request.add_invite_contacts()->add_emails("x@example.com");
    } else {
      // Ids in this field share a private folder; the member ids used in the next test do not.
      request.add_add_user_ids(user_b_);
    }
    ASSERT_TRUE(Update(request));
    const Folder shared = Read<Folder>(folder);
    EXPECT_EQ(shared.folder_type(), FolderEnum::SHARED);
    EXPECT_FALSE(shared.has_parent_id());
    // Sharing marks the type, 7, before the parent, 10, and the list is compared in that order.
    EXPECT_EQ(DirtyOf(shared.dirty()), (std::vector<int>{7, 10}));
    std::vector<std::string> made = NewMemberUsers();
    // The written memberships come in no order the test relies on, so both lists are sorted. The
    // order of adding is checked through the metric below.
    std::sort(made.begin(), made.end());
    std::vector<std::string> expected = c.members;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(made, expected);
    EXPECT_EQ(NewMetricNames(), c.metrics);
    std::string joined;
    // Builds the expected recipient list, the own id, a comma and the id of B in the "add" case,
    // and the own id alone for the invitation.
    for (const std::string& user : c.members) joined += (joined.empty() ? "" : ",") + user;
    EXPECT_EQ(MetricArg("add_folder_member_multi", "recipient_ids"), joined);
  }
}

TEST_F(FolderMembersTest, AddsEachUserOnceAndRemovesLiveMembersOnly) {
  // Field 3 alone does not share a private folder.
  auto quiet = For(private_);
  quiet.add_add_member_ids(user_c_);
  ASSERT_TRUE(Update(quiet));
  EXPECT_EQ(Read<Folder>(private_).folder_type(), FolderEnum::PRIVATE);
  // The own user is not added either, since the folder stays private.
  EXPECT_EQ(NewMemberUsers(), std::vector<std::string>{user_c_});

  // An existing member, a repeat and the own user are not added again.
  NewMetricNames();
  auto request = For(shared_);
  for (const std::string& id : {user_b_, user_c_, user_c_, std::string(kUser)}) {
    request.add_add_user_ids(id);
  }
  request.add_add_member_ids(user_c_);
  ASSERT_TRUE(Update(request));
  // Six ids go in over two fields and one membership comes out: B and the own user are members
  // already, and C is named three times. One single metric and one for the whole call match that.
  EXPECT_EQ(NewMemberUsers(), std::vector<std::string>{user_c_});
  EXPECT_EQ(NewMetricNames(),
            (std::vector<std::string>{"add_folder_member", "add_folder_member_multi"}));

  auto removal = For(shared_);
  removal.add_remove_member_ids(user_b_);
  removal.add_remove_member_ids(user_c_);
  removal.add_remove_member_ids(NewId(proto::id::USER));  // no membership: skipped
  ASSERT_TRUE(Update(removal));
  // Removing a member keeps the record and lowers its level, marked by field 8, so the membership
  // can still be read by its id.
  EXPECT_EQ(Read<FolderMember>(member_b_).level(), proto::folders::FolderMemberEnum::REMOVED);
  EXPECT_EQ(DirtyOf(Read<FolderMember>(member_b_).dirty()), std::vector<int>{8});
  EXPECT_EQ(NewMetricNames(),
            (std::vector<std::string>{"remove_folder_member", "remove_folder_member",
                                      "remove_folder_member_multi"}));
  // The unknown user is in neither the single metrics nor this list, and the known ones keep the
  // order of the request.
  EXPECT_EQ(MetricArg("remove_folder_member_multi", "recipient_ids"), user_b_ + "," + user_c_);
  FolderMember left;
  // A lookup by folder and user passes over a removed membership even though its record is still
  // stored.
  EXPECT_FALSE(handlers()->FindFolderMember(shared_, user_b_, &left));
}

TEST_F(FolderMembersTest, LeavingDecidesAccessFromTheCompanyOrTheInheritedMembers) {
  Payload payload;
  const std::string workgroup_id = NewId(proto::id::WORKGROUP);
  Workgroup* workgroup = AddServerCopy(payload.mutable_workgroups(), workgroup_id, workgroup_id);
  workgroup->set_company_id("co");
  // The folder's workgroup belongs to the own user's company and bars membership in its folders,
  // so access after leaving is worked out from the company.
  workgroup->set_prohibits_wg_folder_membership(true);
  Folder* company_root = AddFolder(&payload);
  company_root->set_workgroup_id(workgroup_id);
  const std::string in_company = company_root->id();
  AddMember(&payload, in_company, kUser);
  // An ancestor the folder inherits from, and one beyond a reset.
  const std::string top = AddFolder(&payload)->id();
  AddMember(&payload, top, kUser);
  const std::string inheriting = AddChild(&payload, top, top, FolderEnum::INHERIT);
  AddMember(&payload, inheriting, kUser);
  const std::string reset = AddChild(&payload, top, top, FolderEnum::RESET);
  AddMember(&payload, reset, kUser);
  Apply(payload);

  const Folder kept = Read<Folder>(RemoveSelfFrom(in_company));
  EXPECT_EQ(kept.permits().source(), proto::access::COMPANY);
  // Six permits are expected, in this order, with the company as their source; field 43 marks
  // them.
  EXPECT_EQ(
      std::vector<int>(kept.permits().permits().begin(), kept.permits().permits().end()),
      (std::vector<int>{FolderPermits::GUEST, FolderPermits::READ, FolderPermits::CREATE_THREAD,
                        FolderPermits::CREATE_OR_MOVE_CHILD_FOLDER, FolderPermits::DELETE_OBJECT,
                        FolderPermits::JOIN}));
  EXPECT_FALSE(kept.inaccessible());
  EXPECT_TRUE(HasDirty(kept.dirty(), 43));

  // The own user is still a member of top, and this folder inherits from it, so leaving the folder
  // itself takes no access away.
  EXPECT_FALSE(Read<Folder>(RemoveSelfFrom(inheriting)).inaccessible());
  const Folder lost = Read<Folder>(RemoveSelfFrom(reset));
  // The parent is the same, but the reset cuts the folder off from the members of top. Losing
  // access is marked by field 17.
  EXPECT_TRUE(lost.inaccessible());
  EXPECT_TRUE(HasDirty(lost.dirty(), 17));
  // This folder has neither a parent nor a workgroup, so nothing is left to give access.
  EXPECT_TRUE(Read<Folder>(RemoveSelfFrom(shared_)).inaccessible());
}

TEST_F(FolderMembersTest, RefusesBadIdsAndAFolderWithoutARoot) {
  Payload payload;
  Folder* local = AddFolder(&payload);
  local->clear_full_path();  // as a folder made here and not saved yet
  const std::string unsaved = local->id();
  // The folder itself is fine, but the workgroup it names is not stored, so the update must be
  // refused.
  Folder* lost_workgroup = AddFolder(&payload);
  lost_workgroup->set_workgroup_id(NewId(proto::id::WORKGROUP));
  const std::string without_workgroup = lost_workgroup->id();
  Folder* odd_root = AddFolder(&payload);
  // Here the path starts with the id of a thread, which cannot serve as a folder's root.
  odd_root->set_full_path(NewId(proto::id::THREAD));
  const std::string thread_root = odd_root->id();
  Apply(payload);
  for (const std::string& id : {unsaved, without_workgroup, thread_root, member_b_,
                                NewId(proto::id::FOLDER), std::string("\xff")}) {
    auto request = For(id);
    request.add_add_user_ids(user_c_);
    ExpectRefusedUnchanged([&] { return Update(request); });
  }
  // Metrics are recorded for members really added, so none may remain after refused calls.
  EXPECT_EQ(MetricCount("add_folder_member"), 0);
}

TEST_F(FolderMembersTest, CollectsInheritedMembersAndEndsOnACycle) {
  // Two folders that name each other as parent, as server data may.
  Payload payload;
  Folder* a = AddFolder(&payload);
  Folder* b = AddFolder(&payload);
  a->set_parent_id(b->id());
  b->set_parent_id(a->id());
  AddMember(&payload, a->id(), user_b_);
  AddMember(&payload, b->id(), user_c_);
  const std::string a_id = a->id();
  Apply(payload);
  std::set<std::string> users;
  handlers()->CollectFolderMemberIds(a_id, &users);
  // Starting from the first folder, B is found there and C through the parent. Going on to that
  // folder's parent leads back to the start, where the walk has to end instead of running forever.
  EXPECT_EQ(users, (std::set<std::string>{user_b_, user_c_}));
}

class FolderServerHandlersTest : public FolderHandlersFixture {};

TEST_F(FolderServerHandlersTest, JoinFolderSendsBothFieldsAndAppliesAGoodAnswerOnly) {
  static constexpr char kJoin[] = "join-folder";
  const std::string folder = NewId(proto::id::FOLDER);
  const proto::api::SyncerResponse answer = FolderAnswer(folder);
  Folder stored;

  // Left empty until the good answer, so that the requests sent before show both fields present
  // without a value.
  proto::handlers::JoinFolder_Request request;
  for (const Reply& reply : FailedOrRefused(answer)) {
    service_.SetReply(FakeService::EndpointPath(kJoin), reply);
    EXPECT_FALSE(Call(proto::handlers::JOIN_FOLDER, request));
    // The reply names this folder, so its absence from the store shows that nothing of a bad
    // answer was applied.
    EXPECT_FALSE(database_.storage()->Read(folder, &stored, false));
  }
  EXPECT_FALSE(CallStoppedWhileHanging(kJoin, [&] {
    std::string out;
    Changes changes(Changes::SOURCE_LOCAL);
    return app_->handlers()->Call(proto::handlers::JOIN_FOLDER, request.SerializeAsString(), &out,
                                  &changes, false);
  }));
  service_.ReleaseHangs();
  service_.ClearReplies();
  // Empty fields are still sent.
  const auto sent = Sent<proto::api::JoinFolderRequest>(kJoin);
  // Stops the test before the first element of an empty list is read.
  ASSERT_FALSE(sent.empty());
  EXPECT_TRUE(sent[0].has_folder_id());
  EXPECT_TRUE(sent[0].has_secret_path());

  service_.AnswerWith(kJoin, answer);
  request.set_folder_id(folder);
  request.set_secret_path("s3cr3t");
  ASSERT_TRUE(Call(proto::handlers::JOIN_FOLDER, request));
  EXPECT_TRUE(database_.storage()->Read(folder, &stored, false));
  // The joined folder reaches the store from the server's answer and is not reported in the
  // caller's own changes.
  EXPECT_TRUE(changes_->empty());
  const auto last = Sent<proto::api::JoinFolderRequest>(kJoin).back();
  EXPECT_EQ(last.folder_id(), folder);
  EXPECT_EQ(last.secret_path(), "s3cr3t");
}

}  // namespace
}  // namespace testing
}  // namespace syncer
