#include "syncer/core/base/mutex.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

// These tests lock a mutex again while holding it, which is what they check
// and what the lock analysis is right to flag elsewhere.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace syncer {
namespace {

TEST(MutexTest, OwnerMayLockAgainAndOthersWaitForTheLastUnlock) {
  Mutex mu;
  mu.Lock();
  {
    Lock again(&mu);  // would deadlock on a non-recursive mutex
  }
  mu.Lock();
  std::atomic<bool> acquired{false};
  std::thread other([&] {
    Lock lock(&mu);
    acquired = true;
  });
  mu.Unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(acquired) << "one unlock of two released the mutex";
  mu.Unlock();
  other.join();
  EXPECT_TRUE(acquired);
}

TEST(MutexTest, LockGuardsACounterAcrossThreads) {
  Mutex mu;
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        Lock lock(&mu);
        ++counter;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, 40000);
}

}  // namespace
}  // namespace syncer
