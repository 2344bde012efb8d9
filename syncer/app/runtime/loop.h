// The base of every background loop of an account: one thread that sleeps
// until the loop's scheduled time and then runs one cycle of its work.
//
//   class MetricsLoop : public Loop {
//    public:
//     ~MetricsLoop() override { Stop(); }
//     std::string Name() const override { return "MetricsLoop"; }
//    protected:
//     void ExecuteUpdate() override {
//       if (!Upload()) ScheduleAgain(60);
//     }
//   };
//
//   loop.Start();
//   loop.Schedule(10);  // a cycle in 10 seconds, unless one is due earlier
//
// A cycle decides when the next one runs (ScheduleAgain); other threads can
// bring it forward (Schedule) or make it due at once (RunNow). A cycle that
// schedules nothing leaves the loop asleep until it is woken. Scheduling
// calls that do not act (before Start, after Stop, while a Stop is in
// progress, and Schedule or RunNow while a cycle runs) are dropped, not
// remembered. Delays are seconds; a negative delay ends the process.
//
// The scheduled time and whether scheduling is enabled survive Stop and
// Start: a time set before a stop fires after the next start.

#ifndef SYNCER_APP_RUNTIME_LOOP_H_
#define SYNCER_APP_RUNTIME_LOOP_H_

#include <cstdint>
#include <string>
#include <thread>

#include "syncer/core/base/condvar.h"
#include "syncer/core/base/mutex.h"

namespace syncer {

class Loop {
 public:
  Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // Stops the thread. A derived loop must call Stop() in its own destructor:
  // its members and overrides are gone by the time this one runs.
  virtual ~Loop();

  // Creates the loop's thread and returns once it runs. Does nothing while
  // the loop runs, is being started, or is being stopped.
  void Start();

  // Wakes the thread, waits for a cycle in progress to end and for the
  // thread to exit, and joins it. Does nothing on a stopped loop. Must not
  // be called from the loop's own cycle.
  void Stop();

  // True on the thread of any loop: code that stops loops refuses to run
  // there, since a loop's Stop would wait for its own thread.
  static bool OnLoopThread();

  // For the loop's own cycle, between slow steps: true once a Stop waits for
  // the cycle to end. The loop must be running.
  bool Stopping();

  // Makes a cycle due at once, also while scheduling is disabled. Returns
  // false, changing nothing, when the loop is not running, is stopping or is
  // inside a cycle.
  bool RunNow();

  // Schedules a cycle `seconds` from now unless one is due earlier. Dropped
  // while a cycle runs and while scheduling is disabled.
  void Schedule(double seconds);

  // As Schedule, but also takes effect while a cycle runs: how a cycle sets
  // its own next cycle.
  void ScheduleAgain(double seconds);

  // Sets the next cycle to `seconds` from now even when one is due earlier,
  // and disables Schedule and ScheduleAgain until EnableSchedule. RunNow
  // still makes a cycle due at once.
  void ScheduleAgainNotBefore(double seconds);

  // Lets Schedule and ScheduleAgain act again.
  void EnableSchedule();

  // True while a cycle runs and, on a running loop, while one is due: what
  // a caller waiting for the loop's work to settle waits out. A cycle set
  // for later, or none, leaves the loop idle.
  bool Busy();

 protected:
  // One cycle of the loop's work, on the loop's thread, without the lock.
  virtual void ExecuteUpdate() = 0;

  // Runs on the loop's thread just before the first cycle of each thread.
  virtual void OnStart() {}

 public:
  // The loop's class name, e.g. "MetricsLoop".
  virtual std::string Name() const = 0;

 private:
  // The thread body: waits for due times and runs cycles until a Stop.
  void Run();

  // With mutex_ held: sleeps until a cycle is due. Returns false when a Stop
  // began instead.
  bool WaitUntilDue();

  // With mutex_ held: moves the scheduled time to `new_time` when nothing is
  // scheduled or the scheduled time is later.
  void ScheduleEarlier(int64_t new_time);

  bool running_ = false;   // the thread is inside Run
  bool starting_ = false;  // Start is creating the thread; Run clears it
  // The number of Stop calls in progress. Start and cycles treat any
  // non-zero count as "stopping", so concurrent Stops of one loop each
  // return with the thread ended.
  int stopping_ = 0;
  bool in_loop_ = false;  // ExecuteUpdate is executing
  // The next cycle in microseconds of syncer::timestamp(); 0 for none.
  int64_t scheduled_time_ = 0;
  bool schedule_enabled_ = true;  // Schedule and ScheduleAgain act

  Mutex mutex_;
  CondVar started_;  // Run has begun
  CondVar wake_;     // the sleeping thread should re-test its state
  CondVar stopped_;  // Run has ended

  std::thread thread_;  // joined by the Stop that ends it
};

}  // namespace syncer

#endif  // SYNCER_APP_RUNTIME_LOOP_H_
