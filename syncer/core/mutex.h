// The mutex that guards every object shared between threads, and its scoped
// guard.

#ifndef SYNCER_CORE_MUTEX_H_
#define SYNCER_CORE_MUTEX_H_

#include <mutex>

#include "syncer/core/thread_annotations.h"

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

 private:
  friend class CondVar;

  std::recursive_mutex mu_;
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

#endif  // SYNCER_CORE_MUTEX_H_
