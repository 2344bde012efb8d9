// Loads objects the local replica lacks from the server ("load-object") on
// behalf of the editor: one worker thread per object id applies every answer
// through Application::UpdateFromNetwork and asks again while the server
// announces more data. Callers for the same object share its load; each
// waits with its own time-out for the stage it asks for.
//
//   syncer::LoadObject_Response result;
//   syncer::Changes changes(syncer::Changes::SOURCE_NETWORK);
//   loader->Await(action_id, thread_id, "", proto::handlers::LoadObject::FIRST_RESPONSE,
//                 &result, &changes, 60, 0);
//
// Owned by the handlers; the application starts and stops it. The
// application and the metrics buffer are not owned and must outlive it.

#ifndef SYNCER_APP_RUNTIME_OBJECT_LOADER_H_
#define SYNCER_APP_RUNTIME_OBJECT_LOADER_H_

#include <cstdint>
#include <map>
#include <string>

#include "api.pb.h"
#include "handlers.pb.h"
#include "syncer/app/runtime/shared_requests.h"
#include "syncer/core/base/condvar.h"
#include "syncer/core/base/mutex.h"
#include "syncer/core/base/thread_annotations.h"
#include "syncer/core/store/changes.h"

namespace syncer {

class Application;
class Metrics;

// One object's load. Shared by the loader's map, every waiter and its
// worker thread, which holds its own reference so that the request
// outlives whoever erases it.
class ObjectLoaderRequest {
 public:
  ObjectLoaderRequest(Application* application, Metrics* metrics, const std::string& user_action_id,
                      const std::string& id, const std::string& secret_path);
  ObjectLoaderRequest(const ObjectLoaderRequest&) = delete;
  ObjectLoaderRequest& operator=(const ObjectLoaderRequest&) = delete;

  // The worker thread's body: the series of server calls.
  void Run();
  // Waits at most `timeout_seconds` for `stage`. True when the load reached
  // it and nothing failed. A time-out fails this wait only.
  bool Wait(proto::handlers::LoadObject_Stage stage, double timeout_seconds);
  // Makes the worker drop what it receives from now on and waits until it
  // has finished.
  void Cancel();
  bool IsDone();
  // Ends a request whose worker could not be started.
  void Abandon();
  // The result for the editor and the change set of the latest applied
  // answer.
  void GetResult(proto::handlers::LoadObject_Response* response, Changes* changes);

 private:
  enum State {
    kStarted = 1,       // nothing applied yet
    kMoreData = 2,      // the first answer is applied, more is coming
    kLastResponse = 3,  // the last answer is applied
  };

  // The stored timing preferences as the request's `metrics`.
  void FillMetrics(proto::api::ObjectRequest* request);
  // The time since each of those, in milliseconds, as metric arguments.
  static void AddMetricArgs(const proto::api::ObjectRequest& request,
                            std::map<std::string, std::string>* args);

  // Ends the request: waiters see its last state and done_ together, so
  // the one that leaves next erases it.
  void FinishLocked() REQUIRES(mutex_);

  Application* const application_;
  Metrics* const metrics_;
  Mutex mutex_;
  CondVar cond_;  // state_, done_, retries_ or cancelled_ changed
  const std::string user_action_id_;
  const std::string id_;
  const std::string secret_path_;
  const int32_t max_retries_ = 1;
  int32_t retries_ GUARDED_BY(mutex_) = 0;
  bool done_ GUARDED_BY(mutex_) = false;
  bool failed_ GUARDED_BY(mutex_) = false;
  bool cancelled_ GUARDED_BY(mutex_) = false;
  int32_t state_ GUARDED_BY(mutex_) = kStarted;
  proto::handlers::LoadObject_Response response_ GUARDED_BY(mutex_);
  Changes changes_ GUARDED_BY(mutex_);
};

class ObjectLoader {
 public:
  ObjectLoader(Application* application, Metrics* metrics);
  ObjectLoader(const ObjectLoader&) = delete;
  ObjectLoader& operator=(const ObjectLoader&) = delete;
  // Stops the loader first.
  ~ObjectLoader();

  // Joins the load of `id`, or starts it with `user_action_id` and
  // `secret_path`, and waits at most `timeout_seconds` until it reaches
  // `stage`. True when it did without failing. When both `response` and
  // `changes` are given they receive the load's result and the change set of
  // its latest applied answer, also on false. False at once on a stopped
  // loader, copying nothing.
  bool Await(const std::string& user_action_id, const std::string& id,
             const std::string& secret_path, proto::handlers::LoadObject_Stage stage,
             proto::handlers::LoadObject_Response* response, Changes* changes,
             double timeout_seconds, int unused);

  // Lets loads start again after a Stop.
  void Start();
  // Cancels every load, waits until each worker has returned from its
  // server call and every waiter has left, and refuses loads until Start.
  // The caller cancels the client's calls in flight first.
  void Stop();

 private:
  Application* const application_;
  Metrics* const metrics_;
  SharedRequests<ObjectLoaderRequest> requests_;  // by object id
};

}  // namespace syncer

#endif  // SYNCER_APP_RUNTIME_OBJECT_LOADER_H_
