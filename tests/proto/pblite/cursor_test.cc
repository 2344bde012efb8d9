// The two input cursors and the two targets of the writer give the same
// results: a text read from memory (PbLiteArrayReader) and from a stream
// in any chunking (PbLiteStreamReader); a message written into a string
// and into stream buffers of any size, also when the write fails.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "github.pb.h"
#include "proto/pblite/pblite_fields.h"
#include "syncer.pb.h"
#include "tests/proto/pblite/message_filler.h"
#include "tests/proto/pblite/test_streams.h"

namespace syncer {
namespace {

using proto::github::GithubData;
using proto::github::GithubData_PullRequestInfo;
using testing::AllChunkings;
using testing::ChunkedInputStream;
using testing::ChunkedOutputStream;
using testing::Chunking;
using testing::ChunkingName;

std::string Nulls(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "null,";
  return text;
}

// What reading |text| gave: whether it succeeded, the message read (also
// after a failure: what was read stays) and, on success, where it stopped.
struct ReadResult {
  bool ok;
  std::string binary;
  size_t consumed;

  bool operator==(const ReadResult& other) const {
    return ok == other.ok && binary == other.binary && (!ok || consumed == other.consumed);
  }
};

template <typename M>
ReadResult ReadFromMemory(const std::string& text, bool numeric_bools) {
  M message;
  PbLiteArrayReader reader(text.data(), static_cast<int>(text.size()));
  const bool ok = message.MergePartialFromPbLite(numeric_bools, &reader);
  return {ok, message.SerializePartialAsString(),
          static_cast<size_t>(reader.position() - text.data())};
}

template <typename M>
ReadResult ReadFromStream(const std::string& text, bool numeric_bools, Chunking chunking) {
  M message;
  ChunkedInputStream input(text, chunking);
  const bool ok = message.MergePartialFromPbLiteStream(numeric_bools, &input);
  return {ok, message.SerializePartialAsString(), static_cast<size_t>(input.ByteCount())};
}

template <typename M>
void ExpectSameReads(const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    for (const bool numeric_bools : {true, false}) {
      const ReadResult memory = ReadFromMemory<M>(text, numeric_bools);
      for (const Chunking& chunking : AllChunkings()) {
        SCOPED_TRACE(text + " " + ChunkingName(chunking) + (numeric_bools ? " 1/0" : " words"));
        EXPECT_EQ(memory, ReadFromStream<M>(text, numeric_bools, chunking));
      }
    }
  }
}

TEST(PbLiteCursorTest, MemoryAndStreamReadTheSame) {
  ExpectSameReads<Contact>({
      "[]",
      "[null]",
      "[,]",
      "[,,,,]",
      "",
      "[",
      "]",
      "[1]",
      "[null,\"c\"]x",
      "[null,\"c\"",
      "[null,null,null,1]",
      "[null,null,null,true]",
      "[null,null,null,false]",
      "[null,null,null,2]",
      "[null,null,null,nul]",
      "[null,null,null,nulll]",
      "[nu",
      "[null,\"a\\u00e9\\ud83d\\ude00\\ud83d\"]",
      "[null,\"a\\x\"]",
      "[null,\"a",
      "[null,null,5]",
      "[null,null,-5e3]",
      "[null,null,1.]",
      "[null,null,01]",
      "[null,null,-]",
      "[null,null,Infinity]",
      "[null,null,Infinit]",
      "[null,null,5",
      "[null,null,99999999999999999999]",
      "[null,null,null,null,[1,-2,]]",
      "[null,null,null,null,[1,null]]",
      "[null,null,null,null,[]]",
      "[" + Nulls(103) + "\"5\"]",
      "[" + Nulls(103) + "5]",
      "[" + Nulls(103) + "\"5]",
      "[" + Nulls(300) + "3]",
      "[" + Nulls(301) + "3]",
      "[" + Nulls(299) + ",,3]",
      "[null,\"c\",null,1]",
      "[null,\"c\"null,1]",
      "[null,\"c\",null,1,]",
      "[ null]",
      "[null,{}]",
      "[null,+1]",
  });
  ExpectSameReads<GithubData_PullRequestInfo>({
      "[null,\"r\",null,null,null,null,1,null,[\"a\",\"b\"],[[null,null,3]]]",
      "[null,null,null,null,null,null,null,null,[\"a\",]]",
      "[null,null,null,null,null,null,null,null,[\"a\",null]]",
      "[null,null,null,null,null,null,null,null,null,[[],[null,\"f\"],]]",
      "[null,null,null,null,null,null,null,null,null,[null]]",
      "[null,null,null,null,null,null,null,null,null,[[],[null,\"f\"]",
      "[null,null,null,null,null,null,true]",
      "[null,null,null,null,null,null,0]",
  });
}

TEST(PbLiteCursorTest, FilledMessagesReadTheSameFromMemoryAndStreams) {
  Payload payload;
  test::MessageFiller(3, 2).Fill(&payload);
  for (const bool numeric_bools : {true, false}) {
    std::string text;
    {
      PbLiteWriter writer(&text);
      ASSERT_TRUE(payload.SerializePartialToPbLite(numeric_bools, &writer));
    }
    const ReadResult memory = ReadFromMemory<Payload>(text, numeric_bools);
    ASSERT_TRUE(memory.ok);
    EXPECT_EQ(payload.SerializePartialAsString(), memory.binary);
    EXPECT_EQ(memory, ReadFromStream<Payload>(text, numeric_bools, {1, false}));
    EXPECT_EQ(memory, ReadFromStream<Payload>(text, numeric_bools, {7, true}));
  }
}

// The nesting limit holds on both cursors.
TEST(PbLiteCursorTest, NestingIsLimitedOnBothCursors) {
  std::string hostile;
  for (int i = 0; i < 200; ++i) hostile += "[" + Nulls(9) + "[";
  EXPECT_FALSE(ReadFromMemory<proto::github::GithubData>(hostile, true).ok);
  EXPECT_FALSE(ReadFromStream<proto::github::GithubData>(hostile, true, {0, false}).ok);
}

// What writing |message| into a stream with buffers of |block_size| bytes
// (refusing after |limit| bytes) gave.
template <typename M>
std::pair<bool, std::string> WriteToStream(const M& message, bool numeric_bools, int block_size,
                                           size_t limit = SIZE_MAX) {
  std::string text;
  ChunkedOutputStream output(&text, block_size, limit);
  const bool ok = message.SerializePartialToPbLiteStream(numeric_bools, &output);
  return {ok, text};
}

TEST(PbLiteCursorTest, StringAndStreamTargetsGetTheSameBytes) {
  Payload payload;
  test::MessageFiller(3, 2).Fill(&payload);
  std::string text;
  ASSERT_TRUE(payload.SerializePartialToPbLiteString(&text));
  for (const int block_size : {1, 3, 8, 1000}) {
    SCOPED_TRACE(block_size);
    EXPECT_EQ(std::make_pair(true, text), WriteToStream(payload, true, block_size));
  }
  // A stream that refuses more holds the text up to its limit.
  for (const size_t limit : {size_t{0}, size_t{1}, size_t{250}, text.size() - 1}) {
    SCOPED_TRACE(limit);
    EXPECT_EQ(std::make_pair(false, text.substr(0, limit)), WriteToStream(payload, true, 7, limit));
  }
  // Written after what the string held before.
  std::string appended = "before:";
  {
    PbLiteWriter writer(&appended);
    ASSERT_TRUE(payload.SerializePartialToPbLite(true, &writer));
  }
  EXPECT_EQ("before:" + text, appended);
}

// A value that cannot be written leaves, on both targets, the escaped
// bytes of the value that a 256-byte staging buffer had passed on by then.
TEST(PbLiteCursorTest, FailedWritesLeaveTheSameText) {
  const std::string plain(600, 'a');
  const std::string escapes(300, '\x01');  // six bytes each
  struct Case {
    std::string value;
    size_t kept;  // escaped bytes of the value left after the quote
  };
  const Case cases[] = {
      {"\x80", 0},
      {"ok\xc3", 0},
      {plain.substr(0, 250) + "\x80", 0},
      {plain.substr(0, 251) + "\x80", 251},
      {plain.substr(0, 252) + "\xc3", 251},
      {plain + "\xff", 502},
      {escapes.substr(0, 42) + "\x80", 252},
      {escapes.substr(0, 41) + "\x80", 0},
      {escapes + "\x80", 1764},
      {plain.substr(0, 100) + "\xe2\x80\xa8" + plain.substr(0, 200) + "\xf8", 251},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.size());
    GithubData data;
    data.set_type(proto::github::GithubData_GithubDataType_COMMIT);
    data.mutable_commit_info()->set_repo(c.value);
    std::string text = "old";
    EXPECT_FALSE(data.SerializePartialToPbLiteString(&text));
    const std::string prefix = "[null,1,null,[null,\"";
    ASSERT_EQ(prefix.size() + c.kept, text.size());
    EXPECT_EQ(prefix, text.substr(0, prefix.size()));
    for (const int block_size : {1, 5, 256}) {
      EXPECT_EQ(std::make_pair(false, text), WriteToStream(data, true, block_size));
    }
  }
}

// Every kind of character through the string target's own escaping and
// through the stream target's staged one, alone and between plain bytes.
TEST(PbLiteCursorTest, StringAndStreamTargetsEscapeAlike) {
  const std::string values[] = {
      "\xc3\xa9",         "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaa",       "\xe2\x82\xac",
      "\xf0\x9f\x98\x80", "\xed\xa0\xbd", "\xc0\x80",     "\xef\xbf\xbf",       "\xc3",
      "\xc3\x41",         "\xe2\x82",     "\xe2\x82\x41", "\xe2\x41\x82",       "\xf0\x9f\x98",
      "\xf0\x9f\x98\x41", "\xf8",         "\xbf",         std::string("\0", 1), "\x1f\x7f\"\\/",
  };
  for (const std::string& value : values) {
    for (const std::string& around : {std::string(), std::string("abcdefghijklmnopq")}) {
      GithubData_PullRequestInfo pull;
      pull.set_repo(around + value + around);
      std::string text;
      const bool ok = pull.SerializePartialToPbLiteString(&text);
      EXPECT_EQ(std::make_pair(ok, text), WriteToStream(pull, true, 1)) << text;
    }
  }
}

}  // namespace
}  // namespace syncer
