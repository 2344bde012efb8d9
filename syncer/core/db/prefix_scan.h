// A walk over the keys of the store that begin with one prefix, in key
// order, read through a snapshot so that writes made while it runs (also by
// the walker itself) are not seen.

#ifndef SYNCER_CORE_DB_PREFIX_SCAN_H_
#define SYNCER_CORE_DB_PREFIX_SCAN_H_

#include <memory>
#include <string>

#include "leveldb/iterator.h"
#include "leveldb/slice.h"
#include "syncer/core/db/db.h"
#include "syncer/core/db/db_options.h"

namespace syncer {

class PrefixScan {
 public:
  // Reads through `snapshot` when one is given (the caller keeps it until
  // the scan is destroyed), else through a snapshot of its own that it
  // releases on destruction. Reads verify no checksums; `fill_cache` decides
  // whether they fill the engine's block cache.
  PrefixScan(db::DB* db, const std::string& prefix, bool fill_cache,
             const db::Snapshot* snapshot = nullptr);
  ~PrefixScan();

  PrefixScan(const PrefixScan&) = delete;
  PrefixScan& operator=(const PrefixScan&) = delete;

  // True while the scan stands on a key that begins with the prefix.
  bool Valid() const;
  void Next();

  leveldb::Slice key() const { return iterator_->key(); }
  leveldb::Slice value() const { return iterator_->value(); }
  // The key without the prefix.
  leveldb::Slice tail() const;
  // Not OK when the walk ended early on a store error (the keys after the
  // failure were not visited).
  leveldb::Status status() const { return iterator_->status(); }

 private:
  db::DB* const db_;
  const std::string prefix_;
  db::Snapshot* own_snapshot_ = nullptr;
  db::ReadOptions options_;
  std::unique_ptr<leveldb::Iterator> iterator_;
};

}  // namespace syncer

#endif  // SYNCER_CORE_DB_PREFIX_SCAN_H_
