/*
 * Keeps engine options unallocated until they are changed. Each holder's engine() falls back to a
 * shared default object, while setters first call PrepareEngineOptions to get an object of their
 * own, so the shared defaults stay unmodified. A reference taken from engine() before the first
 * setter therefore does not show later changes. RepairStepAllowed is separate: it passes repair
 * steps to the test hook.
 */
#include "syncer/core/db/db_options.h"

#include "syncer/core/db/db.h"

namespace syncer {
namespace db {

const leveldb::Options& DefaultOptions() {
  // Leaving the object allocated keeps the reference valid even in destructors that run at process
  // exit.
  static const leveldb::Options* options = new leveldb::Options();
  return *options;
}

const leveldb::ReadOptions& DefaultReadOptions() {
  // The lambda runs once, inside the static's thread-safe initialization, so no caller sees
  // half-set options.
  static const leveldb::ReadOptions* options = [] {
    auto* read_options = new leveldb::ReadOptions();
    read_options->verify_checksums = false;
    read_options->fill_cache = true;
    read_options->snapshot = nullptr;
    return read_options;
  }();
  return *options;
}

const leveldb::WriteOptions& DefaultWriteOptions() {
  static const leveldb::WriteOptions* options = [] {
    auto* write_options = new leveldb::WriteOptions();
    write_options->sync = false;
    return write_options;
  }();
  return *options;
}

bool RepairStepAllowed(const Options& options, RepairStep step, const std::string& copy,
                       pid_t helper) {
  // Without a hook this returns before the copy's path is duplicated into a RepairProgress.
  if (!options.repair_step_hook_) return true;
  RepairProgress progress;
  progress.step = step;
  progress.copy = copy;
  progress.helper = helper;
  return options.repair_step_hook_(progress);
}

Options::Options() = default;
Options::~Options() = default;

void Options::SetCreateIfMissing(bool create_if_missing) {
  PrepareEngineOptions();
  engine_options_->create_if_missing = create_if_missing;
}

void Options::SetMaxOpenFiles(int max_open_files) {
  PrepareEngineOptions();
  engine_options_->max_open_files = max_open_files;
}

void Options::SetBloomFilterBitsPerKey(int bits) {
  PrepareEngineOptions();
  // Point the engine at the new policy before the old one goes away.
  std::unique_ptr<const leveldb::FilterPolicy> policy(leveldb::NewBloomFilterPolicy(bits));
  engine_options_->filter_policy = policy.get();
  // The assignment deletes the previous policy, so do not call this again while a store opened
  // with these options is still open.
  filter_policy_ = std::move(policy);
  bloom_bits_per_key_ = bits;
}

void Options::PrepareEngineOptions() {
  // An existing object is kept, so values from earlier setters survive later ones.
  if (!engine_options_) engine_options_.reset(new leveldb::Options());
}

const leveldb::Options& Options::engine() const {
  return engine_options_ ? *engine_options_ : DefaultOptions();
}

ReadOptions::ReadOptions() = default;
ReadOptions::~ReadOptions() = default;

void ReadOptions::SetFillCache(bool fill_cache) {
  PrepareEngineOptions();
  engine_options_->fill_cache = fill_cache;
}

void ReadOptions::SetSnapshot(const Snapshot* snapshot) {
  PrepareEngineOptions();
  // Only the engine's pointer is stored, with no ownership taken.
  engine_options_->snapshot = snapshot ? snapshot->snapshot_ : nullptr;
}

void ReadOptions::PrepareEngineOptions() {
  if (!engine_options_) {
    // Starts from the wrapper's defaults, not the engine's, so the first setter changes just its
    // own field.
    engine_options_.reset(new leveldb::ReadOptions(DefaultReadOptions()));
  }
}

const leveldb::ReadOptions& ReadOptions::engine() const {
  return engine_options_ ? *engine_options_ : DefaultReadOptions();
}

WriteOptions::WriteOptions() = default;
WriteOptions::~WriteOptions() = default;

void WriteOptions::PrepareEngineOptions() {
  if (!engine_options_) {
    // There is no setter for sync here: a caller that wants a synced write calls this, then sets
    // the field on engine_options_.
    engine_options_.reset(new leveldb::WriteOptions(DefaultWriteOptions()));
  }
}

const leveldb::WriteOptions& WriteOptions::engine() const {
  return engine_options_ ? *engine_options_ : DefaultWriteOptions();
}

}  // namespace db
}  // namespace syncer
