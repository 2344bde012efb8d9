// ParallelSort: std::sort of a vector spread over a few threads, for the
// large one-time sorts of a bulk build. The vector is cut into equal runs,
// each run is sorted on a thread of its own, and neighbouring runs are
// merged pairwise, the merges of one round again on threads of their own.
//
// The result is what std::sort gives whenever `less` is a strict total
// order on the elements (equal elements may end in any order otherwise).
// `less` is called from several threads at once and must only read. Small
// vectors, and machines with one core, are sorted on the calling thread.
// The call returns once every thread it started has ended.

#ifndef SYNCER_CORE_PARALLEL_SORT_H_
#define SYNCER_CORE_PARALLEL_SORT_H_

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

namespace syncer {

// Below this many elements a vector is sorted on the calling thread: the
// threads would cost more than they save.
constexpr size_t kParallelSortMinimum = 1 << 13;
// At most this many threads sort at once.
constexpr size_t kParallelSortThreads = 4;

template <typename T, typename Less>
void ParallelSort(std::vector<T>* elements, Less less) {
  const size_t size = elements->size();
  const size_t cores = std::max<size_t>(1, std::thread::hardware_concurrency());
  size_t runs = std::min(kParallelSortThreads, cores);
  if (size < kParallelSortMinimum || runs < 2) {
    std::sort(elements->begin(), elements->end(), less);
    return;
  }
  // Run k is [bounds[k], bounds[k + 1]).
  std::vector<size_t> bounds;
  for (size_t k = 0; k <= runs; ++k) bounds.push_back(size * k / runs);
  auto at = [elements](size_t i) { return elements->begin() + static_cast<std::ptrdiff_t>(i); };

  std::vector<std::thread> threads;
  for (size_t k = 1; k < runs; ++k) {
    threads.emplace_back([&, k] { std::sort(at(bounds[k]), at(bounds[k + 1]), less); });
  }
  std::sort(at(bounds[0]), at(bounds[1]), less);
  for (std::thread& thread : threads) thread.join();

  // Each round merges runs 2j and 2j + 1 into one, until one is left.
  while (bounds.size() > 2) {
    std::vector<size_t> merged;
    threads.clear();
    for (size_t k = 0; k + 1 < bounds.size(); k += 2) {
      merged.push_back(bounds[k]);
      if (k + 2 >= bounds.size()) break;  // an odd run out waits a round
      const size_t first = bounds[k];
      const size_t middle = bounds[k + 1];
      const size_t last = bounds[k + 2];
      threads.emplace_back(
          [&, first, middle, last] { std::inplace_merge(at(first), at(middle), at(last), less); });
    }
    merged.push_back(size);
    for (std::thread& thread : threads) thread.join();
    bounds.swap(merged);
  }
}

}  // namespace syncer

#endif  // SYNCER_CORE_PARALLEL_SORT_H_
