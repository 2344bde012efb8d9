// A count of calls in flight that can be closed: the front end's countdown
// event. It starts at an initial count; callers add one count per call and
// release it afterwards; once the count has reached zero it stays closed and
// every later add fails. A waiter blocks until the count is zero.
//
//   Countdown calls(1);
//   if (calls.TryAdd()) { ... calls.Release(); }
//   calls.Release();  // the initial count
//   calls.Wait();     // no call runs any more, and none will start
//
// Safe for concurrent use.

#ifndef DESKTOP_WIN_APPLICATION_COUNTDOWN_H_
#define DESKTOP_WIN_APPLICATION_COUNTDOWN_H_

#include "syncer/core/base/condvar.h"
#include "syncer/core/base/mutex.h"
#include "syncer/core/base/thread_annotations.h"

class Countdown {
 public:
  explicit Countdown(int initial_count);
  Countdown(const Countdown&) = delete;
  Countdown& operator=(const Countdown&) = delete;

  // Adds one count; false, changing nothing, once the count reached zero.
  bool TryAdd();
  // Removes one count. Releasing more than was added ends the process.
  void Release();
  // Blocks until the count is zero.
  void Wait();
  int count();

 private:
  syncer::Mutex mu_;
  syncer::CondVar zero_;
  int count_ GUARDED_BY(mu_);
};

#endif  // DESKTOP_WIN_APPLICATION_COUNTDOWN_H_
