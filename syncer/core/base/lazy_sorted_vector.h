// A vector kept in `Less` order lazily: an append that breaks the order
// marks it unsorted, and the first reader that needs the order sorts it.
// For lists that are built in bulk and read rarely, where keeping each
// insertion in place would cost a move of the tail. Not thread-safe; the
// owner locks.

#ifndef SYNCER_CORE_BASE_LAZY_SORTED_VECTOR_H_
#define SYNCER_CORE_BASE_LAZY_SORTED_VECTOR_H_

#include <algorithm>
#include <functional>
#include <vector>

namespace syncer {

template <typename T, typename Less = std::less<T>>
class LazySortedVector {
 public:
  void Add(const T& item) {
    if (!items_.empty() && Less()(item, items_.back())) sorted_ = false;
    items_.push_back(item);
  }

  // Removes one element equal to `item`, if there is one; an emptied
  // vector gives back its memory.
  void Erase(const T& item) {
    auto it = sorted_ ? std::lower_bound(items_.begin(), items_.end(), item, Less())
                      : std::find(items_.begin(), items_.end(), item);
    if (it != items_.end() && *it == item) items_.erase(it);
    if (items_.empty()) {
      std::vector<T>().swap(items_);
      sorted_ = true;
    }
  }

  bool empty() const { return items_.empty(); }
  size_t size() const { return items_.size(); }

  // The elements in no particular order.
  const std::vector<T>& items() const { return items_; }

  // The elements in `Less` order.
  const std::vector<T>& Sorted() {
    if (!sorted_) {
      std::sort(items_.begin(), items_.end(), Less());
      sorted_ = true;
    }
    return items_;
  }

 private:
  std::vector<T> items_;
  bool sorted_ = true;
};

}  // namespace syncer

#endif  // SYNCER_CORE_BASE_LAZY_SORTED_VECTOR_H_
