/*
 * Checks how text is folded to its normal form and cut into tokens. Each text in the table goes
 * three ways: through NormalizeString, through NormalizeText onto a stream that already holds a
 * byte, and unfolded through ForEachToken, whose tokens must come out folded all the same. The
 * other tests pin the log entry for invalid UTF-8 and run the two code point lookups, lower case
 * and decomposition base, over the full Unicode range.
 */
#include "syncer/core/autocomplete/normal_form.h"

#include <sstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "syncer/core/autocomplete/autocomplete.h"
#include "syncer/core/base/log.h"

namespace syncer {
namespace {

using ::testing::ElementsAreArray;

// Keeps the tokens in the order ForEachToken reports them. Each is copied, so it outlives the
// callback that received it by reference.
std::vector<std::string> Tokens(const std::string& text) {
  std::vector<std::string> tokens;
  Autocomplete::ForEachToken(text, [&](const std::string& token) { tokens.push_back(token); });
  return tokens;
}

struct Case {
  const char* name;
  std::string text;
  std::string normal_form;
  std::vector<std::string> tokens;
};

TEST(NormalFormTest, TextsAndTheirTokens) {
  // Slash, hyphen and no-break space each become one blank, and runs of blanks are kept, so " - /
  // " turns into five blanks. One ill-formed sequence empties the whole result, even the good part
  // before it, as "ab\xC3" shows. A token drops its leading punctuation but keeps what trails:
  // "(hello)" gives "hello)", and "..." gives no token.
  const Case cases[] = {
      {"ascii slash and hyphen", "Hello-World/Foo", "hello world foo", {"hello", "world", "foo"}},
      {"utf8 slash and hyphen",
       "\xC3\x89mile-Zola/Paris",
       "emile zola paris",
       {"emile", "zola", "paris"}},
      {"no-break space",
       "a\xC2\xA0"
       "b",
       "a b",
       {"a", "b"}},
      {"accented capitals", "\xC3\x80\xC3\x89\xC3\x8E\xC3\x95\xC3\x9C", "aeiou", {"aeiou"}},
      {"two-level decomposition", "\xC7\x96", "u", {"u"}},                          // U+01D6
      {"dotted capital I, simple mapping", "\xC4\xB0", "i", {"i"}},                 // U+0130
      {"capital sharp s", "\xE1\xBA\x9E", "\xC3\x9F", {"\xC3\x9F"}},                // U+1E9E
      {"titlecase stays", "\xC7\x85", "\xC7\x85", {"\xC7\x85"}},                    // U+01C5
      {"roman numeral stays", "\xE2\x85\xAB", "\xE2\x85\xAB", {"\xE2\x85\xAB"}},    // U+216B
      {"ligature stays", "\xEF\xAC\x81", "\xEF\xAC\x81", {"\xEF\xAC\x81"}},         // U+FB01
      {"hangul syllable stays", "\xED\x95\x9C", "\xED\x95\x9C", {"\xED\x95\x9C"}},  // U+D55C
      {"full-width capital", "\xEF\xBC\xA1", "\xEF\xBD\x81", {"\xEF\xBD\x81"}},     // U+FF21
      {"angstrom sign: lower case, then base", "\xE2\x84\xAB", "a", {"a"}},         // U+212B
      {"kelvin sign", "\xE2\x84\xAA", "k", {"k"}},                                  // U+212A
      {"combining accent stays", "e\xCC\x81", "e\xCC\x81", {"e\xCC\x81"}},
      {"leading byte-order mark is a code point",
       "\xEF\xBB\xBFx",
       "\xEF\xBB\xBFx",
       {"\xEF\xBB\xBFx"}},
      {"invalid byte", "A\xFF", "", {}},
      {"truncated sequence", "ab\xC3", "", {}},
      {"overlong form", "\xC0\xAF", "", {}},
      {"surrogate", "\xED\xA0\x80", "", {}},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "", {}},
      {"runs of blanks", "  hello   world ", "  hello   world ", {"hello", "world"}},
      {"leading punctuation only", "(hello) #world ...", "(hello) #world ...", {"hello)", "world"}},
      {"inner punctuation stays", "a.b", "a.b", {"a.b"}},
      {"ascii symbols count as punctuation",
       "$5 +1 <x> =y ^z `q |w ~v",
       "$5 +1 <x> =y ^z `q |w ~v",
       {"5", "1", "x>", "y", "z", "q", "w", "v"}},
      {"unicode punctuation",
       "\xC2\xBFQu\xC3\xA9? \xE2\x80\x9Cquoted\xE2\x80\x9D",
       "\xC2\xBFque? \xE2\x80\x9Cquoted\xE2\x80\x9D",
       {"que?", "quoted\xE2\x80\x9D"}},
      {"tab stays inside a token",
       "Tab\tcharacter here",
       "tab\tcharacter here",
       {"tab\tcharacter", "here"}},
      {"empty text", "", "", {}},
      {"blanks and punctuation only", " ... !? - / ", " ... !?     ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NormalizeString(c.text), c.normal_form);
    std::ostringstream out;
    // With a byte already in the stream, the comparison shows that NormalizeText appends, and that
    // invalid input adds nothing: "A\xFF" leaves just "x".
    out << "x";
    NormalizeText(c.text, &out);
    EXPECT_EQ(out.str(), "x" + c.normal_form);
    EXPECT_THAT(Tokens(c.text), ElementsAreArray(c.tokens));
  }
}

TEST(NormalFormTest, InvalidUtf8LogsEveryByte) {
  EXPECT_EQ(NormalizeString("A\xFF"), "");
  google::protobuf::RepeatedPtrField<LogMessage> recent;
  // Asks for a single message, so nothing else may log between the conversion above and this call.
  Log::instance()->GetRecentMessages(&recent, 1);
  ASSERT_EQ(recent.size(), 1);
  // The valid A is escaped too, as \x41: the entry shows the whole input, not just the byte that
  // failed.
  EXPECT_EQ(recent[0].message(), "Error converting UTF-8 to UTF-32: \\x41\\xff");
  EXPECT_EQ(recent[0].level(), LogMessage_Level_ERROR);
}

TEST(NormalFormTest, GeneratedTablesCountsAndSamples) {
  int lower = 0, bases = 0;
  // The range includes the surrogates, since the lookups take plain numbers. Counting the code
  // points that change reveals a lost or added entry anywhere, which the samples below could miss.
  for (uint32_t c = 0; c <= 0x10FFFF; ++c) {
    if (ToLowerCodePoint(c) != c) ++lower;
    if (DecompositionBase(c) != c) ++bases;
  }
  EXPECT_EQ(lower, 1160);
  EXPECT_EQ(bases, 2060);

  // U+01C5, U+2160 and U+24B6 must stay unchanged, and so must numbers beyond U+10FFFF, which have
  // to come back as given.
  const std::pair<uint32_t, uint32_t> lower_samples[] = {
      {'A', 'a'},           {'Z', 'z'},
      {0x00C9, 0x00E9},     {0x0130, 0x0069},
      {0x1E9E, 0x00DF},     {0x212A, 0x006B},
      {0x212B, 0x00E5},     {0xFF21, 0xFF41},
      {0x01C5, 0x01C5},     {0x2160, 0x2160},
      {0x24B6, 0x24B6},     {'a', 'a'},
      {0x110000, 0x110000}, {0xFFFFFFFF, 0xFFFFFFFF},
  };
  for (const auto& s : lower_samples) EXPECT_EQ(ToLowerCodePoint(s.first), s.second) << s.first;

  // The base is the end of the chain, not its first step: U+01D5 leads to U+00DC and from there to
  // U+0055. Hangul syllables stay whole, as do characters with only a compatibility decomposition,
  // such as U+FB01.
  const std::pair<uint32_t, uint32_t> base_samples[] = {
      {0x00C0, 0x0041}, {0x01D5, 0x0055}, {0x212B, 0x0041}, {0xF900, 0x8C48}, {0x2FA1D, 0x2A600},
      {0xAC00, 0xAC00}, {0xD55C, 0xD55C}, {0xFB01, 0xFB01}, {0xFF21, 0xFF21}, {'e', 'e'},
  };
  for (const auto& s : base_samples) EXPECT_EQ(DecompositionBase(s.first), s.second) << s.first;
  // Nothing below U+00C0 has a canonical decomposition, and nothing above U+2FA1D.
  for (uint32_t c = 0; c < 0xC0; ++c) EXPECT_EQ(DecompositionBase(c), c);
  EXPECT_EQ(DecompositionBase(0x2FA1E), 0x2FA1Eu);
}

}  // namespace
}  // namespace syncer
