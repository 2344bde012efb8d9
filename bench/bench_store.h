// The account store the store benchmarks write into: the engine wrapper with
// the options the database opens it with, and the derived state the object
// store points to. Raw-leveldb baselines open their engine with the same
// options through SetStoreOptions.

#ifndef BENCH_BENCH_STORE_H_
#define BENCH_BENCH_STORE_H_

#include <memory>
#include <string>

#include "leveldb/db.h"
#include "leveldb/write_batch.h"
#include "rollouts.pb.h"
#include "syncer/core/db/db.h"
#include "syncer/core/db/db_options.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/presence.h"
#include "syncer/core/store/storage.h"

namespace syncer {
namespace bench {

inline void SetStoreOptions(db::Options* options) {
  options->SetCreateIfMissing(true);
  options->SetMaxOpenFiles(20);
  options->SetBloomFilterBitsPerKey(10);
}

// A raw leveldb at `path` opened with the store's options; `db` is null
// when it could not be opened. The options outlive the engine.
struct RawStore {
  explicit RawStore(const std::string& path) {
    SetStoreOptions(&options);
    leveldb::DB* opened = nullptr;
    leveldb::DB::Open(options.engine(), path, &opened);
    db.reset(opened);
  }
  ~RawStore() { db.reset(); }

  db::Options options;
  std::unique_ptr<leveldb::DB> db;
};

// A store at `path` for `user_id`; `storage` is null when the store could
// not be opened.
struct Store {
  Store(const std::string& path, const std::string& user_id) {
    SetStoreOptions(&options);
    db::DB* opened = nullptr;
    db::DB::Open(options, path, &opened, db::LEVELDB);
    db.reset(opened);
    if (!db) return;
    checksum = std::make_unique<Checksum>(db.get());
    local_indexes = std::make_unique<LocalIndexes>(user_id, proto::rollouts::RolloutState());
    presence = std::make_unique<Presence>(user_id);
    storage =
        std::make_unique<Storage>(db.get(), checksum.get(), local_indexes.get(), presence.get());
  }

  db::Options options;
  std::unique_ptr<db::DB> db;
  std::unique_ptr<Checksum> checksum;
  std::unique_ptr<LocalIndexes> local_indexes;
  std::unique_ptr<Presence> presence;
  std::unique_ptr<Storage> storage;
};

// Counts the records (puts and deletes) of every batch written to `db`
// while it lives; the store's benchmarks report them per object, beside the
// raw baseline's own count.
class RecordCounter : public leveldb::WriteBatch::Handler {
 public:
  explicit RecordCounter(db::DB* db) : db_(db) {
    db_->SetWriteObserver([this](const leveldb::WriteBatch& batch) { batch.Iterate(this); });
  }
  ~RecordCounter() override { db_->SetWriteObserver(nullptr); }
  RecordCounter(const RecordCounter&) = delete;
  RecordCounter& operator=(const RecordCounter&) = delete;

  void Put(const leveldb::Slice&, const leveldb::Slice&) override { ++records_; }
  void Delete(const leveldb::Slice&) override { ++records_; }

  double PerObject(size_t objects) const {
    return objects == 0 ? 0 : static_cast<double>(records_) / static_cast<double>(objects);
  }

 private:
  db::DB* const db_;
  size_t records_ = 0;
};

}  // namespace bench
}  // namespace syncer

#endif  // BENCH_BENCH_STORE_H_
