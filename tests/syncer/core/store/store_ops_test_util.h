// The account store of tests/testing for the tests of the store's
// operations on cell chunks, parcels, fragments, tombstones and dirty
// markers, with raw access to its keys and a look at the recent log.

#ifndef TESTS_SYNCER_CORE_STORE_STORE_OPS_TEST_UTIL_H_
#define TESTS_SYNCER_CORE_STORE_STORE_OPS_TEST_UTIL_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "google/protobuf/message.h"
#include "gtest/gtest.h"
#include "syncer/core/base/log.h"
#include "syncer/core/db/db.h"
#include "syncer/core/db/db_options.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/keys.h"
#include "syncer/core/store/storage.h"
#include "tests/testing/fault_injection_env.h"
#include "tests/testing/log_capture.h"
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

  // Whether the test logged a message of this level with exactly this text.
  bool Logged(LogLevel level, const std::string& text) const {
    for (const std::string& message : log_.Messages(level)) {
      if (message == text) return true;
    }
    return false;
  }
  // The newest message of this level that the test logged beginning with
  // `prefix`, or "" when there is none.
  std::string LoggedPrefix(LogLevel level, const std::string& prefix) const {
    const std::vector<std::string> messages = log_.Messages(level);
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
      if (it->compare(0, prefix.size(), prefix) == 0) return *it;
    }
    return std::string();
  }

  testing::LogCapture log_;
  testing::TestStore store_;
  db::DB* const db_;
  Checksum* const checksum_;
  Storage* const storage_;
  testing::RecordingNetworkDelegate* const delegate_;
};

}  // namespace store_ops_test
}  // namespace syncer

#endif  // TESTS_SYNCER_CORE_STORE_STORE_OPS_TEST_UTIL_H_
