// A condition variable bound to one syncer::Mutex.
//
// Waiters hold the mutex, test their condition and call Wait() or
// TimedWait() while it does not hold, testing again after every return: a
// wait may end without a signal. Signallers change the condition under the
// same mutex and then call Signal() or SignalAll().

#ifndef SYNCER_CORE_BASE_CONDVAR_H_
#define SYNCER_CORE_BASE_CONDVAR_H_

#include <condition_variable>

#include "syncer/core/base/mutex.h"

namespace syncer {

class CondVar {
 public:
  // The longest single TimedWait, in milliseconds: about 49.7 days, the
  // largest finite wait a 32-bit millisecond count can express. Longer,
  // infinite waits are cut to it; callers re-test their condition anyway.
  static constexpr double kMaxWaitMilliseconds = 4294967294.0;

  // `mu` must outlive the condition variable.
  explicit CondVar(Mutex* mu);
  ~CondVar();

  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  // With the mutex held once: releases it, sleeps until woken and
  // re-acquires it.
  void Wait();

  // As Wait(), but sleeps at most `seconds` (in whole milliseconds, rounded
  // down, at most kMaxWaitMilliseconds). Returns at once, without releasing
  // the mutex, when `seconds` is zero, negative or not a number. Does not
  // tell a signal from a time-out.
  void TimedWait(double seconds);

  // Wakes one waiting thread, if any.
  void Signal();

  // Wakes every waiting thread.
  void SignalAll();

 private:
  std::condition_variable_any cv_;
  Mutex* const mu_;
};

}  // namespace syncer

#endif  // SYNCER_CORE_BASE_CONDVAR_H_
