// A map from strings to small values kept in a SortedTable: one flat sorted
// array of (key, value) pairs with a small ordered delta, for lookup tables
// of many entries where a node per entry would cost more than the entry.
// Set inserts or overwrites; Find answers a pointer into the table, valid
// until the next Set. Not thread-safe; the owner locks.

#ifndef SYNCER_CORE_BASE_SORTED_MAP_H_
#define SYNCER_CORE_BASE_SORTED_MAP_H_

#include <string>
#include <utility>

#include "syncer/core/base/sorted_table.h"

namespace syncer {

template <typename V>
class SortedMap {
 public:
  SortedMap() = default;
  SortedMap(const SortedMap&) = delete;
  SortedMap& operator=(const SortedMap&) = delete;

  // Makes `key` map to `value`.
  void Set(const std::string& key, V value) {
    Item probe{key, V()};
    if (table_.AfterLast(probe)) {
      probe.value = std::move(value);
      table_.insert(std::move(probe));
      return;
    }
    auto it = table_.lower_bound(probe);
    if (it != table_.end() && it->key == key) {
      // The value is not part of the order, so it changes in place.
      it->value = std::move(value);
      return;
    }
    probe.value = std::move(value);
    table_.insert(std::move(probe));
  }

  // Makes room for `more` keys ordered after every key there (a fill in
  // key order), so that setting them moves no entry.
  void ReserveMore(size_t more) { table_.reserve_more(more); }

  // The value of `key`; null when there is none.
  const V* Find(const std::string& key) const {
    auto it = table_.lower_bound(Item{key, V()});
    return it != table_.end() && it->key == key ? &it->value : nullptr;
  }

  size_t size() const { return table_.size(); }

 private:
  struct Item {
    std::string key;
    mutable V value;
  };
  struct ItemLess {
    bool operator()(const Item& a, const Item& b) const { return a.key < b.key; }
  };
  SortedTable<Item, ItemLess> table_;
};

}  // namespace syncer

#endif  // SYNCER_CORE_BASE_SORTED_MAP_H_
