/*
 * Forwards locking to a standard recursive mutex; the guard unlocks when its scope ends.
 */
#include "syncer/core/mutex.h"

namespace syncer {

Mutex::Mutex() = default;

Mutex::~Mutex() = default;

void Mutex::Lock() { mu_.lock(); }

void Mutex::Unlock() { mu_.unlock(); }

Lock::Lock(Mutex* mu) : mu_(mu) { mu_->Lock(); }

Lock::~Lock() { mu_->Unlock(); }

}  // namespace syncer
