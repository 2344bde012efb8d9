/*
 * Pins the contents of three constant tables, so that an entry added, dropped or, in the lists,
 * reordered fails here until the expectation is changed with it.
 */
#include "syncer/core/store/static_tables.h"

#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "syncer.pb.h"

namespace syncer {
namespace {

using ::testing::ElementsAre;

TEST(StaticTablesTest, ObjectKinds) {
  using namespace proto::id;
  EXPECT_THAT(kSyncedObjectTypes, ElementsAre(THREAD, DOCUMENT, USER, CONTACT, FOLDER,
                                              FOLDER_MEMBER, FOLDER_OBJECT, WORKGROUP, USER_REQUEST,
                                              COMPANY, COMPANY_MEMBER, SIGNAL, ELEMENT_CONFIG));
  EXPECT_THAT(kSignalAndThreadTypes, ElementsAre(THREAD, SIGNAL));
}

TEST(StaticTablesTest, NeverDirtySectionFieldsAreIdAndSequences) {
  // The set sorts the names, so the expected list is alphabetical whatever the order of the field
  // numbers.
  std::set<std::string> names;
  for (int number : kStorageEnumSet) {
    const auto* field = syncer::Section::descriptor()->FindFieldByNumber(number);
    // Has to stop the test, because the next line dereferences the field.
    ASSERT_NE(field, nullptr) << number;
    names.insert(field->name());
  }
  EXPECT_THAT(names, ElementsAre("id", "local_sequence", "sequence"));
  // A number listed twice would collapse in the name set; the size would still show it.
  EXPECT_EQ(kStorageEnumSet.size(), 3u);
}

TEST(StaticTablesTest, ThreadListIndexNames) {
  EXPECT_THAT(kThreadListIndexNames, ElementsAre("Company/thread/all", "Thread/all",
                                                 "VantorelleRecord/all", "Workgroup/thread/all"));
}

}  // namespace
}  // namespace syncer
