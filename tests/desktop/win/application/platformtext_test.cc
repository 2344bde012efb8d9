// Texts handed to the front end, and the GUID text.

#include "desktop/win/application/platformtext.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace {

// Checks two text helpers: ToFrontEndText against a table of byte strings with their expected
// results, and NewGuidText by its form and for repeats over many calls.
const std::string kFffd = "\xEF\xBF\xBD";

// A sequence cut short counts as one unit, so E2 9C before "z" gives one U+FFFD. In E0 80 AF the
// 80 cannot follow E0, so each byte gets its own, three in all.
TEST(PlatformTextTest, InvalidUtf8BecomesOneReplacementPerMaximalSubpart) {
  const struct {
    const char* name;
    // A std::string with an explicit length can hold the NUL row's three bytes; a plain C string
    // would end after "a".
    std::string in;
    std::string out;
  } kCases[] = {
      {"ascii", "plain text", "plain text"},
      {"empty", "", ""},
      {"valid multi-byte", "Zo\xC3\xAB \xE2\x9C\x93 \xF0\x9F\x98\x80", "Zo\xC3\xAB \xE2\x9C\x93 \xF0\x9F\x98\x80"},
      {"stray continuation", "a\x80z", "a" + kFffd + "z"},
      {"two stray continuations", "\x80\xBF", kFffd + kFffd},
      {"lead at the end", "ab\xC3", "ab" + kFffd},
      {"truncated three-byte", "\xE2\x9C" "z", kFffd + "z"},
      {"truncated four-byte", "\xF0\x9F\x98", kFffd},
      {"overlong two-byte", "\xC0\xAF", kFffd + kFffd},
      {"overlong three-byte", "\xE0\x80\xAF", kFffd + kFffd + kFffd},
      {"surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
      {"never a lead", "\xF5\xFF", kFffd + kFffd},
      {"NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& test : kCases) {
    EXPECT_EQ(ToFrontEndText(test.in), test.out) << test.name;
  }
}

TEST(PlatformTextTest, GuidTextIsLowerCaseHexInGroups) {
  // The fixed 4 is the UUID version for random ids, and [89ab] holds the variant bits 10xx.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string guid = NewGuidText();
    ASSERT_TRUE(std::regex_match(guid, form)) << guid;
    seen.insert(guid);
  }
  // The set drops duplicates, so one repeated GUID would leave 999.
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
