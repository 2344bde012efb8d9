// The generated per-message pblite methods: golden texts, reading rules,
// merging, failures, round trips of whole messages of several schema
// files, the messages left without methods, and enum values kept as read.

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>

#include "access.pb.h"
#include "files.pb.h"
#include "formula.pb.h"
#include "github.pb.h"
#include "id.pb.h"
#include "section.pb.h"
#include "syncer.pb.h"
#include "tests/proto/pblite/message_filler.h"
#include "threads_common.pb.h"
#include "vantorelle.pb.h"

namespace syncer {
namespace {

using proto::github::GithubData;
using proto::github::GithubData_CommitInfo;
using proto::github::GithubData_PullRequestInfo;

// |count| times "null,": the positions before a value.
std::string Nulls(int count) {
  // A value's index in the array is its field number, counting from 0, so Nulls(n) right after the
  // opening bracket puts the next value in field n. Index 0 belongs to no field, since protobuf
  // numbers start at 1.
  std::string text;
  for (int i = 0; i < count; ++i) text += "null,";
  return text;
}

// Writes through the string method, which uses the numeric boolean form. A failed write is
// recorded with EXPECT_TRUE rather than ASSERT_TRUE, because the fatal macros cannot be used in a
// function that returns a value; the text written so far is still returned.
template <typename M>
std::string PbLite(const M& message) {
  std::string text;
  EXPECT_TRUE(message.SerializePartialToPbLiteString(&text));
  return text;
}

// Unlike PbLite(), this goes through the stream method, which lets the caller choose the boolean
// form.
template <typename M>
std::string StreamText(const M& message, bool numeric_bools) {
  std::string text;
  {
    google::protobuf::io::StringOutputStream output(&text);
    EXPECT_TRUE(message.SerializePartialToPbLiteStream(numeric_bools, &output));
  }
  return text;
}

// Merges into |message| without clearing it, and returns the result instead of checking it, so
// callers can expect failures as well as successes.
template <typename M>
bool ReadStream(const std::string& text, bool numeric_bools, M* message) {
  google::protobuf::io::ArrayInputStream input(text.data(), static_cast<int>(text.size()));
  return message->MergePartialFromPbLiteStream(numeric_bools, &input);
}

// ---------------------------------------------------------------------------
// Golden texts: each message is written as the text, and the text reads
// back into the same message.

struct Golden {
  std::string name;
  std::string text;
  // The two closures hide the message type, which lets cases of different generated classes share
  // one vector and one checking loop.
  std::function<std::string()> write;     // the message's text
  std::function<bool(std::string*)> read; // binary of the text read back
  std::string binary;                     // binary of the message
};

// Callers must name M explicitly: it cannot be deduced from a lambda passed for the std::function
// parameter.
template <typename M>
Golden MakeGolden(const std::string& name, std::function<void(M*)> build,
                  const std::string& text) {
  M message;
  build(&message);
  // |message| and |text| are captured by value because the closures are called after this function
  // has returned and its locals are gone.
  Golden golden{name, text, [message] { return PbLite(message); },
                [text](std::string* binary) {
                  M read;
                  // The result is kept until the binary has been filled in, so a failed read still
                  // shows which fields had arrived.
                  const bool ok = read.ParsePartialFromPbLiteString(text);
                  *binary = read.SerializePartialAsString();
                  return ok;
                },
                message.SerializePartialAsString()};
  return golden;
}

std::vector<Golden> Goldens() {
  return {
      MakeGolden<GithubData>("commit",
                             [](GithubData* m) {
                               // The enum is written as its number, 1, at index 1. The nested
                               // message is an array of its own at index 3, and inside it the
                               // numbering starts again: repo at 1, fetch_usec at 5.
                               m->set_type(proto::github::GithubData_GithubDataType_COMMIT);
                               m->mutable_commit_info()->set_repo("r");
                               m->mutable_commit_info()->set_fetch_usec(5);
                             },
                             "[null,1,null,[null,\"r\",null,null,null,5]]"),
      MakeGolden<GithubData_PullRequestInfo>(
          "pull_request",
          [](GithubData_PullRequestInfo* m) {
            // Lists add one more level of brackets. Reviewers at index 8 is an array of strings,
            // and changed_files at index 9 is an array holding one message array, whose additions
            // field sits at index 2.
            m->set_repo("r");
            m->set_is_merged(true);
            m->add_reviewers("a");
            m->add_reviewers("b");
            m->add_changed_files()->set_additions(3);
          },
          "[null,\"r\",null,null,null,null,1,null,[\"a\",\"b\"],[[null,null,3]]]"),
      MakeGolden<GithubData>("empty_nested_message",
                             [](GithubData* m) { m->mutable_issue_info(); },
                             "[null,null,[]]"),
      MakeGolden<MergedState>("message_without_fields", [](MergedState*) {}, "[]"),
      MakeGolden<proto::id::TagGroup>("tag_group", [](proto::id::TagGroup*) {}, "[]"),
      MakeGolden<Contact>("bool_numeric", [](Contact* m) { m->set_deleted(true); },
                          "[null,null,null,1]"),
      MakeGolden<Contact>("fixed64_quoted", [](Contact* m) { m->set_part_checksum(5); },
                          "[" + Nulls(103) + "\"5\"]"),
      MakeGolden<Parcel>("uint64_unquoted", [](Parcel* m) { m->set_hash(7); },
                         "[null,null,null,null,7]"),
      MakeGolden<Contact>("default_value_when_set", [](Contact* m) { m->set_sequence(0); },
                          "[null,null,0]"),
      MakeGolden<Contact>("number_order_not_declaration_order",
                          [](Contact* m) {
                            // The setters run out of number order on purpose. In the text, id is
                            // at 1 and dirty at 4; 95 nulls fill 5 to 99, temp_id is at 100, 199
                            // nulls fill 101 to 299, and source is at 300.
                            m->set_id("c");
                            m->add_dirty(1);
                            m->add_dirty(-2);
                            m->set_temp_id("t");
                            m->set_source(Source_Type_LISTEN);
                          },
                          "[null,\"c\",null,null,[1,-2]," + Nulls(95) + "\"t\"," +
                              Nulls(199) + "3]"),
      MakeGolden<GithubData_CommitInfo>("empty_string", [](GithubData_CommitInfo* m) { m->set_repo(""); },
                                        "[null,\"\"]"),
      MakeGolden<GithubData_CommitInfo>(
          "string_escapes",
          [](GithubData_CommitInfo* m) { m->set_repo("a\"b\\c/d\x01\n"); },
          "[null,\"a\\\"b\\\\c/d\\u0001\\n\"]"),
      MakeGolden<GithubData_CommitInfo>(
          "utf8_copied_line_separators_escaped",
          [](GithubData_CommitInfo* m) { m->set_repo("\xc3\xa9\xe2\x80\xa8"); },
          "[null,\"\xc3\xa9\\u2028\"]"),
      MakeGolden<proto::threads::ThreadPhrases_Phrase>(
          "float_widened",
          [](proto::threads::ThreadPhrases_Phrase* m) {
            // 0.1 has no exact float value, and widening the float to double makes the difference
            // visible in the digits. The weights 1 and -0.5 are exact in both types and so print
            // short.
            m->set_score(0.1f);
            m->add_weights(1);
            m->add_weights(-0.5f);
          },
          "[null,null,0.100000001490116119385,[1,-0.5]]"),
  };
}

TEST(PbLiteMessageTest, GoldenTexts) {
  for (const Golden& golden : Goldens()) {
    SCOPED_TRACE(golden.name);
    EXPECT_EQ(golden.text, golden.write());
    std::string binary;
    EXPECT_TRUE(golden.read(&binary));
    // Comparing serialized bytes covers presence as well as values: a field explicitly set to its
    // default, such as sequence 0, takes up bytes, while an unset one does not.
    EXPECT_EQ(golden.binary, binary);
  }
}

TEST(PbLiteMessageTest, BooleanFormsOnStreams) {
  Contact contact;
  contact.set_deleted(true);
  contact.set_disabled(false);
  // Deleted is field 3 and disabled is field 11: three nulls, one value, then seven nulls for 4 to
  // 10. The disabled flag was set to false, so it is written as a value and not as null.
  EXPECT_EQ("[" + Nulls(3) + "1," + Nulls(7) + "0]", StreamText(contact, true));
  EXPECT_EQ("[" + Nulls(3) + "true," + Nulls(7) + "false]", StreamText(contact, false));

  Contact read;
  EXPECT_TRUE(ReadStream("[null,null,null,true]", false, &read));
  EXPECT_TRUE(read.deleted());
  // The two forms do not mix: the word form refuses 1, and the string method, which reads the
  // numeric form, refuses true.
  EXPECT_FALSE(ReadStream("[null,null,null,1]", false, &read));
  EXPECT_FALSE(read.ParsePartialFromPbLiteString("[null,null,null,true]"));

  // The form reaches nested and repeated messages.
  GithubData_PullRequestInfo pull;
  // An added message with no fields set still counts as an element, so the list is written as [[]]
  // and not as null or an empty list.
  pull.add_changed_files();
  pull.set_is_closed(false);
  GithubData data;
  *data.mutable_pull_request_info() = pull;
  EXPECT_EQ("[null,null,null,null,[null,null,null,null,null,null,null,false,null,[[]]]]",
            StreamText(data, false));
  GithubData back;
  EXPECT_TRUE(ReadStream(StreamText(data, false), false, &back));
  EXPECT_EQ(data.SerializePartialAsString(), back.SerializePartialAsString());
}

TEST(PbLiteMessageTest, NonFiniteDoubles) {
  Contact contact;
  // An infinite double is written as null, the same text as an unset field, so this value does not
  // survive a round trip.
  contact.set_affinity(std::numeric_limits<double>::infinity());
  EXPECT_EQ("[" + Nulls(7) + "null]", PbLite(contact));

  Contact read;
  // The reader takes the bare word Infinity although the writer does not produce it for this
  // field. The negative form is refused.
  ASSERT_TRUE(read.ParsePartialFromPbLiteString("[" + Nulls(7) + "Infinity]"));
  EXPECT_TRUE(std::isinf(read.affinity()) && read.affinity() > 0);
  EXPECT_FALSE(Contact().ParsePartialFromPbLiteString("[" + Nulls(7) + "-Infinity]"));

  proto::threads::ThreadPhrases_Phrase phrase;
  // Inside a list, null holds the place of the infinite element, so 2 stays at index 2. The list
  // reader refuses null elements, however, so this text cannot be read back.
  phrase.add_weights(1);
  phrase.add_weights(std::numeric_limits<float>::infinity());
  phrase.add_weights(2);
  EXPECT_EQ("[null,null,null,[1,null,2]]", PbLite(phrase));
  EXPECT_FALSE(proto::threads::ThreadPhrases_Phrase().ParsePartialFromPbLiteString(PbLite(phrase)));
}

// ---------------------------------------------------------------------------
// Reading rules.

struct ReadCase {
  const char* text;
  bool ok;
};

TEST(PbLiteMessageTest, ReadingRules) {
  // The rows probe repo, a string at index 1, hash at index 2, and an int64 at index 5. Index 6
  // has no field: null is accepted there, but a value is refused.
  const ReadCase commit_cases[] = {
      {"[]", true},
      {"[null]", true},
      {"[,]", true},
      {"[,,\"h\"]", true},            // empty positions count like nulls
      {"[null,\"r\",]", true},        // a comma before the closing bracket
      {"[null,\"r\"]x", true},        // what follows the message is not read
      {"[null,null,null,null,null,null,null]", true},  // null beyond the fields
      {"", false},
      {"[1]", false},                 // a value at position 0
      {"[null,\"r\"", false},         // no closing bracket
      {" []", false},
      {"[ null]", false},
      {"{}", false},
      {"[null,5]", false},            // a number in a string field
      {"[null,null,null,null,null,\"5\"]", false},  // a quoted int64
      {"[null,null,null,null,null,null,1]", false},  // no field 6
      {"[null,null,null,null,null,1.5]", true},     // integer part of the number
  };
  for (const ReadCase& c : commit_cases) {
    SCOPED_TRACE(c.text);
    // Each row reads into a fresh temporary, so fields left by an earlier row cannot affect the
    // result.
    EXPECT_EQ(c.ok, GithubData_CommitInfo().ParsePartialFromPbLiteString(c.text));
  }

  // Index 3 is a boolean read in the numeric form, which takes the bare digits 0 and 1 and refuses
  // other numbers, words and quoted digits.
  const ReadCase contact_cases[] = {
      {"[null,null,null,1]", true},
      {"[null,null,null,0]", true},
      {"[null,null,null,2]", false},
      {"[null,null,null,true]", false},
      {"[null,null,null,\"1\"]", false},
  };
  for (const ReadCase& c : contact_cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.ok, Contact().ParsePartialFromPbLiteString(c.text));
  }
  // Quoting depends on the field and is strict both ways: the fixed64 at index 103 must be quoted,
  // while the uint64 at index 4 of Parcel must not be.
  EXPECT_FALSE(Contact().ParsePartialFromPbLiteString("[" + Nulls(103) + "5]"));   // fixed64 unquoted
  EXPECT_FALSE(Parcel().ParsePartialFromPbLiteString("[null,null,null,null,\"7\"]"));
  // With no fields declared, no index can take a value, so a 1 fails where null would be skipped.
  EXPECT_FALSE(MergedState().ParsePartialFromPbLiteString("[null,1]"));

  // Null means "unset" at a field's index but is an error as a list element, in string and message
  // lists alike. A comma before a list's closing bracket adds no element.
  const ReadCase list_cases[] = {
      {"[null,null,null,null,null,null,null,null,[]]", true},
      {"[null,null,null,null,null,null,null,null,[\"a\",]]", true},
      {"[null,null,null,null,null,null,null,null,[\"a\",null]]", false},
      {"[null,null,null,null,null,null,null,null,[1]]", false},
      {"[null,null,null,null,null,null,null,null,\"a\"]", false},
      {"[null,null,null,null,null,null,null,null,null,[[],[null,\"f\"],]]", true},
      {"[null,null,null,null,null,null,null,null,null,[null]]", false},
  };
  for (const ReadCase& c : list_cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.ok, GithubData_PullRequestInfo().ParsePartialFromPbLiteString(c.text));
  }

  GithubData_CommitInfo from_array;
  const char text[] = "[null,\"r\"]";
  ASSERT_TRUE(from_array.ParsePartialFromPbLiteArray(text, sizeof(text) - 1));
  EXPECT_EQ("r", from_array.repo());
  // With length 0 there is no opening bracket to find, so the read fails as it does for an empty
  // string.
  EXPECT_FALSE(GithubData_CommitInfo().ParsePartialFromPbLiteArray(text, 0));
}

TEST(PbLiteMessageTest, ReadingMergesWithoutClearing) {
  const std::string text =
      "[null,\"r\",null,null,null,null,1,null,[\"a\",\"b\"],[[null,null,3]]]";
  GithubData_PullRequestInfo pull;
  pull.set_author("kept");
  pull.set_repo("replaced");
  ASSERT_TRUE(pull.ParsePartialFromPbLiteString(text));
  // Despite their names, these parse methods do not clear the message first, unlike protobuf's
  // ParseFromString. The second read replaces repo with the same value but appends to the lists:
  // reviewers grows to 2 + 2 = 4, with the second "a" at index 2, and changed_files to 1 + 1 = 2.
  ASSERT_TRUE(pull.ParsePartialFromPbLiteString(text));
  EXPECT_EQ("r", pull.repo());
  EXPECT_EQ("kept", pull.author());
  EXPECT_TRUE(pull.is_merged());
  ASSERT_EQ(4, pull.reviewers_size());
  EXPECT_EQ("a", pull.reviewers(2));
  EXPECT_EQ("b", pull.reviewers(3));
  EXPECT_EQ(2, pull.changed_files_size());

  // A nested message is merged into the one already there.
  GithubData data;
  data.mutable_commit_info()->set_author("x");
  ASSERT_TRUE(data.ParsePartialFromPbLiteString("[null,null,null,[null,\"r\"]]"));
  EXPECT_EQ("x", data.commit_info().author());
  EXPECT_EQ("r", data.commit_info().repo());

  // Null leaves a field as it was.
  ASSERT_TRUE(data.ParsePartialFromPbLiteString("[null,null,null,null]"));
  EXPECT_EQ("r", data.commit_info().repo());
}

TEST(PbLiteMessageTest, FailedReadKeepsWhatWasRead) {
  GithubData_CommitInfo commit;
  // Fields are stored one by one as the text is read. The number 5 fails in the string field at
  // index 2, after repo has been stored, and hash is not marked as present.
  EXPECT_FALSE(commit.ParsePartialFromPbLiteString("[null,\"r\",5]"));
  EXPECT_EQ("r", commit.repo());
  EXPECT_FALSE(commit.has_hash());

  GithubData data;
  EXPECT_FALSE(data.ParsePartialFromPbLiteString("[null,1,null,[null,\"r\",7]]"));
  EXPECT_EQ(proto::github::GithubData_GithubDataType_COMMIT, data.type());
  // The nested message is filled in place, not in a temporary merged at the end, so a failure
  // inside it still leaves the submessage and its earlier fields visible to the caller.
  ASSERT_TRUE(data.has_commit_info());
  EXPECT_EQ("r", data.commit_info().repo());

  GithubData_PullRequestInfo pull;
  EXPECT_FALSE(pull.ParsePartialFromPbLiteString(
      "[null,null,null,null,null,null,null,null,[\"a\",\"b\",3]]"));
  // As with fields, "a" and "b" were appended before the 3 was refused.
  EXPECT_EQ(2, pull.reviewers_size());
}

TEST(PbLiteMessageTest, FailedWriteKeepsTextSoFar) {
  GithubData data;
  data.set_type(proto::github::GithubData_GithubDataType_COMMIT);
  // 0x80 is a UTF-8 continuation byte with no lead byte before it, so the writer refuses the
  // string.
  data.mutable_commit_info()->set_repo("\x80");
  std::string text = "old content";
  EXPECT_FALSE(data.SerializePartialToPbLiteString(&text));
  // The old content is gone even though the write failed. What remains ends right after the
  // opening quote of the refused string, with the brackets unclosed, so callers must check the
  // result before using the text.
  EXPECT_EQ("[null,1,null,[null,\"", text);

  // The value's escaped bytes are staged, so none of them is written.
  GithubData_CommitInfo cut;
  // 0xC3 opens a two-byte sequence that the end of the string cuts off. The valid "ok" before it
  // must not appear in the output either.
  cut.set_repo("ok\xc3");
  EXPECT_FALSE(cut.SerializePartialToPbLiteString(&text));
  EXPECT_EQ("[null,\"", text);
}

TEST(PbLiteMessageTest, LongTextsSpanManyOutputBuffers) {
  GithubData_PullRequestInfo pull;
  for (int i = 0; i < 5000; ++i) pull.add_reviewers(std::string(40, 'a' + i % 26) + "\x01");
  const std::string text = PbLite(pull);
  // "[", 8 nulls, "[", 5000 quoted 46-byte values with 4999 commas, "]]".
  EXPECT_EQ(1 + 8 * 5 + 1 + 5000 * 48 + 4999 + 2, text.size());
  GithubData_PullRequestInfo back;
  ASSERT_TRUE(back.ParsePartialFromPbLiteString(text));
  EXPECT_EQ(pull.SerializePartialAsString(), back.SerializePartialAsString());
}

// Texts nest messages as deep as the binary form does, and no deeper: a
// hostile text of nested arrays fails instead of exhausting the stack.
TEST(PbLiteMessageTest, NestingIsLimitedLikeTheBinaryForm) {
  // Builds a root with |levels| messages nested below it, one inside another. |last| walks down
  // through pointers owned by the tree, and the path on the innermost node shows that reading
  // reached the bottom.
  const auto chain = [](int levels) {
    proto::files::Node node;
    proto::files::Node* last = &node;
    for (int i = 0; i < levels; ++i) last = last->add_contents();
    last->set_path("leaf");
    return node;
  };

  // Protobuf's default recursion limit is 100 nested messages, not counting the root. Reading the
  // binary form first confirms that this chain is within it; the chain of 101 below is the first
  // to exceed it.
  const proto::files::Node deepest = chain(100);
  ASSERT_TRUE(proto::files::Node().ParsePartialFromString(deepest.SerializePartialAsString()));
  proto::files::Node back;
  ASSERT_TRUE(back.ParsePartialFromPbLiteString(PbLite(deepest)));
  EXPECT_EQ(deepest.SerializePartialAsString(), back.SerializePartialAsString());

  EXPECT_FALSE(proto::files::Node().ParsePartialFromPbLiteString(PbLite(chain(101))));

  std::string hostile;
  // Five commas bring the reader to index 5, the repeated contents field, so each round opens a
  // message array and a list array. The text runs to 7 million bytes and closes none of them; that
  // the call returns at all matters as much as its result.
  for (int i = 0; i < 1000000; ++i) hostile += "[,,,,,[";
  EXPECT_FALSE(proto::files::Node().ParsePartialFromPbLiteString(hostile));

  // The count starts afresh with every text.
  proto::files::Node again;
  EXPECT_TRUE(again.ParsePartialFromPbLiteString(PbLite(deepest)));
}

// ---------------------------------------------------------------------------
// Enum values are stored as read, whether the enumeration defines them or
// not (the generated setters would assert on an undefined value).

TEST(PbLiteMessageTest, EnumValuesStoredUnchecked) {
  const int undefined[] = {7, 1000, -5};
  for (int value : undefined) {
    SCOPED_TRACE(value);
    const std::string text = "[null," + std::to_string(value) + "]";
    LogMessage log;
    ASSERT_TRUE(log.ParsePartialFromPbLiteString(text));
    const google::protobuf::FieldDescriptor* level =
        LogMessage::descriptor()->FindFieldByName("level");
    EXPECT_TRUE(log.has_level());
    // Reflection returns the stored number as a plain int, so a value without an enumerator can be
    // compared directly.
    EXPECT_EQ(value, log.GetReflection()->GetEnumValue(log, level));
    EXPECT_EQ(text, PbLite(log));

    // The binary form carries the number too.
    google::protobuf::UnknownFieldSet wire;
    // An UnknownFieldSet decodes the bytes without a schema, so the check sees the raw number on
    // the wire and not the generated class's view of it.
    ASSERT_TRUE(wire.ParseFromString(log.SerializePartialAsString()));
    ASSERT_EQ(1, wire.field_count());
    // Protobuf sign-extends negative enum values to 64 bits before writing the varint, so -5
    // appears as 18446744073709551611. The casts repeat that conversion for the expected value.
    EXPECT_EQ(static_cast<uint64_t>(static_cast<int64_t>(value)), wire.field(0).varint());

    // Repeated enums too.
    Thread thread;
    // The list starts with 1, so the value under test is the second element and is looked up at
    // index 1 below.
    ASSERT_TRUE(thread.ParsePartialFromPbLiteString("[" + Nulls(22) + "[1," + std::to_string(value) + "]]"));
    ASSERT_EQ(2, thread.permits_size());
    EXPECT_EQ(value, thread.GetReflection()->GetRepeatedEnumValue(
                         thread, Thread::descriptor()->FindFieldByName("permits"), 1));
  }
}

// ---------------------------------------------------------------------------
// omit_message: the message and every message nested in it have no pblite
// methods; their binary form is unchanged.

template <typename M, typename = void>
struct HasPbLiteMethods : std::false_type {};
// Chosen when all five member pointers can be formed; otherwise substitution fails quietly and the
// primary template answers false. Overloading one of these methods would make its address
// ambiguous and also turn the answer to false.
template <typename M>
struct HasPbLiteMethods<
    M, std::void_t<decltype(&M::MergePartialFromPbLiteStream),
                   decltype(&M::SerializePartialToPbLiteStream),
                   decltype(&M::ParsePartialFromPbLiteString),
                   decltype(&M::ParsePartialFromPbLiteArray),
                   decltype(&M::SerializePartialToPbLiteString)>> : std::true_type {};

// These checks run at compile time, so a message that gains or loses its methods stops this file
// from building instead of failing a test.
static_assert(!HasPbLiteMethods<proto::id::GroupTombstone>::value, "omit_message");
static_assert(!HasPbLiteMethods<proto::id::ChecksumFormulaSpec>::value, "omit_message");
static_assert(!HasPbLiteMethods<proto::id::ChecksumFormulaSpec_FamilySpec>::value,
              "nested in an omit_message message");
static_assert(!HasPbLiteMethods<proto::id::MaxGroupSequencesCacheValue_GroupSequence>::value,
              "nested in an omit_message message");
static_assert(HasPbLiteMethods<proto::id::TagGroup>::value, "no omit_message");
static_assert(HasPbLiteMethods<proto::github::GithubData_PullRequestInfo_ChangedFile>::value, "nested");
static_assert(HasPbLiteMethods<Payload>::value, "no omit_message");

TEST(PbLiteMessageTest, OmittedMessagesKeepTheirBinaryForm) {
  proto::id::GroupTombstone tombstone;
  tombstone.set_root_id("r");
  tombstone.set_sequence(9);
  proto::id::GroupTombstone back;
  ASSERT_TRUE(back.ParseFromString(tombstone.SerializeAsString()));
  EXPECT_EQ("r", back.root_id());
  EXPECT_EQ(9, back.sequence());
}

// ---------------------------------------------------------------------------
// Round trips of whole messages of several schema files: every field set
// (nested messages and lists included) survives pblite text and back, in
// both boolean forms, byte for byte in the binary form.

template <typename M>
class PbLiteRoundTripTest : public testing::Test {};

using RoundTripTypes =
    testing::Types<GithubData, Contact, Thread, Payload, LoadData_Request, ChangesData,
                   ElementResourceManifest,
                   proto::section::Section, proto::threads::ThreadPhrases,
                   proto::vantorelle::RecordDescribe, proto::access::LinkSettings,
                   proto::formula::CellFormat, proto::files::Video>;
TYPED_TEST_SUITE(PbLiteRoundTripTest, RoundTripTypes);

TYPED_TEST(PbLiteRoundTripTest, EveryFieldSurvives) {
  TypeParam message;
  test::MessageFiller(/*depth=*/3, /*repeat=*/2).Fill(&message);
  const std::string binary = message.SerializePartialAsString();
  // Without this check, a filler that set nothing would let the comparisons below pass on empty
  // messages.
  ASSERT_FALSE(binary.empty());

  std::string text;
  ASSERT_TRUE(message.SerializePartialToPbLiteString(&text));
  TypeParam numeric;
  ASSERT_TRUE(numeric.ParsePartialFromPbLiteString(text));
  EXPECT_EQ(binary, numeric.SerializePartialAsString());
  // Writing the message read back must give the same text, so no digits or presence information
  // may drift on a second pass.
  EXPECT_EQ(text, PbLite(numeric));

  // A separate message is needed because reads merge: reusing |numeric| would append every list a
  // second time.
  TypeParam words;
  ASSERT_TRUE(ReadStream(StreamText(message, false), false, &words));
  EXPECT_EQ(binary, words.SerializePartialAsString());
}

}  // namespace
}  // namespace syncer
