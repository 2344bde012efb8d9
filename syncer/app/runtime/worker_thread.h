// Detached worker threads of the on-demand roads (inbox updates, object
// loads, update cycles), and a mark for the threads on which stopping the
// application would wait for the thread itself.
//
//   if (!StartWorkerThread([request] { request->Run(); })) request->Fail();
//
//   void Handlers::Call(...) {
//     ScopedWorkerThread mark;  // a delegate may not stop updating here
//     ...
//   }

#ifndef SYNCER_APP_RUNTIME_WORKER_THREAD_H_
#define SYNCER_APP_RUNTIME_WORKER_THREAD_H_

#include <cstdint>
#include <functional>

namespace syncer {

class CondVar;

// Runs `body` on a new detached thread that carries the worker mark. False,
// with a log line and `body` not run, when the system cannot start a thread.
bool StartWorkerThread(std::function<void()> body);

// True on a marked thread: the application refuses to stop updating there,
// since the stop would wait for that very thread.
bool OnWorkerThread();

// The time `seconds` from now in microseconds of syncer::timestamp(): now
// for zero, negative or NaN seconds, and the clock's end for a time-out
// beyond its range.
int64_t DeadlineAfter(double seconds);

// With `cond`'s mutex held once: false at once when `deadline` has come,
// else sleeps on `cond` until a wake-up or at most until `deadline` and
// returns true. Each waiter keeps its own deadline, so a wait never
// restarts another's time-out.
bool WaitUntil(CondVar* cond, int64_t deadline);

// Makes StartWorkerThread fail as if the system had no thread left, for
// tests of that failure.
void SetWorkerThreadsFailForTesting(bool fail);

// Marks the current thread for its lifetime (nests).
class ScopedWorkerThread {
 public:
  ScopedWorkerThread();
  ~ScopedWorkerThread();
  ScopedWorkerThread(const ScopedWorkerThread&) = delete;
  ScopedWorkerThread& operator=(const ScopedWorkerThread&) = delete;
};

}  // namespace syncer

#endif  // SYNCER_APP_RUNTIME_WORKER_THREAD_H_
