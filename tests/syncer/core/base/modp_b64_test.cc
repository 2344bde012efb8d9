#include "syncer/core/base/modp_b64.h"

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

// One way of running the codec: the dispatching entry points or one path.
struct Codec {
  const char* name;
  std::function<bool()> available;
  size_t (*encode)(char*, const char*, size_t);
  int (*decode)(char*, const char*, size_t);
};

int DispatchingDecode(char* dest, const char* src, size_t len) {
  return modp_b64_decode(dest, src, len);
}
size_t DispatchingEncode(char* dest, const char* src, size_t len) {
  return modp_b64_encode(dest, src, len);
}

std::vector<Codec> AllCodecs() {
  return {
      {"dispatch", [] { return true; }, DispatchingEncode, DispatchingDecode},
      {"scalar", [] { return true; }, modp_b64_paths::EncodeScalar, modp_b64_paths::DecodeScalar},
      {"ssse3", modp_b64_paths::HasSsse3, modp_b64_paths::EncodeSsse3, modp_b64_paths::DecodeSsse3},
      {"avx2", modp_b64_paths::HasAvx2, modp_b64_paths::EncodeAvx2, modp_b64_paths::DecodeAvx2},
  };
}

class Base64Test : public ::testing::TestWithParam<Codec> {
 protected:
  void SetUp() override {
    if (!GetParam().available()) GTEST_SKIP() << "the processor lacks " << GetParam().name;
  }

  // Encodes into a heap block of exactly length + 1 bytes, so that a
  // write past the NUL is an AddressSanitizer error.
  std::string Encode(const std::string& bytes) {
    const size_t size = (bytes.size() + 2) / 3 * 4 + 1;
    std::unique_ptr<char[]> text(new char[size]);
    memset(text.get(), 0x7f, size);
    const size_t length = GetParam().encode(text.get(), bytes.data(), bytes.size());
    EXPECT_EQ(length + 1, size);
    EXPECT_EQ(text[length], '\0');
    return std::string(text.get(), length);
  }

  // The decoded bytes, or "<-1>" when the text is refused. Reads the text
  // from, and writes to, heap blocks of exactly the sizes allowed.
  std::string Decode(const std::string& text) {
    std::unique_ptr<char[]> in(new char[text.size()]);
    memcpy(in.get(), text.data(), text.size());
    const size_t size = text.size() / 4 * 3;
    std::unique_ptr<char[]> bytes(new char[size + 1]);
    char* dest = bytes.get() + 1;  // size bytes from here to the end
    const int n = GetParam().decode(dest, in.get(), text.size());
    if (n < 0) return "<" + std::to_string(n) + ">";
    EXPECT_LE(static_cast<size_t>(n), size);
    return std::string(dest, n);
  }
};

TEST_P(Base64Test, KnownTexts) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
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

// Lengths past several vector steps, so every path meets every tail.
TEST_P(Base64Test, RoundTripsEveryLengthAndByte) {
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

// The vector paths against the scalar one on long inputs.
TEST_P(Base64Test, MatchesTheScalarPathOnLongInputs) {
  std::mt19937 random(11);
  for (size_t length : {1000, 4096, 65537}) {
    std::string bytes(length, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    std::string scalar((length + 2) / 3 * 4 + 1, '\0');
    scalar.resize(modp_b64_paths::EncodeScalar(&scalar[0], bytes.data(), length));
    ASSERT_EQ(Encode(bytes), scalar);
    ASSERT_EQ(Decode(scalar), bytes);
  }
}

TEST_P(Base64Test, RejectsMalformedTexts) {
  const std::string refused[] = {
      "Zg=",       // not a multiple of 4
      "Zm9vY",     // 5 characters
      "Zm",        // shorter than a group
      "A=AA",      // padding as the second character
      "Zg=A",      // padding inside the last group
      "Zm==Zm9v",  // padding inside the text
      "Z===",      // three "="
      "====",       "Zm9v====",
      "-_-_",  // the URL-safe alphabet
      "Zm9v\nZm8=", "Zm 9",     std::string("Zm9\0", 4), "Zm9\xc3",
  };
  for (const std::string& text : refused) EXPECT_EQ(Decode(text), "<-1>") << text;
}

TEST_P(Base64Test, AcceptsNonZeroBitsBeforePadding) {
  EXPECT_EQ(Decode("QR=="), "A");
  EXPECT_EQ(Decode("QUJ="), "AB");
}

// Every byte outside the alphabet, at every position of a text long
// enough for the widest vector step and in the tails after it.
TEST_P(Base64Test, EveryByteOutsideTheAlphabetIsRefusedInEveryPosition) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string base;
  for (int i = 0; i < 96; ++i) base += alphabet[(i * 7) % 64];
  ASSERT_NE(Decode(base), "<-1>");
  for (const std::string& padded :
       std::vector<std::string>{base, base.substr(0, 94) + "==", base.substr(0, 95) + "="}) {
    const size_t body = padded.find('=') == std::string::npos ? padded.size() : padded.find('=');
    for (int byte = 0; byte < 256; ++byte) {
      const char c = static_cast<char>(byte);
      if (alphabet.find(c) != std::string::npos) continue;
      for (size_t position = 0; position < body; ++position) {
        std::string text = padded;
        text[position] = c;
        if (c == '=' && position + 1 == body && body % 4 != 2) continue;  // that is padding
        ASSERT_EQ(Decode(text), "<-1>") << byte << " at " << position << " of " << body;
      }
    }
  }
}

TEST_P(Base64Test, PaddingLengthsGiveTheLastGroupsBytes) {
  EXPECT_EQ(Decode("QUJDQQ=="), "ABCA");
  EXPECT_EQ(Decode("QUJDQUI="), "ABCAB");
  EXPECT_EQ(Decode("QUJDQUJD"), "ABCABC");
}

INSTANTIATE_TEST_SUITE_P(Paths, Base64Test, ::testing::ValuesIn(AllCodecs()),
                         [](const ::testing::TestParamInfo<Codec>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
