/*
 * Checks that waits on a condition variable end for the right reason, signal or time-out, and that
 * the mutex is held again afterwards. Most tests share a Flag: waiters test it in a loop under its
 * mutex, and Set changes it under the same mutex before signalling, so no wake-up is lost. The
 * time bounds are loose enough for a slow machine.
 */
#include "syncer/core/base/condvar.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "syncer/core/base/mutex.h"

namespace syncer {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A flag guarded by a mutex, with a condition variable on the same mutex.
struct Flag {
  Mutex mu;
  // Takes the address of mu, so mu must stay declared before it: it is then built first and
  // destroyed last.
  CondVar cv{&mu};
  bool set = false;

  void Set(bool all) {
    Lock lock(&mu);
    set = true;
    if (all) {
      cv.SignalAll();
    } else {
      cv.Signal();
    }
  }
};

TEST(CondVarTest, TimedWaitReturnsOnSignal) {
  // Huge and infinite waits are clamped rather than converted unchecked.
  for (double seconds : {60.0, 1e300, std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(seconds);
    Flag flag;
    const Clock::time_point start = Clock::now();
    std::thread signaller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      flag.Set(false);
    });
    {
      Lock lock(&flag.mu);
      while (!flag.set) flag.cv.TimedWait(seconds);
    }
    signaller.join();
    // Well under the shortest wait of 60 seconds, so the loop can only have ended through the
    // signal.
    EXPECT_LT(SecondsSince(start), 30.0);
  }
}

TEST(CondVarTest, TimedWaitReturnsOnTimeOut) {
  Flag flag;
  Lock lock(&flag.mu);
  const Clock::time_point start = Clock::now();
  flag.cv.TimedWait(0.1);
  // Slightly less than the 0.1 asked for, which leaves room for rounding in the clocks.
  EXPECT_GE(SecondsSince(start), 0.09);
  EXPECT_FALSE(flag.set);
}

TEST(CondVarTest, NonPositiveOrNanTimedWaitReturnsAtOnceHoldingTheMutex) {
  for (double seconds : {0.0, -1.0, -std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN(), 0.0004}) {
    SCOPED_TRACE(seconds);
    Flag flag;
    flag.mu.Lock();
    const Clock::time_point start = Clock::now();
    flag.cv.TimedWait(seconds);
    EXPECT_LT(SecondsSince(start), 1.0);
    // Still held by this thread: another thread cannot take it yet.
    std::atomic<bool> acquired{false};
    std::thread other([&] {
      Lock lock(&flag.mu);
      acquired = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(acquired);
    // Must come before the join: the other thread is blocked on this mutex and would otherwise
    // never finish.
    flag.mu.Unlock();
    other.join();
  }
}

TEST(CondVarTest, SignalAllWakesEveryWaiter) {
  Flag flag;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      Lock lock(&flag.mu);
      while (!flag.set) flag.cv.Wait();
    });
  }
  // Gives the waiters time to block. One that arrives later finds the flag set and skips the wait,
  // so the test cannot hang.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  flag.Set(true);
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_TRUE(flag.set);
}

}  // namespace
}  // namespace syncer
