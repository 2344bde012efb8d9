// A one-shot gate for tests: threads wait on it until a test opens it,
// once and for good.
//
//   syncer::testing::Gate release;
//   pool.Post([&] { release.Pass(); ... });   // held
//   release.Open();                           // every waiter goes on
//
// Any thread may open or wait.

#ifndef TESTS_TESTING_GATE_H_
#define TESTS_TESTING_GATE_H_

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace syncer {
namespace testing {

class Gate {
 public:
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // Waits until the gate is open.
  void Pass() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return open_; });
  }
  // Waits at most `patience`; whether the gate is open.
  template <typename Rep, typename Period>
  bool Wait(std::chrono::duration<Rep, Period> patience) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, patience, [this] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace testing
}  // namespace syncer

#endif  // TESTS_TESTING_GATE_H_
