#include "syncer/core/store/overwritten_deletes.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "leveldb/write_batch.h"
#include "syncer/core/db/db.h"
#include "tests/testing/batch_ops.h"
#include "tests/testing/test_store.h"

namespace syncer {
namespace {

using testing::BatchOps;

// One operation of a case: a put of `value`, or a delete when it is null.
struct Op {
  const char* key;
  const char* value;
};

leveldb::WriteBatch BatchOf(const std::vector<Op>& ops) {
  leveldb::WriteBatch batch;
  for (const Op& op : ops) {
    if (op.value == nullptr) {
      batch.Delete(op.key);
    } else {
      batch.Put(op.key, op.value);
    }
  }
  return batch;
}

// Over a store holding "a", "b" and "c", the trimmed batch keeps exactly the
// operations listed and leaves the store as the whole batch does.
TEST(OverwrittenDeletesTest, DropsOnlyDeletesThatALaterPutOverwrites) {
  struct Case {
    const char* name;
    std::vector<Op> batch;
    std::vector<std::string> kept;
  };
  std::vector<Case> cases = {
      {"delete then put", {{"a", nullptr}, {"a", "2"}}, {"put a=2"}},
      {"put then delete", {{"a", "2"}, {"a", nullptr}}, {"put a=2", "delete a"}},
      {"delete, put, delete",
       {{"a", nullptr}, {"a", "2"}, {"a", nullptr}},
       {"put a=2", "delete a"}},
      {"two deletes then a put", {{"b", nullptr}, {"b", nullptr}, {"b", "3"}}, {"put b=3"}},
      {"other keys keep their order",
       {{"a", nullptr}, {"c", nullptr}, {"x", "1"}, {"a", "2"}, {"b", nullptr}},
       {"delete c", "put x=1", "put a=2", "delete b"}},
      {"nothing to drop", {{"a", nullptr}, {"b", "2"}}, {"delete a", "put b=2"}},
      // Past the size at which the later puts are hashed.
      {"a long batch", {}, {}},
  };
  // The long case: deletes of "a" and "c", 80 other puts, then a put of "a".
  std::vector<std::string> keys;
  for (int i = 0; i < 80; ++i) keys.push_back("k" + std::to_string(100 + i));
  Case& long_case = cases.back();
  long_case.batch.push_back({"a", nullptr});
  long_case.batch.push_back({"c", nullptr});
  long_case.kept.push_back("delete c");
  for (const std::string& key : keys) {
    long_case.batch.push_back({key.c_str(), "v"});
    long_case.kept.push_back("put " + key + "=v");
  }
  long_case.batch.push_back({"a", "2"});
  long_case.kept.push_back("put a=2");

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fill = [](db::DB* db) {
      leveldb::WriteBatch stored;
      stored.Put("a", "old");
      stored.Put("b", "old");
      stored.Put("c", "old");
      ASSERT_TRUE(db->Write(db::WriteOptions(), &stored).ok());
    };
    testing::TestStore whole;
    fill(whole.db());
    leveldb::WriteBatch original = BatchOf(c.batch);
    ASSERT_TRUE(whole.db()->Write(db::WriteOptions(), &original).ok());

    testing::TestStore trimmed;
    fill(trimmed.db());
    leveldb::WriteBatch batch = BatchOf(c.batch);
    DropOverwrittenDeletes(&batch);
    EXPECT_EQ(c.kept, BatchOps(batch).ops);
    ASSERT_TRUE(trimmed.db()->Write(db::WriteOptions(), &batch).ok());
    EXPECT_EQ(whole.Contents(), trimmed.Contents());
  }
}

}  // namespace
}  // namespace syncer
