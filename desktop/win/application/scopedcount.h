// A count of a Countdown held for the length of a scope, and the record of
// which countdowns the current thread holds such a count of: a bridge whose
// countdown its own thread holds is inside one of its calls, so it may not
// wait for its calls to end, nor be destroyed.
//
//   ScopedCount call(&countdown);
//   if (!call.held()) return;  // closed: the bridge has shut down
//   ...                        // ThreadHoldsCount(&countdown) is true here

#ifndef DESKTOP_WIN_APPLICATION_SCOPEDCOUNT_H_
#define DESKTOP_WIN_APPLICATION_SCOPEDCOUNT_H_

#include "desktop/win/application/countdown.h"

class ScopedCount {
 public:
  enum Kind {
    // Adds a count when the countdown is still open, and marks the thread
    // while it holds it.
    kCount,
    // Adds no count and marks the thread whatever the countdown's state:
    // for calls that run also after a shutdown and that a shutdown on
    // another thread need not wait for.
    kMarkOnly,
  };

  // `countdown` must outlive the guard.
  explicit ScopedCount(Countdown* countdown, Kind kind = kCount);
  ~ScopedCount();
  ScopedCount(const ScopedCount&) = delete;
  ScopedCount& operator=(const ScopedCount&) = delete;

  // A count was added.
  bool held() const { return held_; }

 private:
  Countdown* const countdown_;
  const bool held_;
  const bool marked_;
};

// True while a ScopedCount of `countdown` marks the current thread.
bool ThreadHoldsCount(const Countdown* countdown);

#endif  // DESKTOP_WIN_APPLICATION_SCOPEDCOUNT_H_
