#include "syncer/core/base/modp_b64.h"

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define SYNCER_B64_X86 1
#include <immintrin.h>
#else
#define SYNCER_B64_X86 0
#endif

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12-bit value, so that the scalar encoder
// makes a group's four characters with two lookups and two 2-byte stores.
using PairTable = std::array<std::array<char, 2>, 4096>;

constexpr PairTable MakePairTable() {
  PairTable table{};
  for (size_t value = 0; value < table.size(); ++value) {
    table[value][0] = kAlphabet[value >> 6];
    table[value][1] = kAlphabet[value & 0x3f];
  }
  return table;
}

constexpr PairTable kPairs = MakePairTable();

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

constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

inline uint64_t LoadBigEndian64(const char* p) {
  uint64_t word;
  memcpy(&word, p, sizeof(word));
  return kLittleEndian ? __builtin_bswap64(word) : word;
}

// Stores the 24 bits of `group` as three bytes, most significant first,
// and one byte more (of no meaning) after them.
inline void StoreGroupWide(char* out, uint32_t group) {
  const uint32_t word = kLittleEndian ? __builtin_bswap32(group << 8) : group << 8;
  memcpy(out, &word, sizeof(word));
}

inline void PutPair(char* out, uint32_t twelve_bits) { memcpy(out, kPairs[twelve_bits].data(), 2); }

// Encodes src[i, len) at `out` with the pair table, pads the last group,
// writes the NUL and returns the text's length counted from `dest`.
size_t EncodeRest(char* dest, char* out, const char* src, size_t i, size_t len) {
  // Six bytes per step out of an 8-byte load while 8 bytes are left.
  for (; i + 8 <= len; i += 6, out += 8) {
    const uint64_t word = LoadBigEndian64(src + i);
    PutPair(out, static_cast<uint32_t>(word >> 52));
    PutPair(out + 2, static_cast<uint32_t>(word >> 40) & 0xfff);
    PutPair(out + 4, static_cast<uint32_t>(word >> 28) & 0xfff);
    PutPair(out + 6, static_cast<uint32_t>(word >> 16) & 0xfff);
  }
  for (; i + 3 <= len; i += 3, out += 4) {
    const uint32_t group = Byte(src, i) << 16 | Byte(src, i + 1) << 8 | Byte(src, i + 2);
    PutPair(out, group >> 12);
    PutPair(out + 2, group & 0xfff);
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
  return static_cast<size_t>(out - dest);
}

// What every decoder checks before it decodes: sets `*body` to the number
// of characters before the padding. False for a length that no valid text
// has.
bool DecodableLength(const char* src, size_t len, size_t* body) {
  if (len < 4 || len % 4 != 0) return false;
  // The count must fit the int result.
  if (len / 4 > static_cast<size_t>(INT_MAX) / 3) return false;
  if (src[len - 1] == '=') {
    --len;
    if (src[len - 1] == '=') --len;
  }
  *body = len;
  return true;
}

// Decodes src[i, body) to `out` with the shifted tables, `body` being the
// length of the text without its padding, and returns the end of the
// bytes written, or nullptr for a character outside the alphabet. `out`
// stands for the bytes of characters [0, i) already written, so that
// every group but the last may be stored with a 4-byte write.
char* DecodeRest(char* out, const char* src, size_t i, size_t body) {
  uint32_t seen = 0;  // every entry OR-ed: holds kBadCharacter after a bad one
  // A 4-byte store stays within the output while another group follows.
  for (; i + 8 <= body; i += 4, out += 3) {
    const uint32_t group = kDecode0[Byte(src, i)] | kDecode1[Byte(src, i + 1)] |
                           kDecode2[Byte(src, i + 2)] | kDecode3[Byte(src, i + 3)];
    seen |= group;
    StoreGroupWide(out, group);
  }
  for (; i + 4 <= body; i += 4) {
    const uint32_t group = kDecode0[Byte(src, i)] | kDecode1[Byte(src, i + 1)] |
                           kDecode2[Byte(src, i + 2)] | kDecode3[Byte(src, i + 3)];
    seen |= group;
    *out++ = static_cast<char>(group >> 16);
    *out++ = static_cast<char>(group >> 8);
    *out++ = static_cast<char>(group);
  }
  // After at most two "=" dropped, 2 or 3 characters may be left.
  const size_t tail = body - i;
  if (tail > 0) {
    uint32_t group = kDecode0[Byte(src, i)] | kDecode1[Byte(src, i + 1)];
    if (tail == 3) group |= kDecode2[Byte(src, i + 2)];
    seen |= group;
    *out++ = static_cast<char>(group >> 16);
    if (tail == 3) *out++ = static_cast<char>(group >> 8);
  }
  return seen & kBadCharacter ? nullptr : out;
}

int DecodeResult(char* dest, char* end) {
  return end == nullptr ? -1 : static_cast<int>(end - dest);
}

#if SYNCER_B64_X86

// The vector paths follow one scheme on 16-byte lanes: for encoding, a
// shuffle spreads each 3 input bytes over a 32-bit lane, two multiplies
// move the four 6-bit values to the bytes of the lane, and a shuffle of a
// small table adds to each value the offset of its alphabet range; for
// decoding, two nibble lookups find bytes outside the alphabet, a third
// gives the offset back to the 6-bit value, and two multiply-adds pack the
// 24 bits of each lane, which a shuffle puts in order.

__attribute__((target("ssse3"))) inline __m128i EncodeLane(__m128i in) {
  in = _mm_shuffle_epi8(in, _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10));
  const __m128i t0 = _mm_and_si128(in, _mm_set1_epi32(0x0fc0fc00));
  const __m128i t1 = _mm_mulhi_epu16(t0, _mm_set1_epi32(0x04000040));
  const __m128i t2 = _mm_and_si128(in, _mm_set1_epi32(0x003f03f0));
  const __m128i t3 = _mm_mullo_epi16(t2, _mm_set1_epi32(0x01000010));
  const __m128i values = _mm_or_si128(t1, t3);
  // 0-25 -> 13, 26-51 -> 0, 52-61 -> 1-10, 62 -> 11, 63 -> 12.
  __m128i range = _mm_subs_epu8(values, _mm_set1_epi8(51));
  const __m128i below26 = _mm_cmpgt_epi8(_mm_set1_epi8(26), values);
  range = _mm_or_si128(range, _mm_and_si128(below26, _mm_set1_epi8(13)));
  const __m128i offsets =
      _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                    '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  return _mm_add_epi8(_mm_shuffle_epi8(offsets, range), values);
}

__attribute__((target("avx2"))) inline __m256i EncodeLanes(__m256i in) {
  in = _mm256_shuffle_epi8(in, _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,
                                                1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10));
  const __m256i t0 = _mm256_and_si256(in, _mm256_set1_epi32(0x0fc0fc00));
  const __m256i t1 = _mm256_mulhi_epu16(t0, _mm256_set1_epi32(0x04000040));
  const __m256i t2 = _mm256_and_si256(in, _mm256_set1_epi32(0x003f03f0));
  const __m256i t3 = _mm256_mullo_epi16(t2, _mm256_set1_epi32(0x01000010));
  const __m256i values = _mm256_or_si256(t1, t3);
  __m256i range = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
  const __m256i below26 = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), values);
  range = _mm256_or_si256(range, _mm256_and_si256(below26, _mm256_set1_epi8(13)));
  const __m256i offsets =
      _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                       '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,
                       'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                       '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  return _mm256_add_epi8(_mm256_shuffle_epi8(offsets, range), values);
}

// Bit set per high nibble (lut_hi) and per low nibble (lut_lo) so that a
// byte is in the alphabet exactly when its two entries share no bit.
#define SYNCER_B64_LUT_LO \
  0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A
#define SYNCER_B64_LUT_HI \
  0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10
// What to add to a character of each high nibble ("/" moved to index 1)
// to get its 6-bit value.
#define SYNCER_B64_LUT_ROLL 0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0
#define SYNCER_B64_PACK_ORDER 2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1

// Turns 16 characters into their 6-bit values packed in 12 bytes (then 4
// zero bytes); false when one is outside the alphabet.
__attribute__((target("ssse3"))) inline bool DecodeLane(__m128i in, __m128i* out) {
  const __m128i mask_2f = _mm_set1_epi8(0x2f);
  const __m128i hi_nibbles = _mm_and_si128(_mm_srli_epi32(in, 4), mask_2f);
  const __m128i lo_nibbles = _mm_and_si128(in, mask_2f);
  const __m128i lo = _mm_shuffle_epi8(_mm_setr_epi8(SYNCER_B64_LUT_LO), lo_nibbles);
  const __m128i hi = _mm_shuffle_epi8(_mm_setr_epi8(SYNCER_B64_LUT_HI), hi_nibbles);
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(lo, hi), _mm_setzero_si128())) != 0xffff) {
    return false;
  }
  const __m128i eq_2f = _mm_cmpeq_epi8(in, mask_2f);
  const __m128i roll =
      _mm_shuffle_epi8(_mm_setr_epi8(SYNCER_B64_LUT_ROLL), _mm_add_epi8(eq_2f, hi_nibbles));
  const __m128i values = _mm_add_epi8(in, roll);
  const __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
  const __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
  *out = _mm_shuffle_epi8(groups, _mm_setr_epi8(SYNCER_B64_PACK_ORDER));
  return true;
}

__attribute__((target("avx2"))) inline bool DecodeLanes(__m256i in, __m256i* out) {
  const __m256i mask_2f = _mm256_set1_epi8(0x2f);
  const __m256i hi_nibbles = _mm256_and_si256(_mm256_srli_epi32(in, 4), mask_2f);
  const __m256i lo_nibbles = _mm256_and_si256(in, mask_2f);
  const __m256i lo =
      _mm256_shuffle_epi8(_mm256_setr_epi8(SYNCER_B64_LUT_LO, SYNCER_B64_LUT_LO), lo_nibbles);
  const __m256i hi =
      _mm256_shuffle_epi8(_mm256_setr_epi8(SYNCER_B64_LUT_HI, SYNCER_B64_LUT_HI), hi_nibbles);
  if (!_mm256_testz_si256(lo, hi)) return false;
  const __m256i eq_2f = _mm256_cmpeq_epi8(in, mask_2f);
  const __m256i roll =
      _mm256_shuffle_epi8(_mm256_setr_epi8(SYNCER_B64_LUT_ROLL, SYNCER_B64_LUT_ROLL),
                          _mm256_add_epi8(eq_2f, hi_nibbles));
  const __m256i values = _mm256_add_epi8(in, roll);
  const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
  const __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
  const __m256i packed =
      _mm256_shuffle_epi8(groups, _mm256_setr_epi8(SYNCER_B64_PACK_ORDER, SYNCER_B64_PACK_ORDER));
  // 12 bytes in each lane: move them together, 24 bytes in front.
  *out = _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
  return true;
}

#endif  // SYNCER_B64_X86

using EncodeFunction = size_t (*)(char*, const char*, size_t);
using DecodeFunction = int (*)(char*, const char*, size_t);

EncodeFunction ChosenEncoder() {
  static const EncodeFunction chosen = modp_b64_paths::HasAvx2()    ? modp_b64_paths::EncodeAvx2
                                       : modp_b64_paths::HasSsse3() ? modp_b64_paths::EncodeSsse3
                                                                    : modp_b64_paths::EncodeScalar;
  return chosen;
}

DecodeFunction ChosenDecoder() {
  static const DecodeFunction chosen = modp_b64_paths::HasAvx2()    ? modp_b64_paths::DecodeAvx2
                                       : modp_b64_paths::HasSsse3() ? modp_b64_paths::DecodeSsse3
                                                                    : modp_b64_paths::DecodeScalar;
  return chosen;
}

}  // namespace

namespace modp_b64_paths {

#if SYNCER_B64_X86

// The feature bits are set up by a load-time initialiser; initialising
// them here too keeps a call from another initialiser correct.
bool HasSsse3() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3");
}

bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

__attribute__((target("ssse3"))) size_t EncodeSsse3(char* dest, const char* src, size_t len) {
  char* out = dest;
  size_t i = 0;
  // Each step reads 16 bytes and uses 12.
  for (; i + 16 <= len; i += 12, out += 16) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), EncodeLane(in));
  }
  return EncodeRest(dest, out, src, i, len);
}

__attribute__((target("avx2"))) size_t EncodeAvx2(char* dest, const char* src, size_t len) {
  char* out = dest;
  size_t i = 0;
  // Each step reads 12 bytes per lane out of two 16-byte loads (28 bytes
  // in all) and uses 24.
  for (; i + 28 <= len; i += 24, out += 32) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 12));
    const __m256i in = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), EncodeLanes(in));
  }
  return EncodeRest(dest, out, src, i, len);
}

__attribute__((target("ssse3"))) int DecodeSsse3(char* dest, const char* src, size_t len) {
  if (len == 0) return 0;
  size_t body;
  if (!DecodableLength(src, len, &body)) return -1;
  char* out = dest;
  size_t i = 0;
  // Each step writes 16 bytes of which 12 count: at least 8 more
  // characters must follow for the 4 extra bytes to stay in the output.
  for (; i + 24 <= body; i += 16, out += 12) {
    __m128i bytes;
    if (!DecodeLane(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)), &bytes)) {
      return -1;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
  }
  return DecodeResult(dest, DecodeRest(out, src, i, body));
}

__attribute__((target("avx2"))) int DecodeAvx2(char* dest, const char* src, size_t len) {
  if (len == 0) return 0;
  size_t body;
  if (!DecodableLength(src, len, &body)) return -1;
  char* out = dest;
  size_t i = 0;
  // Each step writes 32 bytes of which 24 count: at least 12 more
  // characters must follow for the 8 extra bytes to stay in the output.
  for (; i + 44 <= body; i += 32, out += 24) {
    __m256i bytes;
    if (!DecodeLanes(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i)), &bytes)) {
      return -1;
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
  }
  return DecodeResult(dest, DecodeRest(out, src, i, body));
}

#else  // !SYNCER_B64_X86

bool HasSsse3() { return false; }
bool HasAvx2() { return false; }
size_t EncodeSsse3(char* dest, const char* src, size_t len) { return EncodeScalar(dest, src, len); }
size_t EncodeAvx2(char* dest, const char* src, size_t len) { return EncodeScalar(dest, src, len); }
int DecodeSsse3(char* dest, const char* src, size_t len) { return DecodeScalar(dest, src, len); }
int DecodeAvx2(char* dest, const char* src, size_t len) { return DecodeScalar(dest, src, len); }

#endif  // SYNCER_B64_X86

size_t EncodeScalar(char* dest, const char* src, size_t len) {
  return EncodeRest(dest, dest, src, 0, len);
}

int DecodeScalar(char* dest, const char* src, size_t len) {
  if (len == 0) return 0;
  size_t body;
  if (!DecodableLength(src, len, &body)) return -1;
  return DecodeResult(dest, DecodeRest(dest, src, 0, body));
}

}  // namespace modp_b64_paths

size_t modp_b64_encode(char* dest, const char* src, size_t len) {
  return ChosenEncoder()(dest, src, len);
}

void modp_b64_encode(std::string& s) {
  std::string text((s.size() + 2) / 3 * 4 + 1, '\0');
  text.resize(modp_b64_encode(&text[0], s.data(), s.size()));
  s.swap(text);
}

int modp_b64_decode(char* dest, const char* src, size_t len) {
  return ChosenDecoder()(dest, src, len);
}
