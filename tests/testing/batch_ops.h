// The operations of a leveldb write batch as text, for tests that check
// what an operation put into a batch: "put key=value" and "delete key", in
// batch order.

#ifndef TESTS_TESTING_BATCH_OPS_H_
#define TESTS_TESTING_BATCH_OPS_H_

#include <string>
#include <vector>

#include "leveldb/write_batch.h"

namespace syncer {
namespace testing {

class BatchOps : public leveldb::WriteBatch::Handler {
 public:
  explicit BatchOps(const leveldb::WriteBatch& batch) { batch.Iterate(this); }
  void Put(const leveldb::Slice& key, const leveldb::Slice& value) override {
    ops.push_back("put " + key.ToString() + "=" + value.ToString());
  }
  void Delete(const leveldb::Slice& key) override { ops.push_back("delete " + key.ToString()); }

  std::vector<std::string> ops;
};

}  // namespace testing
}  // namespace syncer

#endif  // TESTS_TESTING_BATCH_OPS_H_
