// What the tests of the application's on-demand roads share: an account
// database in a temporary folder, the loopback fake service with the main
// API client on it, a delegate that records what reaches the front end and
// an application built on them (not started).

#ifndef TESTS_SYNCER_APP_RUNTIME_APPLICATION_FIXTURE_H_
#define TESTS_SYNCER_APP_RUNTIME_APPLICATION_FIXTURE_H_

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "metrics.pb.h"
#include "syncer/app/runtime/application.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/core/base/id.h"
#include "syncer/core/store/storage.h"
#include "tests/syncer/app/runtime/loop_fixture.h"

namespace syncer {
namespace testing {

// Runs a hook after each change set reaches the front end.
class HookedDelegate : public RecordingDelegate {
 public:
  void ApplyChanges(Changes* changes) override {
    RecordingDelegate::ApplyChanges(changes);
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(hook_mutex_);
      hook = on_apply_;
    }
    if (hook) hook();
  }
  void set_on_apply(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(hook_mutex_);
    on_apply_ = std::move(hook);
  }

 private:
  std::mutex hook_mutex_;
  std::function<void()> on_apply_;
};

class ApplicationFixture : public ::testing::Test {
 protected:
  static constexpr char kUser[] = "UsrAEAAbcde";

  ApplicationFixture()
      : api_(&delegate_, service_.api_base_url(), "token", service_.cdn_base_url(), "agent",
             kUser) {
    database_.set_env_for_testing(&env_);
    EXPECT_TRUE(database_.Open(kUser, dir_.path(), "https://api.example.com/", false, true, true,
                               nullptr, nullptr));
  }
  ~ApplicationFixture() override {
    delegate_.set_on_apply(nullptr);
    app_.reset();
  }

  void MakeApplication(bool use_updater = false) {
    app_.reset(
        new Application(&api_, &database_, &delegate_, dir_.path() + "/elements", use_updater));
  }

  // A server id of `kind` ending in `tail` (six characters make the usual
  // length).
  static std::string IdOf(proto::id::Type kind, const std::string& tail) {
    return std::string("aaaA") + ID::CharFromType(kind) + tail;
  }

  size_t RequestsTo(const std::string& endpoint) {
    const std::string path = FakeService::EndpointPath(endpoint);
    size_t count = 0;
    for (const auto& request : service_.Requests()) count += request.path == path;
    return count;
  }
  // The bodies sent to `endpoint`, parsed as `T`, in order.
  template <typename T>
  std::vector<T> Sent(const std::string& endpoint) {
    const std::string path = FakeService::EndpointPath(endpoint);
    std::vector<T> sent;
    for (const auto& request : service_.Requests()) {
      if (request.path != path) continue;
      sent.emplace_back();
      sent.back().ParsePartialFromString(request.body);
    }
    return sent;
  }

  // Takes what the metrics buffer holds (nothing may upload it meanwhile:
  // the metrics loop must not run) and adds it to what was taken before.
  const std::vector<proto::metrics::Metric>& TakeMetrics() {
    proto::api::RecordMetricsRequest batch;
    if (app_->metrics()->TakeRequest(&batch)) {
      for (const auto& metric : batch.metrics()) metrics_.push_back(metric);
    }
    return metrics_;
  }
  int MetricCount(const std::string& name) {
    int count = 0;
    for (const auto& metric : TakeMetrics()) count += metric.name() == name;
    return count;
  }
  // The argument `arg` of the last metric named `name`; "" when none.
  std::string MetricArg(const std::string& name, const std::string& arg) {
    std::string value;
    for (const auto& metric : TakeMetrics()) {
      if (metric.name() != name) continue;
      value.clear();
      for (const auto& argument : metric.arguments()) {
        if (argument.name() == arg) value = argument.value();
      }
    }
    return value;
  }

  // Polls `done` until it holds or the patience ends.
  static bool Eventually(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  bool WaitForMetric(const std::string& name, int count) {
    return Eventually([&] { return MetricCount(name) >= count; });
  }
  bool Stored(const std::string& id) {
    Thread thread;
    return database_.storage()->Read(id, &thread, false);
  }

  // Lets `endpoint` hang, starts updating and runs `call` on a thread of its
  // own until its server call hangs, then stops updating without releasing
  // the hang and returns what `call` returned once the stop let it return.
  bool CallStoppedWhileHanging(const std::string& endpoint, const std::function<bool()>& call) {
    service_.SetReply(FakeService::EndpointPath(endpoint), Hang());
    app_->StartUpdating(false);
    std::atomic<bool> result{false};
    std::thread thread([&] { result = call(); });
    EXPECT_TRUE(service_.WaitForHanging(1));
    app_->StopUpdating(false, false);
    thread.join();
    return result;
  }

  // An answer carrying `message` that hangs until ReleaseHangs.
  static Reply HangThen(const google::protobuf::MessageLite& message) {
    Reply reply = Reply::Message(message);
    reply.hang = true;
    return reply;
  }
  static Reply Hang() {
    Reply reply;
    reply.hang = true;
    return reply;
  }
  static Reply Failure() {
    Reply reply;
    reply.status = 500;
    return reply;
  }

  TempDir dir_;
  FaultInjectionEnv env_;
  FakeService service_;
  HookedDelegate delegate_;
  WindowsAPI api_;
  Database database_;
  std::unique_ptr<Application> app_;
  std::vector<proto::metrics::Metric> metrics_;
};

}  // namespace testing
}  // namespace syncer

#endif  // TESTS_SYNCER_APP_RUNTIME_APPLICATION_FIXTURE_H_
