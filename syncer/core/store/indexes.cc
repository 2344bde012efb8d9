#include "syncer/core/store/indexes.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

#include "leveldb/iterator.h"
#include "leveldb/write_batch.h"
#include "syncer/core/db/db.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/keys.h"
#include "syncer/core/store/sort_value.h"

namespace syncer {

namespace {

// "index/" + name + "/": the prefix of every entry of one list.
std::string ListPrefix(const std::string& index) { return kIndexPrefix + index + "/"; }

// One operation of a batch; the slices point into the batch.
struct BatchOp {
  leveldb::Slice key;
  leveldb::Slice value;
  bool put = false;
};

// The last operation on each key of `batch` (the one that decides what the
// key holds after the write), in key order.
class LastOpPerKey : public leveldb::WriteBatch::Handler {
 public:
  explicit LastOpPerKey(const leveldb::WriteBatch& batch) {
    batch.Iterate(this);
    std::stable_sort(ops_.begin(), ops_.end(),
                     [](const BatchOp& a, const BatchOp& b) { return a.key.compare(b.key) < 0; });
    auto kept = ops_.begin();
    for (auto op = ops_.begin(); op != ops_.end(); ++op) {
      if (std::next(op) != ops_.end() && std::next(op)->key == op->key) continue;
      *kept++ = *op;
    }
    ops_.erase(kept, ops_.end());
  }

  void Put(const leveldb::Slice& key, const leveldb::Slice& value) override {
    ops_.push_back({key, value, true});
  }
  void Delete(const leveldb::Slice& key) override {
    ops_.push_back({key, leveldb::Slice(), false});
  }

  const std::vector<BatchOp>& ops() const { return ops_; }

 private:
  std::vector<BatchOp> ops_;
};

}  // namespace

template <typename Visit>
void Indexes::Scan(const std::string& prefix, bool fill_cache, Visit visit) const {
  db::Snapshot* snapshot = db_->GetSnapshot();
  db::ReadOptions options;
  options.SetFillCache(fill_cache);
  options.SetSnapshot(snapshot);
  std::unique_ptr<leveldb::Iterator> it(db_->NewIterator(options));
  if (it) {
    for (it->Seek(prefix); it->Valid() && it->key().starts_with(prefix); it->Next()) {
      if (!visit(it->key(), it->value())) break;
    }
  }
  it.reset();
  db_->ReleaseSnapshot(snapshot);
}

std::string Indexes::Key(const std::string& index, const std::string& sort_value,
                         const std::string& id) {
  // One allocation: entry keys are built for every index entry written.
  const size_t prefix_size = sizeof(kIndexPrefix) - 1;
  std::string key;
  key.reserve(prefix_size + index.size() + 1 + sort_value.size() + 1 + id.size());
  key.append(kIndexPrefix, prefix_size);
  key += index;
  key += '/';
  key += sort_value;
  key += '#';
  key += id;
  return key;
}

void Indexes::WriteEntry(leveldb::WriteBatch* batch, Changes* changes, const std::string& index,
                         const std::string& id, const std::string& sort_value, bool remove) {
  const std::string key = Key(index, sort_value, id);
  if (remove) {
    batch->Delete(key);
  } else {
    batch->Put(key, id);
  }
  if (changes != nullptr) changes->AddIndexChange(index, id, /*in_place=*/false);
}

void Indexes::WriteUint64Entry(leveldb::WriteBatch* batch, Changes* changes,
                               const std::string& index, const std::string& id, uint64_t value,
                               bool remove, bool descending) {
  WriteEntry(batch, changes, index, id, EncodeSortValue(value, descending), remove);
}

void Indexes::WriteDoubleEntry(leveldb::WriteBatch* batch, Changes* changes,
                               const std::string& index, const std::string& id, double value,
                               bool remove) {
  WriteEntry(batch, changes, index, id, EncodeSortValue(value), remove);
}

void Indexes::ReadIds(const std::string& index, std::vector<std::string>* ids) const {
  ForEachEntry(index, [ids](const leveldb::Slice& id, const leveldb::Slice&) {
    ids->emplace_back(id.data(), id.size());
  });
}

void Indexes::ReadEntries(const std::string& index,
                          std::vector<std::pair<std::string, std::string>>* entries) const {
  ForEachEntry(index, [entries](const leveldb::Slice& id, const leveldb::Slice& sort_value) {
    entries->emplace_back(id.ToString(), sort_value.ToString());
  });
}

void Indexes::ForEachEntry(const std::string& index, const EntryVisitor& visit) const {
  const std::string prefix = ListPrefix(index);
  Scan(prefix, /*fill_cache=*/true,
       [&prefix, &visit](const leveldb::Slice& key, const leveldb::Slice& value) {
         // The key is prefix + sort value + "#" + id; the id is the value, so
         // the sort value is cut by the id's length and may hold "#" itself.
         const size_t rest = key.size() - prefix.size();
         const size_t tail = value.size() + 1;
         const leveldb::Slice sort_value(key.data() + prefix.size(),
                                         rest >= tail ? rest - tail : 0);
         visit(value, sort_value);
         return true;
       });
}

bool Indexes::HasEntries(const std::string& index) const {
  bool found = false;
  Scan(ListPrefix(index), /*fill_cache=*/true,
       [&found](const leveldb::Slice&, const leveldb::Slice&) {
         found = true;
         return false;
       });
  return found;
}

void Indexes::DeleteIndex(leveldb::WriteBatch* batch, const std::string& prefix) const {
  Scan(kIndexPrefix + prefix, /*fill_cache=*/true,
       [batch](const leveldb::Slice& key, const leveldb::Slice&) {
         batch->Delete(key);
         return true;
       });
}

void Indexes::DeleteAll(leveldb::WriteBatch* batch) const { DeleteIndex(batch, std::string()); }

void Indexes::ReplaceIndex(leveldb::WriteBatch* batch, const std::string& prefix,
                           const leveldb::WriteBatch& rebuilt) const {
  const std::string scanned = kIndexPrefix + prefix;
  // The common case of a one-time rebuild: the store holds no entry under
  // the prefix, so there is nothing to compare with and the rebuilt
  // operations go in as they are, in order (the last operation on a key
  // decides, as in the comparison below).
  bool stored = false;
  Scan(scanned, /*fill_cache=*/true, [&stored](const leveldb::Slice&, const leveldb::Slice&) {
    stored = true;
    return false;
  });
  if (!stored) {
    batch->Append(rebuilt);
    return;
  }
  const LastOpPerKey last(rebuilt);
  auto op = last.ops().begin();
  const auto end = last.ops().end();
  // An operation on a key the store does not hold under the prefix: a
  // delete there removes nothing.
  const auto write_unstored = [&](const BatchOp& unstored) {
    if (unstored.put) {
      batch->Put(unstored.key, unstored.value);
    } else if (!unstored.key.starts_with(scanned)) {
      batch->Delete(unstored.key);
    }
  };
  Scan(scanned, /*fill_cache=*/true, [&](const leveldb::Slice& key, const leveldb::Slice& value) {
    for (; op != end && op->key.compare(key) < 0; ++op) write_unstored(*op);
    if (op == end || op->key != key) {
      batch->Delete(key);
      return true;
    }
    if (!op->put) {
      batch->Delete(key);
    } else if (op->value != value) {
      batch->Put(key, op->value);
    }
    ++op;
    return true;
  });
  for (; op != end; ++op) write_unstored(*op);
}

void Indexes::ReplaceParentId(leveldb::WriteBatch* batch, const std::string& temp_parent,
                              const std::string& real_parent,
                              const std::vector<const char*>& families, Changes* changes) const {
  for (const char* family : families) {
    const std::string old_list = std::string(family) + "/" + temp_parent;
    const std::string new_list = std::string(family) + "/" + real_parent;
    const std::string old_prefix = ListPrefix(old_list);
    const std::string new_prefix = ListPrefix(new_list);
    Scan(old_prefix, /*fill_cache=*/true,
         [&](const leveldb::Slice& key, const leveldb::Slice& value) {
           std::string moved = new_prefix;
           moved.append(key.data() + old_prefix.size(), key.size() - old_prefix.size());
           batch->Delete(key);
           batch->Put(moved, value);
           return true;
         });
    if (changes != nullptr) changes->AddIndexTempId(old_list, new_list);
  }
}

}  // namespace syncer
