/*
 * Builds an account's store objects over a database in a temporary folder, tears them down and
 * reads the raw keys back for checks. Opening starts with the database, because the checksum
 * records and the object store are handed raw pointers to what was made before them. The folder,
 * fault environment and recording delegate last through a reopen, so recorded calls add up across
 * it.
 */
#include "tests/testing/test_store.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

#include "leveldb/iterator.h"
#include "tests/testing/owned_temp_folder.h"

namespace syncer {
namespace testing {

TempDir::TempDir() : path_(MakeOwnedTempFolder(kTempDirPrefix)) {
  if (path_.empty()) std::abort();
}

TempDir::~TempDir() {
  std::error_code error;
  // The error_code overload reports a failed removal through `error` instead of throwing out of
  // the destructor.
  std::filesystem::remove_all(path_, error);
  ReleaseTempFolder(path_);
}

void RecordingNetworkDelegate::ScheduleSavePayloads(double seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  save_delays_.push_back(seconds);
}

void RecordingNetworkDelegate::WakeParcelsLoop() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++parcels_wakeups_;
}

void RecordingNetworkDelegate::WakePendingParcelsLoop() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++pending_parcels_wakeups_;
}

void RecordingNetworkDelegate::RecordMetric(const std::string& name,
                                            const std::map<std::string, std::string>& args) {
  std::lock_guard<std::mutex> lock(mutex_);
  metrics_.emplace_back(name, args);
}

// Takes no lock here: the overload it calls locks mutex_, which is not recursive.
void RecordingNetworkDelegate::RecordMetric(const std::string& name) { RecordMetric(name, {}); }

std::vector<double> RecordingNetworkDelegate::save_delays() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return save_delays_;
}

int RecordingNetworkDelegate::parcels_wakeups() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return parcels_wakeups_;
}

int RecordingNetworkDelegate::pending_parcels_wakeups() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_parcels_wakeups_;
}

std::vector<RecordingNetworkDelegate::Metric> RecordingNetworkDelegate::metrics() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return metrics_;
}

constexpr char TestStore::kUserId[];

TestStore::TestStore(const std::string& user_id) : user_id_(user_id) {
  // The account store's options (create if missing, 20 open files, a Bloom
  // filter of 10 bits per key) over the failing environment.
  options_.SetCreateIfMissing(true);
  options_.SetMaxOpenFiles(20);
  options_.SetBloomFilterBitsPerKey(10);
  // Only the address is stored; env_ is declared before db_, so it is destroyed after it.
  options_.engine_options_->env = &env_;
  Open();
}

TestStore::~TestStore() { Close(); }

void TestStore::Open() {
  db::DB* db = nullptr;
  const leveldb::Status status = db::DB::Open(options_, dir_.path() + "/store", &db, db::LEVELDB);
  if (!status.ok()) std::abort();
  db_.reset(db);
  checksum_ = std::make_unique<Checksum>(db_.get());
  local_indexes_ = std::make_unique<LocalIndexes>(user_id_, proto::rollouts::RolloutState());
  presence_ = std::make_unique<Presence>(user_id_);
  storage_ =
      std::make_unique<Storage>(db_.get(), checksum_.get(), local_indexes_.get(), presence_.get());
  storage_->SetNetworkDelegate(&delegate_);
  checksum_->SetNetworkDelegate(&delegate_);
}

void TestStore::Close() {
  // Users go before what they point to: storage_ was given pointers to the other four, and
  // checksum_ one to db_.
  storage_.reset();
  presence_.reset();
  local_indexes_.reset();
  checksum_.reset();
  db_.reset();
}

void TestStore::Reopen() {
  Close();
  Open();
}

std::map<std::string, std::string> TestStore::Contents(const std::string& prefix) {
  std::map<std::string, std::string> contents;
  std::unique_ptr<leveldb::Iterator> it(db_->NewIterator(db::ReadOptions()));
  // Keys are sorted, so the matches are contiguous: with keys "a", "b1", "b2" and "c", prefix "b"
  // starts at "b1" and stops at "c". An empty prefix matches every key.
  for (it->Seek(prefix); it->Valid() && it->key().starts_with(prefix); it->Next()) {
    contents[it->key().ToString()] = it->value().ToString();
  }
  return contents;
}

bool TestStore::Has(const std::string& key) {
  std::string value;
  // Any status but OK gives false, so a read that fails through an injected fault looks like a
  // missing key.
  return db_->Get(db::ReadOptions(), key, &value).ok();
}

}  // namespace testing
}  // namespace syncer
