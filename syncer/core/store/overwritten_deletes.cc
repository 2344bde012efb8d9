#include "syncer/core/store/overwritten_deletes.h"

#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "leveldb/write_batch.h"

namespace syncer {

namespace {

// The operations of a batch in order; the slices point into the batch.
class BatchOps : public leveldb::WriteBatch::Handler {
 public:
  struct Op {
    leveldb::Slice key;
    leveldb::Slice value;
    bool put;
  };

  void Put(const leveldb::Slice& key, const leveldb::Slice& value) override {
    ops.push_back({key, value, true});
  }
  void Delete(const leveldb::Slice& key) override { ops.push_back({key, leveldb::Slice(), false}); }

  std::vector<Op> ops;
};

std::string_view View(const leveldb::Slice& slice) {
  return std::string_view(slice.data(), slice.size());
}

// An object's batch holds a dozen operations or so: up to this many, the
// later puts are compared one by one instead of hashed.
constexpr size_t kLinearOps = 64;

}  // namespace

void DropOverwrittenDeletes(leveldb::WriteBatch* batch) {
  BatchOps all;
  all.ops.reserve(16);
  if (!batch->Iterate(&all).ok()) return;
  const size_t count = all.ops.size();
  std::vector<bool> dropped(count, false);
  bool any = false;
  if (count <= kLinearOps) {
    for (size_t i = 0; i < count; ++i) {
      if (all.ops[i].put) continue;
      for (size_t later = i + 1; later < count; ++later) {
        if (all.ops[later].put && all.ops[later].key == all.ops[i].key) {
          dropped[i] = true;
          any = true;
          break;
        }
      }
    }
  } else {
    // From the end: a delete is moot when a put after it writes its key.
    std::unordered_set<std::string_view> put_later;
    for (size_t i = count; i-- > 0;) {
      const BatchOps::Op& op = all.ops[i];
      if (op.put) {
        put_later.insert(View(op.key));
      } else if (put_later.count(View(op.key)) != 0) {
        dropped[i] = true;
        any = true;
      }
    }
  }
  if (!any) return;
  leveldb::WriteBatch kept;
  for (size_t i = 0; i < all.ops.size(); ++i) {
    const BatchOps::Op& op = all.ops[i];
    if (dropped[i]) continue;
    if (op.put) {
      kept.Put(op.key, op.value);
    } else {
      kept.Delete(op.key);
    }
  }
  std::swap(*batch, kept);
}

}  // namespace syncer
