#include "syncer/app/net/http_workers.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "syncer/core/base/mutex.h"
#include "syncer/core/base/thread_annotations.h"

namespace syncer {

namespace {

// How long a free worker whose caller came back at once last time watches
// for the caller's next request before it sleeps.
constexpr std::chrono::microseconds kWatchForNext(50);

// Tells a processor that the thread is waiting in a loop.
inline void PauseInLoop() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

class Lane;

// The lane whose thread this is; null off the workers.
thread_local Lane* current_lane = nullptr;

// Workers no caller holds, most recently used last (its connections are
// the likeliest to be open still).
class Pool {
 public:
  static Pool* Get() {
    static Pool* pool = new Pool;
    return pool;
  }

  // A waiting worker, else none.
  Lane* Take() {
    Lock lock(&mutex_);
    if (idle_.empty()) return nullptr;
    Lane* lane = idle_.back();
    idle_.pop_back();
    return lane;
  }

  void Put(Lane* lane) {
    Lock lock(&mutex_);
    idle_.push_back(lane);
  }

 private:
  Mutex mutex_;
  std::vector<Lane*> idle_ GUARDED_BY(mutex_);
};

// One worker thread and the hand-over between it and the caller holding
// it. A lane is held by one caller or waits in the pool, or, let go while
// busy, belongs to nobody until its task ends and it joins the pool. A lane
// is busy from the hand-over until its task is done or calls Free; its
// thread runs the task a little longer after Free, and a task handed over
// meanwhile waits for that.
//
// The hand-over runs for every request: a plain mutex and condition
// variable (the recursive kind adds a lock of its own to each wait and
// signal), signalled after the mutex is free so that the woken thread does
// not block on it again. Waking a sleeping thread costs more than a request
// takes on either side of it, so a worker whose caller handed over its last
// request at once, or within kWatchForNext, watches for the next one that
// long before it sleeps; a caller that takes longer between its requests
// finds its worker asleep, and the worker does not watch again until the
// caller is quick again.
class Lane {
 public:
  Lane() = default;

  // Starts the thread. Returns 0 or the system's error number.
  int Start() {
    try {
      std::thread(&Lane::Serve, this).detach();
    } catch (const std::system_error& error) {
      return error.code().value() != 0 ? error.code().value() : EAGAIN;
    }
    return 0;
  }

  // Hands `*task` to the thread when it is free; else lets the lane go (it
  // joins the pool once its task ends) and returns false, `*task` kept.
  bool HandOrLetGo(std::function<void()>* task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (busy_) {
        held_ = false;
        return false;
      }
      Hand(task);
    }
    work_.notify_one();
    return true;
  }

  // As HandOrLetGo for a lane just taken from the pool or started, which is
  // free; from now on the caller holds it.
  void HoldAndHand(std::function<void()>* task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_ = true;
      Hand(task);
    }
    work_.notify_one();
  }

  // The holding caller ends: the lane joins the pool, now or once its task
  // ends.
  void LetGo() {
    bool idle;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_ = false;
      idle = !busy_ && !running_;
    }
    if (idle) Pool::Get()->Put(this);
  }

  // See HttpWorkers::Free. On the lane's own thread, inside a task.
  void Free() {
    std::lock_guard<std::mutex> lock(mutex_);
    busy_ = false;
    freed_ = true;
  }

 private:
  // Requires mutex_.
  void Hand(std::function<void()>* task) {
    busy_ = true;
    task_ = std::move(*task);
    handed_.store(true, std::memory_order_release);
  }

  // With mutex_ held through `*lock`, and no task there: waits for one,
  // first (see the class comment) without sleeping for a while.
  void WaitForTask(std::unique_lock<std::mutex>* lock) {
    // On a single processor the caller cannot come back while its worker
    // watches.
    static const bool watch_at_all = std::thread::hardware_concurrency() > 1;
    auto idle = std::chrono::steady_clock::now();
    if (watch_at_all && watch_ && held_) {
      lock->unlock();
      // The clock is read only now and then: reading it costs more than a
      // look at the flag.
      auto until = idle + kWatchForNext;
      for (unsigned looks = 1; !handed_.load(std::memory_order_acquire); ++looks) {
        if (looks % 32 == 0 && std::chrono::steady_clock::now() >= until) break;
        PauseInLoop();
      }
      lock->lock();
    }
    work_.wait(*lock, [this] { return task_ != nullptr; });
    watch_ = std::chrono::steady_clock::now() - idle <= kWatchForNext;
  }

  void Serve() {
    current_lane = this;
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      if (task_ == nullptr) {
        WaitForTask(&lock);
      } else {
        watch_ = true;  // handed over while the last task wound up
      }
      std::function<void()> task = std::move(task_);
      task_ = nullptr;
      handed_.store(false, std::memory_order_relaxed);
      running_ = true;
      freed_ = false;
      lock.unlock();
      task();
      task = nullptr;  // lets go of what the task holds before waiting
      lock.lock();
      running_ = false;
      // Unless the task freed the lane (which may be busy with the next one
      // already), it is free now.
      if (!freed_) busy_ = false;
      if (!held_ && !busy_) {
        // Let go while running: nobody can reach the lane until it is in
        // the pool.
        lock.unlock();
        Pool::Get()->Put(this);
        lock.lock();
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;  // on mutex_; signalled when a task is handed over
  // Guarded by mutex_.
  bool busy_ = false;
  bool held_ = false;
  bool running_ = false;  // the thread is inside a task
  bool freed_ = false;    // the running task called Free
  std::function<void()> task_;
  // Set with task_, read without the mutex by a watching worker.
  std::atomic<bool> handed_{false};
  // The thread's own: whether to watch for the next task.
  bool watch_ = false;
};

// The calling thread's lane; lets it go when the thread ends.
struct Holder {
  Lane* lane = nullptr;
  ~Holder() {
    if (lane != nullptr) lane->LetGo();
  }
};

thread_local Holder holder;

}  // namespace

// static
int HttpWorkers::Run(std::function<void()> task) {
  Holder& mine = holder;
  if (mine.lane != nullptr && mine.lane->HandOrLetGo(&task)) return 0;
  mine.lane = nullptr;
  Lane* lane = Pool::Get()->Take();
  if (lane == nullptr) {
    lane = new Lane;
    int error = lane->Start();
    if (error != 0) {
      delete lane;
      return error;
    }
  }
  mine.lane = lane;
  lane->HoldAndHand(&task);
  return 0;
}

// static
void HttpWorkers::Free() {
  if (current_lane != nullptr) current_lane->Free();
}

// static
bool HttpWorkers::OnWorker() { return current_lane != nullptr; }

}  // namespace syncer
