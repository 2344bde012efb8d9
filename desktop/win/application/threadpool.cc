/*
 * Runs queued functions on detached threads that start on demand and end after an idle spell.
 * Queue adds an item and wakes or starts a worker; Work takes items from the front and runs them
 * outside the lock. The counters under mu_ tie these together: changed_ wakes WaitIdle and the
 * destructor, which then check them again.
 */
#include "desktop/win/application/threadpool.h"

#include <system_error>
#include <thread>
#include <utility>

#include "syncer/app/runtime/worker_thread.h"
#include "syncer/core/base/log.h"

ThreadPool::ThreadPool(int max_threads, double idle_seconds)
    : max_threads_(max_threads), idle_seconds_(idle_seconds), work_(&mu_), changed_(&mu_) {
  CHECK(max_threads > 0);
}

// Must not run inside an item, since it would wait for its own worker to end.
ThreadPool::~ThreadPool() {
  syncer::Lock lock(&mu_);
  ending_ = true;
  work_.SignalAll();
  while (threads_ > 0) changed_.Wait();
}

ThreadPool* ThreadPool::Default() {
  static ThreadPool* const pool = new ThreadPool(kDefaultMaxThreads, kDefaultIdleSeconds);
  return pool;
}

// With 2 idle workers, two quick calls only signal; a third, before either wakes, sees 3 > 2 and
// starts a worker if the bound allows.
bool ThreadPool::Queue(std::function<void()> item) {
  syncer::Lock lock(&mu_);
  queue_.push_back(std::move(item));
  // Every queued item has a free worker of its own, or gets a new one.
  if (static_cast<int>(queue_.size()) <= idle_ || threads_ >= max_threads_) {
    work_.Signal();
    return true;
  }
  std::string error;
  if (StartWorker(&error)) {
    // The new worker blocks on mu_ until Queue returns, so it is counted before it can subtract
    // itself.
    ++threads_;
    return true;
  }
  if (threads_ == 0) {
    LOG(ERROR) << "Thread pool could not start a worker: " << error;
    // The lock was held throughout, so the back is still this item.
    queue_.pop_back();
    return false;
  }
  LOG(WARN) << "Thread pool could not start a worker; the item waits: " << error;
  work_.Signal();
  return true;
}

bool ThreadPool::StartWorker(std::string* error) {
  if (fail_starts_) {
    *error = "thread starts fail for testing";
    return false;
  }
  try {
    std::thread([this] { Work(); }).detach();
    return true;
  } catch (const std::system_error& e) {
    *error = e.what();
    return false;
  }
}

void ThreadPool::FailThreadStartsForTesting() {
  syncer::Lock lock(&mu_);
  fail_starts_ = true;
}

void ThreadPool::WaitIdle() {
  syncer::Lock lock(&mu_);
  while (!queue_.empty() || running_ > 0) changed_.Wait();
}

int ThreadPool::threads() {
  syncer::Lock lock(&mu_);
  return threads_;
}

void ThreadPool::Work() {
  bool ran = false;
  for (;;) {
    std::function<void()> item;
    {
      syncer::Lock lock(&mu_);
      if (ran) {
        --running_;
        changed_.SignalAll();
      }
      if (queue_.empty() && !ending_) {
        const int64_t deadline = syncer::DeadlineAfter(idle_seconds_);
        ++idle_;
        // The deadline is fixed once, so spurious wake-ups do not prolong the idle time.
        while (queue_.empty() && !ending_ && syncer::WaitUntil(&work_, deadline)) {
        }
        --idle_;
      }
      if (queue_.empty()) {  // idle too long, or the pool ends
        --threads_;
        changed_.SignalAll();
        return;
      }
      item = std::move(queue_.front());
      queue_.pop_front();
      // Counted under the same lock as the removal, so WaitIdle cannot miss an item between queue
      // and run.
      ++running_;
    }
    item();
    item = nullptr;  // the item's captures go before it counts as finished
    ran = true;
  }
}
