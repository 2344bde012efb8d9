// RunPhasesInParts: runs a piece of work in a few parts, part 0 on the
// calling thread and each other part on a thread of its own, phase after
// phase (each chosen once the one before has ended), and returns once all
// have ended. For short, memory-bound steps
// whose data the caller holds (under its lock) while the parts read it.

#ifndef SYNCER_CORE_BASE_PARALLEL_PARTS_H_
#define SYNCER_CORE_BASE_PARALLEL_PARTS_H_

#include <sched.h>

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

#include "syncer/core/base/condvar.h"
#include "syncer/core/base/mutex.h"

namespace syncer {

// The number of cores this process may run on, at least 1; read once.
// A process held to a few cores (taskset, a container's share) that ran a
// part per core of the machine would leave its other threads (a writer
// waiting for the parts' lock) waiting for a core.
inline size_t CoreCount() {
  static const size_t cores = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
      return std::max<size_t>(1, static_cast<size_t>(CPU_COUNT(&set)));
    }
    return std::max<size_t>(1, std::thread::hardware_concurrency());
  }();
  return cores;
}

// The phase that ends RunPhasesInParts.
constexpr size_t kNoMorePhases = ~size_t{0};

// Calls run(phase, part) for every part in [0, parts), phase after phase,
// with the threads started once for all the phases: the first phase is
// `first`, and once every part has ended phase p, next(p) gives the one
// after it (kNoMorePhases to end). next runs on one of the threads while
// the others wait, so it may read what the parts wrote and decide on it.
// Starting a thread costs far more on some machines than a short phase
// does. The parts whose threads cannot be started run on the calling
// thread, after part 0, in every phase.
template <typename Run, typename Next>
void RunPhasesInParts(size_t first, size_t parts, Run run, Next next) {
  if (first == kNoMorePhases) return;
  // The parts that end a phase first sleep until the last one ends it: a
  // phase may wait on something else (part 0 may let writers have a lock
  // for a while), and parts that spun meanwhile would take the cores those
  // writers need.
  Mutex mu;
  CondVar phase_ended(&mu);
  size_t arrived = 0;    // the parts that ended the current phase
  size_t ended = 0;      // the phases ended so far
  size_t following = 0;  // the phase after the last one ended
  bool go = false;       // the threads that could be started are known
  size_t threads = 1;
  // Ends `phase` for one part; returns the phase that follows it.
  auto end_phase = [&](size_t phase) {
    Lock lock(&mu);
    if (++arrived == threads) {
      arrived = 0;
      following = next(phase);
      ++ended;
      phase_ended.SignalAll();
      return following;
    }
    const size_t waiting_for = ended + 1;
    while (ended < waiting_for) phase_ended.Wait();
    return following;
  };
  std::vector<std::thread> workers;
  size_t started = 1;
  for (; started < parts; ++started) {
    try {
      workers.emplace_back([&, part = started] {
        {
          Lock lock(&mu);
          while (!go) phase_ended.Wait();
        }
        for (size_t phase = first; phase != kNoMorePhases; phase = end_phase(phase)) {
          run(phase, part);
        }
      });
    } catch (...) {  // std::system_error, or std::bad_alloc for its state
      break;
    }
  }
  {
    Lock lock(&mu);
    threads = started;
    go = true;
    phase_ended.SignalAll();
  }
  for (size_t phase = first; phase != kNoMorePhases; phase = end_phase(phase)) {
    run(phase, 0);
    for (size_t part = started; part < parts; ++part) run(phase, part);
  }
  for (std::thread& worker : workers) worker.join();
}

}  // namespace syncer

#endif  // SYNCER_CORE_BASE_PARALLEL_PARTS_H_
