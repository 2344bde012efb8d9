// What the loop tests share: an account store in a temporary folder, the
// loopback fake service with an API client on it, a metrics buffer and a
// delegate that records what the loops tell the front end.

#ifndef TESTS_SYNCER_APP_RUNTIME_LOOP_FIXTURE_H_
#define TESTS_SYNCER_APP_RUNTIME_LOOP_FIXTURE_H_

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/win/application/windowsapi.h"
#include "syncer/app/runtime/delegate.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/changes.h"
#include "tests/testing/fake_service.h"
#include "tests/testing/fault_injection_env.h"
#include "tests/testing/test_store.h"

namespace syncer {
namespace testing {

// How long a test waits for something that should happen soon.
constexpr auto kPatience = std::chrono::seconds(60);

class RecordingDelegate : public Delegate {
 public:
  void ApplyChanges(Changes* changes) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++applied_;
    if (changes->leveldb_write_error()) ++write_errors_;
    changed_.notify_all();
  }
  void ClientShouldSignOut(proto::api::SignOutReason_Code, const std::string&) override {}
  void SavingPayloadsChanged(bool saving) override {
    std::lock_guard<std::mutex> lock(mutex_);
    saving_.push_back(saving);
    changed_.notify_all();
  }
  void UpdateUnsavedChanges(const UnsavedChanges& unsaved) override {
    std::lock_guard<std::mutex> lock(mutex_);
    unsaved_.push_back(unsaved);
    changed_.notify_all();
  }

  int applied() {
    std::lock_guard<std::mutex> lock(mutex_);
    return applied_;
  }
  int write_errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return write_errors_;
  }
  std::vector<bool> saving() {
    std::lock_guard<std::mutex> lock(mutex_);
    return saving_;
  }
  std::vector<UnsavedChanges> unsaved() {
    std::lock_guard<std::mutex> lock(mutex_);
    return unsaved_;
  }

  // Waits until `done` holds (checked under the delegate's lock, so it may
  // call nothing of the delegate) or the patience ends.
  bool WaitFor(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kPatience, done);
  }
  bool WaitForSaving(size_t count) {
    return WaitFor([this, count] { return saving_.size() >= count; });
  }
  bool WaitForUnsaved(size_t count) {
    return WaitFor([this, count] { return unsaved_.size() >= count; });
  }
  bool WaitForApplied(int count) {
    return WaitFor([this, count] { return applied_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int applied_ = 0;
  int write_errors_ = 0;
  std::vector<bool> saving_;
  std::vector<UnsavedChanges> unsaved_;
};

class LoopFixture : public ::testing::Test {
 protected:
  static constexpr char kUser[] = "UsrAEAAbcde";

  LoopFixture()
      : api_(&delegate_, service_.api_base_url(), "token", service_.cdn_base_url(), "agent",
             kUser) {
    database_.set_env_for_testing(&env_);
    EXPECT_TRUE(database_.Open(kUser, dir_.path(), "https://api.example.com/", false, true, true,
                               nullptr, nullptr));
  }

  // Applies `response` as the server's answer of a sync.
  void ApplyServer(const proto::api::SyncerResponse& response) {
    Changes changes(Changes::SOURCE_NETWORK);
    ASSERT_TRUE(database_.ApplySyncerResponse(response, &changes, Source_Type_PARTIAL));
  }

  // The "status_code" argument of every buffered metric `name`, in order;
  // takes the batch.
  std::vector<std::string> TakeStatusCodes(const std::string& name) {
    std::vector<std::string> codes;
    proto::api::RecordMetricsRequest batch;
    if (!metrics_.TakeRequest(&batch)) return codes;
    for (const auto& metric : batch.metrics()) {
      if (metric.name() != name) continue;
      std::string code = "?";
      for (const auto& arg : metric.arguments()) {
        if (arg.name() == "status_code") code = arg.value();
      }
      codes.push_back(code);
    }
    return codes;
  }

  // The requests of `endpoint` received so far.
  std::vector<syncer::testing::RecordedRequest> RequestsTo(const std::string& endpoint) {
    std::vector<syncer::testing::RecordedRequest> out;
    for (const auto& request : service_.Requests()) {
      if (request.path == syncer::testing::FakeService::EndpointPath(endpoint)) {
        out.push_back(request);
      }
    }
    return out;
  }

  // Waits until `endpoint` received `count` requests.
  bool WaitForRequestsTo(const std::string& endpoint, size_t count) {
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (RequestsTo(endpoint).size() < count) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  TempDir dir_;
  FaultInjectionEnv env_;
  syncer::testing::FakeService service_;
  RecordingDelegate delegate_;
  WindowsAPI api_;
  Database database_;
  Metrics metrics_;
};

}  // namespace testing
}  // namespace syncer

#endif  // TESTS_SYNCER_APP_RUNTIME_LOOP_FIXTURE_H_
