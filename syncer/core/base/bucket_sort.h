// BucketSort: sorts a vector in place, its elements moved into buckets
// first (one walk to count them, one to move each to its bucket), then
// each bucket sorted with std::sort. For many elements whose order a
// cheap bucket number mostly decides, where a sort that compares every
// pair goes by branches it mostly mispredicts. It needs no memory but the
// buckets' counts.
//
// `bucket(e)` gives an element's bucket, below `buckets`: an element of a
// lower bucket must be less (by `less`) than one of a higher. The result
// is what std::sort with `less` gives whenever `less` is a strict total
// order (equal elements may end in any order otherwise).

#ifndef SYNCER_CORE_BASE_BUCKET_SORT_H_
#define SYNCER_CORE_BASE_BUCKET_SORT_H_

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace syncer {

template <typename T, typename Bucket, typename Less>
void BucketSort(std::vector<T>* elements, size_t buckets, Bucket bucket, Less less) {
  if (buckets < 2) {
    std::sort(elements->begin(), elements->end(), less);
    return;
  }
  // next[b]: the first place of bucket b not yet filled; ends[b]: its end.
  std::vector<size_t> next(buckets + 1, 0);
  for (const T& e : *elements) ++next[bucket(e) + 1];
  for (size_t b = 1; b <= buckets; ++b) next[b] += next[b - 1];
  const std::vector<size_t> ends(next.begin() + 1, next.end());
  // The element at a bucket's next place goes to its own bucket's next
  // place, the one it displaces on to its own, until one belongs where
  // the first was taken from.
  for (size_t b = 0; b < buckets; ++b) {
    while (next[b] < ends[b]) {
      T e = std::move((*elements)[next[b]]);
      for (size_t to = bucket(e); to != b; to = bucket(e)) {
        std::swap(e, (*elements)[next[to]++]);
      }
      (*elements)[next[b]++] = std::move(e);
    }
  }
  size_t begin = 0;
  for (size_t b = 0; b < buckets; ++b) {
    if (ends[b] - begin > 1) {
      std::sort(elements->begin() + begin, elements->begin() + ends[b], less);
    }
    begin = ends[b];
  }
}

}  // namespace syncer

#endif  // SYNCER_CORE_BASE_BUCKET_SORT_H_
