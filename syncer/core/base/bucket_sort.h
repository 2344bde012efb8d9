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
// order (equal elements may end in any order otherwise). Where finding an
// element's bucket costs more than reading it from an array, the buckets
// may be given instead, one for each element, moved along with them.
// BucketStarts and SortEachBucket are the first and last steps, for a
// sort that moves its elements to their buckets some other way.

#ifndef SYNCER_CORE_BASE_BUCKET_SORT_H_
#define SYNCER_CORE_BASE_BUCKET_SORT_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace syncer {

namespace internal {

// Moves the elements [0, starts.back()) into their buckets, bucket b
// being [starts[b], starts[b + 1]): bucket_at(i) is the bucket of the
// element now at i, and swap(i, j) exchanges the elements at i and j.
// Each bucket's next place takes the element there to its own bucket's
// next place, until it holds one of its own.
template <typename BucketAt, typename Swap>
void PlaceInBuckets(const std::vector<size_t>& starts, BucketAt bucket_at, Swap swap) {
  std::vector<size_t> next(starts.begin(), starts.end() - 1);
  for (size_t b = 0; b < next.size(); ++b) {
    while (next[b] < starts[b + 1]) {
      const size_t home = bucket_at(next[b]);
      if (home == b) {
        ++next[b];
      } else {
        swap(next[b], next[home]++);
      }
    }
  }
}

}  // namespace internal

// The places where each of `buckets` buckets begins, then the end, for
// elements whose buckets `bucket_at(i)` gives for i in [0, size).
template <typename BucketAt>
std::vector<size_t> BucketStarts(size_t size, size_t buckets, BucketAt bucket_at) {
  std::vector<size_t> starts(buckets + 1, 0);
  for (size_t i = 0; i < size; ++i) ++starts[bucket_at(i) + 1];
  for (size_t b = 1; b <= buckets; ++b) starts[b] += starts[b - 1];
  return starts;
}

// Sorts each bucket of `elements` with std::sort, bucket b being
// [starts[b], starts[b + 1]).
template <typename T, typename Less>
void SortEachBucket(std::vector<T>* elements, const std::vector<size_t>& starts, Less less) {
  for (size_t b = 0; b + 1 < starts.size(); ++b) {
    if (starts[b + 1] - starts[b] > 1) {
      std::sort(elements->begin() + starts[b], elements->begin() + starts[b + 1], less);
    }
  }
}

template <typename T, typename Bucket, typename Less>
void BucketSort(std::vector<T>* elements, size_t buckets, Bucket bucket, Less less) {
  if (buckets < 2) {
    std::sort(elements->begin(), elements->end(), less);
    return;
  }
  auto bucket_at = [&](size_t i) -> size_t { return bucket((*elements)[i]); };
  const std::vector<size_t> starts = BucketStarts(elements->size(), buckets, bucket_at);
  internal::PlaceInBuckets(starts, bucket_at, [elements](size_t i, size_t j) {
    std::swap((*elements)[i], (*elements)[j]);
  });
  SortEachBucket(elements, starts, less);
}

// The same, the element at i in bucket (*buckets_of)[i]; `buckets_of`
// ends in the elements' final order.
template <typename T, typename Less>
void BucketSort(std::vector<T>* elements, std::vector<uint32_t>* buckets_of, size_t buckets,
                Less less) {
  auto bucket_at = [buckets_of](size_t i) -> size_t { return (*buckets_of)[i]; };
  const std::vector<size_t> starts = BucketStarts(elements->size(), buckets, bucket_at);
  internal::PlaceInBuckets(starts, bucket_at, [elements, buckets_of](size_t i, size_t j) {
    std::swap((*elements)[i], (*elements)[j]);
    std::swap((*buckets_of)[i], (*buckets_of)[j]);
  });
  SortEachBucket(elements, starts, less);
}

}  // namespace syncer

#endif  // SYNCER_CORE_BASE_BUCKET_SORT_H_
