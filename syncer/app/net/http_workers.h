// The detached threads that run HTTP requests for their callers.
//
//   int error = HttpWorkers::Run([request] { request->Work(); });
//
// Each calling thread keeps a worker thread of its own: its requests run
// one after another on that thread, which hands a request over through a
// mutex only the two of them use, so that callers on many threads share no
// lock. A worker still busy with a request its caller gave up on (a
// cancelled one still winds up) is let go, and the caller takes another.
// Let-go workers, and those of callers that ended, wait in a common pool
// for the next caller that needs one; only then is a lock shared.
//
// Worker threads never end: their number is the most callers that ever
// held one at once plus the abandoned requests still running then, and no
// thread's exit-time clean-up of the TLS library's per-thread state can
// meet the process's own exit. Nothing here is ever destroyed.

#ifndef SYNCER_APP_NET_HTTP_WORKERS_H_
#define SYNCER_APP_NET_HTTP_WORKERS_H_

#include <functional>

namespace syncer {

class HttpWorkers {
 public:
  HttpWorkers() = delete;

  // Runs `task` on the calling thread's worker, taking one from the pool or
  // starting one when the thread has none free. Returns 0, or the system's
  // error number when no thread could be started (`task` then never runs).
  static int Run(std::function<void()> task);

  // Called by a task on its worker thread once nothing its caller waits
  // for is left to do: the worker counts as free from then on, so that the
  // caller's next task, handed to it while this one winds up, runs next on
  // the same thread instead of on another. Does nothing elsewhere.
  static void Free();

  // True on a worker thread. Only a worker keeps per-thread state (such as
  // a libcurl handle with its connections) from one task to the next.
  static bool OnWorker();
};

}  // namespace syncer

#endif  // SYNCER_APP_NET_HTTP_WORKERS_H_
