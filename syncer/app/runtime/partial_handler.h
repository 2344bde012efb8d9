// Fetches the account's inbox for an inbox update: one worker thread per
// user action calls "partial" (or "zero-partial" while no sync time is
// stored), applies each answer through Application::UpdateFromNetwork and
// asks again while the server announces more data. Callers wait, each with
// its own time-out, only for the first answer to be applied; the rest keeps
// arriving in the background. Callers naming the same user action share its
// fetch and its outcome.
//
//   syncer::PartialHandler handler(application, metrics);
//   bool ok = handler.Await(false, syncer::ID::NewRandomHexId(),
//                           proto::handlers::UpdateInbox::STARTED, 60, 0);
//
// Owned by the application, which starts and stops it. The application and
// the metrics buffer are not owned and must outlive it.

#ifndef SYNCER_APP_RUNTIME_PARTIAL_HANDLER_H_
#define SYNCER_APP_RUNTIME_PARTIAL_HANDLER_H_

#include <cstdint>
#include <map>
#include <string>

#include "handlers.pb.h"
#include "syncer/app/runtime/shared_requests.h"
#include "syncer/core/base/condvar.h"
#include "syncer/core/base/mutex.h"
#include "syncer/core/base/thread_annotations.h"

namespace syncer {

class Application;
class Metrics;

// One user action's fetch. Shared by the handler's map, every waiter and
// its worker thread, which holds its own reference so that the request
// outlives whoever erases it.
class PartialHandlerRequest {
 public:
  PartialHandlerRequest(Application* application, Metrics* metrics, bool user_initiated,
                        const std::string& user_action_id);
  PartialHandlerRequest(const PartialHandlerRequest&) = delete;
  PartialHandlerRequest& operator=(const PartialHandlerRequest&) = delete;

  // The worker thread's body: the series of server calls.
  void Run();
  // Waits at most `timeout_seconds` for the first answer to be applied.
  // True when it was and nothing failed. A time-out fails this wait only.
  bool Wait(double timeout_seconds);
  // Makes the worker drop what it receives from now on and waits until it
  // has finished.
  void Cancel();
  bool IsDone();
  // Ends a request whose worker could not be started.
  void Abandon();

 private:
  enum State {
    kNoResponse = 1,    // nothing applied yet
    kMoreData = 2,      // the first answer is applied, more is coming
    kLastResponse = 3,  // the last answer is applied
  };

  // Ends the request: waiters see its last state and done_ together, so
  // the one that leaves next erases it.
  void FinishLocked() REQUIRES(mutex_);

  Application* const application_;
  Metrics* const metrics_;
  Mutex mutex_;
  CondVar cond_;  // state_, done_ or cancelled_ changed
  const bool user_initiated_;
  const std::string user_action_id_;
  bool done_ GUARDED_BY(mutex_) = false;
  bool failed_ GUARDED_BY(mutex_) = false;
  bool cancelled_ GUARDED_BY(mutex_) = false;
  int32_t state_ GUARDED_BY(mutex_) = kNoResponse;
};

class PartialHandler {
 public:
  PartialHandler(Application* application, Metrics* metrics);
  PartialHandler(const PartialHandler&) = delete;
  PartialHandler& operator=(const PartialHandler&) = delete;
  // Stops the handler first.
  ~PartialHandler();

  // Joins the fetch of `user_action_id`, or starts it with
  // `user_initiated`, and waits at most `timeout_seconds` for its first
  // answer to be applied. False on a stopped handler, when a call or an
  // apply failed, when the worker could not start, and on a time-out.
  // `status` and the last argument are not used.
  bool Await(bool user_initiated, const std::string& user_action_id,
             proto::handlers::UpdateInbox_Status status, double timeout_seconds, int unused);

  // Lets fetches start again after a Stop.
  void Start();
  // Cancels every fetch, waits until each worker has returned from its
  // server call and every waiter has left, and refuses fetches until Start.
  // The caller cancels the client's calls in flight first.
  void Stop();

 private:
  Application* const application_;
  Metrics* const metrics_;
  SharedRequests<PartialHandlerRequest> requests_;  // by user action id
};

}  // namespace syncer

#endif  // SYNCER_APP_RUNTIME_PARTIAL_HANDLER_H_
