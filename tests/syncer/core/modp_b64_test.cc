/*
 * Checks Base64 encoding and decoding with fixed pairs, round trips and malformed texts. Encode
 * and Decode wrap the raw-buffer calls and return strings, so the tests can compare whole values
 * and a refusal shows up as "<-1>". Decoding is expected to be strict: groups of four, the
 * standard alphabet, and "=" only as final padding.
 */
#include "syncer/core/modp_b64.h"

#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

std::string Encode(const std::string& bytes) {
  // Four characters for every started group of three bytes, plus a terminator: 4 bytes need (4 +
  // 2) / 3 * 4 + 1 = 9. The filler is not zero, so the check below shows that the encoder wrote
  // the terminator.
  std::string text((bytes.size() + 2) / 3 * 4 + 1, '\x7f');
  const size_t length = modp_b64_encode(&text[0], bytes.data(), bytes.size());
  EXPECT_EQ(text[length], '\0');
  text.resize(length);
  return text;
}

// The decoded bytes, or "<-1>" when the text is refused.
std::string Decode(const std::string& text) {
  // The extra byte keeps the buffer from being empty for an empty text.
  std::vector<char> bytes(text.size() / 4 * 3 + 1);
  const int n = modp_b64_decode(bytes.data(), text.data(), text.size());
  if (n < 0) return "<" + std::to_string(n) + ">";
  return std::string(bytes.data(), n);
}

TEST(Base64Test, KnownTexts) {
  // The bytes fb ff bf split into the six-bit values 62, 63, 62, 63, the last two characters of
  // the alphabet.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},   {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "+/+/"},
      {std::string("\0\0\0", 3), "AAAA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Encode(c.first), c.second);
    EXPECT_EQ(Decode(c.second), c.first) << c.second;
    std::string in_place = c.first;
    modp_b64_encode(in_place);
    EXPECT_EQ(in_place, c.second);
  }
}

TEST(Base64Test, RoundTripsEveryLengthAndByte) {
  // A fixed seed gives the same bytes on each run, so a failing length can be repeated.
  std::mt19937 random(7);
  std::string all_bytes;
  for (int b = 0; b < 256; ++b) all_bytes += static_cast<char>(b);
  EXPECT_EQ(Decode(Encode(all_bytes)), all_bytes);
  for (size_t length = 0; length < 300; ++length) {
    std::string bytes(length, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    const std::string text = Encode(bytes);
    ASSERT_EQ(text.size(), (length + 2) / 3 * 4);
    ASSERT_EQ(Decode(text), bytes) << length;
  }
}

TEST(Base64Test, RejectsMalformedTexts) {
  const std::string refused[] = {
      "Zg=",       // not a multiple of 4
      "Zm9vY",     // 5 characters
      "Zm",        // shorter than a group
      "A=AA",      // padding as the second character
      "Zg=A",      // padding inside the last group
      "Zm==Zm9v",  // padding inside the text
      "Z===",      // three "="
      "====",
      "Zm9v====",
      "-_-_",      // the URL-safe alphabet
      "Zm9v\nZm8=",
      "Zm 9",
      std::string("Zm9\0", 4),
      "Zm9\xc3",
  };
  for (const std::string& text : refused) EXPECT_EQ(Decode(text), "<-1>") << text;
}

TEST(Base64Test, EveryByteOutsideTheAlphabetIsRefusedInEveryPosition) {
  const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    if (alphabet.find(c) != std::string::npos) continue;
    for (size_t position = 0; position < 4; ++position) {
      // In the full group and in the padded final groups before the "=".
      for (const std::string base : {"QUJDQUJD", "QUJDQUI=", "QUJDQQ=="}) {
        std::string text = base;
        text[4 + position] = c;
        // A "=" followed by nothing but "=" is skipped: position 3 of QUJDQUJD gives QUJDQUJ=,
        // while position 2 gives QUJDQU=D, which must be refused.
        if (c == '=' && text.compare(4 + position, std::string::npos,
                                     std::string(4 - position, '=')) == 0) {
          continue;  // that is padding
        }
        ASSERT_EQ(Decode(text), "<-1>") << byte << " at " << position << " in " << base;
      }
    }
  }
}

TEST(Base64Test, PaddingLengthsGiveTheLastGroupsBytes) {
  // The first group gives three bytes, the last one, two or three.
  EXPECT_EQ(Decode("QUJDQQ=="), "ABCA");
  EXPECT_EQ(Decode("QUJDQUI="), "ABCAB");
  EXPECT_EQ(Decode("QUJDQUJD"), "ABCABC");
}

}  // namespace
