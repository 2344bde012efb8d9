// A real store in a temporary folder for the tests of the store's
// operations on cell chunks, parcels, fragments, tombstones and dirty
// markers, with raw access to its keys and a look at the recent log.

#ifndef TESTS_SYNCER_CORE_STORE_OPS_TEST_UTIL_H_
#define TESTS_SYNCER_CORE_STORE_OPS_TEST_UTIL_H_

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "google/protobuf/message.h"
#include "gtest/gtest.h"
#include "syncer/app/network_delegate.h"
#include "syncer/core/changes.h"
#include "syncer/core/checksum.h"
#include "syncer/core/db.h"
#include "syncer/core/db_options.h"
#include "syncer/core/keys.h"
#include "syncer/core/log.h"
#include "syncer/core/storage.h"
#include "tests/testing/fault_injection_env.h"

namespace syncer {
namespace store_ops_test {

// Counts the delegate's calls.
class RecordingDelegate : public NetworkDelegate {
 public:
  void ScheduleSavePayloads(double) override { ++saves; }
  void WakeParcelsLoop() override { ++parcel_wakes; }
  void WakePendingParcelsLoop() override { ++pending_wakes; }
  void RecordMetric(const std::string& name,
                    const std::map<std::string, std::string>& args) override {
    metrics.emplace_back(name, args);
  }
  void RecordMetric(const std::string& name) override { metrics.emplace_back(name, Args()); }

  using Args = std::map<std::string, std::string>;
  int saves = 0;
  int parcel_wakes = 0;
  int pending_wakes = 0;
  std::vector<std::pair<std::string, Args>> metrics;
};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "store_ops.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    options_.SetCreateIfMissing(true);
    options_.engine_options_->env = &env_;
    db::DB* db = nullptr;
    ASSERT_TRUE(db::DB::Open(options_, dir_ + "/store", &db, db::LEVELDB).ok());
    db_.reset(db);
    checksum_.reset(new Checksum(db_.get()));
    storage_.reset(new Storage(db_.get(), checksum_.get(), nullptr, nullptr));
    storage_->SetNetworkDelegate(&delegate_);
  }

  void TearDown() override {
    storage_.reset();
    checksum_.reset();
    db_.reset();
    std::filesystem::remove_all(dir_);
  }

  void Put(const std::string& key, const std::string& value) {
    ASSERT_TRUE(db_->Put(db::WriteOptions(), key, value).ok());
  }
  void Put(const std::string& key, const google::protobuf::Message& value) {
    Put(key, value.SerializePartialAsString());
  }
  bool Has(const std::string& key) {
    std::string value;
    return db_->Get(db::ReadOptions(), key, &value).ok();
  }
  std::string Get(const std::string& key) {
    std::string value;
    db_->Get(db::ReadOptions(), key, &value);
    return value;
  }
  template <typename T>
  T GetMessage(const std::string& key) {
    T message;
    message.ParseFromString(Get(key));
    return message;
  }
  // Every key of the store under `prefix` with its value.
  std::map<std::string, std::string> Contents(const std::string& prefix = std::string()) {
    std::map<std::string, std::string> contents;
    std::unique_ptr<leveldb::Iterator> it(db_->NewIterator(db::ReadOptions()));
    for (it->Seek(prefix); it->Valid() && it->key().starts_with(prefix); it->Next()) {
      contents[it->key().ToString()] = it->value().ToString();
    }
    return contents;
  }

  // Makes every later write of the store fail.
  void FailWrites() { env_.FailAlways(testing::FaultInjectionEnv::kWrite, ".log"); }

  // Whether one of the log's recent messages has this level and text.
  static bool Logged(LogLevel level, const std::string& text) {
    google::protobuf::RepeatedPtrField<LogMessage> messages;
    Log::instance()->GetRecentMessages(&messages, 0);
    for (const LogMessage& message : messages) {
      if (message.level() == static_cast<int>(level) && message.message() == text) return true;
    }
    return false;
  }

  // The newest recent message of this level that begins with `prefix`, or
  // "" when there is none.
  static std::string LoggedPrefix(LogLevel level, const std::string& prefix) {
    google::protobuf::RepeatedPtrField<LogMessage> messages;
    Log::instance()->GetRecentMessages(&messages, 0);
    for (const LogMessage& message : messages) {
      if (message.level() == static_cast<int>(level) &&
          message.message().compare(0, prefix.size(), prefix) == 0) {
        return message.message();
      }
    }
    return std::string();
  }

  std::string dir_;
  testing::FaultInjectionEnv env_;
  db::Options options_;
  std::unique_ptr<db::DB> db_;
  std::unique_ptr<Checksum> checksum_;
  std::unique_ptr<Storage> storage_;
  RecordingDelegate delegate_;
};

}  // namespace store_ops_test
}  // namespace syncer

#endif  // TESTS_SYNCER_CORE_STORE_OPS_TEST_UTIL_H_
