#include "syncer/core/store/sort_value.h"

#include <cstring>

namespace syncer {

uint64_t ByteSwap64(uint64_t value) {
  uint64_t swapped = 0;
  for (size_t i = 0; i < kSortValueBytes; ++i) {
    swapped = (swapped << 8) | (value & 0xff);
    value >>= 8;
  }
  return swapped;
}

std::string EncodeSortValue(uint64_t value, bool descending) {
  if (descending) value = ~value;
  std::string encoded(kSortValueBytes, '\0');
  for (size_t i = kSortValueBytes; i-- > 0;) {
    encoded[i] = static_cast<char>(value & 0xff);
    value >>= 8;
  }
  return encoded;
}

std::string EncodeSortValue(double value) {
  uint64_t bits;
  static_assert(sizeof(bits) == sizeof(value), "IEEE-754 doubles expected");
  std::memcpy(&bits, &value, sizeof(bits));
  // Map the bit pattern onto an unsigned number that grows with the double:
  // non-negative doubles move above 2^63, negative ones (sign bit set, read
  // as a signed number) are negated into the range below, where a larger
  // magnitude gives a smaller number. -0.0 lands on 2^63 like +0.0.
  constexpr uint64_t kSignBit = uint64_t{1} << 63;
  const uint64_t ordered = (bits & kSignBit) ? (~bits + 1) : (bits ^ kSignBit);
  return EncodeSortValue(ordered, /*descending=*/true);
}

uint64_t DecodeSortValue(const leveldb::Slice& encoded, bool descending) {
  if (encoded.size() != kSortValueBytes) return 0;
  uint64_t value = 0;
  for (size_t i = 0; i < kSortValueBytes; ++i) {
    value = (value << 8) | static_cast<unsigned char>(encoded[i]);
  }
  return descending ? ~value : value;
}

}  // namespace syncer
