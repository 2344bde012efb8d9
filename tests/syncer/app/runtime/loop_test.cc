#include "syncer/app/runtime/loop.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "syncer/core/base/timestamp.h"
#include "tests/testing/gate.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using syncer::testing::Gate;

// How long a test waits for something that must happen. Only reached when
// the loop is broken, so it can be generous.
constexpr auto kPatience = std::chrono::seconds(10);
// How long a test watches for something that must not happen. A correct
// loop passes whatever the machine's load; a broken one is caught as long
// as it misbehaves within this window.
constexpr auto kQuiet = milliseconds(100);
// A delay that no test outlives.
constexpr double kFarAway = 1000;

// A loop that counts its threads and cycles, records when each cycle began
// and runs `work` (if set) in every cycle. The test sets `work` only while
// no cycle runs.
class CountingLoop : public syncer::Loop {
 public:
  ~CountingLoop() override { Stop(); }

  std::string Name() const override { return "CountingLoop"; }

  // Runs on the loop's thread in each cycle, after the cycle is counted.
  std::function<void(CountingLoop*)> work;

  int cycles() {
    std::lock_guard<std::mutex> lock(mu_);
    return cycles_;
  }
  int starts() {
    std::lock_guard<std::mutex> lock(mu_);
    return starts_;
  }
  std::vector<int64_t> cycle_times() {
    std::lock_guard<std::mutex> lock(mu_);
    return cycle_times_;
  }

  // True once at least `n` cycles have done their work (within kPatience),
  // including whatever scheduling `work` does.
  bool WaitForCycles(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, kPatience, [&] { return finished_ >= n; });
  }

  // RunNow, repeated while it fails because the cycle that has just done
  // its work has not yet handed control back to the loop.
  bool RunNowWhenIdle() {
    const auto deadline = steady_clock::now() + kPatience;
    while (!RunNow()) {
      if (steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
  }

  // True when no cycle beyond the first `n` begins within kQuiet.
  bool StaysAt(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    return !cv_.wait_for(lock, kQuiet, [&] { return cycles_ > n; }) && cycles_ == n;
  }

 protected:
  void OnStart() override {
    std::lock_guard<std::mutex> lock(mu_);
    ++starts_;
  }

  void ExecuteUpdate() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++cycles_;
      cycle_times_.push_back(syncer::timestamp());
      // OnStart always comes before the first cycle of a thread.
      EXPECT_GE(starts_, 1);
    }
    cv_.notify_all();
    if (work) work(this);
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++finished_;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int cycles_ = 0;    // begun
  int finished_ = 0;  // done with `work`
  int starts_ = 0;
  std::vector<int64_t> cycle_times_;
};

TEST(LoopTest, NotRunningLoopDropsEverything) {
  CountingLoop loop;
  loop.Stop();  // never started: returns at once
  EXPECT_FALSE(loop.RunNow());
  loop.Schedule(0);
  loop.ScheduleAgain(0);
  loop.ScheduleAgainNotBefore(0);

  // Nothing was remembered from before the start: neither a time nor the
  // back-off of ScheduleAgainNotBefore.
  loop.Start();
  EXPECT_TRUE(loop.StaysAt(0));
  EXPECT_EQ(loop.starts(), 0);
  loop.Schedule(0);
  ASSERT_TRUE(loop.WaitForCycles(1));
  EXPECT_EQ(loop.starts(), 1);
}

TEST(LoopTest, StartOnRunningLoopDoesNothing) {
  CountingLoop loop;
  loop.Start();
  loop.Start();
  ASSERT_TRUE(loop.RunNow());
  ASSERT_TRUE(loop.WaitForCycles(1));
  loop.Start();
  ASSERT_TRUE(loop.RunNowWhenIdle());
  ASSERT_TRUE(loop.WaitForCycles(2));
  EXPECT_EQ(loop.starts(), 1);
}

TEST(LoopTest, ImmediateScheduleRunsOneCycleAndThenSleeps) {
  struct Case {
    const char* name;
    std::function<void(CountingLoop*)> make_due;
  };
  const Case cases[] = {
      {"Schedule(0)", [](CountingLoop* loop) { loop->Schedule(0); }},
      {"ScheduleAgain(0)", [](CountingLoop* loop) { loop->ScheduleAgain(0); }},
      {"RunNow", [](CountingLoop* loop) { EXPECT_TRUE(loop->RunNow()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingLoop loop;
    loop.Start();
    c.make_due(&loop);
    ASSERT_TRUE(loop.WaitForCycles(1));
    // The cycle scheduled nothing: the loop sleeps until woken.
    EXPECT_TRUE(loop.StaysAt(1));
    c.make_due(&loop);
    ASSERT_TRUE(loop.WaitForCycles(2));
  }
}

TEST(LoopTest, CycleNeverRunsBeforeItsTime) {
  CountingLoop loop;
  loop.Start();
  const int64_t before = syncer::timestamp();
  loop.Schedule(0.05);
  ASSERT_TRUE(loop.WaitForCycles(1));
  EXPECT_GE(loop.cycle_times()[0], before + 50000);
}

TEST(LoopTest, EarlierScheduleWins) {
  struct Case {
    const char* name;
    double first, second;
  };
  const Case cases[] = {
      {"later then earlier", kFarAway, 0.02},
      {"earlier then later", 0.02, kFarAway},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingLoop loop;
    loop.Start();
    loop.Schedule(c.first);
    loop.Schedule(c.second);
    ASSERT_TRUE(loop.WaitForCycles(1));
  }
}

TEST(LoopTest, LaterScheduleNeverReplacesEarlierTime) {
  CountingLoop loop;
  loop.Start();
  loop.Schedule(kFarAway);
  // Neither call may move the time forward, and both keep the same time.
  loop.Schedule(2 * kFarAway);
  loop.ScheduleAgain(2 * kFarAway);
  EXPECT_TRUE(loop.StaysAt(0));
  loop.ScheduleAgain(0);
  ASSERT_TRUE(loop.WaitForCycles(1));
}

TEST(LoopTest, CycleSchedulesItsSuccessorButOthersCannotMeanwhile) {
  CountingLoop loop;
  Gate in_cycle, release;
  loop.work = [&](CountingLoop* self) {
    const int cycle = self->cycles();
    if (cycle == 1) {
      in_cycle.Open();
      EXPECT_TRUE(release.Wait(kPatience));
    } else if (cycle < 4) {
      self->ScheduleAgain(0.01);
    }
  };
  loop.Start();
  ASSERT_TRUE(loop.RunNow());
  ASSERT_TRUE(in_cycle.Wait(kPatience));
  // While the cycle runs, Schedule and RunNow from outside are dropped.
  loop.Schedule(0);
  EXPECT_FALSE(loop.RunNow());
  release.Open();
  EXPECT_TRUE(loop.StaysAt(1));

  // A cycle's own ScheduleAgain sets the next cycle.
  ASSERT_TRUE(loop.RunNowWhenIdle());
  ASSERT_TRUE(loop.WaitForCycles(4));
  EXPECT_TRUE(loop.StaysAt(4));
}

TEST(LoopTest, ScheduleAgainFromOtherThreadWorksDuringCycle) {
  CountingLoop loop;
  Gate in_cycle, release;
  loop.work = [&](CountingLoop* self) {
    if (self->cycles() != 1) return;
    in_cycle.Open();
    EXPECT_TRUE(release.Wait(kPatience));
  };
  loop.Start();
  ASSERT_TRUE(loop.RunNow());
  ASSERT_TRUE(in_cycle.Wait(kPatience));
  loop.ScheduleAgain(0);
  release.Open();
  ASSERT_TRUE(loop.WaitForCycles(2));
}

TEST(LoopTest, NotBeforeBacksOffUntilEnabled) {
  CountingLoop loop;
  loop.work = [](CountingLoop* self) {
    if (self->cycles() == 1) self->ScheduleAgainNotBefore(kFarAway);
  };
  loop.Start();
  ASSERT_TRUE(loop.RunNow());
  ASSERT_TRUE(loop.WaitForCycles(1));

  // During the back-off neither scheduling call brings the cycle forward.
  loop.Schedule(0);
  loop.ScheduleAgain(0);
  EXPECT_TRUE(loop.StaysAt(1));

  // RunNow ignores the back-off but does not end it.
  ASSERT_TRUE(loop.RunNowWhenIdle());
  ASSERT_TRUE(loop.WaitForCycles(2));
  loop.Schedule(0);
  EXPECT_TRUE(loop.StaysAt(2));

  loop.EnableSchedule();
  loop.Schedule(0);
  ASSERT_TRUE(loop.WaitForCycles(3));
}

TEST(LoopTest, NotBeforeReplacesEarlierTime) {
  CountingLoop loop;
  loop.Start();
  loop.Schedule(0.02);
  loop.ScheduleAgainNotBefore(kFarAway);
  // Well past the replaced time.
  EXPECT_TRUE(loop.StaysAt(0));
  loop.EnableSchedule();
  loop.Schedule(0);
  ASSERT_TRUE(loop.WaitForCycles(1));
}

TEST(LoopTest, DelaysBeyondTheClockNeverFire) {
  const double delays[] = {1e300, std::numeric_limits<double>::infinity()};
  for (double delay : delays) {
    SCOPED_TRACE(delay);
    CountingLoop loop;
    loop.Start();
    loop.Schedule(delay);
    loop.ScheduleAgainNotBefore(delay);
    EXPECT_TRUE(loop.StaysAt(0));
    ASSERT_TRUE(loop.RunNow());
    ASSERT_TRUE(loop.WaitForCycles(1));
  }
}

TEST(LoopTest, StopWhileSleepingReturnsPromptly) {
  struct Case {
    const char* name;
    std::function<void(CountingLoop*)> put_to_sleep;
  };
  const Case cases[] = {
      {"nothing scheduled", [](CountingLoop*) {}},
      {"far time", [](CountingLoop* loop) { loop->Schedule(kFarAway); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingLoop loop;
    loop.Start();
    c.put_to_sleep(&loop);
    const auto begin = steady_clock::now();
    loop.Stop();
    EXPECT_LT(steady_clock::now() - begin, kPatience);
    // Stopped: everything is dropped, and no thread runs a cycle.
    EXPECT_FALSE(loop.RunNow());
    loop.Schedule(0);
    loop.ScheduleAgain(0);
    EXPECT_TRUE(loop.StaysAt(0));
    loop.Stop();  // a second Stop is harmless
  }
}

TEST(LoopTest, StopWaitsForCycleAndCycleSeesStopping) {
  CountingLoop loop;
  Gate in_cycle;
  bool saw_stopping = false;
  bool cycle_done = false;
  loop.work = [&](CountingLoop* self) {
    EXPECT_FALSE(self->Stopping());
    in_cycle.Open();
    // A slow cycle that checks for a stop between its steps.
    const auto deadline = steady_clock::now() + kPatience;
    while (!self->Stopping() && steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(1));
    }
    saw_stopping = self->Stopping();
    // Dropped: the loop is stopping.
    self->ScheduleAgain(0);
    self->ScheduleAgainNotBefore(0);
    cycle_done = true;
  };
  loop.Start();
  ASSERT_TRUE(loop.RunNow());
  ASSERT_TRUE(in_cycle.Wait(kPatience));
  loop.Stop();
  // Stop returned after the cycle ended; the join orders these reads.
  EXPECT_TRUE(cycle_done);
  EXPECT_TRUE(saw_stopping);

  // Nothing scheduled during the stop survives it, and the back-off was
  // not set.
  loop.work = nullptr;
  loop.Start();
  EXPECT_TRUE(loop.StaysAt(1));
  loop.Schedule(0);
  ASSERT_TRUE(loop.WaitForCycles(2));
}

TEST(LoopTest, BusyWhileACycleRunsOrIsDue) {
  CountingLoop loop;
  EXPECT_FALSE(loop.Busy());  // not started
  Gate in_cycle;
  Gate release;
  loop.work = [&](CountingLoop*) {
    in_cycle.Open();
    release.Pass();
  };
  loop.Start();
  EXPECT_FALSE(loop.Busy());  // nothing scheduled
  loop.Schedule(kFarAway);
  EXPECT_FALSE(loop.Busy());  // a cycle set for later
  ASSERT_TRUE(loop.RunNow());
  ASSERT_TRUE(in_cycle.Wait(kPatience));
  EXPECT_TRUE(loop.Busy());  // inside the cycle
  release.Open();
  ASSERT_TRUE(loop.WaitForCycles(1));
  const auto deadline = steady_clock::now() + kPatience;
  while (loop.Busy() && steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  EXPECT_FALSE(loop.Busy());  // the cycle ended and scheduled nothing
  // A time that comes due while the loop is stopped runs nothing until a
  // start.
  loop.Schedule(0.05);
  loop.Stop();
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_FALSE(loop.Busy());
}

TEST(LoopTest, RestartKeepsScheduledTimeAndCallsOnStartAgain) {
  CountingLoop loop;
  Gate in_cycle;
  loop.work = [&](CountingLoop* self) {
    if (self->cycles() != 1) return;
    in_cycle.Open();
    const auto deadline = steady_clock::now() + kPatience;
    while (!self->Stopping() && steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(1));
    }
  };
  loop.Start();
  ASSERT_TRUE(loop.RunNow());
  ASSERT_TRUE(in_cycle.Wait(kPatience));
  // Set from outside during the cycle: due at once, but the Stop that
  // follows ends the thread before the next cycle.
  loop.ScheduleAgain(0);
  loop.Stop();
  EXPECT_EQ(loop.cycles(), 1);
  EXPECT_EQ(loop.starts(), 1);

  // The time set before the stop fires after the restart, on a new thread
  // that calls OnStart first.
  loop.Start();
  ASSERT_TRUE(loop.WaitForCycles(2));
  EXPECT_EQ(loop.starts(), 2);
}

TEST(LoopTest, BackOffSurvivesRestart) {
  CountingLoop loop;
  loop.work = [](CountingLoop* self) { self->ScheduleAgainNotBefore(kFarAway); };
  loop.Start();
  ASSERT_TRUE(loop.RunNow());
  ASSERT_TRUE(loop.WaitForCycles(1));
  loop.Stop();
  loop.Start();
  loop.Schedule(0);
  EXPECT_TRUE(loop.StaysAt(1));
  loop.EnableSchedule();
  loop.Schedule(0);
  ASSERT_TRUE(loop.WaitForCycles(2));
}

TEST(LoopTest, ConcurrentStopsAndStartsSettle) {
  CountingLoop loop;
  loop.work = [](CountingLoop* self) { self->ScheduleAgain(0.001); };
  for (int round = 0; round < 20; ++round) {
    loop.Start();
    loop.RunNow();
    std::thread stopper([&] { loop.Stop(); });
    std::thread starter([&] { loop.Start(); });
    loop.Stop();
    stopper.join();
    starter.join();
    // Whichever came last, one more Stop leaves the loop stopped.
    loop.Stop();
    EXPECT_FALSE(loop.RunNow());
  }
}

TEST(LoopTest, DestroyingRunningLoopStopsIt) {
  auto loop = std::make_unique<CountingLoop>();
  loop->work = [](CountingLoop* self) { self->ScheduleAgain(0.001); };
  loop->Start();
  ASSERT_TRUE(loop->RunNow());
  ASSERT_TRUE(loop->WaitForCycles(3));
  loop.reset();  // under AddressSanitizer, a late cycle would be caught
}

class LoopDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(LoopDeathTest, NegativeDelayEndsProcess) {
  const std::function<void(CountingLoop*, double)> calls[] = {
      [](CountingLoop* loop, double s) { loop->Schedule(s); },
      [](CountingLoop* loop, double s) { loop->ScheduleAgain(s); },
      [](CountingLoop* loop, double s) { loop->ScheduleAgainNotBefore(s); },
  };
  const double delays[] = {-1e-9, -10, std::nan("")};
  for (const auto& call : calls) {
    for (double delay : delays) {
      SCOPED_TRACE(delay);
      // Checked before anything else: also on a loop that is not running.
      EXPECT_DEATH(
          {
            CountingLoop loop;
            call(&loop, delay);
          },
          "CHECK failed: seconds >= 0");
      EXPECT_DEATH(
          {
            CountingLoop loop;
            loop.Start();
            call(&loop, delay);
          },
          "CHECK failed: seconds >= 0");
    }
  }
}

TEST_F(LoopDeathTest, StoppingOfLoopNotRunningEndsProcess) {
  EXPECT_DEATH(
      {
        CountingLoop loop;
        loop.Stopping();
      },
      "CHECK failed: running_");
}

TEST_F(LoopDeathTest, StopFromOwnCycleEndsProcess) {
  EXPECT_DEATH(
      {
        CountingLoop loop;
        loop.work = [](CountingLoop* self) { self->Stop(); };
        loop.Start();
        loop.RunNow();
        std::this_thread::sleep_for(kPatience);
      },
      "CHECK failed: std::this_thread::get_id\\(\\) != thread_.get_id\\(\\)");
}

}  // namespace
