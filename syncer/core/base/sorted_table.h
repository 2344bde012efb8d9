// An ordered set kept mostly in one flat sorted array: the elements as of
// the last rebuild in `base_`, the ones inserted since in a small ordered
// delta, and the ones erased since marked in place. Iteration merges the
// two in order and skips the marked ones, so the table reads like a
// std::set with the same comparator; the delta and the marks are folded
// into the array once they grow past a share of it, so that each change
// costs a few element moves on average and the bulk of the table has no
// per-element node or allocation.
//
// A sorted run of many elements (a bulk build) goes in with one merge
// (InsertSorted). Iterators stay valid until the next insertion or erasure.
// Not thread-safe; the owner locks.

#ifndef SYNCER_CORE_BASE_SORTED_TABLE_H_
#define SYNCER_CORE_BASE_SORTED_TABLE_H_

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <iterator>
#include <set>
#include <utility>
#include <vector>

namespace syncer {

template <typename T, typename Less>
class SortedTable {
  using Delta = std::set<T, Less>;

 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    const T& operator*() const { return from_base_ ? table_->base_[i_] : *d_; }
    const T* operator->() const { return &**this; }
    const_iterator& operator++() {
      if (from_base_) {
        ++i_;
        SkipErased();
      } else {
        ++d_;
      }
      Pick();
      return *this;
    }
    bool operator==(const const_iterator& other) const {
      return i_ == other.i_ && d_ == other.d_;
    }
    bool operator!=(const const_iterator& other) const { return !(*this == other); }

   private:
    friend class SortedTable;
    const_iterator(const SortedTable* table, size_t i, typename Delta::const_iterator d)
        : table_(table), i_(i), d_(d) {
      SkipErased();
      Pick();
    }
    void SkipErased() {
      if (table_->erased_count_ == 0) return;
      while (i_ < table_->base_.size() && table_->erased_[i_]) ++i_;
    }
    // Live elements of the array and the delta are never equal, so the
    // smaller one is the next.
    void Pick() {
      const bool base_left = i_ < table_->base_.size();
      const bool delta_left = d_ != table_->delta_.end();
      from_base_ = base_left && (!delta_left || table_->less_(table_->base_[i_], *d_));
    }

    const SortedTable* table_;
    size_t i_;
    typename Delta::const_iterator d_;
    bool from_base_ = false;
  };

  SortedTable() = default;
  SortedTable(const SortedTable&) = delete;
  SortedTable& operator=(const SortedTable&) = delete;

  const_iterator begin() const { return const_iterator(this, 0, delta_.begin()); }
  const_iterator end() const { return const_iterator(this, base_.size(), delta_.end()); }
  // The first element not ordered before `probe`.
  const_iterator lower_bound(const T& probe) const {
    return const_iterator(this, BaseLowerBound(probe), delta_.lower_bound(probe));
  }

  size_t size() const { return base_.size() - erased_count_ + delta_.size(); }
  // Whether the array still holds elements erased since the last rebuild
  // (they are compared with others until then).
  bool has_erased() const { return erased_count_ != 0; }
  // About how many elements are ordered before `probe`: counts those of
  // the array as of the last rebuild, erased ones included, and leaves
  // out the delta. Logarithmic.
  size_t ApproximateRank(const T& probe) const { return BaseLowerBound(probe); }
  // The ApproximateRank of each of `count` probes into `ranks`, their
  // searches made side by side: each step reads an element for every
  // probe before it compares any, so that where the array is not in the
  // caches the waits for memory of the searches overlap. Each step also
  // asks for both elements the next step may read, so that the next wait
  // overlaps this step's comparisons.
  void ApproximateRanks(const T* probes, size_t count, size_t* ranks) const {
    for (size_t p = 0; p < count; ++p) ranks[p] = 0;
    if (base_.empty()) return;
    // Each probe's rank lies in [ranks[p], ranks[p] + n].
    for (size_t n = base_.size(); n > 1; n -= n / 2) {
      const size_t half = n / 2;
      const size_t next_half = (n - half) / 2;
      for (size_t p = 0; p < count; ++p) {
        __builtin_prefetch(base_.data() + ranks[p] + next_half);
        __builtin_prefetch(base_.data() + ranks[p] + half + next_half);
      }
      for (size_t p = 0; p < count; ++p) {
        if (less_(base_[ranks[p] + half], probes[p])) ranks[p] += half;
      }
    }
    for (size_t p = 0; p < count; ++p) {
      if (less_(base_[ranks[p]], probes[p])) ++ranks[p];
    }
  }
  bool empty() const { return size() == 0; }
  size_t count(const T& value) const {
    size_t i = BaseLowerBound(value);
    if (i < base_.size() && !less_(value, base_[i])) return erased_[i] ? 0 : 1;
    return delta_.count(value);
  }

  // Makes room in the array for `more` elements appended after the ones
  // there, once before a run of that many appends, so that the run moves
  // none of them (each call may reallocate to the exact size).
  void reserve_more(size_t more) {
    base_.reserve(base_.size() + more);
    erased_.reserve(erased_.size() + more);
  }

  // Erases every element and gives back the memory.
  void clear() {
    std::vector<T>().swap(base_);
    std::vector<bool>().swap(erased_);
    erased_count_ = 0;
    delta_.clear();
  }

  // Whether `probe` is ordered after every element (erased ones of the
  // array included): an insertion of it would append.
  bool AfterLast(const T& probe) const {
    return (base_.empty() || less_(base_.back(), probe)) &&
           (delta_.empty() || less_(*delta_.rbegin(), probe));
  }

  // Inserts `value` unless an equal element is there; true when inserted.
  // One ordered after every element goes at the array's end, with no
  // search and no node: a table filled in order costs one comparison an
  // element.
  bool insert(T value) {
    if (delta_.empty() && (base_.empty() || less_(base_.back(), value))) {
      base_.push_back(std::move(value));
      erased_.push_back(false);
      return true;
    }
    size_t i = BaseLowerBound(value);
    if (i < base_.size() && !less_(value, base_[i])) {
      if (!erased_[i]) return false;
      // An equal element erased since the rebuild: the new one takes its
      // place, which is its place in the order.
      base_[i] = std::move(value);
      erased_[i] = false;
      --erased_count_;
      return true;
    }
    if (!delta_.insert(std::move(value)).second) return false;
    MaybeRebuild();
    return true;
  }

  // Erases the element equal to `value`; the number erased (0 or 1).
  size_t erase(const T& value) {
    size_t i = BaseLowerBound(value);
    if (i < base_.size() && !less_(value, base_[i])) {
      if (erased_[i]) return 0;
      erased_[i] = true;
      ++erased_count_;
      MaybeRebuild();
      return 1;
    }
    return delta_.erase(value);
  }

  // Makes the elements of `sorted_once` (ordered by the comparator, no two
  // equal) those of an empty table, without comparing them. Empties
  // `sorted_once`.
  void AssignSorted(std::vector<T>* sorted_once) {
    assert(empty());
    base_.swap(*sorted_once);
    std::vector<T>().swap(*sorted_once);
    erased_.assign(base_.size(), false);
    erased_count_ = 0;
  }

  // Inserts the elements of `sorted` (ordered by the comparator, equal ones
  // in the order they were added) as one insertion each would: one equal
  // to an element already there, or to an earlier one of `sorted`, is left
  // out. Empties `sorted`. The merge runs in place, from the back, in the
  // larger of the two arrays, so a bulk build never holds a third copy of
  // its elements; spare capacity in `sorted` spares a reallocation.
  void InsertSorted(std::vector<T>* sorted) {
    Rebuild();
    // Leave out the elements equal to an old one or to an earlier new one.
    auto kept = sorted->begin();
    size_t b = 0;
    for (auto it = sorted->begin(); it != sorted->end(); ++it) {
      while (b < base_.size() && less_(base_[b], *it)) ++b;
      if (b < base_.size() && !less_(*it, base_[b])) continue;
      if (kept != sorted->begin() && !less_(*(kept - 1), *it)) continue;
      if (kept != it) *kept = std::move(*it);
      ++kept;
    }
    sorted->erase(kept, sorted->end());
    if (sorted->size() > base_.size()) base_.swap(*sorted);
    // base_ is now the larger run; no element of one equals one of the other.
    const size_t old_size = base_.size();
    base_.resize(old_size + sorted->size());
    size_t from_base = old_size;
    size_t from_sorted = sorted->size();
    for (size_t out = base_.size(); from_sorted > 0; --out) {
      if (from_base > 0 && less_((*sorted)[from_sorted - 1], base_[from_base - 1])) {
        base_[out - 1] = std::move(base_[--from_base]);
      } else {
        base_[out - 1] = std::move((*sorted)[--from_sorted]);
      }
    }
    std::vector<T>().swap(*sorted);
    erased_.assign(base_.size(), false);
  }

 private:
  size_t BaseLowerBound(const T& probe) const {
    return static_cast<size_t>(std::lower_bound(base_.begin(), base_.end(), probe, less_) -
                               base_.begin());
  }

  // Folds the delta and the erasures into the array once they reach an
  // eighth of it (and a floor, so that a small table is not rebuilt for
  // every change).
  void MaybeRebuild() {
    const size_t changes = delta_.size() + erased_count_;
    if (changes >= kMinChanges && changes >= base_.size() / 8) Rebuild();
  }

  void Rebuild() {
    if (delta_.empty() && erased_count_ == 0) return;
    std::vector<T> merged;
    merged.reserve(size());
    auto d = delta_.begin();
    for (size_t i = 0; i < base_.size(); ++i) {
      if (erased_[i]) continue;
      while (d != delta_.end() && less_(*d, base_[i])) {
        merged.push_back(std::move(delta_.extract(d++).value()));
      }
      merged.push_back(std::move(base_[i]));
    }
    while (d != delta_.end()) merged.push_back(std::move(delta_.extract(d++).value()));
    base_.swap(merged);
    erased_.assign(base_.size(), false);
    erased_count_ = 0;
  }

  static constexpr size_t kMinChanges = 256;

  Less less_;
  std::vector<T> base_;
  // Parallel to base_: erased since the last rebuild.
  std::vector<bool> erased_;
  size_t erased_count_ = 0;
  Delta delta_;
};

}  // namespace syncer

#endif  // SYNCER_CORE_BASE_SORTED_TABLE_H_
