// Options of the store wrapper: thin holders of the engine's options that
// stand for fixed defaults until a setter runs.

#ifndef SYNCER_CORE_DB_OPTIONS_H_
#define SYNCER_CORE_DB_OPTIONS_H_

#include <cstdint>
#include <memory>
#include <string>

#include "leveldb/filter_policy.h"
#include "leveldb/options.h"

namespace syncer {
namespace db {

struct Snapshot;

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
  // (FindRepairHelper), and how long it may take before it is killed.
  std::string repair_helper_;
  int64_t repair_deadline_ms_ = kDefaultRepairDeadlineMs;

  static constexpr int64_t kDefaultRepairDeadlineMs = 120 * 1000;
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

#endif  // SYNCER_CORE_DB_OPTIONS_H_
