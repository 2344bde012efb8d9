/*
 * Batches update calls onto worker threads and hands each caller its outcome. Update puts a call
 * number into batch_, a worker in RunUpdates takes the whole batch and talks to the server without
 * the lock, and Publish leaves a result per number for the waiting caller to collect. One mutex
 * guards this state and one condition variable carries all the wake-ups, so each wait rechecks its
 * own condition. Pause relies on live_workers_ to know when no worker is left.
 */
#include "syncer/app/runtime/updater.h"

#include "api.pb.h"
#include "syncer/app/net/api.h"
#include "syncer/app/runtime/application.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/app/runtime/worker_thread.h"
#include "syncer/core/base/timestamp.h"
#include "syncer/core/database/database.h"

namespace syncer {

namespace {

// How long after the previous worker began a new one may begin, while the
// previous one still runs.
constexpr int64_t kWorkerSpacingUsec = 1000000;

}  // namespace

UpdaterImpl::UpdaterImpl(Application* application, Metrics* metrics)
    : cond_(&mutex_), application_(application), metrics_(metrics) {}

UpdaterImpl::~UpdaterImpl() {
  {
    // Set before pausing, so that a Resume waiting out the pause leaves paused_ true.
    Lock lock(&mutex_);
    destroying_ = true;
  }
  Pause();
  // A Resume that is already counted still needs mutex_ and cond_.
  Lock lock(&mutex_);
  while (resumers_ > 0 || pausing_) cond_.Wait();
}

void UpdaterImpl::Resume() {
  Lock lock(&mutex_);
  if (!paused_ && !pausing_ && !destroying_) return;
  ++resumers_;
  while (pausing_) cond_.Wait();
  if (!destroying_) paused_ = false;
  --resumers_;
  cond_.SignalAll();
}

void UpdaterImpl::Pause() {
  Lock lock(&mutex_);
  if (paused_) return;
  pausing_ = true;
  // A worker waiting to begin notices the pause at once.
  cond_.SignalAll();
  while (live_workers_ > 0) cond_.Wait();
  pausing_ = false;
  paused_ = true;
  cond_.SignalAll();
}

bool UpdaterImpl::Update(const std::map<std::string, std::string>&, float timeout_seconds) {
  const int64_t deadline = DeadlineAfter(timeout_seconds);
  Lock lock(&mutex_);
  if (pausing_ || paused_) return false;
  const int32_t call = next_call_++;
  if (batch_.empty()) {
    // No worker waits to take a batch: this call opens the next one.
    const int64_t not_before = running_workers_ > 0 ? last_start_usec_ + kWorkerSpacingUsec : 0;
    // The new thread cannot take the batch before this call has joined it, because the lock is
    // held until after the insert. If the last worker began at 5000000 and still runs, this one
    // waits until 6000000, or less if no worker is running sooner.
    if (!StartWorkerThread([this, not_before] { RunUpdates(not_before); })) return false;
    ++live_workers_;
  }
  batch_.insert(call);
  waiting_.insert(call);
  while (results_.count(call) == 0) {
    if (!WaitUntil(&cond_, deadline)) break;
  }
  // A result published just as the wait ran out still counts.
  auto it = results_.find(call);
  const bool result = it != results_.end() && it->second;
  if (it != results_.end()) results_.erase(it);
  waiting_.erase(call);
  return result;
}

void UpdaterImpl::RunUpdates(int64_t not_before_usec) {
  std::set<int32_t> calls;
  {
    Lock lock(&mutex_);
    while (running_workers_ > 0 && !pausing_) {
      if (!WaitUntil(&cond_, not_before_usec)) break;
    }
    // Leaves batch_ empty, so the next Update call opens a new worker.
    calls.swap(batch_);
    if (pausing_) {
      Publish(calls, false);
      --live_workers_;
      cond_.SignalAll();
      return;
    }
    ++running_workers_;
    last_start_usec_ = timestamp();
  }
  Database* database = application_->database();
  API* api = application_->api();
  proto::api::UpdateRequest request;
  database->FillUpdateRequest(&request);
  bool result = false;
  for (;;) {
    proto::api::SyncerResponse response;
    const bool sent = request.checkpoint_usec() > 0 ? api->Update(request, &response)
                                                    : api->ZeroUpdate(request, &response);
    if (!sent) {
      result = false;
      metrics_->Record("update_failure");
      break;
    }
    {
      Lock lock(&mutex_);
      if (pausing_) {
        // What arrived during a pause is not applied.
        result = false;
        break;
      }
    }
    result = application_->UpdateFromNetwork(response, Source_Type_PARTIAL);
    // A page the replica did not take ends the series as failed.
    if (!result) break;
    if (!response.more_data()) {
      metrics_->Record("update_complete");
      break;
    }
  }
  // The last use of the members: once live_workers_ is 0 and the lock is released, Pause can
  // return and the updater can be destroyed.
  Lock lock(&mutex_);
  Publish(calls, result);
  --live_workers_;
  --running_workers_;
  cond_.SignalAll();
}

size_t UpdaterImpl::results_for_testing() {
  Lock lock(&mutex_);
  return results_.size();
}

void UpdaterImpl::Publish(const std::set<int32_t>& calls, bool result) {
  for (int32_t call : calls) {
    // A caller that timed out has left and would never erase its result.
    if (waiting_.count(call) > 0) results_[call] = result;
  }
}

}  // namespace syncer
