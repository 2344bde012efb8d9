// An account store for tests: a leveldb store in a fresh temporary folder,
// opened with the account's options over a FaultInjectionEnv, with the
// checksum records, local indexes, presence and object store built on it
// as the database builds them, and a network delegate that records calls.
//
//   syncer::testing::TestStore store;
//   store.storage()->SaveObject(thread, &changes);
//   store.env()->FailNth(FaultInjectionEnv::kWrite, 1, ".log");

#ifndef TESTS_TESTING_TEST_STORE_H_
#define TESTS_TESTING_TEST_STORE_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "syncer/core/db/db.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/network_delegate.h"
#include "syncer/core/store/presence.h"
#include "syncer/core/store/storage.h"
#include "tests/testing/fault_injection_env.h"

namespace syncer {
namespace testing {

// The start of the names of TempDir's folders.
constexpr char kTempDirPrefix[] = "syncer_test.";

// A fresh directory under the system's temporary folder, removed with all it
// holds when the object goes. A folder whose process died first (a death
// test's child) is abandoned: the test environment removes those at the end
// of the test program (see owned_temp_folder.h).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Records every call; safe to call from several threads.
class RecordingNetworkDelegate : public NetworkDelegate {
 public:
  using Metric = std::pair<std::string, std::map<std::string, std::string>>;

  RecordingNetworkDelegate() = default;
  ~RecordingNetworkDelegate() = default;

  void ScheduleSavePayloads(double seconds) override;
  void WakeParcelsLoop() override;
  void WakePendingParcelsLoop() override;
  void RecordMetric(const std::string& name,
                    const std::map<std::string, std::string>& args) override;
  void RecordMetric(const std::string& name) override;

  std::vector<double> save_delays() const;
  int parcels_wakeups() const;
  int pending_parcels_wakeups() const;
  std::vector<Metric> metrics() const;

 private:
  mutable std::mutex mutex_;
  std::vector<double> save_delays_;
  int parcels_wakeups_ = 0;
  int pending_parcels_wakeups_ = 0;
  std::vector<Metric> metrics_;
};

class TestStore {
 public:
  // The own user of the account.
  static constexpr char kUserId[] = "UsrAEAAbcde";

  explicit TestStore(const std::string& user_id = kUserId);
  ~TestStore();
  TestStore(const TestStore&) = delete;
  TestStore& operator=(const TestStore&) = delete;

  // Closes the store and opens it again with new derived state; what the
  // store held in memory is then in table files, so read faults reach it.
  void Reopen();

  db::DB* db() { return db_.get(); }
  Checksum* checksum() { return checksum_.get(); }
  LocalIndexes* local_indexes() { return local_indexes_.get(); }
  Presence* presence() { return presence_.get(); }
  Storage* storage() { return storage_.get(); }
  FaultInjectionEnv* env() { return &env_; }
  RecordingNetworkDelegate* delegate() { return &delegate_; }
  const std::string& user_id() const { return user_id_; }

  // Every key and value of the store under `prefix`, in key order.
  std::map<std::string, std::string> Contents(const std::string& prefix = std::string());
  // Whether `key` is stored.
  bool Has(const std::string& key);

 private:
  void Open();
  void Close();

  const std::string user_id_;
  TempDir dir_;
  FaultInjectionEnv env_;
  db::Options options_;
  RecordingNetworkDelegate delegate_;
  std::unique_ptr<db::DB> db_;
  std::unique_ptr<Checksum> checksum_;
  std::unique_ptr<LocalIndexes> local_indexes_;
  std::unique_ptr<Presence> presence_;
  std::unique_ptr<Storage> storage_;
};

}  // namespace testing
}  // namespace syncer

#endif  // TESTS_TESTING_TEST_STORE_H_
