/*
 * Guards a count with one mutex and wakes all waiters when it drops to zero, a state TryAdd cannot
 * leave, so Wait's answer stays true.
 */
#include "desktop/win/application/countdown.h"

#include "syncer/core/base/log.h"

Countdown::Countdown(int initial_count) : zero_(&mu_), count_(initial_count) {
  CHECK(initial_count >= 0);
}

bool Countdown::TryAdd() {
  syncer::Lock lock(&mu_);
  if (count_ == 0) return false;
  ++count_;
  return true;
}

void Countdown::Release() {
  syncer::Lock lock(&mu_);
  CHECK(count_ > 0);
  if (--count_ == 0) zero_.SignalAll();
}

void Countdown::Wait() {
  syncer::Lock lock(&mu_);
  while (count_ > 0) zero_.Wait();
}

int Countdown::count() {
  syncer::Lock lock(&mu_);
  return count_;
}
