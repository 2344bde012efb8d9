#include "syncer/core/db/db.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "leveldb/env.h"
#include "syncer/core/base/log.h"
#include "syncer/core/db/db_log_damage.h"
#include "syncer/core/db/db_repair_folders.h"
#include "syncer/core/db/db_store_lock.h"

namespace syncer {
namespace db {

leveldb::Status DB::Open(const Options& options, const std::string& given_path, DB** db, int type) {
  *db = nullptr;
  switch (type) {
    case LEVELDB:
      break;
    case ROCKSDB:
      return leveldb::Status::NotSupported("RocksDB not supported");
    default:
      return leveldb::Status::NotSupported("Unknown DB type");
  }
  const std::string path = StorePath(given_path);
  leveldb::Env* env = options.engine().env ? options.engine().env : leveldb::Env::Default();
  // The engine's options stay as they are but for an info log that counts
  // the log bytes the engine drops while it replays the log.
  leveldb::Options engine_options = options.engine();
  std::unique_ptr<DroppedLogBytesLogger> logger;
  int64_t cut_off = 0;
  // Whether the engine makes a new store in an empty place.
  bool made_empty = false;
  leveldb::DB* engine = nullptr;
  {
    // Until the engine holds the store, no other opener may put a store
    // back or make an empty one in its place.
    StoreLock lock(path, options.store_lock_wait_ms_);
    if (!lock.status().ok()) return lock.status();
    // A repair stopped half-way through its swap may have left the store
    // beside its folder: put back before the engine would make an empty
    // store in its place. A put-back that fails fails the open.
    std::string restored;
    leveldb::Status status = RestoreInterruptedRepair(path, options, &restored, &made_empty);
    if (!status.ok()) return status;
    if (!restored.empty()) {
      LOG(ERROR) << "SYNCER DB at " << path << " was missing after an interrupted repair; "
                 << restored << " was put back";
    }
    // Whatever is in the store's place now, put back by this open or by
    // another, may need its repair still.
    std::string reason;
    if (NeedsRepair(env, path, &reason)) return leveldb::Status::Corruption(path, reason);
    if (engine_options.info_log == nullptr) {
      cut_off = IncompleteLogTailBytes(env, path);
      logger = std::make_unique<DroppedLogBytesLogger>(env, path);
      engine_options.info_log = logger.get();
    }
    status = leveldb::DB::Open(engine_options, path, &engine);
    if (!status.ok()) return status;
  }
  // A store repaired since its last open reports what the repair dropped;
  // the original it replaced goes now.
  RepairNote note;
  FinishRepair(env, path, options, made_empty, &note);
  const int64_t dropped = cut_off + (logger ? logger->dropped_bytes() : 0) + note.dropped_log_bytes;
  if (dropped > 0) {
    LOG(ERROR) << "SYNCER DB at " << path << " dropped " << dropped
               << " bytes of damaged log records at open: recent edits may be lost";
  }
  if (note.lost_tables > 0) {
    LOG(ERROR) << "SYNCER DB at " << path << " lost " << note.lost_tables
               << " damaged tables to its repair: recent edits may be lost";
  }
  *db = new DB(std::move(logger), engine, env, path);
  (*db)->dropped_log_bytes_ = dropped;
  (*db)->lost_tables_ = note.lost_tables;
  return leveldb::Status::OK();
}

DB::DB(std::unique_ptr<leveldb::Logger> logger, leveldb::DB* engine, leveldb::Env* env,
       const std::string& path)
    : logger_(std::move(logger)), engine_(engine), env_(env), path_(path) {}

DB::~DB() = default;

class DB::WriteCounter {
 public:
  explicit WriteCounter(DB* db) : db_(db) { db_->writes_begun_.fetch_add(1); }
  ~WriteCounter() { db_->writes_ended_.fetch_add(1); }
  WriteCounter(const WriteCounter&) = delete;
  WriteCounter& operator=(const WriteCounter&) = delete;

 private:
  DB* const db_;
};

leveldb::Status DB::Put(const WriteOptions& options, const leveldb::Slice& key,
                        const leveldb::Slice& value) {
  WriteCounter counter(this);
  leveldb::Status status = WriteError();
  if (!status.ok()) return status;
  return NoteWrite(engine_->Put(options.engine(), key, value));
}

leveldb::Status DB::Get(const ReadOptions& options, const leveldb::Slice& key, std::string* value) {
  return NoteDamage(engine_->Get(options.engine(), key, value));
}

leveldb::Status DB::Write(const WriteOptions& options, leveldb::WriteBatch* batch) {
  WriteCounter counter(this);
  leveldb::Status status = WriteError();
  if (!status.ok()) return status;
  if (write_observer_) write_observer_(*batch);
  return NoteWrite(engine_->Write(options.engine(), batch));
}

Snapshot* DB::GetSnapshot() {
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
  WriteCounter counter(this);
  std::unique_ptr<leveldb::Iterator> it = NewWalkIterator();
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    leveldb::Status status = WriteError();
    if (status.ok()) status = NoteWrite(engine_->Delete(DefaultWriteOptions(), it->key()));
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
  leveldb::Status status = DeleteAll();
  if (!status.ok()) return status;

  std::unique_ptr<leveldb::Iterator> it = source->NewWalkIterator();
  leveldb::WriteBatch batch;
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    if (static_cast<int64_t>(batch.ApproximateSize()) > max_batch_bytes_) {
      status = Write(WriteOptions(), &batch);
      if (!status.ok()) return status;
      batch.Clear();
    }
    batch.Put(it->key(), it->value());
  }
  // A walk cut short by a read error has not copied everything.
  if (!it->status().ok()) return it->status();
  return Write(WriteOptions(), &batch);
}

leveldb::Status DB::WriteError() {
  if (!write_failed_.load(std::memory_order_acquire)) return leveldb::Status::OK();
  Lock lock(&write_error_lock_);
  if (write_error_.ok()) return write_error_;
  if (RetireLog()) {
    write_error_ = leveldb::Status::OK();
    write_failed_.store(false, std::memory_order_release);
  }
  return write_error_;
}

leveldb::Status DB::NoteWrite(const leveldb::Status& status) {
  if (status.ok()) return status;
  NoteDamage(status);
  Lock lock(&write_error_lock_);
  write_error_ = status;
  write_failed_.store(true, std::memory_order_release);
  return status;
}

bool DB::RetireLog() {
  const std::string log = NewestLog();
  if (log.empty()) return false;
  // The engine flushes its memtable before compacting any range; this range
  // holds no key, so nothing else is compacted.
  const leveldb::Slice none;
  engine_->CompactRange(&none, &none);
  return !env_->FileExists(path_ + "/" + log);
}

std::string DB::NewestLog() {
  std::vector<std::string> children;
  if (!env_->GetChildren(path_, &children).ok()) return std::string();
  std::string newest;
  uint64_t newest_number = 0;
  for (const std::string& child : children) {
    uint64_t number = 0;
    if (!NumberedFile(child, ".log", &number)) continue;
    if (newest.empty() || number > newest_number) {
      newest = child;
      newest_number = number;
    }
  }
  return newest;
}

std::unique_ptr<leveldb::Iterator> DB::NewWalkIterator() {
  Snapshot* snapshot = GetSnapshot();
  leveldb::ReadOptions options;
  options.verify_checksums = false;
  options.fill_cache = false;
  options.snapshot = snapshot->snapshot_;
  std::unique_ptr<leveldb::Iterator> it(engine_->NewIterator(options));
  // The iterator keeps its own view of the store.
  ReleaseSnapshot(snapshot);
  return it;
}

void DB::SetMaxBatchBytes(int max_batch_bytes) { max_batch_bytes_ = max_batch_bytes; }

leveldb::Status DestroyDB(const std::string& given_path, const Options& options) {
  const std::string path = StorePath(given_path);
  leveldb::Env* env = options.engine().env ? options.engine().env : leveldb::Env::Default();
  StoreLock lock(path, options.store_lock_wait_ms_);
  if (!lock.status().ok()) return lock.status();
  // The engine's files first: it refuses a store that is open.
  leveldb::Status status = leveldb::DestroyDB(path, options.engine());
  if (!status.ok()) return status;
  // Then what repairs left beside the store and in it: the swap record
  // first, so that nothing left is put back, and the folder of what a
  // repair set aside.
  status = RemoveRepairFolders(env, path);
  std::error_code error;
  std::filesystem::remove_all(path + "/lost", error);
  std::remove((path + "/" + kRepairedNote).c_str());
  std::remove((path + "/" + kDamageMarker).c_str());
  rmdir(path.c_str());
  if (std::filesystem::exists(path, error) || error) {
    std::string left = error ? error.message() : std::string("the folder");
    for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
      left = entry.path().filename().string();
      break;
    }
    return leveldb::Status::IOError(path, "not removed: " + left + " is left");
  }
  return status;
}

}  // namespace db
}  // namespace syncer
