#include "syncer/core/base/record_table.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace syncer {
namespace {

struct Record {
  std::string id;
  int value = 0;
};

// Records added past many growths of the slots and chunks are all found,
// at the address they got when added, and ids never added are not.
TEST(RecordTableTest, FindsEveryRecordWhereItWasAdded) {
  RecordTable<Record> table;
  std::vector<const Record*> added;
  for (int i = 0; i < 5000; ++i) {
    // Short ids (in the string) and long ones (on the heap) alike.
    const std::string id = (i % 3 == 0 ? "a-long-identifier-" : "t") + std::to_string(i);
    ASSERT_EQ(table.Find(id), nullptr);
    Record* record = table.Add(id);
    EXPECT_EQ(record->id, id);
    EXPECT_EQ(record->value, 0);
    record->value = i;
    added.push_back(record);
  }
  ASSERT_EQ(table.size(), added.size());
  for (size_t n = 0; n < added.size(); ++n) {
    EXPECT_EQ(&table.at(n), added[n]);
    EXPECT_EQ(table.Find(added[n]->id), added[n]);
    EXPECT_EQ(table.at(n).value, static_cast<int>(n));
  }
  EXPECT_EQ(table.Find("t1"), added[1]);
  EXPECT_EQ(table.Find("t0"), nullptr);
  EXPECT_EQ(table.Find(""), nullptr);
  const RecordTable<Record>& read_only = table;
  EXPECT_EQ(read_only.Find("t4"), added[4]);
}

TEST(RecordTableTest, AnEmptyTableFindsNothing) {
  RecordTable<Record> table;
  EXPECT_EQ(table.Find("x"), nullptr);
  EXPECT_EQ(table.size(), 0u);
}

}  // namespace
}  // namespace syncer
