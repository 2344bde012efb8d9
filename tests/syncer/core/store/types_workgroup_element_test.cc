/*
 * Checks the lists, checksum records and titles kept for workgroups and their members, companies,
 * element configurations and record views. Tests save objects through the fixture and compare
 * whole lists by id, and several also count the index keys so that an unexpected extra entry fails
 * too. Later steps build on the same store: a workgroup is joined and then removed, or a temporary
 * id is replaced by a real one, and the lists are read again.
 */
#include <string>
#include <vector>

#include "syncer/core/autocomplete/autocomplete.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/types.h"
#include "tests/syncer/core/store/type_hooks_test_util.h"

namespace syncer {
namespace type_hooks_test {
namespace {

const std::string kWorkgroup = ServerId(proto::id::WORKGROUP, "workgr");
const std::string kThread = ServerId(proto::id::THREAD, "thread");
const std::string kUser = ServerId(proto::id::USER, "user01");
const std::string kRecord(15, 'r');

// No member level is set, which leaves the workgroup discoverable. The affinity gives its place in
// the lists, highest first.
Workgroup MakeWorkgroup(const std::string& id, double affinity) {
  Workgroup workgroup;
  workgroup.set_id(id);
  workgroup.set_sequence(1);
  workgroup.set_affinity(affinity);
  workgroup.set_name("Design review");
  return workgroup;
}

class WorkgroupElementHooksTest : public TypeHooksTest {};

TEST_F(WorkgroupElementHooksTest, WorkgroupsAreJoinedOrDiscoverable) {
  Workgroup discoverable = MakeWorkgroup(kWorkgroup, 1);
  Workgroup joined = MakeWorkgroup(ServerId(proto::id::WORKGROUP, "joined"), 2);
  joined.set_member_level(proto::teams::WorkgroupMemberEnum_Level_MEMBER);
  Workgroup left = MakeWorkgroup(ServerId(proto::id::WORKGROUP, "left01"), 3);
  left.set_member_level(proto::teams::WorkgroupMemberEnum_Level_REMOVED);
  Workgroup deleted = MakeWorkgroup(ServerId(proto::id::WORKGROUP, "delete"), 4);
  deleted.set_deleted(true);
  Save({&discoverable, &joined, &left, &deleted});
  EXPECT_EQ((std::vector<std::string>{left.id(), joined.id(), discoverable.id()}),
            Ids("Workgroup/all"));
  EXPECT_EQ(std::vector<std::string>{joined.id()}, Ids("Workgroup/joined"));
  EXPECT_EQ((std::vector<std::string>{left.id(), discoverable.id()}),
            Ids("Workgroup/discoverable"));
  // Three keys in the full list, one joined and two discoverable. The deleted workgroup adds none,
  // though its affinity of 4 would put it first.
  EXPECT_EQ(6u, NumIndexKeys());
  std::string title;
  EXPECT_TRUE(local_indexes()->autocomplete()->GetTitle(kWorkgroup, &title));

  // Joining moves it; a tombstone clears it.
  discoverable.set_member_level(proto::teams::WorkgroupMemberEnum_Level_CREATOR);
  Save(discoverable);
  EXPECT_EQ((std::vector<std::string>{joined.id(), discoverable.id()}), Ids("Workgroup/joined"));
  Tombstone(kWorkgroup, proto::id::WORKGROUP);
  EXPECT_EQ(std::vector<std::string>{joined.id()}, Ids("Workgroup/joined"));
  // Left and joined remain, each in the full list and in one of the other two.
  EXPECT_EQ(4u, NumIndexKeys());

  Changes changes(Changes::SOURCE_NETWORK);
  // The deleted workgroup is reported for all three lists although it stands in none of them.
  types::Workgroup().AddChangedIndexes(deleted, &changes);
  for (const char* list : {"Workgroup/all", "Workgroup/joined", "Workgroup/discoverable"}) {
    EXPECT_EQ(1u, changes.GetIndexIds(list).size()) << list;
  }
}

TEST_F(WorkgroupElementHooksTest, RealIdOfAWorkgroupMovesItsMemberListButNotTheUsers) {
  const std::string temp = TempId(proto::id::WORKGROUP, "00aa");
  Workgroup workgroup = MakeWorkgroup(temp, 1);
  workgroup.add_dirty(6);
  WorkgroupMember member;
  member.set_id(TempId(proto::id::WORKGROUP_MEMBER, "00bb"));
  member.set_workgroup_id(temp);
  member.set_user_id(kUser);
  member.add_dirty(6);
  Save({&workgroup, &member});
  ReplaceTempId(types::Workgroup(), workgroup, temp, kWorkgroup);
  // This list is named by the workgroup's id and has to move with it; the user's list is named by
  // the user's id and stays.
  EXPECT_EQ(std::vector<std::string>{member.id()}, Ids("WorkgroupMember/" + kWorkgroup));
  EXPECT_EQ(std::vector<std::string>{member.id()}, Ids("WorkgroupMember/user/" + kUser));
  WorkgroupMember read;
  ASSERT_TRUE(storage()->Read(member.id(), &read, false));
  EXPECT_EQ(kWorkgroup, read.workgroup_id());
}

TEST_F(WorkgroupElementHooksTest, CompanyWritesOnlyItsChecksumRecords) {
  Company company;
  company.set_id(ServerId(proto::id::COMPANY, "compan"));
  company.set_sequence(2);
  Save(company);
  EXPECT_EQ(0u, NumIndexKeys());
  EXPECT_TRUE(store_.Has(ObjectChecksumKey(company.id())));
}

TEST_F(WorkgroupElementHooksTest, ElementConfigsAndRecordViewsAreListedWithoutChecksums) {
  ElementConfig enabled;
  enabled.set_id(ServerId(proto::id::ELEMENT_CONFIG, "config"));
  enabled.set_sequence(1);
  enabled.set_name("Kanban board");
  ElementConfig disabled = enabled;
  disabled.set_id(ServerId(proto::id::ELEMENT_CONFIG, "disabl"));
  disabled.set_disabled(true);
  VantorelleRecordView thread_view;
  // No separate thread field is set: the last part of the id, a thread id here and a user id
  // below, decides whether the view joins a thread's list.
  thread_view.set_id("qz-v:" + kRecord + "/" + kRecord + "/" + kUser + "/" + kThread);
  thread_view.set_sequence(1);
  VantorelleRecordView user_view;
  user_view.set_id("qz-v:" + kRecord + "/" + kRecord + "/" + kUser);
  user_view.set_sequence(1);
  VantorelleRecord record;
  record.set_id("qz:" + kRecord);
  record.set_sequence(1);
  Save({&enabled, &disabled, &thread_view, &user_view, &record});
  Changes local(Changes::SOURCE_LOCAL);
  // Saved again as a local change before the check that no checksum records were written.
  ASSERT_TRUE(storage()->SaveObjects({&enabled, &record}, &local));

  EXPECT_EQ(std::vector<std::string>{enabled.id()}, Ids("ElementConfig/all"));
  EXPECT_EQ(std::vector<std::string>{thread_view.id()}, Ids("ThreadRecordView/" + kThread));
  // One for the enabled configuration and one for the thread view; the disabled one, the user view
  // and the record have none.
  EXPECT_EQ(2u, NumIndexKeys());
  EXPECT_TRUE(store_.Contents("checksum/").empty());
  std::string title;
  EXPECT_TRUE(local_indexes()->autocomplete()->GetTitle(disabled.id(), &title));

  Changes changes(Changes::SOURCE_NETWORK);
  types::VantorelleRecordView().AddChangedIndexes(user_view, &changes);
  types::VantorelleRecordView().AddChangedIndexes(thread_view, &changes);
  EXPECT_EQ(1u, changes.GetIndexIds("ThreadRecordView/" + kThread).size());

  thread_view.set_deleted(true);
  Save(thread_view);
  EXPECT_TRUE(Ids("ThreadRecordView/" + kThread).empty());
}

}  // namespace
}  // namespace type_hooks_test
}  // namespace syncer
