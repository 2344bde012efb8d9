/*
 * Checks the eight-byte string keys made from unsigned integers and doubles: their exact bytes,
 * their byte order against the order of the numbers, and the way back for integers. The tables pin
 * the stored format, while the ordering tests walk the neighbours of a sorted list. An integer key
 * does not carry its direction, so the decoder has to be given the same flag as the encoder.
 */
#include "syncer/core/store/sort_value.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace syncer {
namespace {

// Built from a range and not from a literal, because a C string would end at the first zero byte
// and most of these keys contain some.
std::string Bytes(std::initializer_list<unsigned char> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(SortValueTest, ByteSwap64) {
  EXPECT_EQ(ByteSwap64(0x0102030405060708ull), 0x0807060504030201ull);
  EXPECT_EQ(ByteSwap64(0), 0u);
  EXPECT_EQ(ByteSwap64(ByteSwap64(0xdeadbeef12345678ull)),
            0xdeadbeef12345678ull);
}

TEST(SortValueTest, UnsignedEncodings) {
  // Ascending keys are big-endian; descending ones are the same bytes complemented, so 1 ends in
  // 0x01 one way and in 0xfe the other.
  const struct {
    uint64_t value;
    bool descending;
    std::string encoded;
  } cases[] = {
      {1, false, Bytes({0, 0, 0, 0, 0, 0, 0, 1})},
      {1, true, Bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe})},
      {0, false, Bytes({0, 0, 0, 0, 0, 0, 0, 0})},
      {0, true, Bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff})},
      {0x0102030405060708ull, false, Bytes({1, 2, 3, 4, 5, 6, 7, 8})},
      {UINT64_MAX, true, Bytes({0, 0, 0, 0, 0, 0, 0, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " descending " << c.descending);
    EXPECT_EQ(EncodeSortValue(c.value, c.descending), c.encoded);
    EXPECT_EQ(DecodeSortValue(c.encoded, c.descending), c.value);
  }
}

// Has to stay strictly ascending, since the test compares neighbours. 255 and 256 catch a
// little-endian key, where ff 00 would sort after 00 01; the pair around 2^63 catches a signed
// comparison.
const uint64_t kAscendingValues[] = {
    0, 1, 2, 255, 256, 65535, 1ull << 32, 1700000000000000ull,
    (1ull << 63) - 1, 1ull << 63, UINT64_MAX - 1, UINT64_MAX};

TEST(SortValueTest, UnsignedKeysSortAsTheValues) {
  for (bool descending : {false, true}) {
    SCOPED_TRACE(descending);
    for (size_t i = 1; i < std::size(kAscendingValues); ++i) {
      const std::string lower = EncodeSortValue(kAscendingValues[i - 1], descending);
      const std::string higher = EncodeSortValue(kAscendingValues[i], descending);
      ASSERT_EQ(lower.size(), 8u);
      if (descending) {
        EXPECT_GT(lower, higher) << kAscendingValues[i];
      } else {
        EXPECT_LT(lower, higher) << kAscendingValues[i];
      }
      EXPECT_EQ(DecodeSortValue(higher, descending), kAscendingValues[i]);
    }
  }
}

// For a positive double the key is the IEEE bits with the sign flipped, then complemented: 1.0 is
// 0x3ff0..., flipped 0xbff0..., stored 0x400f.... For a negative one it is the bits minus one:
// -1.0 is 0xbff0..., stored 0xbfef.... That subtraction makes -0.0 share the key of 0.0.
TEST(SortValueTest, DoubleEncodings) {
  const struct {
    double value;
    std::string encoded;
  } cases[] = {
      {2.0, Bytes({0x3f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff})},
      {1.0, Bytes({0x40, 0x0f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff})},
      {0.0, Bytes({0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff})},
      {-0.0, Bytes({0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff})},
      {-1.0, Bytes({0xbf, 0xef, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(EncodeSortValue(c.value), c.encoded);
  }
}

TEST(SortValueTest, DoubleKeysSortLargestFirst) {
  const double inf = std::numeric_limits<double>::infinity();
  const double max = std::numeric_limits<double>::max();
  const double min_normal = std::numeric_limits<double>::min();
  const double min_denormal = std::numeric_limits<double>::denorm_min();
  // Largest first; each pair of neighbours differs.
  const double descending[] = {
      inf, max, 2.0, 1.0, 0.5, min_normal, min_normal / 2, min_denormal,
      0.0, -min_denormal, -min_normal / 2, -min_normal, -0.5, -1.0, -2.0,
      -max, -inf};
  for (size_t i = 1; i < std::size(descending); ++i) {
    EXPECT_LT(EncodeSortValue(descending[i - 1]), EncodeSortValue(descending[i]))
        << descending[i - 1] << " before " << descending[i];
  }
  EXPECT_EQ(EncodeSortValue(-0.0), EncodeSortValue(0.0));
}

// Zero is also a valid decoded value, so a caller cannot tell a bad length from a stored 0. The
// descending case shows that the zero is not complemented.
TEST(SortValueTest, WrongLengthDecodesToZero) {
  for (const std::string& encoded :
       {std::string(), std::string(7, '\x01'), std::string(9, '\x01'),
        std::string(16, '\xff')}) {
    SCOPED_TRACE(encoded.size());
    EXPECT_EQ(DecodeSortValue(encoded, false), 0u);
    EXPECT_EQ(DecodeSortValue(encoded, true), 0u);
  }
}

}  // namespace
}  // namespace syncer
