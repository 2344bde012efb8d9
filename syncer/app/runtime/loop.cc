#include "syncer/app/runtime/loop.h"

#include <limits>
#include <system_error>

#include "syncer/core/base/log.h"
#include "syncer/core/base/timestamp.h"

namespace syncer {

namespace {

// Set for the lifetime of a loop's Run.
thread_local bool on_loop_thread = false;

// The time `seconds` from now in microseconds, added in floating point. A
// delay beyond the clock's range gives its last representable time, as the
// conversion of a larger double would be undefined.
int64_t TimeAfter(double seconds) {
  const double time = static_cast<double>(timestamp()) + seconds * 1000000;
  // 2^63: the first double above every int64_t.
  constexpr double kEnd = 9223372036854775808.0;
  if (time >= kEnd) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(time);
}

}  // namespace

Loop::Loop() : started_(&mutex_), wake_(&mutex_), stopped_(&mutex_) {}

Loop::~Loop() { Stop(); }

void Loop::Start() {
  Lock lock(&mutex_);
  if (running_ || starting_ || stopping_ > 0) return;
  starting_ = true;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error& e) {
    starting_ = false;
    LOG(ERROR) << Name() << " cannot create its thread: " << e.what();
    return;
  }
  while (starting_) started_.Wait();
}

void Loop::Stop() {
  Lock lock(&mutex_);
  // A Stop that follows a Start ends the thread that Start created.
  while (starting_) started_.Wait();
  if (running_) {
    // Joining its own thread would wait forever.
    CHECK(std::this_thread::get_id() != thread_.get_id());
    ++stopping_;
    while (running_) {
      wake_.Signal();
      stopped_.Wait();
    }
    --stopping_;
  }
  CHECK(!in_loop_);
  // The thread has left Run and never takes the mutex again, so joining it
  // under the mutex cannot deadlock. Of concurrent Stops the first joins.
  if (thread_.joinable()) thread_.join();
}

bool Loop::Stopping() {
  Lock lock(&mutex_);
  CHECK(running_);
  return stopping_ > 0;
}

bool Loop::RunNow() {
  Lock lock(&mutex_);
  if (!running_ || in_loop_ || stopping_ > 0) return false;
  scheduled_time_ = timestamp();
  wake_.Signal();
  return true;
}

void Loop::Schedule(double seconds) {
  CHECK(seconds >= 0);
  Lock lock(&mutex_);
  if (!running_ || in_loop_ || stopping_ > 0 || !schedule_enabled_) return;
  ScheduleEarlier(TimeAfter(seconds));
}

void Loop::ScheduleAgain(double seconds) {
  CHECK(seconds >= 0);
  Lock lock(&mutex_);
  if (!running_ || stopping_ > 0 || !schedule_enabled_) return;
  ScheduleEarlier(TimeAfter(seconds));
}

void Loop::ScheduleAgainNotBefore(double seconds) {
  CHECK(seconds >= 0);
  Lock lock(&mutex_);
  if (!running_ || stopping_ > 0) return;
  const int64_t new_time = TimeAfter(seconds);
  CHECK(new_time > 0);
  scheduled_time_ = new_time;
  schedule_enabled_ = false;
  wake_.Signal();
}

void Loop::EnableSchedule() {
  Lock lock(&mutex_);
  schedule_enabled_ = true;
}

bool Loop::Busy() {
  Lock lock(&mutex_);
  if (in_loop_) return true;
  return running_ && scheduled_time_ != 0 && scheduled_time_ <= timestamp();
}

void Loop::ScheduleEarlier(int64_t new_time) {
  if (scheduled_time_ != 0 && scheduled_time_ <= new_time) return;
  CHECK(new_time > 0);
  scheduled_time_ = new_time;
  wake_.Signal();
}

bool Loop::WaitUntilDue() {
  while (stopping_ == 0) {
    if (scheduled_time_ == 0) {
      wake_.Wait();
      continue;
    }
    // The due test and the cycle use this one reading of the clock, so a
    // clock set back in between does not hold up a cycle found due.
    const int64_t remaining = scheduled_time_ - timestamp();
    if (remaining <= 0) return true;
    wake_.TimedWait(static_cast<double>(remaining) / 1000000);
  }
  return false;
}

bool Loop::OnLoopThread() { return on_loop_thread; }

void Loop::Run() {
  on_loop_thread = true;
  Lock lock(&mutex_);
  CHECK(!running_);
  running_ = true;
  starting_ = false;
  started_.SignalAll();
  bool first_cycle = true;
  while (WaitUntilDue()) {
    CHECK(scheduled_time_ != 0);
    scheduled_time_ = 0;
    in_loop_ = true;
    mutex_.Unlock();
    if (first_cycle) OnStart();
    first_cycle = false;
    ExecuteUpdate();
    mutex_.Lock();
    in_loop_ = false;
  }
  running_ = false;
  stopped_.SignalAll();
}

}  // namespace syncer
