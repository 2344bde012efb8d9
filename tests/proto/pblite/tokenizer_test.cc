/*
 * Checks the pblite tokenizer through two tables of short texts, one for single tokens and one for
 * finding the next filled array position. Each row is run again for each chunking, always on a new
 * stream, so a result that depends on where the input is split shows up as a failure. For an
 * accepted row the tests compare the outputs and also the unread text, which pins down how much a
 * call consumes. For a refused row only the false return is checked.
 */
#include <gtest/gtest.h>

#include <string>

#include "proto/pblite/pblite.h"
#include "tests/proto/pblite/test_streams.h"

namespace syncer {
namespace {

using testing::AllChunkings;
using testing::ChunkedInputStream;
using testing::ChunkingName;

struct TokenCase {
  std::string text;
  // Matters for brackets, commas and the opening quote of a string, which stay in the stream when
  // this is false.
  bool consume;
  bool ok;
  PbLiteToken token;
  std::string rest;  // what the stream still holds afterwards (when ok)
};

TEST(PbLiteNextTokenTest, ClassifiesAndConsumesInEveryChunking) {
  const TokenCase kCases[] = {
      {"", true, true, TOKEN_END, ""},
      {"[1", false, true, TOKEN_ARRAY_START, "[1"},
      {"[1", true, true, TOKEN_ARRAY_START, "1"},
      {"]x", false, true, TOKEN_ARRAY_END, "]x"},
      {"]x", true, true, TOKEN_ARRAY_END, "x"},
      {",5", true, true, TOKEN_COMMA, "5"},
      {"\"a\"", false, true, TOKEN_STRING, "\"a\""},
      {"\"a\"", true, true, TOKEN_STRING, "a\""},
      // Numbers are never consumed.
      {"5,", true, true, TOKEN_NUMBER, "5,"},
      {"-1]", true, true, TOKEN_NUMBER, "-1]"},
      {"0", false, true, TOKEN_NUMBER, "0"},
      {"Infinity,", true, true, TOKEN_NUMBER, "Infinity,"},
      // Words are always consumed.
      {"null,", false, true, TOKEN_NULL, ","},
      {"null", true, true, TOKEN_NULL, ""},
      {"true]", false, true, TOKEN_TRUE, "]"},
      {"false", false, true, TOKEN_FALSE, ""},
      {"false,null", true, true, TOKEN_FALSE, ",null"},
      {"nullnull", true, true, TOKEN_NULL, "null"},
      // Refused.
      {"nul", true, false, TOKEN_END, ""},
      {"n", true, false, TOKEN_END, ""},
      {"nulx", true, false, TOKEN_END, ""},
      {"nxll", true, false, TOKEN_END, ""},
      {"tru", true, false, TOKEN_END, ""},
      {"fals", true, false, TOKEN_END, ""},
      {"falsy", true, false, TOKEN_END, ""},
      {"True", true, false, TOKEN_END, ""},
      {" [", true, false, TOKEN_END, ""},
      {"\t[", true, false, TOKEN_END, ""},
      {"\n[", true, false, TOKEN_END, ""},
      {"{}", true, false, TOKEN_END, ""},
      {"}", true, false, TOKEN_END, ""},
      {"+1", true, false, TOKEN_END, ""},
      {".5", true, false, TOKEN_END, ""},
      {"NaN", true, false, TOKEN_END, ""},
      {"x", true, false, TOKEN_END, ""},
      {std::string(1, '\0'), true, false, TOKEN_END, ""},
  };
  for (const TokenCase& c : kCases) {
    for (const auto& chunking : AllChunkings()) {
      SCOPED_TRACE("text '" + c.text + "' consume " + std::to_string(c.consume) +
                   " " + ChunkingName(chunking));
      ChunkedInputStream input(c.text, chunking);
      // Starts from something other than TOKEN_END, so the empty-text row passes only if the call
      // really stores its token.
      PbLiteToken token = TOKEN_FALSE;
      // A mismatch here ends the test, because the token and the rest mean nothing when the result
      // is wrong.
      ASSERT_EQ(c.ok, PbLiteNextToken(c.consume, &token, &input));
      if (!c.ok) continue;
      EXPECT_EQ(c.token, token);
      EXPECT_EQ(c.rest, input.Rest());
    }
  }
}

TEST(PbLiteNextTokenTest, GathersAWordSplitAcrossChunks) {
  // "nu" in one chunk and "ll," in the next.
  ChunkedInputStream input("null,", {2, false});
  PbLiteToken token;
  ASSERT_TRUE(PbLiteNextToken(true, &token, &input));
  EXPECT_EQ(TOKEN_NULL, token);
  EXPECT_EQ(",", input.Rest());
}

struct IndexCase {
  std::string text;
  // Position before the call. Starting at 3, ",false]" has one comma and so ends at 4.
  int start;
  bool ok;
  // -1 when the array's end comes before another value, whatever the commas before it.
  int index;
  PbLiteToken token;
  std::string rest;
};

// Only commas move the position; a null is dropped without counting. "null,null,5]" passes two
// commas and gives 2, while "nullnull7," passes none before the 7 and gives 0. Brackets, quotes
// and numbers stay unread, but true and false are already consumed on return.
TEST(PbLiteNextIndexTest, CountsCommasAndSkipsNulls) {
  const IndexCase kCases[] = {
      {"null,null,5]", 0, true, 2, TOKEN_NUMBER, "5]"},
      {",]", 0, true, -1, TOKEN_ARRAY_END, "]"},
      {"]", 0, true, -1, TOKEN_ARRAY_END, "]"},
      {"null]", 0, true, -1, TOKEN_ARRAY_END, "]"},
      {",,\"a\"]", 0, true, 2, TOKEN_STRING, "\"a\"]"},
      {"[1]]", 0, true, 0, TOKEN_ARRAY_START, "[1]]"},
      {"true,", 3, true, 3, TOKEN_TRUE, ","},
      {",false]", 3, true, 4, TOKEN_FALSE, "]"},
      {"nullnull7,", 0, true, 0, TOKEN_NUMBER, "7,"},
      {",5", 3, true, 4, TOKEN_NUMBER, "5"},
      {"", 0, false, 0, TOKEN_END, ""},
      {"null", 0, false, 0, TOKEN_END, ""},
      {",,", 0, false, 0, TOKEN_END, ""},
      {", 5", 0, false, 0, TOKEN_END, ""},
      {",{}", 0, false, 0, TOKEN_END, ""},
  };
  for (const IndexCase& c : kCases) {
    for (const auto& chunking : AllChunkings()) {
      SCOPED_TRACE("text '" + c.text + "' " + ChunkingName(chunking));
      ChunkedInputStream input(c.text, chunking);
      // Passed in as the start and overwritten with the result, so it is set again for each
      // chunking.
      int index = c.start;
      PbLiteToken token = TOKEN_END;
      ASSERT_EQ(c.ok, PbLiteNextIndex(&index, &token, &input));
      if (!c.ok) continue;
      EXPECT_EQ(c.index, index);
      EXPECT_EQ(c.token, token);
      EXPECT_EQ(c.rest, input.Rest());
    }
  }
}

}  // namespace
}  // namespace syncer
