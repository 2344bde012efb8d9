// Records that are never erased, each found by its id: kept in chunks of a
// fixed size, so that a record never moves once added and costs no
// allocation of its own, and numbered in the order they were added. An
// open-addressing table of record numbers, hashed by id, finds them; it
// holds no copy of the ids. T is default-constructible with a public
// `std::string id` that never changes once the record is added.
// Not thread-safe; the owner locks.

#ifndef SYNCER_CORE_BASE_RECORD_TABLE_H_
#define SYNCER_CORE_BASE_RECORD_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace syncer {

template <typename T>
class RecordTable {
 public:
  RecordTable() = default;
  RecordTable(const RecordTable&) = delete;
  RecordTable& operator=(const RecordTable&) = delete;

  // The record of `id`; null when there is none.
  T* Find(const std::string& id) {
    if (slots_.empty()) return nullptr;
    const size_t mask = slots_.size() - 1;
    for (size_t slot = Hash(id) & mask;; slot = (slot + 1) & mask) {
      const uint32_t number = slots_[slot];
      if (number == 0) return nullptr;
      T& record = at(number - 1);
      if (record.id == id) return &record;
    }
  }
  const T* Find(const std::string& id) const { return const_cast<RecordTable*>(this)->Find(id); }

  // Adds the record of `id`, which the table must not hold, with its id
  // set and every other field default.
  T* Add(const std::string& id) {
    if ((size_ + 1) * 2 > slots_.size()) Grow();
    if (size_ == chunks_.size() * kChunk) chunks_.push_back(std::make_unique<T[]>(kChunk));
    T& record = at(size_);
    record.id = id;
    ++size_;
    Place(size_, Hash(id));
    return &record;
  }

  // The records in the order they were added: 0 <= n < size().
  size_t size() const { return size_; }
  T& at(size_t n) { return chunks_[n / kChunk][n % kChunk]; }
  const T& at(size_t n) const { return chunks_[n / kChunk][n % kChunk]; }

 private:
  static constexpr size_t kChunk = 256;

  static size_t Hash(const std::string& id) { return std::hash<std::string>()(id); }

  // Puts record number `number` (counted from 1) into the first free slot
  // from its hash's.
  void Place(uint32_t number, size_t hash) {
    const size_t mask = slots_.size() - 1;
    size_t slot = hash & mask;
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = number;
  }

  // Doubles the slots, which stay at most half full.
  void Grow() {
    slots_.assign(slots_.empty() ? 64 : slots_.size() * 2, 0);
    for (size_t n = 0; n < size_; ++n) Place(static_cast<uint32_t>(n + 1), Hash(at(n).id));
  }

  std::vector<std::unique_ptr<T[]>> chunks_;
  size_t size_ = 0;
  // Record number + 1 per used slot, 0 in a free one; a power of two long.
  std::vector<uint32_t> slots_;
};

}  // namespace syncer

#endif  // SYNCER_CORE_BASE_RECORD_TABLE_H_
