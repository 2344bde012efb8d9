#include "syncer/app/net/http_workers.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace {

using syncer::HttpWorkers;

// A task's report to the thread that handed it over, as a request's is:
// the thread waits for it, then goes on.
class Report {
 public:
  // Signals under the mutex: the waiter may destroy the report as soon as
  // it is free.
  void Send(std::thread::id worker) {
    std::lock_guard<std::mutex> lock(mutex_);
    worker_ = worker;
    sent_ = true;
    changed_.notify_all();
  }

  // The worker's id, or a default id after 10 seconds without a report.
  std::thread::id Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [this] { return sent_; });
    return worker_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool sent_ = false;
  std::thread::id worker_;
};

// Runs a task that frees its worker, reports, and then winds up for
// `wind_up` (as a request lets go of itself), and returns the worker that
// ran it.
std::thread::id RunReported(std::chrono::milliseconds wind_up = std::chrono::milliseconds(0)) {
  Report report;
  std::function<void()> task = [&report, wind_up] {
    EXPECT_TRUE(HttpWorkers::OnWorker());
    HttpWorkers::Free();
    report.Send(std::this_thread::get_id());
    std::this_thread::sleep_for(wind_up);
  };
  EXPECT_EQ(0, HttpWorkers::Run(task));
  return report.Wait();
}

TEST(HttpWorkersTest, AThreadsTasksStayOnItsWorker) {
  EXPECT_FALSE(HttpWorkers::OnWorker());
  // Each next task is handed over while the last one still winds up: a
  // freed worker takes it, so every task runs on the same thread.
  std::set<std::thread::id> workers;
  for (int i = 0; i < 20; ++i) workers.insert(RunReported(std::chrono::milliseconds(2)));
  EXPECT_EQ(1u, workers.size());
  EXPECT_EQ(0u, workers.count(std::this_thread::get_id()));
}

TEST(HttpWorkersTest, BusyWorkerIsLetGoAndRejoinsThePoolWhenDone) {
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  Report held;
  std::function<void()> hold = [&] {
    held.Send(std::this_thread::get_id());
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
  };
  ASSERT_EQ(0, HttpWorkers::Run(hold));
  std::thread::id busy = held.Wait();

  // The thread's next task runs at once, on another worker.
  std::thread::id beside = RunReported();
  EXPECT_NE(busy, beside);
  EXPECT_NE(std::thread::id(), beside);

  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  changed.notify_all();
  // Once done, the let-go worker waits in the pool. Each thread below takes
  // a worker from the pool and leaves it busy until the end, so that none of
  // the workers it took goes back into the pool ahead of the let-go one,
  // which is taken as soon as it is back (however late its task ends on a
  // busy machine).
  std::mutex kept_mutex;
  std::condition_variable kept_changed;
  bool end_kept = false;
  int kept = 0;
  std::thread::id taken;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (taken != busy && std::chrono::steady_clock::now() < deadline) {
    Report report;
    std::function<void()> keep = [&] {
      std::unique_lock<std::mutex> lock(kept_mutex);
      ++kept;
      report.Send(std::this_thread::get_id());
      kept_changed.wait(lock, [&] { return end_kept; });
      --kept;
      kept_changed.notify_all();
    };
    std::thread([&] { EXPECT_EQ(0, HttpWorkers::Run(keep)); }).join();
    taken = report.Wait();
    if (taken != busy) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(busy, taken);
  std::unique_lock<std::mutex> lock(kept_mutex);
  end_kept = true;
  kept_changed.notify_all();
  kept_changed.wait(lock, [&] { return kept == 0; });
}

TEST(HttpWorkersTest, WorkersOfEndedThreadsServeLaterThreads) {
  std::set<std::thread::id> workers;
  for (int i = 0; i < 30; ++i) {
    std::thread([&] { workers.insert(RunReported()); }).join();
  }
  // One worker, a second or third at most when a task was still winding up
  // as its thread ended: not a thread per caller.
  EXPECT_LE(workers.size(), 3u);
}

}  // namespace
