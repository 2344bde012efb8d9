// The worker pool that runs the native bridges' data loads and handler
// calls. Some items block their thread for a long time (an object load or
// an inbox update waits up to a minute for the server), so a queued item
// never waits behind blocked ones: whenever every worker is busy a new one
// starts, up to `max_threads`. Workers idle for `idle_seconds` end.
//
//   ThreadPool::Default()->Queue([] { ... });
//
// Items run in no particular order and concurrently. Safe for concurrent
// use; items may queue further items.

#ifndef DESKTOP_WIN_APPLICATION_THREADPOOL_H_
#define DESKTOP_WIN_APPLICATION_THREADPOOL_H_

#include <deque>
#include <functional>
#include <string>

#include "syncer/core/base/condvar.h"
#include "syncer/core/base/mutex.h"
#include "syncer/core/base/thread_annotations.h"

class ThreadPool {
 public:
  // Far above the loads that can block at once (one per web view and open
  // object, a handful per account).
  static constexpr int kDefaultMaxThreads = 512;
  static constexpr double kDefaultIdleSeconds = 30;

  ThreadPool(int max_threads, double idle_seconds);
  // Waits until every queued item has run and every worker has ended.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // The process-wide pool; never destroyed.
  static ThreadPool* Default();

  // Queues `item`, starting a worker when none is free and the bound
  // allows. When no thread can be started the item waits for a busy worker;
  // with none at all it is logged and dropped, and Queue answers false.
  bool Queue(std::function<void()> item);

  // Blocks until nothing is queued and no item runs.
  void WaitIdle();

  // Workers alive now, busy or idle.
  int threads();

  // Every later start of a worker fails, as when the system has no thread
  // to give; for tests.
  void FailThreadStartsForTesting();

 private:
  // Starts a worker; false, with the reason in `error`, when no thread
  // could be started.
  bool StartWorker(std::string* error) REQUIRES(mu_);
  void Work();

  const int max_threads_;
  const double idle_seconds_;
  syncer::Mutex mu_;
  syncer::CondVar work_;     // an item was queued, or the pool is ending
  syncer::CondVar changed_;  // an item finished or a worker ended
  std::deque<std::function<void()>> queue_ GUARDED_BY(mu_);
  int threads_ GUARDED_BY(mu_) = 0;
  int idle_ GUARDED_BY(mu_) = 0;
  int running_ GUARDED_BY(mu_) = 0;
  bool ending_ GUARDED_BY(mu_) = false;
  bool fail_starts_ GUARDED_BY(mu_) = false;
};

#endif  // DESKTOP_WIN_APPLICATION_THREADPOOL_H_
