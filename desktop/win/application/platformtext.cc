#include "desktop/win/application/platformtext.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <random>

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// The number of bytes of the well-formed sequence that starts at `i`, or 0
// when none does; then `*invalid` is the length of the maximal ill-formed
// prefix that one U+FFFD replaces (at least 1).
size_t WellFormedLength(const std::string& text, size_t i, size_t* invalid) {
  const auto byte = [&](size_t at) { return static_cast<uint8_t>(text[at]); };
  const uint8_t lead = byte(i);
  *invalid = 1;
  if (lead < 0x80) return 1;
  size_t length;
  uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (size_t k = 1; k < length; ++k) {
    if (i + k >= text.size()) return 0;
    const uint8_t next = byte(i + k);
    const uint8_t min = k == 1 ? low : 0x80;
    const uint8_t max = k == 1 ? high : 0xBF;
    if (next < min || next > max) return 0;
    *invalid = k + 1;
  }
  return length;
}

}  // namespace

std::string ToFrontEndText(const std::string& text) {
  // Most texts are plain ASCII or valid: find the first fault before
  // copying anything.
  size_t i = 0, invalid = 0;
  while (i < text.size()) {
    const size_t length = WellFormedLength(text, i, &invalid);
    if (length == 0) break;
    i += length;
  }
  if (i == text.size()) return text;

  std::string out(text, 0, i);
  while (i < text.size()) {
    const size_t length = WellFormedLength(text, i, &invalid);
    if (length == 0) {
      out += kReplacement;
      i += invalid;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}

std::string NewGuidText() {
  static std::mutex mutex;
  static std::mt19937_64 random{std::random_device{}()};
  uint64_t high, low;
  {
    std::lock_guard<std::mutex> lock(mutex);
    high = random();
    low = random();
  }
  high = (high & ~0xF000ull) | 0x4000ull;                    // version 4
  low = (low & ~(0xC000ull << 48)) | (0x8000ull << 48);      // variant 10
  char text[37];
  std::snprintf(text, sizeof(text), "%08x-%04x-%04x-%04x-%012llx",
                static_cast<unsigned>(high >> 32), static_cast<unsigned>((high >> 16) & 0xFFFF),
                static_cast<unsigned>(high & 0xFFFF), static_cast<unsigned>(low >> 48),
                static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFull));
  return text;
}
