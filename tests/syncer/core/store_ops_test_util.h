// The account store of tests/testing for the tests of the store's
// operations on cell chunks, parcels, fragments, tombstones and dirty
// markers, with raw access to its keys and a look at the recent log.

#ifndef TESTS_SYNCER_CORE_STORE_OPS_TEST_UTIL_H_
#define TESTS_SYNCER_CORE_STORE_OPS_TEST_UTIL_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "google/protobuf/message.h"
#include "gtest/gtest.h"
#include "syncer/core/changes.h"
#include "syncer/core/checksum.h"
#include "syncer/core/db.h"
#include "syncer/core/db_options.h"
#include "syncer/core/keys.h"
#include "syncer/core/log.h"
#include "syncer/core/storage.h"
#include "tests/testing/fault_injection_env.h"
#include "tests/testing/test_store.h"

namespace syncer {
namespace store_ops_test {

class StoreTest : public ::testing::Test {
 protected:
  StoreTest()
      : db_(store_.db()),
        checksum_(store_.checksum()),
        storage_(store_.storage()),
        delegate_(store_.delegate()) {}

  // db_, checksum_, storage_ and delegate_ are those of the store as first
  // opened; tests that reopen it use store_'s accessors.
  void Put(const std::string& key, const std::string& value) {
    ASSERT_TRUE(store_.db()->Put(db::WriteOptions(), key, value).ok());
  }
  void Put(const std::string& key, const google::protobuf::Message& value) {
    Put(key, value.SerializePartialAsString());
  }
  bool Has(const std::string& key) { return store_.Has(key); }
  std::string Get(const std::string& key) {
    std::string value;
    store_.db()->Get(db::ReadOptions(), key, &value);
    return value;
  }
  template <typename T>
  T GetMessage(const std::string& key) {
    T message;
    message.ParseFromString(Get(key));
    return message;
  }
  std::map<std::string, std::string> Contents(const std::string& prefix = std::string()) {
    return store_.Contents(prefix);
  }

  // Makes every later write of the store fail.
  void FailWrites() { store_.env()->FailAlways(testing::FaultInjectionEnv::kWrite, ".log"); }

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

  testing::TestStore store_;
  db::DB* const db_;
  Checksum* const checksum_;
  Storage* const storage_;
  testing::RecordingNetworkDelegate* const delegate_;
};

}  // namespace store_ops_test
}  // namespace syncer

#endif  // TESTS_SYNCER_CORE_STORE_OPS_TEST_UTIL_H_
