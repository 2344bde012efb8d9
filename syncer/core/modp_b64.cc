#include "syncer/core/modp_b64.h"

#include <array>
#include <climits>
#include <cstdint>

namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Set in a decoding table entry for a byte outside the alphabet; lies above
// the 24 bits of a decoded group, so one test after OR-ing a group's four
// entries finds any bad character.
constexpr uint32_t kBadCharacter = 0x01000000;

using DecodeTable = std::array<uint32_t, 256>;

// The entries for the character at `position` (0-3) of a group: its six
// bits already shifted to their place in the group's 24 bits.
constexpr DecodeTable MakeDecodeTable(int position) {
  DecodeTable table{};
  for (uint32_t& entry : table) entry = kBadCharacter;
  for (uint32_t value = 0; value < 64; ++value) {
    table[static_cast<unsigned char>(kAlphabet[value])] = value << (6 * (3 - position));
  }
  return table;
}

constexpr DecodeTable kDecode0 = MakeDecodeTable(0);
constexpr DecodeTable kDecode1 = MakeDecodeTable(1);
constexpr DecodeTable kDecode2 = MakeDecodeTable(2);
constexpr DecodeTable kDecode3 = MakeDecodeTable(3);

inline uint32_t Byte(const char* p, size_t i) { return static_cast<unsigned char>(p[i]); }

}  // namespace

size_t modp_b64_encode(char* dest, const char* src, size_t len) {
  char* out = dest;
  size_t i = 0;
  for (; i + 2 < len; i += 3) {
    const uint32_t group = Byte(src, i) << 16 | Byte(src, i + 1) << 8 | Byte(src, i + 2);
    *out++ = kAlphabet[group >> 18];
    *out++ = kAlphabet[(group >> 12) & 0x3f];
    *out++ = kAlphabet[(group >> 6) & 0x3f];
    *out++ = kAlphabet[group & 0x3f];
  }
  if (i < len) {
    const bool two = i + 1 < len;
    const uint32_t group = Byte(src, i) << 16 | (two ? Byte(src, i + 1) << 8 : 0);
    *out++ = kAlphabet[group >> 18];
    *out++ = kAlphabet[(group >> 12) & 0x3f];
    *out++ = two ? kAlphabet[(group >> 6) & 0x3f] : '=';
    *out++ = '=';
  }
  *out = '\0';
  return out - dest;
}

void modp_b64_encode(std::string& s) {
  std::string text((s.size() + 2) / 3 * 4 + 1, '\0');
  text.resize(modp_b64_encode(&text[0], s.data(), s.size()));
  s.swap(text);
}

int modp_b64_decode(char* dest, const char* src, size_t len) {
  if (len == 0) return 0;
  if (len < 4 || len % 4 != 0) return -1;
  // The count must fit the int result.
  if (len / 4 > static_cast<size_t>(INT_MAX) / 3) return -1;
  if (src[len - 1] == '=') {
    --len;
    if (src[len - 1] == '=') --len;
  }
  char* out = dest;
  size_t i = 0;
  for (; i + 4 <= len; i += 4) {
    const uint32_t group = kDecode0[Byte(src, i)] | kDecode1[Byte(src, i + 1)] |
                           kDecode2[Byte(src, i + 2)] | kDecode3[Byte(src, i + 3)];
    if (group & kBadCharacter) return -1;
    *out++ = static_cast<char>(group >> 16);
    *out++ = static_cast<char>(group >> 8);
    *out++ = static_cast<char>(group);
  }
  // After at most two "=" dropped, 2 or 3 characters may be left.
  const size_t tail = len - i;
  if (tail > 0) {
    uint32_t group = kDecode0[Byte(src, i)] | kDecode1[Byte(src, i + 1)];
    if (tail == 3) group |= kDecode2[Byte(src, i + 2)];
    if (group & kBadCharacter) return -1;
    *out++ = static_cast<char>(group >> 16);
    if (tail == 3) *out++ = static_cast<char>(group >> 8);
  }
  return static_cast<int>(out - dest);
}
