// A store iterator over a snapshot of its own, for the store's walks: the
// snapshot is taken on construction and released, with the iterator, on
// destruction.

#ifndef SYNCER_CORE_STORE_STORAGE_ITERATOR_H_
#define SYNCER_CORE_STORE_STORAGE_ITERATOR_H_

#include <memory>
#include <string>

#include "leveldb/iterator.h"
#include "syncer/core/db/db.h"

namespace syncer {
namespace internal {

class SnapshotIterator {
 public:
  // Walks read with `fill_cache` off so that a whole-kind scan does not
  // evict the block cache. `db` must outlive the iterator.
  SnapshotIterator(db::DB* db, bool fill_cache) : db_(db), snapshot_(db->GetSnapshot()) {
    db::ReadOptions options;
    options.SetFillCache(fill_cache);
    options.SetSnapshot(snapshot_);
    it_.reset(db_->NewIterator(options));
  }
  ~SnapshotIterator() {
    it_.reset();
    db_->ReleaseSnapshot(snapshot_);
  }
  SnapshotIterator(const SnapshotIterator&) = delete;
  SnapshotIterator& operator=(const SnapshotIterator&) = delete;

  // Positions at the first key at or after `prefix`.
  void Seek(const std::string& prefix) {
    prefix_ = prefix;
    if (it_) it_->Seek(prefix_);
  }
  // Whether the iterator is at a key that begins with the sought prefix.
  bool Valid() const { return it_ && it_->Valid() && it_->key().starts_with(prefix_); }
  void Next() { it_->Next(); }
  leveldb::Slice key() const { return it_->key(); }
  leveldb::Slice value() const { return it_->value(); }
  // The key without the sought prefix.
  leveldb::Slice rest() const {
    leveldb::Slice rest = it_->key();
    rest.remove_prefix(prefix_.size());
    return rest;
  }
  // The snapshot's read options for point reads consistent with the walk.
  const db::Snapshot* snapshot() const { return snapshot_; }

 private:
  db::DB* const db_;
  db::Snapshot* const snapshot_;
  std::unique_ptr<leveldb::Iterator> it_;
  std::string prefix_;
};

}  // namespace internal
}  // namespace syncer

#endif  // SYNCER_CORE_STORE_STORAGE_ITERATOR_H_
