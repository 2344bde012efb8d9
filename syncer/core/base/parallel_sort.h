// ParallelSort: std::sort of a vector spread over a few threads, for the
// large one-time sorts of a bulk build. The vector is split at its median
// (std::nth_element), each half on a thread of its own, and so on until
// there are as many parts as threads; each part is then sorted in place.
// It needs no memory besides the vector's, unlike a merge of sorted runs.
//
// The result is what std::sort gives whenever `less` is a strict total
// order on the elements (equal elements may end in any order otherwise).
// `less` is called from several threads at once and must only read. Small
// vectors, and machines with one core, are sorted on the calling thread.
// The call returns once every thread it started has ended.

#ifndef SYNCER_CORE_BASE_PARALLEL_SORT_H_
#define SYNCER_CORE_BASE_PARALLEL_SORT_H_

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

#include "syncer/core/base/parallel_parts.h"

namespace syncer {

// Below this many elements a vector is sorted on the calling thread: the
// threads would cost more than they save.
constexpr size_t kParallelSortMinimum = 1 << 13;
// At most this many threads sort at once (the largest power of two up to
// it is used).
constexpr size_t kParallelSortThreads = 4;

namespace internal {

// Sorts [first, last) as 2^depth parts, each split off on a thread of its
// own.
template <typename Iterator, typename Less>
void SortSplit(Iterator first, Iterator last, Less less, int depth) {
  if (depth == 0 || static_cast<size_t>(last - first) < kParallelSortMinimum / 2) {
    std::sort(first, last, less);
    return;
  }
  Iterator middle = first + (last - first) / 2;
  std::nth_element(first, middle, last, less);
  std::thread lower([=] { SortSplit(first, middle, less, depth - 1); });
  SortSplit(middle, last, less, depth - 1);
  lower.join();
}

}  // namespace internal

template <typename T, typename Less>
void ParallelSort(std::vector<T>* elements, Less less) {
  const size_t threads = std::min(kParallelSortThreads, CoreCount());
  int depth = 0;
  while ((size_t{2} << depth) <= threads) ++depth;
  if (elements->size() < kParallelSortMinimum) depth = 0;
  internal::SortSplit(elements->begin(), elements->end(), less, depth);
}

}  // namespace syncer

#endif  // SYNCER_CORE_BASE_PARALLEL_SORT_H_
