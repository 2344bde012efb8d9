// The db layer of the core (syncer/core/db/), of which this is the entry
// point: leveldb wrapped, with the damage marker, the repair run in a
// helper program on a copy of the store, and the folders beside a store.
// It includes the base layer and the engine only. A DB owns its engine
// handle; the folders a repair makes belong to the store beside them.
//
// The store wrapper: the owning handle of one leveldb store, with fixed
// default options wherever a caller gives none and three whole-store
// operations the engine lacks (delete every key, copy another store, open by
// engine kind). It adds no caching or key logic: keys and values
// pass through as byte strings and every result is the engine's status.
// The engine's operations may be called from several threads at once;
// serialising writes is the callers' business.
//
// After a failed write the engine is moved to a fresh log before the handle
// writes again. The engine's log writer goes on past a record it could not
// append (or appended only the header of), so records written after it
// would read back as damage and be dropped when the log is replayed: lost,
// although their writes reported success. Flushing the memtable to a table
// retires the damaged log; while that fails, every write fails.
//
// Damage the engine reports after a successful open (a read, a walk or a
// write answering Corruption, or an I/O error naming an emptied table) cannot be mended while the
// store is open: the handle logs it once and leaves the damage marker file in the store's folder,
// and the next open repairs the store (see Database::Open).
//
// Open first puts back a store that a repair stopped half-way through its
// swap left beside its folder (and fails when it cannot), refuses a store
// that needs its repair, and after the first open of a repaired store
// removes the original the repair kept and reports the log records and
// tables the repair dropped (RepairDB). It removes nothing beside the store
// that no record of a repair names, and logs what it put back, removed and
// kept (db_repair_folders.h). A path with trailing separators
// names the same store.
//
// Open, RepairDB and DestroyDB each hold the store's own lock
// (db_store_lock.h) while they look at or change the store's place, and
// fail with an I/O error "store busy" when another of them kept it longer
// than Options::store_lock_wait_ms_.

#ifndef SYNCER_CORE_DB_DB_H_
#define SYNCER_CORE_DB_DB_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "leveldb/db.h"
#include "leveldb/env.h"
#include "leveldb/iterator.h"
#include "leveldb/slice.h"
#include "leveldb/status.h"
#include "leveldb/write_batch.h"
#include "syncer/core/base/mutex.h"
#include "syncer/core/base/thread_annotations.h"
#include "syncer/core/db/db_options.h"

namespace syncer {
namespace db {

// The engine kinds DB::Open knows of. Only LEVELDB is supported.
enum DBType {
  LEVELDB = 1,
  ROCKSDB = 2,
};

// A heap holder of one engine snapshot, made by DB::GetSnapshot and freed by
// DB::ReleaseSnapshot.
struct Snapshot {
  const leveldb::Snapshot* snapshot_ = nullptr;
};

class DB {
 public:
  // The batch limit of CopyFrom: 10 MiB.
  static constexpr int32_t kDefaultMaxBatchBytes = 10 * 1024 * 1024;

  // Opens the store at `path` with an engine of kind `type` (a DBType).
  // Sets *db to null first and, on success, to the new DB, which the caller
  // owns. `options` must outlive the DB.
  static leveldb::Status Open(const Options& options, const std::string& path, DB** db, int type);

  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;
  virtual ~DB();

  // After a failed write, first retire the log (see above); fail with the
  // failed write's status while that does not succeed.
  leveldb::Status Put(const WriteOptions& options, const leveldb::Slice& key,
                      const leveldb::Slice& value);
  // Answers NotFound for a missing key.
  leveldb::Status Get(const ReadOptions& options, const leveldb::Slice& key, std::string* value);
  leveldb::Status Write(const WriteOptions& options, leveldb::WriteBatch* batch);
  // The caller deletes the iterator before this DB.
  leveldb::Iterator* NewIterator(const ReadOptions& options);

  // A fresh snapshot; every snapshot taken must be given back to
  // ReleaseSnapshot. Null holders are ignored there.
  Snapshot* GetSnapshot();
  void ReleaseSnapshot(Snapshot* snapshot);

  // Deletes every key, one unsynced delete per key. Stops at the first
  // failure; keys deleted before it stay deleted.
  leveldb::Status DeleteAll();
  // Replaces this store's content by `source`'s, written in batches of
  // about max_batch_bytes. Stops at the first failure; what was deleted or
  // copied before it stays so. `source` must be another store.
  leveldb::Status CopyFrom(DB* source);

  void SetMaxBatchBytes(int max_batch_bytes);

  // Whether a read, walk or write of this handle met damage.
  bool damaged() const { return damaged_.load(std::memory_order_acquire); }
  // The bytes of write-ahead log records that the open, or the repair
  // before it, could not replay (damaged, or cut off at the log's end) and
  // so dropped: writes that had succeeded are lost. Open logs an ERROR when
  // there are any.
  int64_t dropped_log_bytes() const { return dropped_log_bytes_; }
  // The tables the repair before the open could not read whole: their
  // keys may be gone. Open logs an ERROR when there are any.
  int64_t lost_tables() const { return lost_tables_; }

  // Test and benchmark seam: `observer` sees every batch handed to Write
  // just before the engine writes it. Set it before the store is shared
  // between threads; an empty function removes it.
  using WriteObserver = std::function<void(const leveldb::WriteBatch&)>;
  void SetWriteObserver(WriteObserver observer) { write_observer_ = std::move(observer); }

  // A mark of the writes made through this handle so far (Put, Write,
  // DeleteAll): the same non-zero mark read at two moments means no write
  // began or ran between them. Zero while a write is under way.
  uint64_t WriteMark() const {
    const uint64_t begun = writes_begun_.load();
    return writes_ended_.load() == begun ? begun : 0;
  }

 private:
  // Counts one write from its start to its end, for WriteMark.
  class WriteCounter;

  class DamageNotingIterator;

  DB(std::unique_ptr<leveldb::Logger> logger, leveldb::DB* engine, leveldb::Env* env,
     const std::string& path);

  // An iterator over the whole store as it is now, for the whole-store
  // walks: no checksum verification, and no block-cache fill so that a walk
  // does not evict the working set.
  std::unique_ptr<leveldb::Iterator> NewWalkIterator();

  // OK when the log is sound or was retired now; else the status of the
  // write that damaged it.
  leveldb::Status WriteError() EXCLUDES(write_error_lock_);
  // Answers `status`, noting a failure as a damaged log.
  leveldb::Status NoteWrite(const leveldb::Status& status) EXCLUDES(write_error_lock_);
  // Switches the engine to a new log and flushes the memtable, so that the
  // current log is deleted; true when it was.
  bool RetireLog();
  // The name of the newest log file in the store's folder, or empty.
  std::string NewestLog();
  // Whether `status` reports damage of the store's files: a corruption, or
  // the I/O error of a table emptied on disk.
  bool IsDamage(const leveldb::Status& status);
  // Answers `status`; damage is logged and marked on disk once.
  leveldb::Status NoteDamage(const leveldb::Status& status);

  // The engine's info log when the open made it; it outlives the engine.
  std::unique_ptr<leveldb::Logger> logger_;
  std::unique_ptr<leveldb::DB> engine_;
  leveldb::Env* const env_;
  int64_t dropped_log_bytes_ = 0;
  int64_t lost_tables_ = 0;
  const std::string path_;
  // Whether a write failed since the log was last retired, and its status.
  std::atomic<bool> write_failed_{false};
  Mutex write_error_lock_;
  leveldb::Status write_error_ GUARDED_BY(write_error_lock_);
  int32_t max_batch_bytes_ = kDefaultMaxBatchBytes;
  std::atomic<bool> damaged_{false};
  WriteObserver write_observer_;
  // Start at 1: a mark of 0 means "under way".
  std::atomic<uint64_t> writes_begun_{1};
  std::atomic<uint64_t> writes_ended_{1};
};

// The file in a store's folder that says the store met damage while open
// and must be repaired before it is used again.
extern const char kDamageMarker[];

// Whether the store at `path` must be repaired before it is opened: its
// folder holds the damage marker, or table or log files without CURRENT
// (a store whose CURRENT went missing, which the engine would otherwise
// replace by an empty one). *reason says which.
bool NeedsRepair(leveldb::Env* env, const std::string& path, std::string* reason);
// Removes the damage marker of the store at `path`; true when none is left.
bool ClearDamageMarker(leveldb::Env* env, const std::string& path);
// The number of a store file named digits + `suffix` (as "000012.log").
bool NumberedFile(const std::string& name, const char* suffix, uint64_t* number);

// Remove the store at `path`: its folder with everything in it that the
// engine and the repairs made, and the folders and the record that repairs
// left beside it. IOError naming what is left when anything is (a folder a
// running repair helper holds, a file that is not the store's); a folder
// left beside the store is never put back, and the next open removes it.
leveldb::Status DestroyDB(const std::string& path, const Options& options);
// Rebuild the store at `path` from whatever of its files can be read. The
// engine's repair runs in the repair helper (a program of its own, found by
// FindRepairHelper) on a copy of the store's folder, made in a folder of its
// own and written through to the disk, which replaces the folder only when
// the repair succeeded; the original is kept until the repaired store has
// been opened once (DB::Open removes it). A failed or stopped repair leaves
// the folder as it was, and a crash at any moment leaves the store where
// the next open finds it (db_repair_folders.h). The store's lock is held
// throughout, so a store another process holds is not touched. Answers:
// IOError when a store a cut-short swap left beside its folder cannot be
// put back, without a helper, without room on the disk for the copy and the
// repair's tables, when the helper could not run or was ended by a signal
// from outside, or when the helper's engine could not write what it
// repaired (a full disk); Corruption when the helper is still running at
// the deadline (options.repair_deadline_ms_ and repair_ms_per_mib_ for each
// MiB of the store), when it ends without an answer, and when the engine
// crashed in it, which alone is recorded with MarkRepairFailed.
leveldb::Status RepairDB(const std::string& path, const Options& options);
// The repair helper's path: options.repair_helper_ when set (empty when
// that is not an executable), else the first executable "syncer_repair"
// beside the running program, in the library folder of the install that
// holds the program (its prefix's bin/ beside its lib/), or, for the
// project's own programs and tests, in the build tree; empty when there is
// none.
std::string FindRepairHelper(const Options& options);
// Records in the damage marker of the store at `path` that its repair was
// tried and failed (`reason` says how). The marker stays until the store
// is wiped.
void MarkRepairFailed(leveldb::Env* env, const std::string& path, const std::string& reason);
// Whether the store at `path` carries that record; *reason gets its text.
bool RepairFailed(leveldb::Env* env, const std::string& path, std::string* reason);

}  // namespace db
}  // namespace syncer

#endif  // SYNCER_CORE_DB_DB_H_
