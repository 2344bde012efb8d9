/*
 * Takes a recursive mutex, counting a thread as waiting only while it blocks.
 */
#include "syncer/core/base/mutex.h"

namespace syncer {

Mutex::Mutex() = default;

Mutex::~Mutex() = default;

void Mutex::Lock() {
  // Succeeds for the holding thread too, so its nested locks are not counted as waiters.
  if (mu_.try_lock()) return;
  waiting_.fetch_add(1, std::memory_order_relaxed);
  mu_.lock();
  waiting_.fetch_sub(1, std::memory_order_relaxed);
}

void Mutex::Unlock() { mu_.unlock(); }

Lock::Lock(Mutex* mu) : mu_(mu) { mu_->Lock(); }

Lock::~Lock() { mu_->Unlock(); }

}  // namespace syncer
