// Requests shared by every caller that asks for the same key, each waited on
// by its callers with their own deadlines, cancelled together on stop. The
// object loader and the inbox updates keep their requests here.
//
//   SharedRequests<PartialHandlerRequest> requests(metrics, "partial_v1_startup");
//   bool stopped = false;
//   bool ok = requests.Await(
//       user_action_id, [&] { return std::make_shared<PartialHandlerRequest>(...); },
//       [&](PartialHandlerRequest* request) { return request->Wait(timeout_seconds); },
//       &stopped);
//
// `Request` runs its series of server calls in `Run`, on a worker thread of
// its own that holds a reference to it, so that the request outlives whoever
// erases it. It also provides `Cancel` (makes the worker drop what it
// receives and waits until it has finished), `IsDone` and `Abandon` (ends a
// request whose worker could not be started). The metrics buffer is not
// owned and must outlive the registry.

#ifndef SYNCER_APP_RUNTIME_SHARED_REQUESTS_H_
#define SYNCER_APP_RUNTIME_SHARED_REQUESTS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "syncer/app/runtime/metrics.h"
#include "syncer/app/runtime/worker_thread.h"
#include "syncer/core/base/condvar.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/mutex.h"
#include "syncer/core/base/thread_annotations.h"

namespace syncer {

template <typename Request>
class SharedRequests {
 public:
  // `startup_metric` is recorded on a Start that finds requests left over.
  SharedRequests(Metrics* metrics, const std::string& startup_metric)
      : cond_(&mutex_), metrics_(metrics), startup_metric_(startup_metric) {}
  SharedRequests(const SharedRequests&) = delete;
  SharedRequests& operator=(const SharedRequests&) = delete;
  // Stops first.
  ~SharedRequests() { Stop(); }

  // Joins the request for `key`, or makes one with `create()` (under the
  // registry's lock) and starts its worker, then returns `wait(request)`,
  // called outside the lock. False at once, with `wait` not called, on a
  // stopped registry (`*stopped`, when given, is then true) and when the
  // worker of a new request could not start (the request is then abandoned).
  template <typename Create, typename Wait>
  bool Await(const std::string& key, Create create, Wait wait, bool* stopped = nullptr) {
    if (stopped != nullptr) *stopped = false;
    std::shared_ptr<Request> request;
    {
      Lock lock(&mutex_);
      if (stopped_) {
        if (stopped != nullptr) *stopped = true;
        return false;
      }
      auto it = requests_.find(key);
      if (it != requests_.end()) {
        request = it->second;
      } else {
        request = create();
        if (!StartWorkerThread([request] { request->Run(); })) {
          // Nothing would ever finish the request, and Stop waits for that.
          request->Abandon();
          return false;
        }
        requests_[key] = request;
      }
      ++waiters_;
    }
    const bool result = wait(request.get());
    Lock lock(&mutex_);
    --waiters_;
    cond_.SignalAll();
    EraseFinishedRequests();
    return result;
  }

  // Lets requests start again after a Stop.
  void Start() {
    Lock lock(&mutex_);
    if (!stopped_) return;
    stopped_ = false;
    if (!requests_.empty()) {
      metrics_->Record(startup_metric_, {{"size", std::to_string(requests_.size())}});
    }
  }

  // Cancels every request, waits until each worker has finished and every
  // waiter has left, and refuses requests until Start.
  void Stop() {
    Lock lock(&mutex_);
    stopped_ = true;
    for (auto& entry : requests_) entry.second->Cancel();
    while (waiters_ > 0) cond_.Wait();
    EraseFinishedRequests();
    CHECK(requests_.size() == 0);
  }

 private:
  // Drops the requests whose worker has finished.
  void EraseFinishedRequests() REQUIRES(mutex_) {
    for (auto it = requests_.begin(); it != requests_.end();) {
      if (it->second->IsDone()) {
        it = requests_.erase(it);
      } else {
        ++it;
      }
    }
  }

  Mutex mutex_;
  CondVar cond_;  // a waiter left Await
  Metrics* const metrics_;
  const std::string startup_metric_;
  std::map<std::string, std::shared_ptr<Request>> requests_ GUARDED_BY(mutex_);
  int32_t waiters_ GUARDED_BY(mutex_) = 0;
  bool stopped_ GUARDED_BY(mutex_) = false;
};

}  // namespace syncer

#endif  // SYNCER_APP_RUNTIME_SHARED_REQUESTS_H_
