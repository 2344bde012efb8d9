// Typed pblite values: the conversions between a field's number and its
// text. std::to_chars and std::from_chars work the same in every locale.

#include "proto/pblite/pblite_values.h"

#include <google/protobuf/io/zero_copy_stream.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "proto/pblite/pblite.h"
#include "proto/pblite/pblite_writer.h"

namespace syncer {

namespace {

using google::protobuf::io::ZeroCopyInputStream;
using google::protobuf::io::ZeroCopyOutputStream;

}  // namespace

// Converts the integer part of a number's text (everything before a "."
// or an exponent) into |*value|. Out-of-range values, negative values of
// unsigned types ("-0" aside) and "inf" fail.
template <typename Int>
bool PbLiteParseInteger(const char* begin, const char* end, Int* value) {
  const char* digits_end = begin;
  while (digits_end < end && *digits_end != '.' && *digits_end != 'e' && *digits_end != 'E') {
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

namespace {

// For a number's text whose value is too large or too small for a
// floating-point type: whether it is too large (its decimal exponent is
// positive) rather than too close to zero.
bool MagnitudeAboveOne(std::string_view text) {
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

}  // namespace

// Rounds a number's text (or "inf") to the nearest |Float|; values beyond
// the type's range become infinity and those too close to zero become
// zero, as strtod does.
template <typename Float>
bool PbLiteParseFloating(const char* begin, const char* end, Float* value) {
  if (begin == end) return false;
  const std::string_view text(begin, static_cast<size_t>(end - begin));
  Float parsed;
  std::from_chars_result result = std::from_chars(begin, end, parsed, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    parsed = MagnitudeAboveOne(text) ? std::numeric_limits<Float>::infinity() : Float(0);
    if (text[0] == '-') parsed = -parsed;
  } else if (result.ec != std::errc()) {
    return false;
  }
  *value = parsed;
  return true;
}

template bool PbLiteParseInteger(const char*, const char*, int32_t*);
template bool PbLiteParseInteger(const char*, const char*, uint32_t*);
template bool PbLiteParseInteger(const char*, const char*, int64_t*);
template bool PbLiteParseInteger(const char*, const char*, uint64_t*);
template bool PbLiteParseFloating(const char*, const char*, double*);
template bool PbLiteParseFloating(const char*, const char*, float*);

namespace {

template <typename Int>
bool ParseInteger(const std::string& text, Int* value) {
  return PbLiteParseInteger(text.data(), text.data() + text.size(), value);
}

template <typename Float>
bool ParseFloating(const std::string& text, Float* value) {
  return PbLiteParseFloating(text.data(), text.data() + text.size(), value);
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

// Longest decimal text of a 64-bit integer, sign included.
constexpr size_t kIntegerRoom = 20;
// printf "%.21g": 21 significant digits, trailing zeros dropped, the
// exponent form below 1e-4 and from 1e21 on. The longest text is a sign,
// 21 digits, a point and an exponent of "e-324".
constexpr size_t kDoubleRoom = 32;

}  // namespace

template <typename Int>
bool PbLiteWriter::WriteIntegerValue(Int value) {
  if (Reserve(kIntegerRoom)) {
    pos_ = std::to_chars(pos_, end_, value).ptr;
    return true;
  }
  char buffer[kIntegerRoom];
  const char* end = std::to_chars(buffer, buffer + sizeof(buffer), value).ptr;
  return WriteRaw(buffer, static_cast<size_t>(end - buffer));
}

bool PbLiteWriter::WriteInt32(int32_t value) { return WriteIntegerValue(value); }
bool PbLiteWriter::WriteUint32(uint32_t value) { return WriteIntegerValue(value); }
bool PbLiteWriter::WriteInt64(int64_t value) { return WriteIntegerValue(value); }
bool PbLiteWriter::WriteUint64(uint64_t value) { return WriteIntegerValue(value); }

bool PbLiteWriter::WriteQuotedUint64(uint64_t value) {
  if (Reserve(kIntegerRoom + 2)) {
    *pos_++ = '"';
    pos_ = std::to_chars(pos_, end_, value).ptr;
    *pos_++ = '"';
    return true;
  }
  char buffer[kIntegerRoom + 2];
  buffer[0] = '"';
  char* end = std::to_chars(buffer + 1, buffer + sizeof(buffer) - 1, value).ptr;
  *end++ = '"';
  return WriteRaw(buffer, static_cast<size_t>(end - buffer));
}

bool PbLiteWriter::WriteDouble(double value) {
  if (!std::isfinite(value)) return WriteRaw("null", 4);
  char buffer[kDoubleRoom];
  std::to_chars_result result =
      std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, 21);
  if (result.ec != std::errc()) return false;
  return WriteRaw(buffer, static_cast<size_t>(result.ptr - buffer));
}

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
  return PbLiteWriter(output).WriteInt32(value);
}

bool PbLiteWriteUint32(uint32_t value, ZeroCopyOutputStream* output) {
  return PbLiteWriter(output).WriteUint32(value);
}

bool PbLiteWriteInt64(int64_t value, ZeroCopyOutputStream* output) {
  return PbLiteWriter(output).WriteInt64(value);
}

bool PbLiteWriteUint64(uint64_t value, ZeroCopyOutputStream* output) {
  return PbLiteWriter(output).WriteUint64(value);
}

bool PbLiteWriteQuotedUint64(uint64_t value, ZeroCopyOutputStream* output) {
  return PbLiteWriter(output).WriteQuotedUint64(value);
}

bool PbLiteWriteDouble(double value, ZeroCopyOutputStream* output) {
  return PbLiteWriter(output).WriteDouble(value);
}

bool PbLiteWriteFloat(float value, ZeroCopyOutputStream* output) {
  return PbLiteWriter(output).WriteFloat(value);
}

bool PbLiteWriteBool(bool numeric_bools, bool value, ZeroCopyOutputStream* output) {
  return PbLiteWriter(output).WriteBool(numeric_bools, value);
}

}  // namespace syncer
