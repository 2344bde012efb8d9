// RunPhasesInParts: runs a piece of work in a few parts, part 0 on the
// calling thread and each other part on a thread of its own, phase after
// phase, and returns once all have ended. For short, memory-bound steps
// whose data the caller holds (under its lock) while the parts read it.

#ifndef SYNCER_CORE_BASE_PARALLEL_PARTS_H_
#define SYNCER_CORE_BASE_PARALLEL_PARTS_H_

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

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
  // Threads waiting for a phase to end yield rather than sleep: a phase
  // is short.
  std::atomic<size_t> arrived{0};
  std::atomic<size_t> phase_done{0};
  std::atomic<bool> go{false};
  size_t threads = 1;
  auto end_phase = [&](size_t phase) {
    if (arrived.fetch_add(1) + 1 == threads) {
      arrived.store(0);
      phase_done.store(phase + 1);
      return;
    }
    while (phase_done.load() <= phase) std::this_thread::yield();
  };
  std::vector<std::thread> workers;
  size_t started = 1;
  for (; started < parts; ++started) {
    try {
      workers.emplace_back([&, part = started] {
        while (!go.load()) std::this_thread::yield();
        for (size_t phase = 0; phase < phases; ++phase) {
          run(phase, part);
          end_phase(phase);
        }
      });
    } catch (const std::system_error&) {
      break;
    }
  }
  threads = started;
  go.store(true);
  for (size_t phase = 0; phase < phases; ++phase) {
    run(phase, 0);
    for (size_t part = started; part < parts; ++part) run(phase, part);
    end_phase(phase);
  }
  for (std::thread& worker : workers) worker.join();
}

}  // namespace syncer

#endif  // SYNCER_CORE_BASE_PARALLEL_PARTS_H_
