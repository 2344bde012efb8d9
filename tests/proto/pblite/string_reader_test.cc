/*
 * Checks PbLiteReadString, which starts after a string's opening quote, appends the decoded bytes
 * to its output and stops just past the closing quote. Tables of texts go through
 * ExpectAppendingRead, which repeats each row with several chunk sizes, so escapes and surrogate
 * pairs are also split between chunks. For a refused text only the failure is checked; its value
 * and rest are ignored.
 */
#include <gtest/gtest.h>

#include <string>

#include "proto/pblite/pblite.h"
#include "tests/proto/pblite/test_streams.h"

namespace syncer {
namespace {

struct StringCase {
  std::string text;  // after the opening quote
  bool ok;
  std::string value;
  std::string rest;
};

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD
const char kGrinning[] = "\xF0\x9F\x98\x80";  // U+1F600

TEST(PbLiteReadStringTest, CopiesBytesAndUnescapes) {
  const StringCase kCases[] = {
      {"abc\",", true, "abc", ","},
      {"\"", true, "", ""},
      {"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\"]", true, "a\"b\\c/d\b\f\n\r\t", "]"},
      {"\\u0041\"", true, "A", ""},
      {"\\u0000\"", true, std::string(1, '\0'), ""},
      {"\\u007f\"", true, "\x7F", ""},
      {"\\u0080\"", true, "\xC2\x80", ""},
      {"a\\u00e9\"", true, "a\xC3\xA9", ""},
      {"\\u00E9\"", true, "\xC3\xA9", ""},
      {"\\u07ff\"", true, "\xDF\xBF", ""},
      {"\\u0800\"", true, "\xE0\xA0\x80", ""},
      {"\\u2028\"", true, "\xE2\x80\xA8", ""},
      {"\\uffff\"", true, "\xEF\xBF\xBF", ""},
      // Bytes outside escapes are copied whatever they are.
      {std::string("a\x01\x80\xFF\n\0b\"", 8), true, std::string("a\x01\x80\xFF\n\0b", 7), ""},
      {"\xC3\xA9\"", true, "\xC3\xA9", ""},
      {"a/b\"x\"", true, "a/b", "x\""},
  };
  for (const StringCase& c : kCases) testing::ExpectAppendingRead(PbLiteReadString, c.text, c.ok, c.value, c.rest);
}

TEST(PbLiteReadStringTest, JoinsSurrogatePairsAndReplacesLoneSurrogates) {
  const std::string r = kReplacement;
  const StringCase kCases[] = {
      {"\\ud83d\\ude00\"", true, kGrinning, ""},
      {"\\uD83D\\uDE00\"", true, kGrinning, ""},
      {"x\\ud83d\\ude00y\"", true, std::string("x") + kGrinning + "y", ""},
      {"\\ud800\\udc00\"", true, "\xF0\x90\x80\x80", ""},
      {"\\udbff\\udfff\"", true, "\xF4\x8F\xBF\xBF", ""},
      {"\\ud83d\"", true, r, ""},
      {"\\ud83dx\"", true, r + "x", ""},
      {"\\ud83d\\n\"", true, r + "\n", ""},
      {"\\ud83d\\\\\"", true, r + "\\", ""},
      {"\\ud83d\\u0041\"", true, r + "A", ""},
      {"\\ud83d\\ud83d\\ude00\"", true, r + kGrinning, ""},
      {"\\ude00\"", true, r, ""},
      {"\\ude00\\ud83d\"", true, r + r, ""},
      {"\\ud83d\\q\"", false, "", ""},
      {"\\ud83d", false, "", ""},
      {"\\ud83d\\", false, "", ""},
      {"\\ud83d\\ude0", false, "", ""},
  };
  for (const StringCase& c : kCases) testing::ExpectAppendingRead(PbLiteReadString, c.text, c.ok, c.value, c.rest);
}

TEST(PbLiteReadStringTest, RefusesBadEscapesAndUnterminatedStrings) {
  const StringCase kCases[] = {
      {"", false, "", ""},
      {"abc", false, "", ""},
      {"abc\\\"", false, "", ""},
      {"\\", false, "", ""},
      {"\\x41\"", false, "", ""},
      {"\\q\"", false, "", ""},
      {"\\U0041\"", false, "", ""},
      {"\\u12\"", false, "", ""},
      {"\\u12\"\"\"", false, "", ""},
      {"\\u12g4\"", false, "", ""},
      {"\\u 123\"", false, "", ""},
      {"\\u+123\"", false, "", ""},
      {"\\u-123\"", false, "", ""},
      {"\\u0x12\"", false, "", ""},
      {"\\u004", false, "", ""},
  };
  for (const StringCase& c : kCases) testing::ExpectAppendingRead(PbLiteReadString, c.text, c.ok, c.value, c.rest);
}

}  // namespace
}  // namespace syncer
