#include "syncer/app/runtime/worker_thread.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include "syncer/core/base/condvar.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/timestamp.h"

namespace syncer {

namespace {

thread_local int worker_marks = 0;

std::atomic<bool> fail_for_testing{false};

}  // namespace

bool StartWorkerThread(std::function<void()> body) {
  try {
    if (fail_for_testing) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    std::thread thread([body = std::move(body)] {
      ScopedWorkerThread mark;
      body();
    });
    thread.detach();
  } catch (const std::system_error& error) {
    LOG(ERROR) << "Could not start a worker thread: " << error.what();
    return false;
  }
  return true;
}

int64_t DeadlineAfter(double seconds) {
  const int64_t now = timestamp();
  if (!(seconds > 0)) return now;
  const double deadline = static_cast<double>(now) + seconds * 1e6;
  // Converting a double beyond the range of int64_t would be undefined.
  if (deadline >= 9.2e18) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(deadline);
}

bool WaitUntil(CondVar* cond, int64_t deadline) {
  const int64_t now = timestamp();
  if (now >= deadline) return false;
  // Rounded up to a whole millisecond, the wait's unit, so that the last
  // fraction is slept rather than spun.
  cond->TimedWait(static_cast<double>(deadline - now + 999) / 1e6);
  return true;
}

void SetWorkerThreadsFailForTesting(bool fail) { fail_for_testing = fail; }

bool OnWorkerThread() { return worker_marks > 0; }

ScopedWorkerThread::ScopedWorkerThread() { ++worker_marks; }

ScopedWorkerThread::~ScopedWorkerThread() { --worker_marks; }

}  // namespace syncer
