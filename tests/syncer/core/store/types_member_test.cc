/*
 * Checks which lists hold the members of threads, folders, workgroups and companies, and the
 * pending invitations to them. A table of cases pairs a builder with the lists expected after
 * saving; one parameterized test saves the object, checks its lists and reported changes, then
 * deletes it and expects no list entries. The remaining tests cover state kept in memory, which is
 * lost when the store is reopened and has to be rebuilt from stored members, and the lack of
 * checksum records for company invitations.
 */
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "google/protobuf/descriptor.h"
#include "syncer/core/autocomplete/autocomplete.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/types.h"
#include "tests/syncer/core/store/type_hooks_test_util.h"

namespace syncer {
namespace type_hooks_test {
namespace {

const std::string kThread = ServerId(proto::id::THREAD, "thread");
const std::string kFolder = ServerId(proto::id::FOLDER, "folder");
const std::string kWorkgroup = ServerId(proto::id::WORKGROUP, "workgr");
const std::string kCompany = ServerId(proto::id::COMPANY, "compan");
const std::string kUser = ServerId(proto::id::USER, "user01");

// A member object of kind `kind` with id, sequence, parent and user.
template <typename T>
std::shared_ptr<google::protobuf::Message> Member(proto::id::Type kind,
                                                  const std::function<void(T*)>& edit) {
  // Returns the base message type so that different classes fit in one table. The edit runs last
  // and may override the id and sequence set here.
  auto member = std::make_shared<T>();
  member->set_id(ServerId(kind, "member"));
  member->set_sequence(1);
  edit(member.get());
  return member;
}

// The object is built by a function, so a test run gets its own copy and can mark it deleted
// without touching the table. An empty set of lists means that the object must not be listed
// anywhere.
struct MemberCase {
  const char* name;
  std::function<std::shared_ptr<google::protobuf::Message>()> make;
  std::set<std::string> lists;
};

// Names the case in test listings.
void PrintTo(const MemberCase& c, std::ostream* os) { *os << c.name; }

using TM = syncer::ThreadMember;
using ITM = syncer::InvitedThreadMember;
using FM = syncer::FolderMember;
using IFM = syncer::InvitedFolderMember;
using WM = syncer::WorkgroupMember;
using CM = syncer::CompanyMember;
using ICM = syncer::InvitedCompanyMember;

// The list names are built from the id constants above, so those must be initialized before the
// first call. The static local builds the table once and lets the function return a reference.
const std::vector<MemberCase>& MemberCases() {
  static const std::vector<MemberCase> cases = {
      {"ThreadMember",
       [] {
         return Member<TM>(proto::id::THREAD_MEMBER, [](TM* m) { m->set_thread_id(kThread); });
       },
       {"ThreadMember/" + kThread}},
      {"RemovedThreadMember",
       [] {
         return Member<TM>(proto::id::THREAD_MEMBER, [](TM* m) {
           m->set_thread_id(kThread);
           // A removed member keeps its thread id but is not in force, so the id alone does not
           // earn a place on the list.
           m->set_level(proto::threads::ThreadMemberEnum_Level_REMOVED);
         });
       },
       {}},
      {"DisabledThreadMember",
       [] {
         return Member<TM>(proto::id::THREAD_MEMBER, [](TM* m) {
           m->set_thread_id(kThread);
           m->set_disabled(true);
         });
       },
       {}},
      {"ThreadMemberWithoutThread",
       [] { return Member<TM>(proto::id::THREAD_MEMBER, [](TM*) {}); },
       {}},
      {"PendingThreadInvitation",
       [] {
         return Member<ITM>(proto::id::INVITED_THREAD_MEMBER,
                            [](ITM* m) { m->set_thread_id(kThread); });
       },
       {"InvitedThreadMember/" + kThread}},
      {"JoinedThreadInvitation",
       [] {
         return Member<ITM>(proto::id::INVITED_THREAD_MEMBER, [](ITM* m) {
           m->set_thread_id(kThread);
           // An accepted invitation is no longer pending and leaves the list of invitations.
           m->set_level(proto::threads::InvitedThreadMemberEnum_Level_JOINED);
         });
       },
       {}},
      {"FolderMember",
       [] {
         return Member<FM>(proto::id::FOLDER_MEMBER, [](FM* m) { m->set_folder_id(kFolder); });
       },
       {"FolderMember/" + kFolder}},
      {"DisabledFolderMember",
       [] {
         return Member<FM>(proto::id::FOLDER_MEMBER, [](FM* m) {
           m->set_folder_id(kFolder);
           m->set_disabled(true);
         });
       },
       {}},
      {"PendingFolderInvitation",
       [] {
         return Member<IFM>(proto::id::INVITED_FOLDER_MEMBER,
                            [](IFM* m) { m->set_folder_id(kFolder); });
       },
       {"InvitedFolderMember/" + kFolder}},
      {"WorkgroupMember",
       [] {
         return Member<WM>(proto::id::WORKGROUP_MEMBER, [](WM* m) {
           // Workgroup members are listed twice, by workgroup and by user, so both ids are needed
           // for the two expected lists.
           m->set_workgroup_id(kWorkgroup);
           m->set_user_id(kUser);
         });
       },
       {"WorkgroupMember/" + kWorkgroup, "WorkgroupMember/user/" + kUser}},
      {"RemovedWorkgroupMember",
       [] {
         return Member<WM>(proto::id::WORKGROUP_MEMBER, [](WM* m) {
           m->set_workgroup_id(kWorkgroup);
           m->set_user_id(kUser);
           m->set_level(proto::teams::WorkgroupMemberEnum_Level_REMOVED);
         });
       },
       {}},
      {"CompanyMember",
       [] {
         return Member<CM>(proto::id::COMPANY_MEMBER, [](CM* m) { m->set_company_id(kCompany); });
       },
       {"CompanyMember/" + kCompany}},
      {"DisabledCompanyMember",
       [] {
         return Member<CM>(proto::id::COMPANY_MEMBER, [](CM* m) {
           m->set_company_id(kCompany);
           // Disabled company members move to a list of their own, whereas disabled thread and
           // folder members are not listed at all.
           m->set_disabled(true);
         });
       },
       {"CompanyMember/disabled/" + kCompany}},
      {"RemovedDisabledCompanyMember",
       [] {
         return Member<CM>(proto::id::COMPANY_MEMBER, [](CM* m) {
           m->set_company_id(kCompany);
           m->set_disabled(true);
           // Removal outweighs the disabled state: the member is not on the disabled list either.
           m->set_level(proto::teams::CompanyMemberEnum_Level_REMOVED);
         });
       },
       {}},
      {"PendingCompanyInvitation",
       [] {
         return Member<ICM>(proto::id::INVITED_COMPANY_MEMBER,
                            [](ICM* m) { m->set_company_id(kCompany); });
       },
       {"InvitedCompanyMember/" + kCompany}},
  };
  return cases;
}

class MemberListsTest : public TypeHooksTest, public ::testing::WithParamInterface<MemberCase> {};

TEST_P(MemberListsTest, ListedWhileInForceAndRemovedWhenDeleted) {
  std::shared_ptr<google::protobuf::Message> member = GetParam().make();
  Save(*member);
  // The type is chosen from the kind character in the id, so the builder must be given the kind
  // that matches the message class.
  std::unique_ptr<Type> type(Type::ForMessage(*member));
  // This also compares the total number of list keys, so an entry in an unexpected list fails, and
  // a case with no lists requires an empty index.
  ExpectListedIn(type->id(*member), GetParam().lists);

  // Whatever its state, its lists are reported in place.
  Changes reported(Changes::SOURCE_NETWORK);
  type->AddChangedIndexes(*member, &reported);
  for (const std::string& list : GetParam().lists) {
    EXPECT_EQ(1u, reported.GetIndexIds(list).size()) << list;
  }

  // The concrete class is unknown here, so the deleted flag is set through reflection; it is field
  // 3 in the block shared by the kinds.
  const google::protobuf::FieldDescriptor* deleted = member->GetDescriptor()->FindFieldByNumber(3);
  member->GetReflection()->SetBool(member.get(), deleted, true);
  Save(*member);
  EXPECT_EQ(0u, NumIndexKeys());
}

INSTANTIATE_TEST_SUITE_P(Table, MemberListsTest, ::testing::ValuesIn(MemberCases()),
                         [](const ::testing::TestParamInfo<MemberCase>& info) {
                           // The name becomes part of the test's name, so it must be unique in the
                           // table and made of letters, digits or underscores.
                           return info.param.name;
                         });

class MemberHooksTest : public TypeHooksTest {};

TEST_F(MemberHooksTest, CompanyMemberMovesBetweenItsListsAndFeedsTheLookups) {
  CM member;
  member.set_id(ServerId(proto::id::COMPANY_MEMBER, "member"));
  member.set_sequence(1);
  member.set_company_id(kCompany);
  member.set_user_id(kUser);
  Save(member);
  // Saving updates the in-memory lookups as well as the list on disk, with no separate start-up
  // step.
  EXPECT_TRUE(local_indexes()->IsCompanyMember(kUser, kCompany));
  std::string member_id;
  EXPECT_TRUE(local_indexes()->autocomplete()->GetCompanyMemberIdForUserId(kUser, &member_id));
  EXPECT_EQ(member.id(), member_id);

  member.set_disabled(true);
  Save(member);
  // The entry has to leave the old list in the same save that adds the new one, or the member
  // would appear in both.
  EXPECT_TRUE(Ids("CompanyMember/" + kCompany).empty());
  EXPECT_EQ(std::vector<std::string>{member.id()}, Ids("CompanyMember/disabled/" + kCompany));

  member.set_level(proto::teams::CompanyMemberEnum_Level_REMOVED);
  Save(member);
  // Removal ends the membership in memory too, not only in the lists.
  EXPECT_FALSE(local_indexes()->IsCompanyMember(kUser, kCompany));

  // Start-up reads the stored members back.
  member.set_level(proto::teams::CompanyMemberEnum_Level_MEMBER);
  Save(member);
  // Reopening keeps the database but starts with empty in-memory indexes, hence the false answer
  // just below.
  store_.Reopen();
  EXPECT_FALSE(local_indexes()->IsCompanyMember(kUser, kCompany));
  // The payload is empty, so the members can only come from the store.
  types::CompanyMember().InitializeLocalIndexes(storage(), local_indexes(), Payload());
  // The disabled flag set earlier was not cleared, so this also shows that a disabled member still
  // counts as a member of the company.
  EXPECT_TRUE(local_indexes()->IsCompanyMember(kUser, kCompany));
}

TEST_F(MemberHooksTest, WorkgroupMemberMapsItsUserWhileInForce) {
  WM member;
  member.set_id(ServerId(proto::id::WORKGROUP_MEMBER, "member"));
  member.set_sequence(1);
  member.set_workgroup_id(kWorkgroup);
  member.set_user_id(kUser);
  Save(member);
  std::string member_id;
  ASSERT_TRUE(local_indexes()->GetWorkgroupMemberId(kUser, &member_id));
  EXPECT_EQ(member.id(), member_id);

  store_.Reopen();
  // After the reopening, the mapping from user to member has to come from the stored object,
  // because no save follows.
  types::WorkgroupMember().InitializeLocalIndexes(storage(), local_indexes(), Payload());
  EXPECT_TRUE(local_indexes()->GetWorkgroupMemberId(kUser, &member_id));

  member.set_deleted(true);
  // Deleting the member must also remove the rebuilt mapping, or the user would lead to a member
  // that is gone.
  Save(member);
  EXPECT_FALSE(local_indexes()->GetWorkgroupMemberId(kUser, &member_id));
}

TEST_F(MemberHooksTest, CompanyInvitationsNeverHaveChecksumRecords) {
  ICM invitation;
  invitation.set_id(ServerId(proto::id::INVITED_COMPANY_MEMBER, "invite"));
  invitation.set_sequence(4);
  invitation.set_company_id(kCompany);
  Save(invitation);
  // The same invitation is saved a second time as a local change, so neither the network path nor
  // the local one may leave a checksum record.
  Changes local(Changes::SOURCE_LOCAL);
  ASSERT_TRUE(storage()->SaveObject(invitation, &local));
  EXPECT_TRUE(store_.Contents("checksum/").empty());
}

}  // namespace
}  // namespace type_hooks_test
}  // namespace syncer
