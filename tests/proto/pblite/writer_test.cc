/*
 * Checks the pblite writers by the exact text they produce, from the escaping of one character up
 * to whole nested arrays. Most cases go through Written(), which runs the same write against two
 * output block sizes and demands equal text. Strings, doubles and one composed message are then
 * fed to the pblite readers, to show that the two sides agree. The composed cases also show the
 * order of calls for an array: a bracket, then a gap and a value for each filled position, then
 * the closing bracket.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "proto/pblite/pblite.h"
#include "tests/proto/pblite/test_streams.h"

namespace syncer {
namespace {

using google::protobuf::io::ZeroCopyOutputStream;
using testing::AllChunkings;
using testing::ChunkedInputStream;
using testing::ChunkedOutputStream;
using testing::ChunkingName;

// Runs |write| into output buffers of 1 and of 64 bytes; both must give
// the same text and result. Returns the text.
std::string Written(const std::function<bool(ZeroCopyOutputStream*)>& write,
                    bool expect_ok = true) {
  std::string texts[2];
  // With blocks of one byte, any text longer than that has to cross a buffer boundary; with 64,
  // short texts fit into one buffer.
  const int kBlocks[2] = {1, 64};
  for (int i = 0; i < 2; ++i) {
    ChunkedOutputStream output(&texts[i], kBlocks[i]);
    // The callback runs once per block size, so state it captures must be reset inside it. The
    // check is an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
    // value.
    EXPECT_EQ(expect_ok, write(&output)) << "block size " << kBlocks[i];
  }
  EXPECT_EQ(texts[0], texts[1]);
  return texts[0];
}

struct EscapeCase {
  std::string value;
  bool ok;
  std::string out;
  // Input bytes taken, which can differ from the output length: "\x0B" takes one byte and gives
  // six, U+2028 takes three and gives six.
  size_t advance;
};

TEST(PbLiteEscapeCharTest, EscapesOneSequence) {
  const EscapeCase kCases[] = {
      {"a", true, "a", 1},
      {"/", true, "/", 1},
      {" ", true, " ", 1},
      {"\x7F", true, "\x7F", 1},
      {"\"", true, "\\\"", 1},
      {"\\", true, "\\\\", 1},
      {"\b", true, "\\b", 1},
      {"\t", true, "\\t", 1},
      {"\n", true, "\\n", 1},
      {"\f", true, "\\f", 1},
      {"\r", true, "\\r", 1},
      {std::string(1, '\0'), true, "\\u0000", 1},
      {"\x0B", true, "\\u000b", 1},
      {"\x1F", true, "\\u001f", 1},
      {"ab", true, "a", 1},
      {"\xC3\xA9", true, "\xC3\xA9", 2},
      {"\xC0\x80", true, "\xC0\x80", 2},  // overlong forms pass through
      {"\xE2\x82\xAC", true, "\xE2\x82\xAC", 3},
      {"\xE2\x80\xA8", true, "\\u2028", 3},
      {"\xE2\x80\xA9", true, "\\u2029", 3},
      {"\xE2\x80\xAA", true, "\xE2\x80\xAA", 3},
      {"\xED\xA0\xBD", true, "\xED\xA0\xBD", 3},
      {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80", 4},
      {"\x80", false, "", 0},
      {"\xBF", false, "", 0},
      {"\xF8\x80\x80\x80\x80", false, "", 0},
      {"\xFF", false, "", 0},
      {"\xC3", false, "", 0},
      {"\xE2\x82", false, "", 0},
      {"\xE2\x80", false, "", 0},
      {"\xF0\x9F\x98", false, "", 0},
      // A lead byte must not swallow a quote, a backslash or any other
      // byte that is no continuation byte.
      {"\xC3x", false, "", 0},
      {"\xC3\"", false, "", 0},
      {"\xE2\\\x80", false, "", 0},
      {"\xE2\x80\"", false, "", 0},
      {"\xF0\x9F\x98\\", false, "", 0},
      {"\xF0\xC3\xA9\x80", false, "", 0},
      {"", false, "", 0},
  };
  for (const EscapeCase& c : kCases) {
    SCOPED_TRACE("value '" + c.value + "'");
    const char* cursor = c.value.data();
    char out[7];
    size_t written = 99;
    ASSERT_EQ(c.ok, PbLiteEscapeChar(&cursor, c.value.data() + c.value.size(), out,
                                     sizeof(out), &written));
    if (!c.ok) {
      // A refused sequence must leave the cursor where it was.
      EXPECT_EQ(c.value.data(), cursor);
      continue;
    }
    // Built from the returned count, so nothing here relies on a terminating zero.
    EXPECT_EQ(c.out, std::string(out, written));
    EXPECT_EQ(c.advance, static_cast<size_t>(cursor - c.value.data()));
  }
}

TEST(PbLiteEscapeCharTest, RefusesAnOutputBufferTooSmall) {
  const std::string value = "\x01";
  const char* cursor = value.data();
  char out[6];
  size_t written;
  EXPECT_FALSE(PbLiteEscapeChar(&cursor, value.data() + 1, out, 5, &written));
  // Exactly six bytes are enough, so no room is needed for a terminator.
  EXPECT_TRUE(PbLiteEscapeChar(&cursor, value.data() + 1, out, 6, &written));
  EXPECT_EQ("\\u0001", std::string(out, written));
}

struct IndexCase {
  // First position not yet written; 0 means that the array is still empty and no comma is due
  // before the first entry.
  uint32_t next;
  uint32_t index;
  bool ok;
  std::string text;
  // One past the index after success, and unchanged after a refusal.
  uint32_t next_after;
};

std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The text ends the previous entry, fills the skipped positions with null and stops right where
// the value belongs. From 2 to 3 that is ",null,": a comma after position 1, a null for position 2
// and a comma before position 3. From 0 to 3 there is no leading comma, only three nulls. An index
// below the next position is refused and writes nothing.
TEST(PbLiteWriteIndexTest, WritesTheGapBeforeAPosition) {
  const IndexCase kCases[] = {
      {0, 1, true, "null,", 2},
      {2, 3, true, ",null,", 4},
      {2, 2, true, ",", 3},
      {0, 3, true, "null,null,null,", 4},
      {1, 300, true, Repeat(",null", 299) + ",", 301},
      {0, 300, true, "null" + Repeat(",null", 299) + ",", 301},
      {5, 3, false, "", 5},
      {4, 3, false, "", 4},
  };
  for (const IndexCase& c : kCases) {
    SCOPED_TRACE(std::to_string(c.next) + " -> " + std::to_string(c.index));
    uint32_t next = 0;
    const std::string text = Written(
        [&](ZeroCopyOutputStream* output) {
          // Set on every run, since Written() calls this twice. In the first row the second run
          // would otherwise start at 2 and be refused for index 1.
          next = c.next;
          return PbLiteWriteIndex(c.index, &next, output);
        },
        c.ok);
    EXPECT_EQ(c.text, text);
    EXPECT_EQ(c.next_after, next);
  }
}

TEST(PbLiteWriteRawTest, CopiesAcrossBuffersAndFailsWhenRefused) {
  const std::string data(1000, 'x');
  EXPECT_EQ(data, Written([&](ZeroCopyOutputStream* output) {
              return PbLiteWriteRaw(data.data(), static_cast<int>(data.size()), output);
            }));

  // Nothing to write needs no buffer at all.
  std::string text;
  // The third argument caps the bytes the stream accepts, here at none.
  ChunkedOutputStream full(&text, 8, 0);
  EXPECT_TRUE(PbLiteWriteRaw("", 0, &full));

  // Takes ten bytes in blocks of four, so the write below fails partway through.
  ChunkedOutputStream limited(&text, 4, 10);
  EXPECT_FALSE(PbLiteWriteRaw(data.data(), 12, &limited));
  // The part written before the failure stays in the output.
  EXPECT_EQ(std::string(10, 'x'), text);
  // A negative size is refused as well.
  EXPECT_FALSE(PbLiteWriteRaw("x", -1, &limited));
}

struct StringCase {
  std::string value;
  bool ok;
  // Compared for refused values too, where it is the output left behind.
  std::string text;
};

TEST(PbLiteWriteStringTest, QuotesAndEscapes) {
  const StringCase kCases[] = {
      {"", true, "\"\""},
      {"a\"b\\c/d\x01\n", true, "\"a\\\"b\\\\c/d\\u0001\\n\""},
      {"\xC3\xA9", true, "\"\xC3\xA9\""},
      {"\xE2\x80\xA8\xE2\x80\xA9", true, "\"\\u2028\\u2029\""},
      {"\xF0\x9F\x98\x80", true, "\"\xF0\x9F\x98\x80\""},
      // A value that cannot be escaped stops the write after the opening quote.
      {"\x80", false, "\""},
      {"ab\xC3", false, "\""},
      {"\xE2\"]", false, "\""},
  };
  for (const StringCase& c : kCases) {
    SCOPED_TRACE("value '" + c.value + "'");
    // For "ab\xC3" the valid "ab" does not reach the output either: escaped text is held back in a
    // staging buffer, and the bad byte ends the call before that is flushed.
    EXPECT_EQ(c.text, Written([&](ZeroCopyOutputStream* output) {
                return PbLiteWriteString(c.value, output);
              }, c.ok));
  }
}

TEST(PbLiteWriteStringTest, LongValuesFlushTheStagingBuffer) {
  // Each byte grows to six, so 6000 bytes of escaped text have to pass through the staging buffer.
  const std::string controls(1000, '\x01');
  const std::string text = Written([&](ZeroCopyOutputStream* output) {
    return PbLiteWriteString(controls, output);
  });
  EXPECT_EQ("\"" + Repeat("\\u0001", 1000) + "\"", text);

  // Every length around the staging buffer's size, with escapes straddling
  // its end.
  for (size_t length = 240; length < 530; ++length) {
    std::string value;
    while (value.size() < length) value += (value.size() % 3 == 0) ? "\x02" : "\xE2\x82\xAC";
    // The expected text is built here without the writer: \x02 becomes a six-byte escape and the
    // three-byte sequences are copied unchanged.
    std::string expected = "\"";
    for (size_t i = 0; i < value.size();) {
      if (value[i] == '\x02') {
        expected += "\\u0002";
        i += 1;
      } else {
        expected += value.substr(i, 3);
        i += 3;
      }
    }
    expected += "\"";
    ASSERT_EQ(expected, Written([&](ZeroCopyOutputStream* output) {
                return PbLiteWriteString(value, output);
              })) << "length " << length;
  }
}

// Whatever the writer accepts reads back unchanged, in every chunking.
TEST(PbLiteWriteStringTest, ReadsBackUnchanged) {
  // A fixed seed, used with plain remainders instead of a library distribution, gives the same
  // values on every platform, so a failing round can be repeated.
  std::mt19937 random(42);
  // A backslash followed by "u" or "a" would read back as something else if the backslash were not
  // escaped. The zero byte needs the counted constructor, because a plain "\0" literal would make
  // an empty string.
  const std::string kPieces[] = {"a", "\"", "\\", "/", "\n", "\x01", "\x7F", "\xC3\xA9",
                                 "\xE2\x80\xA8", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "u",
                                 std::string(1, '\0')};
  for (int round = 0; round < 200; ++round) {
    std::string value;
    // From 0 to 79 pieces, so an empty value is possible too.
    const int pieces = static_cast<int>(random() % 80);
    for (int i = 0; i < pieces; ++i) value += kPieces[random() % std::size(kPieces)];
    const std::string text = Written([&](ZeroCopyOutputStream* output) {
      return PbLiteWriteString(value, output);
    });
    for (const auto& chunking : AllChunkings()) {
      // The added comma must be all that is left at the end, which shows that the reader stops
      // right after the closing quote.
      ChunkedInputStream input(text + ",", chunking);
      PbLiteToken token;
      // Consumes the opening quote; PbLiteReadString() goes on from the character after it.
      ASSERT_TRUE(PbLiteNextToken(true, &token, &input));
      ASSERT_EQ(TOKEN_STRING, token);
      std::string read;
      ASSERT_TRUE(PbLiteReadString(&read, &input)) << text << " " << ChunkingName(chunking);
      EXPECT_EQ(value, read);
      EXPECT_EQ(",", input.Rest());
    }
  }
}

TEST(PbLiteTypedWriteTest, WritesEachForm) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  using Write = std::function<bool(ZeroCopyOutputStream*)>;
  // Doubles carry 21 significant digits, so 0.1 shows its binary rounding error. The layout turns
  // scientific when the exponent reaches 21 or drops below -4: 1e20 and 1e-4 are written out, 1e21
  // and 1e-5 are not. Floats are widened to double first. Infinities and NaN become null, which
  // PbLiteNextIndex() skips like an unset position. The first argument of PbLiteWriteBool()
  // chooses 1 and 0 over true and false.
  const struct {
    Write write;
    std::string text;
  } kCases[] = {
      {[](auto* o) { return PbLiteWriteInt32(0, o); }, "0"},
      {[](auto* o) { return PbLiteWriteInt32(-1, o); }, "-1"},
      {[](auto* o) { return PbLiteWriteInt32(INT32_MIN, o); }, "-2147483648"},
      {[](auto* o) { return PbLiteWriteInt32(INT32_MAX, o); }, "2147483647"},
      {[](auto* o) { return PbLiteWriteUint32(UINT32_MAX, o); }, "4294967295"},
      {[](auto* o) { return PbLiteWriteInt64(INT64_MIN, o); }, "-9223372036854775808"},
      {[](auto* o) { return PbLiteWriteInt64(INT64_MAX, o); }, "9223372036854775807"},
      {[](auto* o) { return PbLiteWriteUint64(UINT64_MAX, o); }, "18446744073709551615"},
      {[](auto* o) { return PbLiteWriteQuotedUint64(0, o); }, "\"0\""},
      {[](auto* o) { return PbLiteWriteQuotedUint64(UINT64_MAX, o); },
       "\"18446744073709551615\""},
      {[](auto* o) { return PbLiteWriteDouble(1.0, o); }, "1"},
      {[](auto* o) { return PbLiteWriteDouble(0.5, o); }, "0.5"},
      {[](auto* o) { return PbLiteWriteDouble(0.1, o); }, "0.100000000000000005551"},
      {[](auto* o) { return PbLiteWriteDouble(1e20, o); }, "100000000000000000000"},
      {[](auto* o) { return PbLiteWriteDouble(1e21, o); }, "1e+21"},
      {[](auto* o) { return PbLiteWriteDouble(-0.0, o); }, "-0"},
      {[](auto* o) { return PbLiteWriteDouble(1e-4, o); }, "0.000100000000000000004792"},
      {[](auto* o) { return PbLiteWriteDouble(1e-5, o); }, "1.0000000000000000818e-05"},
      {[](auto* o) { return PbLiteWriteDouble(DBL_MAX, o); }, "1.79769313486231570815e+308"},
      {[](auto* o) { return PbLiteWriteDouble(-4.9406564584124654e-324, o); },
       "-4.94065645841246544177e-324"},
      {[](auto* o) { return PbLiteWriteDouble(kInf, o); }, "null"},
      {[](auto* o) { return PbLiteWriteDouble(-kInf, o); }, "null"},
      {[](auto* o) { return PbLiteWriteDouble(std::nan(""), o); }, "null"},
      {[](auto* o) { return PbLiteWriteFloat(0.1f, o); }, "0.100000001490116119385"},
      {[](auto* o) { return PbLiteWriteFloat(1.0f, o); }, "1"},
      {[](auto* o) { return PbLiteWriteFloat(std::numeric_limits<float>::infinity(), o); },
       "null"},
      {[](auto* o) { return PbLiteWriteBool(true, true, o); }, "1"},
      {[](auto* o) { return PbLiteWriteBool(true, false, o); }, "0"},
      {[](auto* o) { return PbLiteWriteBool(false, true, o); }, "true"},
      {[](auto* o) { return PbLiteWriteBool(false, false, o); }, "false"},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.text, Written(c.write));
}

// The double writer gives printf's "%.21g" text for any bit pattern, and
// the reader gives the same double back.
TEST(PbLiteTypedWriteTest, DoublesMatchPrintfAndReadBack) {
  std::mt19937_64 random(7);
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = random();
    // The mask keeps the sign and the 52 fraction bits and clears the exponent.
    if (i % 4 == 1) bits &= 0x800FFFFFFFFFFFFFull;           // subnormals
    // Keeps the sign, clears the fraction and sets a biased exponent from 1000 to 1079, which
    // gives exact powers of two from 2^-23 to 2^56. A remainder of 23 makes the exponent 1023,
    // which is 1 or -1.
    if (i % 4 == 2) bits = (bits & 0x8000000000000000ull) | ((bits % 80 + 1000) << 52);
    double value;
    memcpy(&value, &bits, sizeof(value));
    // Random bits can form an infinity or a NaN, which are written as null and have no number to
    // read back.
    if (!std::isfinite(value)) continue;
    char expected[64];
    snprintf(expected, sizeof(expected), "%.21g", value);
    const std::string text = Written([&](ZeroCopyOutputStream* output) {
      return PbLiteWriteDouble(value, output);
    });
    ASSERT_EQ(expected, text);
    ChunkedInputStream input(text + ",", {0, false});
    double read;
    // No PbLiteNextToken() call is needed first, because the tokenizer never consumes any part of
    // a number.
    ASSERT_TRUE(PbLiteReadDouble(&read, &input)) << text;
    // Compares bits because == would accept 0 for -0. With 21 digits the text holds more than the
    // 17 that a double needs to survive the round trip.
    ASSERT_EQ(0, memcmp(&read, &value, sizeof(value))) << text;
  }
}

// The writers and readers composed the way a message's methods use them:
// a message with a nested message, one with repeated fields, an empty one.
TEST(PbLiteCompositionTest, NestedRepeatedAndEmpty) {
  // type = 1 (enum), commit_info = {repo: "r", fetch_usec: 5}.
  EXPECT_EQ("[null,1,null,[null,\"r\",null,null,null,5]]",
            Written([](ZeroCopyOutputStream* o) {
              // Each array has its own counter, starting at 0. In the inner one, writing position
              // 1 leaves the counter at 2, so going to 5 adds nulls for positions 2, 3 and 4. Both
              // are declared inside the lambda, so each run of Written() starts afresh. The &&
              // chain fixes the order and stops at the first failed write.
              uint32_t next = 0, inner = 0;
              return PbLiteWriteRaw("[", 1, o) && PbLiteWriteIndex(1, &next, o) &&
                     PbLiteWriteInt32(1, o) && PbLiteWriteIndex(3, &next, o) &&
                     PbLiteWriteRaw("[", 1, o) && PbLiteWriteIndex(1, &inner, o) &&
                     PbLiteWriteString("r", o) && PbLiteWriteIndex(5, &inner, o) &&
                     PbLiteWriteInt64(5, o) && PbLiteWriteRaw("]]", 2, o);
            }));
  // A message with string 1, bool 6, repeated string 8 and a repeated
  // message 9 whose element holds int32 2 = 3.
  const std::string kRepeated =
      "[null,\"r\",null,null,null,null,1,null,[\"a\",\"b\"],[[null,null,3]]]";
  EXPECT_EQ(kRepeated, Written([](ZeroCopyOutputStream* o) {
              // Elements of a repeated field have no gaps, so they are separated by a plain comma
              // and not by PbLiteWriteIndex(). The outer counter moves on only between fields:
              // after the bool at 6 it is 7, and going to 8 writes ",null,".
              uint32_t next = 0, inner = 0;
              return PbLiteWriteRaw("[", 1, o) && PbLiteWriteIndex(1, &next, o) &&
                     PbLiteWriteString("r", o) && PbLiteWriteIndex(6, &next, o) &&
                     PbLiteWriteBool(true, true, o) && PbLiteWriteIndex(8, &next, o) &&
                     PbLiteWriteRaw("[", 1, o) && PbLiteWriteString("a", o) &&
                     PbLiteWriteRaw(",", 1, o) && PbLiteWriteString("b", o) &&
                     PbLiteWriteRaw("]", 1, o) && PbLiteWriteIndex(9, &next, o) &&
                     PbLiteWriteRaw("[[", 2, o) && PbLiteWriteIndex(2, &inner, o) &&
                     PbLiteWriteInt32(3, o) && PbLiteWriteRaw("]]]", 3, o);
            }));
  EXPECT_EQ("[]", Written([](ZeroCopyOutputStream* o) { return PbLiteWriteRaw("[]", 2, o); }));

  // Reading the repeated text back step by step, in every chunking.
  for (const auto& chunking : AllChunkings()) {
    SCOPED_TRACE(ChunkingName(chunking));
    // The "x" marks the end of the message, so reading too far or too little shows in the last
    // check.
    ChunkedInputStream input(kRepeated + "x", chunking);
    PbLiteToken token;
    // Carried from one call to the next, so each value must be read completely before the
    // following search; otherwise its remaining characters would be taken for the next token.
    int index = 0;
    std::string text;
    bool flag = false;
    int32_t number = 0;
    ASSERT_TRUE(PbLiteNextToken(true, &token, &input));
    ASSERT_EQ(TOKEN_ARRAY_START, token);
    ASSERT_TRUE(PbLiteNextIndex(&index, &token, &input));
    ASSERT_EQ(1, index);
    // PbLiteNextIndex() only looks at the quote, so it has to be consumed here before the string
    // is read.
    ASSERT_TRUE(PbLiteNextToken(true, &token, &input));
    ASSERT_EQ(TOKEN_STRING, token);
    ASSERT_TRUE(PbLiteReadString(&text, &input));
    EXPECT_EQ("r", text);
    // Five commas lie between "r" and the 1, which takes the index from 1 to 6.
    ASSERT_TRUE(PbLiteNextIndex(&index, &token, &input));
    ASSERT_EQ(6, index);
    // Needs the token that PbLiteNextIndex() has just reported; the digit itself is still in the
    // stream.
    ASSERT_TRUE(PbLiteReadBool(true, token, &flag, &input));
    EXPECT_TRUE(flag);
    ASSERT_TRUE(PbLiteNextIndex(&index, &token, &input));
    ASSERT_EQ(8, index);
    ASSERT_EQ(TOKEN_ARRAY_START, token);
    // The list's bracket was only seen above and is consumed here.
    ASSERT_TRUE(PbLiteNextToken(true, &token, &input));
    for (const char* expected : {"a", "b"}) {
      ASSERT_TRUE(PbLiteNextToken(true, &token, &input));
      ASSERT_EQ(TOKEN_STRING, token);
      // Still holds the string read before.
      text.clear();
      ASSERT_TRUE(PbLiteReadString(&text, &input));
      EXPECT_EQ(expected, text);
      // Takes the comma after "a" and the closing bracket after "b", so the loop ends with
      // TOKEN_ARRAY_END in the token.
      ASSERT_TRUE(PbLiteNextToken(true, &token, &input));
    }
    ASSERT_EQ(TOKEN_ARRAY_END, token);
    ASSERT_TRUE(PbLiteNextIndex(&index, &token, &input));
    ASSERT_EQ(9, index);
    ASSERT_TRUE(PbLiteNextToken(true, &token, &input));  // the list's "["
    ASSERT_TRUE(PbLiteNextToken(true, &token, &input));  // the element's "["
    ASSERT_EQ(TOKEN_ARRAY_START, token);
    // The element counts its own positions, so the outer index stays at 9.
    int inner = 0;
    ASSERT_TRUE(PbLiteNextIndex(&inner, &token, &input));
    ASSERT_EQ(2, inner);
    ASSERT_TRUE(PbLiteReadInt32(&number, &input));
    EXPECT_EQ(3, number);
    ASSERT_TRUE(PbLiteNextIndex(&inner, &token, &input));
    // The bracket that ends the element is reported but not consumed, so it is the first of the
    // three read below, followed by those of the list and the message.
    ASSERT_EQ(-1, inner);
    for (int closing = 0; closing < 3; ++closing) {
      ASSERT_TRUE(PbLiteNextToken(true, &token, &input));
      ASSERT_EQ(TOKEN_ARRAY_END, token);
    }
    EXPECT_EQ("x", input.Rest());
  }
}

}  // namespace
}  // namespace syncer
