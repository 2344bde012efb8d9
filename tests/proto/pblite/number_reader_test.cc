/*
 * Checks how pblite numbers and bools are read, from the raw number text up to typed values. Each
 * test walks a table of input texts, most of which end in the character that follows the value,
 * since the readers must stop there and leave it for the caller. The typed and bool tests repeat
 * each row for the chunkings from AllChunkings, so that a value split between buffers has to give
 * the same result. The last test changes the process locale and has to put it back before it
 * asserts anything.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

#include "proto/pblite/pblite.h"
#include "tests/proto/pblite/test_streams.h"

namespace syncer {
namespace {

using google::protobuf::io::ZeroCopyInputStream;
using testing::AllChunkings;
using testing::ChunkedInputStream;
using testing::ChunkingName;

// An accepted text splits into the value and what is left unread: "-12]" gives "-12" and "]".
// Refused rows leave both strings empty.
struct TextCase {
  std::string text;
  bool ok;
  std::string value;  // the number's text
  std::string rest;
};

TEST(PbLiteReadNumberTest, CollectsTheNumberText) {
  // A digit sequence counts as complete only once another character follows, so "5," style texts
  // pass and a bare "5" is refused. Infinity has a fixed length and may end the input; it is
  // collected as "inf". A trailing point ("1.") is accepted, while an exponent without digits, a
  // leading zero as in "01" and a leading point are not.
  const TextCase kCases[] = {
      {"0,", true, "0", ","},
      {"-12]", true, "-12", "]"},
      {"1.5\"", true, "1.5", "\""},
      {"1.,", true, "1.", ","},
      {"12e3]", true, "12e3", "]"},
      {"12E+3}", true, "12E+3", "}"},
      {"1e-3,", true, "1e-3", ","},
      {"0.25e10,", true, "0.25e10", ","},
      {"-0,", true, "-0", ","},
      {"123456789012345678901234567890,", true, "123456789012345678901234567890", ","},
      {"Infinity,", true, "inf", ","},
      {"Infinity", true, "inf", ""},
      {"Infinityx", true, "inf", "x"},
      // Refused.
      {"", false, "", ""},
      {"-,", false, "", ""},
      {"01,", false, "", ""},
      {"00,", false, "", ""},
      {"1e+]", false, "", ""},
      {"1e]", false, "", ""},
      {"1.5.2,", false, "", ""},
      {"--1,", false, "", ""},
      {"+1,", false, "", ""},
      {" 1,", false, "", ""},
      {"1 ,", false, "", ""},
      {"1x,", false, "", ""},
      {".5,", false, "", ""},
      {"5", false, "", ""},
      {"1.5", false, "", ""},
      {"Infinit", false, "", ""},
      {"Infinite,", false, "", ""},
      {"-Infinity,", false, "", ""},
      {"NaN,", false, "", ""},
      {"null,", false, "", ""},
      {"\"5\",", false, "", ""},
  };
  for (const TextCase& c : kCases) testing::ExpectAppendingRead(PbLiteReadNumber, c.text, c.ok, c.value, c.rest);
}

TEST(PbLiteReadQuotedNumberTest, NeedsBothQuotes) {
  // The quotes are checked but not kept in the value. Between them the number rules still hold, so
  // an empty pair or a space before the digit is refused.
  const TextCase kCases[] = {
      {"\"5\",", true, "5", ","},
      {"\"-3\"]", true, "-3", "]"},
      {"\"18446744073709551615\"]", true, "18446744073709551615", "]"},
      {"5,", false, "", ""},
      {"\"5,", false, "", ""},
      {"\"5", false, "", ""},
      {"\"5x\"", false, "", ""},
      {"\"\"", false, "", ""},
      {"\" 5\"", false, "", ""},
  };
  for (const TextCase& c : kCases) testing::ExpectAppendingRead(PbLiteReadQuotedNumber, c.text, c.ok, c.value, c.rest);
}

// A typed reader run on a text: its value rendered as text, or failure.
using TypedRead = std::function<bool(ZeroCopyInputStream*, std::string*)>;

// Lets readers of different value types share one table: T is deduced from the function passed in,
// and the result is compared as text.
template <typename T>
TypedRead Typed(bool (*read)(T*, ZeroCopyInputStream*)) {
  return [read](ZeroCopyInputStream* input, std::string* out) {
    T value{};
    // On failure the output string is left as it was.
    if (!read(&value, input)) return false;
    std::ostringstream text;
    // 17 significant digits tell any two doubles apart, which is why 0.1 appears in the table as
    // 0.10000000000000001.
    text.precision(17);
    if constexpr (std::is_floating_point<T>::value) {
      // The sign is taken from the sign bit and the magnitude printed apart from it, so -0 stays
      // distinct from 0.
      if (std::signbit(value)) text << "-";
      text << std::fabs(value);
    } else {
      text << +value;
    }
    *out = text.str();
    return true;
  };
}

// The type string only labels the trace of a failing row; the reader does the work.
struct TypedCase {
  const char* type;
  TypedRead read;
  std::string text;
  bool ok;
  std::string value;
};

TEST(PbLiteTypedReadTest, ConvertsWithinRangeAndRefusesTheRest) {
  const TypedRead kInt32 = Typed(PbLiteReadInt32);
  const TypedRead kUint32 = Typed(PbLiteReadUint32);
  const TypedRead kInt64 = Typed(PbLiteReadInt64);
  const TypedRead kUint64 = Typed(PbLiteReadUint64);
  const TypedRead kFixed64 = Typed(PbLiteReadQuotedUint64);
  const TypedRead kDouble = Typed(PbLiteReadDouble);
  // Float rows show the nearest float printed with double digits, so 0.1 becomes
  // 0.10000000149011612. 3.5e38 is above the largest float and gives inf.
  const TypedRead kFloat = Typed(PbLiteReadFloat);
  // Integer readers convert the leading digits and drop a fraction or exponent: "1e3" gives 1, not
  // 1000, and "-7.9e1" gives -7. A value one past the limit is refused instead of wrapped, and
  // unsigned types take "-0" but not "-1". Floating-point readers do not refuse by size: 1e999
  // becomes inf and 1e-999 becomes 0, with the sign kept. The word Infinity is accepted without a
  // minus only, though -1e999 still yields -inf.
  const TypedCase kCases[] = {
      {"int32", kInt32, "2147483647,", true, "2147483647"},
      {"int32", kInt32, "-2147483648,", true, "-2147483648"},
      {"int32", kInt32, "-0,", true, "0"},
      {"int32", kInt32, "1.5,", true, "1"},
      {"int32", kInt32, "1e3,", true, "1"},
      {"int32", kInt32, "-7.9e1]", true, "-7"},
      {"int32", kInt32, "2147483648,", false, ""},
      {"int32", kInt32, "-2147483649,", false, ""},
      {"int32", kInt32, "99999999999999999999999,", false, ""},
      {"int32", kInt32, "Infinity,", false, ""},
      {"int32", kInt32, "\"5\",", false, ""},
      {"uint32", kUint32, "4294967295,", true, "4294967295"},
      {"uint32", kUint32, "-0,", true, "0"},
      {"uint32", kUint32, "4294967296,", false, ""},
      {"uint32", kUint32, "-1,", false, ""},
      {"int64", kInt64, "9223372036854775807,", true, "9223372036854775807"},
      {"int64", kInt64, "-9223372036854775808,", true, "-9223372036854775808"},
      {"int64", kInt64, "9223372036854775808,", false, ""},
      {"int64", kInt64, "\"5\",", false, ""},
      {"uint64", kUint64, "18446744073709551615,", true, "18446744073709551615"},
      {"uint64", kUint64, "18446744073709551616,", false, ""},
      {"uint64", kUint64, "-1,", false, ""},
      {"fixed64", kFixed64, "\"18446744073709551615\",", true, "18446744073709551615"},
      {"fixed64", kFixed64, "\"7\"]", true, "7"},
      {"fixed64", kFixed64, "\"1.5\"]", true, "1"},
      {"fixed64", kFixed64, "7,", false, ""},
      {"fixed64", kFixed64, "\"-1\"]", false, ""},
      {"fixed64", kFixed64, "\"Infinity\"]", false, ""},
      {"double", kDouble, "0.1,", true, "0.10000000000000001"},
      {"double", kDouble, "0.100000000000000005551,", true, "0.10000000000000001"},
      {"double", kDouble, "-0,", true, "-0"},
      {"double", kDouble, "1.,", true, "1"},
      {"double", kDouble, "1e21,", true, "1e+21"},
      {"double", kDouble, "Infinity,", true, "inf"},
      {"double", kDouble, "1e999,", true, "inf"},
      {"double", kDouble, "-1e999,", true, "-inf"},
      {"double", kDouble, "123e99999999999999999999,", true, "inf"},
      {"double", kDouble, "1e-999,", true, "0"},
      {"double", kDouble, "-0.0001e-999,", true, "-0"},
      {"double", kDouble, "4.9406564584124654e-324,", true, "4.9406564584124654e-324"},
      {"double", kDouble, "1.7976931348623157e308,", true, "1.7976931348623157e+308"},
      {"double", kDouble, "-Infinity,", false, ""},
      {"double", kDouble, "\"1\",", false, ""},
      {"float", kFloat, "0.1,", true, "0.10000000149011612"},
      {"float", kFloat, "3.4028234e38,", true, "3.4028234663852886e+38"},
      {"float", kFloat, "3.5e38,", true, "inf"},
      {"float", kFloat, "1e-50,", true, "0"},
      {"float", kFloat, "Infinity]", true, "inf"},
  };
  for (const TypedCase& c : kCases) {
    for (const auto& chunking : AllChunkings()) {
      SCOPED_TRACE(std::string(c.type) + " '" + c.text + "' " + ChunkingName(chunking));
      // Reading uses up the stream, so each chunking starts with a new one.
      ChunkedInputStream input(c.text, chunking);
      std::string value;
      ASSERT_EQ(c.ok, c.read(&input, &value));
      if (c.ok) {
        EXPECT_EQ(c.value, value);
      }
    }
  }
}

// In refused rows the value field is not an expected result; it only decides what the variable
// holds before the read.
struct BoolCase {
  std::string text;
  bool numeric;
  bool ok;
  bool value;
};

TEST(PbLiteReadBoolTest, NumericAndWordForms) {
  // The two forms exclude each other: numeric mode takes exactly 1 or 0, so "1.0" and "10" fail,
  // and word mode takes only true or false.
  const BoolCase kCases[] = {
      {"1,", true, true, true},      {"0]", true, true, false},
      {"true,", true, false, false}, {"false,", true, false, false},
      {"2,", true, false, false},    {"10,", true, false, false},
      {"1.0,", true, false, false},  {"-0,", true, false, false},
      {"\"1\",", true, false, false}, {"true,", false, true, true},
      {"false]", false, true, false}, {"1,", false, false, false},
      {"0,", false, false, false},   {"null,", false, false, false},
  };
  for (const BoolCase& c : kCases) {
    for (const auto& chunking : AllChunkings()) {
      SCOPED_TRACE("'" + c.text + "' numeric " + std::to_string(c.numeric) + " " +
                   ChunkingName(chunking));
      ChunkedInputStream input(c.text, chunking);
      // As a message reader meets the value: the token from the position.
      PbLiteToken token;
      ASSERT_TRUE(PbLiteNextToken(false, &token, &input));
      // Starts as the opposite of the expected value, so a reader that reports success without
      // storing anything fails the test.
      bool value = !c.value;
      ASSERT_EQ(c.ok, PbLiteReadBool(c.numeric, token, &value, &input));
      if (!c.ok) continue;
      EXPECT_EQ(c.value, value);
      // The last character of each text is the delimiter, and it must still be unread: "true,"
      // leaves ",".
      EXPECT_EQ(c.text.substr(c.text.size() - 1), input.Rest());
    }
  }
}

// Numbers must not follow the process locale (a decimal comma).
TEST(PbLiteLocaleTest, NumbersIgnoreTheProcessLocale) {
  // Called with null, setlocale only reports the current locale. The name is copied because a
  // later setlocale call may overwrite the returned buffer.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  // A failed call leaves the locale unchanged, so the skip has nothing to restore.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
    GTEST_SKIP() << "locale de_DE.UTF-8 not installed";
  }
  ChunkedInputStream input("0.5,", {0, false});
  double value = 0;
  // The outcome is stored, not asserted here: a failing ASSERT returns at once and would leave the
  // German locale set for the tests that follow.
  const bool read = PbLiteReadDouble(&value, &input);
  std::string text;
  bool written;
  {
    testing::ChunkedOutputStream output(&text);
    // 1.25 has a fraction, so locale-dependent formatting would show up as "1,25".
    written = PbLiteWriteDouble(1.25, &output);
  }
  std::setlocale(LC_ALL, saved.c_str());
  ASSERT_TRUE(read);
  // 0.5 is exact in binary, so plain equality works. A parser that expected a decimal comma would
  // stop at the point and give 0.
  EXPECT_EQ(0.5, value);
  ASSERT_TRUE(written);
  EXPECT_EQ("1.25", text);
}

}  // namespace
}  // namespace syncer
