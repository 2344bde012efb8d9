/*
 * Seeks to the first key at or after the prefix and steps forward until a key no longer begins
 * with it.
 */
#include "syncer/core/db/prefix_scan.h"

namespace syncer {

PrefixScan::PrefixScan(db::DB* db, const std::string& prefix, bool fill_cache,
                       const db::Snapshot* snapshot)
    : db_(db), prefix_(prefix) {
  if (snapshot == nullptr) {
    own_snapshot_ = db_->GetSnapshot();
    snapshot = own_snapshot_;
  }
  options_.SetFillCache(fill_cache);
  options_.SetSnapshot(snapshot);
  iterator_.reset(db_->NewIterator(options_));
  iterator_->Seek(prefix_);
}

PrefixScan::~PrefixScan() {
  // The iterator goes before the snapshot it reads through.
  iterator_.reset();
  db_->ReleaseSnapshot(own_snapshot_);
}

bool PrefixScan::Valid() const {
  return iterator_->Valid() && iterator_->key().starts_with(prefix_);
}

void PrefixScan::Next() { iterator_->Next(); }

leveldb::Slice PrefixScan::tail() const {
  leveldb::Slice rest = iterator_->key();
  // Call only while Valid(): prefix "ab" and key "abc" leave "c".
  rest.remove_prefix(prefix_.size());
  return rest;
}

}  // namespace syncer
