// Typed pblite values: the conversions between a field's number and its
// text. std::to_chars and std::from_chars work the same in every locale.

#include "proto/pblite/pblite.h"

#include <google/protobuf/io/zero_copy_stream.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>
#include <type_traits>

namespace syncer {

namespace {

using google::protobuf::io::ZeroCopyInputStream;
using google::protobuf::io::ZeroCopyOutputStream;

// Converts the integer part of a number's text (everything before a "."
// or an exponent) into |*value|. Out-of-range values, negative values of
// unsigned types ("-0" aside) and "inf" fail.
template <typename Int>
bool ParseInteger(const std::string& text, Int* value) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  const char* digits_end = begin;
  while (digits_end < end && *digits_end != '.' && *digits_end != 'e' &&
         *digits_end != 'E') {
    ++digits_end;
  }
  if (std::is_unsigned<Int>::value && begin < digits_end && *begin == '-') {
    for (const char* p = begin + 1; p < digits_end; ++p) {
      if (*p != '0') return false;
    }
    if (digits_end - begin < 2) return false;
    *value = 0;
    return true;
  }
  Int parsed;
  std::from_chars_result result = std::from_chars(begin, digits_end, parsed);
  if (result.ec != std::errc() || result.ptr != digits_end) return false;
  *value = parsed;
  return true;
}

// For a number's text whose value is too large or too small for a
// floating-point type: whether it is too large (its decimal exponent is
// positive) rather than too close to zero.
bool MagnitudeAboveOne(const std::string& text) {
  size_t i = text[0] == '-' ? 1 : 0;
  int64_t magnitude = 0;  // decimal exponent of the first non-zero digit
  bool found = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (!found && text[i] != '0') {
      found = true;
      magnitude = -1;
    }
    if (found) ++magnitude;
  }
  if (i < text.size() && text[i] == '.') {
    int64_t position = 0;
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      --position;
      if (!found && text[i] != '0') {
        found = true;
        magnitude = position;
      }
    }
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      negative = text[i] == '-';
      ++i;
    }
    // Saturate: far beyond any floating-point range and any text length.
    constexpr int64_t kCap = int64_t{1} << 40;
    int64_t exponent = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      exponent = std::min(kCap, exponent * 10 + (text[i] - '0'));
    }
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude > 0;
}

// Rounds a number's text (or "inf") to the nearest |Float|; values beyond
// the type's range become infinity and those too close to zero become
// zero, as strtod does.
template <typename Float>
bool ParseFloating(const std::string& text, Float* value) {
  if (text.empty()) return false;
  const char* begin = text.data();
  const char* end = begin + text.size();
  Float parsed;
  std::from_chars_result result =
      std::from_chars(begin, end, parsed, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    parsed = MagnitudeAboveOne(text) ? std::numeric_limits<Float>::infinity()
                                     : Float(0);
    if (text[0] == '-') parsed = -parsed;
  } else if (result.ec != std::errc()) {
    return false;
  }
  *value = parsed;
  return true;
}

template <typename Int>
bool ReadInteger(Int* value, ZeroCopyInputStream* input) {
  std::string text;
  return PbLiteReadNumber(&text, input) && ParseInteger(text, value);
}

template <typename Float>
bool ReadFloating(Float* value, ZeroCopyInputStream* input) {
  std::string text;
  return PbLiteReadNumber(&text, input) && ParseFloating(text, value);
}

template <typename Int>
bool WriteInteger(Int value, ZeroCopyOutputStream* output) {
  char buffer[24];
  std::to_chars_result result =
      std::to_chars(buffer, buffer + sizeof(buffer), value);
  return PbLiteWriteRaw(buffer, static_cast<int>(result.ptr - buffer), output);
}

}  // namespace

bool PbLiteReadInt32(int32_t* value, ZeroCopyInputStream* input) {
  return ReadInteger(value, input);
}

bool PbLiteReadUint32(uint32_t* value, ZeroCopyInputStream* input) {
  return ReadInteger(value, input);
}

bool PbLiteReadInt64(int64_t* value, ZeroCopyInputStream* input) {
  return ReadInteger(value, input);
}

bool PbLiteReadUint64(uint64_t* value, ZeroCopyInputStream* input) {
  return ReadInteger(value, input);
}

bool PbLiteReadQuotedUint64(uint64_t* value, ZeroCopyInputStream* input) {
  std::string text;
  return PbLiteReadQuotedNumber(&text, input) && ParseInteger(text, value);
}

bool PbLiteReadDouble(double* value, ZeroCopyInputStream* input) {
  return ReadFloating(value, input);
}

bool PbLiteReadFloat(float* value, ZeroCopyInputStream* input) {
  return ReadFloating(value, input);
}

bool PbLiteReadBool(bool numeric_bools, PbLiteToken token, bool* value,
                    ZeroCopyInputStream* input) {
  if (!numeric_bools) {
    if (token != TOKEN_TRUE && token != TOKEN_FALSE) return false;
    *value = token == TOKEN_TRUE;
    return true;
  }
  if (token != TOKEN_NUMBER) return false;
  std::string text;
  if (!PbLiteReadNumber(&text, input)) return false;
  if (text != "1" && text != "0") return false;
  *value = text == "1";
  return true;
}

bool PbLiteWriteInt32(int32_t value, ZeroCopyOutputStream* output) {
  return WriteInteger(value, output);
}

bool PbLiteWriteUint32(uint32_t value, ZeroCopyOutputStream* output) {
  return WriteInteger(value, output);
}

bool PbLiteWriteInt64(int64_t value, ZeroCopyOutputStream* output) {
  return WriteInteger(value, output);
}

bool PbLiteWriteUint64(uint64_t value, ZeroCopyOutputStream* output) {
  return WriteInteger(value, output);
}

bool PbLiteWriteQuotedUint64(uint64_t value, ZeroCopyOutputStream* output) {
  char buffer[24];
  buffer[0] = '"';
  char* end = std::to_chars(buffer + 1, buffer + sizeof(buffer) - 1, value).ptr;
  *end++ = '"';
  return PbLiteWriteRaw(buffer, static_cast<int>(end - buffer), output);
}

bool PbLiteWriteDouble(double value, ZeroCopyOutputStream* output) {
  if (!std::isfinite(value)) return PbLiteWriteRaw("null", 4, output);
  // printf "%.21g": 21 significant digits, trailing zeros dropped, the
  // exponent form below 1e-4 and from 1e21 on. The longest text is a sign,
  // 21 digits, a point and an exponent of "e-324".
  char buffer[32];
  std::to_chars_result result =
      std::to_chars(buffer, buffer + sizeof(buffer), value,
                    std::chars_format::general, 21);
  if (result.ec != std::errc()) return false;
  return PbLiteWriteRaw(buffer, static_cast<int>(result.ptr - buffer), output);
}

bool PbLiteWriteFloat(float value, ZeroCopyOutputStream* output) {
  return PbLiteWriteDouble(static_cast<double>(value), output);
}

bool PbLiteWriteBool(bool numeric_bools, bool value,
                     ZeroCopyOutputStream* output) {
  if (numeric_bools) return PbLiteWriteRaw(value ? "1" : "0", 1, output);
  return value ? PbLiteWriteRaw("true", 4, output)
               : PbLiteWriteRaw("false", 5, output);
}

}  // namespace syncer
