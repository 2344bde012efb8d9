/*
 * Wraps a LevelDB engine behind the program's own option and snapshot types. Single operations
 * pass straight through with their status. DeleteAll and CopyFrom work on whole stores: both read
 * through NewWalkIterator, which fixes the view at the start, so writes made during the walk do
 * not change what it visits.
 */
#include "syncer/core/db.h"

namespace syncer {
namespace db {

leveldb::Status DB::Open(const Options& options, const std::string& path,
                         DB** db, int type) {
  *db = nullptr;
  switch (type) {
    case LEVELDB:
      break;
    case ROCKSDB:
      return leveldb::Status::NotSupported("RocksDB not supported");
    default:
      return leveldb::Status::NotSupported("Unknown DB type");
  }
  leveldb::DB* engine = nullptr;
  // On failure `*db` stays null, as set at the top; a wrapper is made only around an engine that
  // opened.
  leveldb::Status status = leveldb::DB::Open(options.engine(), path, &engine);
  if (!status.ok()) return status;
  *db = new DB(engine);
  return status;
}

DB::DB(leveldb::DB* engine) : engine_(engine) {}

DB::~DB() = default;

leveldb::Status DB::Put(const WriteOptions& options, const leveldb::Slice& key,
                        const leveldb::Slice& value) {
  return engine_->Put(options.engine(), key, value);
}

leveldb::Status DB::Get(const ReadOptions& options, const leveldb::Slice& key,
                        std::string* value) {
  return engine_->Get(options.engine(), key, value);
}

leveldb::Status DB::Write(const WriteOptions& options,
                          leveldb::WriteBatch* batch) {
  return engine_->Write(options.engine(), batch);
}

leveldb::Iterator* DB::NewIterator(const ReadOptions& options) {
  return engine_->NewIterator(options.engine());
}

Snapshot* DB::GetSnapshot() {
  // The wrapper is allocated here and freed by ReleaseSnapshot, so each snapshot needs exactly one
  // release.
  Snapshot* snapshot = new Snapshot;
  snapshot->snapshot_ = engine_->GetSnapshot();
  return snapshot;
}

void DB::ReleaseSnapshot(Snapshot* snapshot) {
  if (!snapshot) return;
  engine_->ReleaseSnapshot(snapshot->snapshot_);
  delete snapshot;
}

leveldb::Status DB::DeleteAll() {
  std::unique_ptr<leveldb::Iterator> it = NewWalkIterator();
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    // Keys are deleted one by one, not as one atomic batch: a failure part-way leaves the earlier
    // deletions in place.
    leveldb::Status status = engine_->Delete(DefaultWriteOptions(), it->key());
    if (!status.ok()) return status;
  }
  // A walk cut short by a read error has not emptied the store.
  return it->status();
}

leveldb::Status DB::CopyFrom(DB* source) {
  if (source == nullptr || source == this) {
    // Emptying this store first would lose a copy from itself.
    return leveldb::Status::InvalidArgument("CopyFrom needs another store");
  }
  // The old content goes before anything is copied, so a later failure leaves this store empty or
  // partly filled, not as it was.
  leveldb::Status status = DeleteAll();
  if (!status.ok()) return status;

  std::unique_ptr<leveldb::Iterator> it = source->NewWalkIterator();
  leveldb::WriteBatch batch;
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    // The size is tested before an entry is added, so a batch can pass the limit by its last
    // entry. With a limit of 1000, a batch of 990 still takes a 300-byte entry and is written on
    // the next round.
    if (static_cast<int64_t>(batch.ApproximateSize()) > max_batch_bytes_) {
      status = engine_->Write(DefaultWriteOptions(), &batch);
      if (!status.ok()) return status;
      batch.Clear();
    }
    batch.Put(it->key(), it->value());
  }
  // A walk cut short by a read error has not copied everything.
  if (!it->status().ok()) return it->status();
  // Writes what has gathered since the last full batch; a small source is copied by this write
  // alone.
  return engine_->Write(DefaultWriteOptions(), &batch);
}

std::unique_ptr<leveldb::Iterator> DB::NewWalkIterator() {
  Snapshot* snapshot = GetSnapshot();
  leveldb::ReadOptions options;
  options.verify_checksums = false;
  // A walk over the whole store would otherwise push blocks in regular use out of the cache.
  options.fill_cache = false;
  options.snapshot = snapshot->snapshot_;
  std::unique_ptr<leveldb::Iterator> it(engine_->NewIterator(options));
  // The iterator keeps its own view of the store.
  ReleaseSnapshot(snapshot);
  return it;
}

void DB::SetMaxBatchBytes(int max_batch_bytes) {
  max_batch_bytes_ = max_batch_bytes;
}

leveldb::Status DestroyDB(const std::string& path, const Options& options) {
  return leveldb::DestroyDB(path, options.engine());
}

leveldb::Status RepairDB(const std::string& path, const Options& options) {
  return leveldb::RepairDB(path, options.engine());
}

}  // namespace db
}  // namespace syncer
