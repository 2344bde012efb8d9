// Options of the store wrapper: thin holders of the engine's options that
// stand for fixed defaults until a setter runs.

#ifndef SYNCER_CORE_DB_DB_OPTIONS_H_
#define SYNCER_CORE_DB_DB_OPTIONS_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "leveldb/filter_policy.h"
#include "leveldb/options.h"

namespace syncer {
namespace db {

struct Snapshot;

// The steps of a repair (RepairDB) and of the first open after it, in
// order, for the test seam Options::repair_step_hook_.
enum class RepairStep {
  kCopy,    // the store's files copied into the repair's own folder
  kHelper,  // the helper started on the copy
  kHelperRunning,
  kNote,        // the repaired copy synced and its note written
  kExchange,    // the copy and the store exchanged in one step
  kMoveAside,   // without the exchange: the store renamed aside,
  kMoveIn,      // then the copy renamed into its place
  kSyncParent,  // the folder holding both synced
  kRemoveKept,  // at the first open: the original removed,
  kRemoveNote,  // then the repaired store's note
  kPutBack,     // at an open: a store a swap left beside its folder put back
};

// What the hook sees of a repair: the step about to run, the repair's
// folder and, from kHelperRunning on, the helper's process id.
struct RepairProgress {
  RepairStep step;
  std::string copy;
  pid_t helper = -1;
};

struct Options;
// Whether the step may run: asks options.repair_step_hook_, when set.
bool RepairStepAllowed(const Options& options, RepairStep step, const std::string& copy,
                       pid_t helper = -1);

// The engine's defaults, built on first use and never freed.
const leveldb::Options& DefaultOptions();
// Verify checksums off, fill cache on, no snapshot.
const leveldb::ReadOptions& DefaultReadOptions();
// Sync off.
const leveldb::WriteOptions& DefaultWriteOptions();

// Options for opening, repairing and destroying a store. A store opened with
// these options keeps pointing to the filter policy, so the Options must
// outlive every DB opened with them.
struct Options {
  Options();
  Options(const Options&) = delete;
  Options& operator=(const Options&) = delete;
  virtual ~Options();

  void SetCreateIfMissing(bool create_if_missing);
  void SetMaxOpenFiles(int max_open_files);
  // Installs the engine's Bloom filter policy with `bits` bits per key.
  void SetBloomFilterBitsPerKey(int bits);
  // Creates the engine options with the engine's defaults when absent.
  void PrepareEngineOptions();

  // The engine options, or the defaults when no setter has run.
  const leveldb::Options& engine() const;

  std::unique_ptr<leveldb::Options> engine_options_;
  int32_t bloom_bits_per_key_ = -1;
  std::unique_ptr<const leveldb::FilterPolicy> filter_policy_;
  // The repair (RepairDB): the helper program to run, empty to look for it
  // (FindRepairHelper), and how long it may take before it is killed:
  // repair_deadline_ms_ and repair_ms_per_mib_ for every MiB of the store
  // (the engine reads every table and rewrites the logs).
  std::string repair_helper_;
  int64_t repair_deadline_ms_ = kDefaultRepairDeadlineMs;
  int64_t repair_ms_per_mib_ = kDefaultRepairMsPerMib;
  // How long an open, repair or wipe of a store waits for the store's lock
  // (db_store_lock.h) while another holds it, before it fails "busy".
  int64_t store_lock_wait_ms_ = kDefaultStoreLockWaitMs;
  // Test seam: called before each step of a repair; false makes the step
  // fail as the file system would refuse it (kExchange: as a file system
  // without the exchange). Empty: every step runs.
  std::function<bool(const RepairProgress&)> repair_step_hook_;

  static constexpr int64_t kDefaultRepairDeadlineMs = 120 * 1000;
  // Longer than a log's replay or a swap's syncs on a slow disk take.
  static constexpr int64_t kDefaultStoreLockWaitMs = 20 * 1000;
  // 10 MiB a second: a slow disk or a network file system.
  static constexpr int64_t kDefaultRepairMsPerMib = 100;
};

// Options of one read.
struct ReadOptions {
  ReadOptions();
  ReadOptions(const ReadOptions&) = delete;
  ReadOptions& operator=(const ReadOptions&) = delete;
  virtual ~ReadOptions();

  void SetFillCache(bool fill_cache);
  // Reads then see the store as it was when `snapshot` was taken; null
  // reads the current state. The snapshot must stay unreleased while these
  // options are in use.
  void SetSnapshot(const Snapshot* snapshot);
  // Creates the engine options (verify checksums off, fill cache on, no
  // snapshot) when absent.
  void PrepareEngineOptions();

  const leveldb::ReadOptions& engine() const;

  std::unique_ptr<leveldb::ReadOptions> engine_options_;
};

// Options of one write; without engine options every write is unsynced.
struct WriteOptions {
  WriteOptions();
  WriteOptions(const WriteOptions&) = delete;
  WriteOptions& operator=(const WriteOptions&) = delete;
  virtual ~WriteOptions();

  // Creates the engine options (sync off) when absent.
  void PrepareEngineOptions();

  const leveldb::WriteOptions& engine() const;

  std::unique_ptr<leveldb::WriteOptions> engine_options_;
};

}  // namespace db
}  // namespace syncer

#endif  // SYNCER_CORE_DB_DB_OPTIONS_H_
