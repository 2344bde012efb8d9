// Sort values: the 8-byte encodings of numbers inside store keys, built so
// that the bytewise order of the keys follows the numeric order.

#ifndef SYNCER_CORE_STORE_SORT_VALUE_H_
#define SYNCER_CORE_STORE_SORT_VALUE_H_

#include <cstdint>
#include <string>

#include "leveldb/slice.h"

namespace syncer {

// The length of every encoded sort value.
constexpr size_t kSortValueBytes = 8;

// Reverses the byte order of `value`.
uint64_t ByteSwap64(uint64_t value);

// `value` in big-endian byte order; with `descending` every bit is inverted
// first, so larger values sort first.
std::string EncodeSortValue(uint64_t value, bool descending);

// A double, always descending: larger numbers sort first, +0.0 and -0.0
// encode alike, infinities sort outside every finite number.
std::string EncodeSortValue(double value);

// The unsigned value of an encoding made with the same `descending`; 0 for a
// string that is not exactly 8 bytes long.
uint64_t DecodeSortValue(const leveldb::Slice& encoded, bool descending);

}  // namespace syncer

#endif  // SYNCER_CORE_STORE_SORT_VALUE_H_
