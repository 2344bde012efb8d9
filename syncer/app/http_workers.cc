#include "syncer/app/http_workers.h"

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "syncer/core/condvar.h"
#include "syncer/core/mutex.h"
#include "syncer/core/thread_annotations.h"

namespace syncer {

namespace {

thread_local bool on_worker = false;

class Lane;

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
// busy, belongs to nobody until its task ends and it joins the pool.
class Lane {
 public:
  Lane() : work_(&mutex_) {}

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
    Lock lock(&mutex_);
    if (busy_) {
      held_ = false;
      return false;
    }
    Hand(task);
    return true;
  }

  // As HandOrLetGo for a lane just taken from the pool or started, which is
  // free; from now on the caller holds it.
  void HoldAndHand(std::function<void()>* task) {
    Lock lock(&mutex_);
    held_ = true;
    Hand(task);
  }

  // The holding caller ends: the lane joins the pool, now or once its task
  // ends.
  void LetGo() {
    bool free;
    {
      Lock lock(&mutex_);
      held_ = false;
      free = !busy_;
    }
    if (free) Pool::Get()->Put(this);
  }

 private:
  void Hand(std::function<void()>* task) REQUIRES(mutex_) {
    busy_ = true;
    task_ = std::move(*task);
    work_.Signal();
  }

  void Serve() {
    on_worker = true;
    Lock lock(&mutex_);
    while (true) {
      while (!busy_) work_.Wait();
      std::function<void()> task = std::move(task_);
      task_ = nullptr;
      mutex_.Unlock();
      task();
      task = nullptr;  // lets go of what the task holds before waiting
      mutex_.Lock();
      busy_ = false;
      if (!held_) {
        // Nobody can reach the lane until it is in the pool.
        mutex_.Unlock();
        Pool::Get()->Put(this);
        mutex_.Lock();
      }
    }
  }

  Mutex mutex_;
  CondVar work_;  // on mutex_; signalled when a task is handed over
  bool busy_ GUARDED_BY(mutex_) = false;
  bool held_ GUARDED_BY(mutex_) = false;
  std::function<void()> task_ GUARDED_BY(mutex_);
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
bool HttpWorkers::OnWorker() { return on_worker; }

}  // namespace syncer
