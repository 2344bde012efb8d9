// RunPhasesInParts: runs a piece of work in a few parts, part 0 on the
// calling thread and each other part on a thread of its own, phase after
// phase, and returns once all have ended. For short, memory-bound steps
// whose data the caller holds (under its lock) while the parts read it.

#ifndef SYNCER_CORE_BASE_PARALLEL_PARTS_H_
#define SYNCER_CORE_BASE_PARALLEL_PARTS_H_

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

#include "syncer/core/base/condvar.h"
#include "syncer/core/base/mutex.h"

namespace syncer {

// The number of cores, at least 1; read once (the library reads it from
// the system's files each time).
inline size_t CoreCount() {
  static const size_t cores = std::max<size_t>(1, std::thread::hardware_concurrency());
  return cores;
}

// Calls run(phase, part) for every phase in [0, phases), one phase after
// another, and every part in [0, parts), with the threads started once for
// all the phases: a phase begins once every part has ended the one before.
// Starting a thread costs far more on some machines than a short phase
// does. The parts whose threads cannot be started run on the calling
// thread, after part 0, in every phase.
template <typename Run>
void RunPhasesInParts(size_t phases, size_t parts, Run run) {
  // The parts that end a phase first sleep until the last one ends it: a
  // phase may wait on something else (part 0 may let writers have a lock
  // for a while), and parts that spun meanwhile would take the cores those
  // writers need.
  Mutex mu;
  CondVar phase_ended(&mu);
  size_t arrived = 0;     // the parts that ended the current phase
  size_t phase_done = 0;  // the phases every part has ended
  bool go = false;        // the threads that could be started are known
  size_t threads = 1;
  auto end_phase = [&](size_t phase) {
    Lock lock(&mu);
    if (++arrived == threads) {
      arrived = 0;
      phase_done = phase + 1;
      phase_ended.SignalAll();
      return;
    }
    while (phase_done <= phase) phase_ended.Wait();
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
        for (size_t phase = 0; phase < phases; ++phase) {
          run(phase, part);
          end_phase(phase);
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
  for (size_t phase = 0; phase < phases; ++phase) {
    run(phase, 0);
    for (size_t part = started; part < parts; ++part) run(phase, part);
    end_phase(phase);
  }
  for (std::thread& worker : workers) worker.join();
}

}  // namespace syncer

#endif  // SYNCER_CORE_BASE_PARALLEL_PARTS_H_
