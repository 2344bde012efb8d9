/*
 * Tests the four handlers that find a user's member in a thread, folder, workgroup or company.
 * They share one contract, so a single template runs the same steps for each: it saves two
 * members, adds an index entry without an object behind it, and looks users up through the handler
 * passed in. The caller supplies what differs, namely the member type, the index family, the
 * setter for the container's field and the method to call.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "syncer/app/handlers/handlers.h"
#include "syncer/core/base/id.h"
#include "syncer/core/db/db.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/indexes.h"
#include "tests/syncer/app/runtime/application_fixture.h"

namespace syncer {
namespace testing {
namespace {

class HandlersMembersTest : public ApplicationFixture {
 protected:
  HandlersMembersTest() { MakeApplication(); }

  // Stores members of users A and C of one container, with an index entry
  // between them whose member is not stored, then looks up `Find` for
  // users A, C and B (no member).
  template <typename Member>
  void CheckLookups(proto::id::Type kind, const std::string& container, const std::string& family,
                    const std::function<void(Member*)>& set_container,
                    bool (Handlers::*find)(const std::string&, const std::string&, Member*)) {
    const std::string user_a = IdOf(proto::id::USER, "usr00A");
    const std::string user_b = IdOf(proto::id::USER, "usr00B");
    const std::string user_c = IdOf(proto::id::USER, "usr00C");
    const std::string member_a = IdOf(kind, "mem001");
    const std::string member_c = IdOf(kind, "mem003");
    Changes changes(Changes::SOURCE_LOCAL);
    for (const auto& [id, user] : {std::pair{member_a, user_a}, std::pair{member_c, user_c}}) {
      Member member;
      member.set_id(id);
      member.set_sequence(1);
      member.set_root_id(container);
      member.set_user_id(user);
      set_container(&member);
      // Saving also writes the member's index entry, since the listing below finds both members
      // while only the missing one is indexed by hand.
      ASSERT_TRUE(database_.storage()->SaveObject(member, &changes));
    }
    // The index lists ids in order, so "mem002" falls between "mem001" and "mem003". A search for
    // user C must then step over the gap, and one that stopped there would find only user A.
    const std::string missing = IdOf(kind, "mem002");
    leveldb::WriteBatch batch;
    Indexes::WriteEntry(&batch, nullptr, family + "/" + container, missing, missing, false);
    ASSERT_TRUE(database_.storage()->db()->Write(db::WriteOptions(), &batch).ok());
    std::vector<std::string> listed;
    database_.indexes()->ReadIds(family + "/" + container, &listed);
    // If this order did not hold, the case for user C could pass without ever meeting the missing
    // member.
    ASSERT_EQ(listed, (std::vector<std::string>{member_a, missing, member_c}));

    struct Case {
      std::string user;
      bool found;
      std::string member;
    };
    const Case cases[] = {
        {user_a, true, member_a},
        {user_c, true, member_c},  // past the missing one
        {user_b, false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(family + " " + c.user);
      Member member;
      // The output starts with old values so that a failed lookup has to clear it. A serialized
      // size of 0 then proves that no field at all is left set.
      member.set_id("left over");
      member.set_user_id("left over");
      EXPECT_EQ((app_->handlers()->*find)(container, c.user, &member), c.found);
      EXPECT_EQ(member.id(), c.member);
      if (!c.found) {
        EXPECT_EQ(member.ByteSizeLong(), 0u);
      }
    }
    // Another container's members are not searched.
    Member member;
    // User A does have a member, but under another container. The id here differs by one added
    // character, so a match on the beginning of the id would wrongly find it.
    EXPECT_FALSE((app_->handlers()->*find)(container + "x", user_a, &member));
  }
};

// A failed ASSERT in CheckLookups leaves only that call, so the remaining kinds are still tested.
// SCOPED_TRACE names the family and user of a failed lookup.
TEST_F(HandlersMembersTest, LookupsFollowTheContainersIndexAndSkipMissingMembers) {
  const std::string thread = IdOf(proto::id::THREAD, "thrd01");
  CheckLookups<ThreadMember>(
      proto::id::THREAD_MEMBER, thread, "ThreadMember",
      [&](ThreadMember* m) { m->set_thread_id(thread); }, &Handlers::FindThreadMember);
  const std::string folder = IdOf(proto::id::FOLDER, "fold01");
  CheckLookups<FolderMember>(
      proto::id::FOLDER_MEMBER, folder, "FolderMember",
      [&](FolderMember* m) { m->set_folder_id(folder); }, &Handlers::FindFolderMember);
  const std::string workgroup = IdOf(proto::id::WORKGROUP, "work01");
  CheckLookups<WorkgroupMember>(
      proto::id::WORKGROUP_MEMBER, workgroup, "WorkgroupMember",
      [&](WorkgroupMember* m) { m->set_workgroup_id(workgroup); }, &Handlers::FindWorkgroupMember);
  const std::string company = IdOf(proto::id::COMPANY, "comp01");
  CheckLookups<CompanyMember>(
      proto::id::COMPANY_MEMBER, company, "CompanyMember",
      [&](CompanyMember* m) { m->set_company_id(company); }, &Handlers::FindCompanyMember);
}

}  // namespace
}  // namespace testing
}  // namespace syncer
