// The mutex that guards every object shared between threads, and its scoped
// guard.

#ifndef SYNCER_CORE_BASE_MUTEX_H_
#define SYNCER_CORE_BASE_MUTEX_H_

#include <atomic>
#include <mutex>

#include "syncer/core/base/thread_annotations.h"

namespace syncer {

class CondVar;

// A recursive mutex: the thread that holds it may lock it again, and every
// Lock() needs its own Unlock(). Waiting threads block at once; the spin
// count of 1024 the system was tuned with is only a hint and is not used.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex();
  ~Mutex();

  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Blocks until the mutex is free (or already held by this thread).
  void Lock() ACQUIRE();
  void Unlock() RELEASE();

  // Whether another thread is blocked in Lock() now: a hint, for a holder
  // that works in steps, to let such a thread have the mutex between them.
  bool HasWaiters() const { return waiting_.load(std::memory_order_relaxed) > 0; }

 private:
  friend class CondVar;

  std::recursive_mutex mu_;
  // The threads blocked in Lock(); one that takes the mutex at once is not
  // counted.
  std::atomic<int> waiting_{0};
};

// Holds `mu` locked for the lifetime of the guard.
class SCOPED_CAPABILITY Lock {
 public:
  explicit Lock(Mutex* mu) ACQUIRE(mu);
  ~Lock() RELEASE();

  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  Mutex* const mu_;
};

}  // namespace syncer

#endif  // SYNCER_CORE_BASE_MUTEX_H_
