/*
 * Checks how ids are classified, taken apart and generated. The kind of an id is read from its
 * text alone: from a prefix, or from one character at a fixed place that maps to a number from 0
 * to 61. Temporary cell sections are the hard case, because their status depends on the ids nested
 * in them, so those answers are also compared with a plain recursive model and tried on very deep
 * nesting. The generators share a random engine, whose draws one test replays to predict their
 * exact output.
 */
#include "syncer/core/base/id.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace syncer {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// The number Type and TypeFromChar give when an id or character matches no kind.
constexpr int kNoKind = 93;

// The fifth character carries the kind, here E for 4. The fourth must be A or 9: "abcBEabcdef" has
// no kind.
const std::string kUser = "abcAEabcdef";    // an 11-byte USER id
const std::string kThread = "abc9Aabcdef";  // an 11-byte THREAD id
const std::string kPart15(15, 'o');
const std::string kPart18(18, 'r');

// The last argument may itself hold a slash, as in a user id followed by a thread id.
std::string RecordView(const std::string& a, const std::string& b, const std::string& rest) {
  return "qz-v:" + a + "/" + b + "/" + rest;
}

struct IdCase {
  std::string id;
  int type;
  bool temp;
  bool new_section;
};

// Type, temporary status and new-section status are separate answers. "temp:-xx" is temporary
// although its character names no kind, and "temp:C:xy" has kind 2 but is a new section and
// therefore not temporary. Lengths decide too: a temporary id needs 7 bytes and a new section 9,
// so "temp:C:x" with 8 is still temporary.
TEST(IdTest, ClassifiesEveryForm) {
  const IdCase cases[] = {
      // Cell sections.
      {"s:", 79, false, false},
      {"s", kNoKind, false, false},
      {"s:row;col", 79, false, false},
      {"S:row;col", kNoKind, false, false},
      {"temp:s:r;c", 79, false, true},
      {"temp:s:ab", 79, false, true},
      {"temp:s:temp:Ax;c", 79, true, false},
      {"temp:s:r;temp:Bx", 79, true, false},
      {"temp:s:r;temp:s:q;temp:Dx", 79, true, false},
      {"temp:s:r;temp:s:q;c", 79, false, true},
      {"temp:s:r;temp:C:xy", 79, false, true},  // a new section is no temporary id
      {"temp:s:x", 44, true, false},            // 8 bytes: too short for the prefix
      {"temp:s:", 44, true, false},
      // Temporary ids.
      {"temp:Ax", 0, true, false},
      {"temp:A", kNoKind, false, false},
      {"temp:", kNoKind, false, false},
      {"temp:E0123456789abcdef", 4, true, false},
      {"temp:C:x", 2, true, false},
      {"temp:Gxx", 6, true, false},
      {"temp:-xx", kNoKind, true, false},
      {"Temp:Ax", kNoKind, false, false},
      // New sections.
      {"temp:C:xy", 2, false, true},
      {"temp:C:0123456789", 2, false, true},
      // Navigation objects and CRM records.
      {"navigation:", kNoKind, false, false},
      {"navigation:x", 78, false, false},
      {"Navigation:x", kNoKind, false, false},
      {"qz:", kNoKind, false, false},
      {"qz:x", 84, false, false},
      // CRM record views.
      {RecordView(kPart15, kPart18, kUser), 88, false, false},
      {RecordView(kPart18, kPart15, kUser + "/" + kThread), 88, false, false},
      {RecordView(kPart15, kPart15, kUser + "/" + kUser), kNoKind, false, false},
      {RecordView(kPart15, kPart15, kThread), kNoKind, false, false},
      {RecordView(std::string(16, 'o'), kPart15, kUser), kNoKind, false, false},
      {RecordView(kPart15, std::string(17, 'r'), kUser), kNoKind, false, false},
      {RecordView(kPart15, kPart15, kUser + "x"), kNoKind, false, false},
      // CRM describe views.
      {"qzd-v:a/b/c", 89, false, false},
      {"qzd-v:a//c", 89, false, false},
      {"qzd-v:a/b/", kNoKind, false, false},
      {"qzd-v:a/b/c/", 89, false, false},
      {"qzd-v:a/b/c/d", kNoKind, false, false},
      {"qzd-v:a/b/c/d/e", 90, false, false},
      {"qzd-v:a/b/c/d/e/f", kNoKind, false, false},
      {"qzd-v:", kNoKind, false, false},
      // Server ids.
      {kUser, 4, false, false},
      {"abc9Eabcdef", 4, false, false},
      {"abcBEabcdef", kNoKind, false, false},
      {"abcAEabcdefg", kNoKind, false, false},
      {"abcAEabcde", kNoKind, false, false},
      {"abcA9abcdef", 61, false, false},
      {"abcA-abcdef", kNoKind, false, false},
      {std::string("abcA\xe9" "abcdef"), kNoKind, false, false},
      {"", kNoKind, false, false},
      {std::string("s:\0x", 4), 79, false, false},
  };
  for (const IdCase& c : cases) {
    SCOPED_TRACE("id \"" + c.id + "\"");
    EXPECT_EQ(ID::Type(c.id), c.type);
    EXPECT_EQ(ID::IsTempId(c.id), c.temp);
    EXPECT_EQ(ID::IsNewSectionId(c.id), c.new_section);
    // A number from Type need not be a declared enum value, so validity is asked of the enum and
    // not derived from kNoKind.
    EXPECT_EQ(ID::IsValid(c.id), proto::id::Type_IsValid(c.type));
    EXPECT_EQ(ID::IsMessageId(c.id), c.type == proto::id::MESSAGE);
  }
}

TEST(IdTest, EveryKindCharacterInServerAndTemporaryIds) {
  // The position in this string is the kind: A is 0, Z is 25, a is 26, z is 51, 0 is 52 and 9 is
  // 61.
  const std::string characters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int kind = 0; kind < 62; ++kind) {
    const char c = characters[kind];
    SCOPED_TRACE(std::string("character ") + c);
    EXPECT_EQ(ID::TypeFromChar(c), kind);
    EXPECT_EQ(ID::CharFromType(static_cast<proto::id::Type>(kind)), c);
    EXPECT_EQ(ID::Type(std::string("xyzA") + c + "Abcdef"), kind);
    // No colon follows the kind character, so C and s give ordinary temporary ids here and not the
    // section forms "temp:C:" and "temp:s:".
    const std::string temp = std::string("temp:") + c + "xyz";
    EXPECT_EQ(ID::Type(temp), kind);
    EXPECT_EQ(ID::IsValidTempId(temp), proto::id::Type_IsValid(kind));
  }
  // Covers the other 194 byte values, including those from 128 up, which are negative where char
  // is signed and must not index a table out of range.
  for (int byte = 0; byte < 256; ++byte) {
    if (characters.find(static_cast<char>(byte)) != std::string::npos) continue;
    EXPECT_EQ(ID::TypeFromChar(static_cast<char>(byte)), kNoKind) << byte;
  }
  EXPECT_FALSE(ID::IsValidTempId("temp:C:xy"));  // a new section
  EXPECT_FALSE(ID::IsValidTempId("temp:A"));
}

TEST(IdTest, PrefixTests) {
  EXPECT_TRUE(ID::HasTempCellSectionPrefix("temp:s:ab"));
  // One byte short of the 9 that the prefix test asks for, so this id is no cell section either.
  EXPECT_FALSE(ID::HasTempCellSectionPrefix("temp:s:a"));
  EXPECT_TRUE(ID::IsCellSectionId("temp:s:ab"));
  EXPECT_FALSE(ID::IsCellSectionId("temp:s:a"));
  EXPECT_TRUE(ID::IsNavigationId("navigation:x"));
  EXPECT_TRUE(ID::IsVantorelleRecordSyncerId("qz:x"));
  EXPECT_TRUE(ID::IsVantorelleRecordViewSyncerId(RecordView(kPart15, kPart15, kUser)));
  EXPECT_TRUE(ID::IsVRDVId("qzd-v:a/b/c/d/e"));
  EXPECT_EQ(ID::GetVRDVIdType("qzd-v:a/b/c"), proto::id::VANTORELLE_RECORD_DESCRIBE_VIEW);
  EXPECT_EQ(ID::GetVRDVIdType("qzd-v:a/b/c/d/e"),
            proto::id::VANTORELLE_RECORD_DESCRIBE_LAYOUTS_VIEW);
}

// The first semicolon splits the id, and later ones belong to the column: "s:a;b;c" gives "a" and
// "b;c". Without a semicolon the row is all that follows the prefix and the column is the entire
// id, prefix included. An id without a cell section prefix has an empty row.
TEST(IdTest, CellSectionParts) {
  struct {
    std::string id, row, col;
  } cases[] = {
      {"s:r;c", "r", "c"},
      {"temp:s:row;col", "row", "col"},
      {"s:a;b;c", "a", "b;c"},
      {"s:abc", "abc", "s:abc"},
      {"temp:s:ab", "ab", "temp:s:ab"},
      {"s:", "", "s:"},
      {"", "", ""},
      {"x", "", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(ID::GetRowId(c.id), c.row);
    EXPECT_EQ(ID::GetColId(c.id), c.col);
  }
}

// The parser returns the parts it accepted before the first that fails, so a short list means a
// malformed id. When a second id follows the user id, the third part keeps both and the fourth
// repeats the second one alone.
TEST(IdTest, RecordViewParser) {
  EXPECT_THAT(ID::parseVantorelleRecordViewSyncerId(RecordView(kPart15, kPart18, kUser)),
              ElementsAre(kPart15, kPart18, kUser));
  EXPECT_THAT(ID::parseVantorelleRecordViewSyncerId(
                  RecordView(kPart15, kPart18, kUser + "/" + kThread)),
              ElementsAre(kPart15, kPart18, kUser + "/" + kThread, kThread));
  struct {
    std::string id;
    size_t parts;
  } cases[] = {
      {"qz-v:", 0},
      {"qz-v:x", 0},
      {"qz-w:" + kPart15 + "/", 0},
      {RecordView(std::string(16, 'o'), kPart15, kUser), 0},
      {"qz-v:" + kPart15, 0},
      {"qz-v:" + kPart15 + "/" + kPart15, 1},
      {RecordView(kPart15, "", kUser), 1},
      {RecordView(kPart15, kPart15, ""), 2},
      {RecordView(kPart15, kPart15, kThread), 2},
      {RecordView(kPart15, kPart15, kUser + "x" + kThread), 2},
      {RecordView(kPart15, kPart15, kUser + "/" + kUser), 4},
      {RecordView(kPart15, kPart15, kUser + "/" + "x"), 2},
  };
  // Four parts do not prove a valid record view: a user id followed by another user id parses into
  // four, yet Type gives it no kind. A first or second part counts only once its closing slash is
  // found.
  for (const auto& c : cases) {
    EXPECT_EQ(ID::parseVantorelleRecordViewSyncerId(c.id).size(), c.parts) << c.id;
  }
}

// A slash closes a part, and an empty part counts if a slash closes it, but nothing is added after
// a final slash. So "a//c" has three parts, "a/b/" has two and "/" has one empty part.
TEST(IdTest, DescribeViewParser) {
  EXPECT_THAT(ID::parseVRDVId("qzd-v:a//c"), ElementsAre("a", "", "c"));
  EXPECT_THAT(ID::parseVRDVId("qzd-v:a/b/"), ElementsAre("a", "b"));
  EXPECT_THAT(ID::parseVRDVId("qzd-v:/"), ElementsAre(""));
  EXPECT_THAT(ID::parseVRDVId("qzd-v:org/obj/rec/lay/x"),
              ElementsAre("org", "obj", "rec", "lay", "x"));
  EXPECT_THAT(ID::parseVRDVId("qzd-v:"), IsEmpty());
  EXPECT_THAT(ID::parseVRDVId("qzd-w:a/b/c"), IsEmpty());
}

// The highest group comes first, and digits 0 to 31 are written A to Z, then a to f. 1024 is 1 <<
// 10, which puts 1 in the top group and gives "BAA". Higher bits are dropped, so 32768 repeats the
// tag of 0, and -1, with all its bits set, gives "fff".
TEST(IdTest, EncodeTagUsesFiveBitGroupsOfTheLow15Bits) {
  const std::pair<int, std::string> cases[] = {
      {0, "AAA"}, {1, "AAB"}, {31, "AAf"}, {32, "ABA"}, {1024, "BAA"},
      {32767, "fff"}, {32768, "AAA"}, {32769, "AAB"}, {-1, "fff"},
  };
  for (const auto& c : cases) EXPECT_EQ(ID::EncodeTag(c.first), c.second) << c.first;
  std::set<std::string> tags;
  // Runs through all 32768 values of 15 bits; the set keeps its full size only if no two share a
  // tag.
  for (int n = 0; n < 32768; ++n) {
    const std::string tag = ID::EncodeTag(n);
    ASSERT_THAT(tag, MatchesRegex("[A-Za-f]{3}"));
    tags.insert(tag);
  }
  EXPECT_EQ(tags.size(), 32768u);
}

TEST(IdTest, GeneratedIds) {
  const std::string hex = ID::NewRandomHexId();
  EXPECT_THAT(hex, MatchesRegex("[0-9a-f]{32}"));
  EXPECT_NE(ID::NewRandomHexId(), hex);

  const std::string temp_user = ID::NewTempId(proto::id::USER);
  // The kind character takes the place of the first of 32 hex digits, which leaves 31.
  EXPECT_THAT(temp_user, MatchesRegex("temp:E[0-9a-f]{31}"));
  EXPECT_EQ(ID::Type(temp_user), proto::id::USER);
  EXPECT_TRUE(ID::IsValidTempId(temp_user));
  EXPECT_EQ(ID::Type(ID::NewTempId(proto::id::SECTION)), proto::id::SECTION);
  EXPECT_TRUE(ID::IsTempId(ID::NewTempId(proto::id::SECTION)));

  const std::string thread = ID::NewTempThreadId(ID::EncodeTag(ID::RandomTagNumber()));
  // Here the tag is put in front of the digits, so all 32 remain.
  EXPECT_THAT(thread, MatchesRegex("temp:A:[A-Za-f]{3}[0-9a-f]{32}"));
  EXPECT_EQ(ID::Type(thread), proto::id::THREAD);
  EXPECT_TRUE(ID::IsTempId(thread));

  // A new id has 11 characters: three letters, A, the kind character, another A and five letters.
  // A prefix replaces the start, up to four characters: "q" leaves two letters to draw, while
  // "xyz9-longer" is cut to "xyz9" and supplies the fourth character as well.
  struct {
    proto::id::Type type;
    std::string prefix;
    std::string pattern;
  } cases[] = {
      {proto::id::USER, "", "[a-zA-Z]{3}AEA[a-zA-Z]{5}"},
      {proto::id::THREAD, "abc9", "abc9AA[a-zA-Z]{5}"},
      {proto::id::THREAD, "xyz9-longer", "xyz9AA[a-zA-Z]{5}"},
      // Short prefixes are used as far as they go.
      {proto::id::FOLDER, "q", "q[a-zA-Z]{2}AOA[a-zA-Z]{5}"},
      {proto::id::FOLDER, "pq9", "pq9AOA[a-zA-Z]{5}"},
      {proto::id::ELEMENT_CONFIG, "", "[a-zA-Z]{3}AjA[a-zA-Z]{5}"},
  };
  for (const auto& c : cases) {
    const std::string id = ID::NewId(c.type, c.prefix);
    EXPECT_THAT(id, MatchesRegex(c.pattern)) << c.prefix;
    // A prefix of four or more characters also sets the fourth one, and Type recognizes the id
    // only if that is A or 9.
    if (c.prefix.size() < 4 || c.prefix[3] == '9') {
      EXPECT_EQ(ID::Type(id), c.type) << id;
    }
  }

  EXPECT_EQ(ID::RandomAlphanumeric(0), "");
  EXPECT_THAT(ID::RandomAlphanumeric(200), MatchesRegex("[0-9A-Za-z]{200}"));

  std::set<int> tag_numbers;
  for (int i = 0; i < 200; ++i) {
    const int n = ID::RandomTagNumber();
    ASSERT_GE(n, 0);
    ASSERT_LE(n, 32767);
    tag_numbers.insert(n);
  }
  // Among 200 draws from 32768 values fewer than one repeat is expected, so 100 leaves a wide
  // margin against chance failure.
  EXPECT_GT(tag_numbers.size(), 100u);
}

// Replays a copy of the engine: each generator's characters come from its
// draws in order, mapped as the id forms require.
TEST(IdTest, GeneratorsMapTheEnginesDrawsInOrder) {
  // The copy must be taken before the first generator call. From then on both engines have to make
  // the same number of draws in the same order, or every later comparison fails.
  std::mt19937 replay = ID::RandomEngine();
  // One draw per letter, lower case first: a remainder of 3 gives d, and 30 gives E.
  auto letter = [&replay] {
    const uint32_t v = replay() % 52;
    return static_cast<char>(v < 26 ? 'a' + v : 'A' + (v - 26));
  };
  // Four draws of 32 bits, each padded to eight digits, make 32. The ninth byte of the buffer
  // holds the terminator.
  auto hex = [&replay] {
    std::string text;
    for (int i = 0; i < 4; ++i) {
      char word[9];
      snprintf(word, sizeof(word), "%08x", static_cast<uint32_t>(replay()));
      text += word;
    }
    return text;
  };

  EXPECT_EQ(ID::NewRandomHexId(), hex());

  std::string temp = "temp:" + hex();
  // Position 5 is the first hex digit, just after "temp:". It is drawn and then overwritten, so
  // the engine still advances by four draws.
  temp[5] = 'D';
  EXPECT_EQ(ID::NewTempId(proto::id::MESSAGE), temp);

  EXPECT_EQ(ID::NewTempThreadId("Abc"), "temp:A:Abc" + hex());

  std::string user;
  // Only the letters consume draws; the fixed "AEA" in the middle takes none.
  for (int i = 0; i < 3; ++i) user += letter();
  user += "AEA";
  for (int i = 0; i < 5; ++i) user += letter();
  EXPECT_EQ(ID::NewId(proto::id::USER, ""), user);

  std::string folder = "abc9OA";  // a full prefix draws nothing
  for (int i = 0; i < 5; ++i) folder += letter();
  EXPECT_EQ(ID::NewId(proto::id::FOLDER, "abc9"), folder);

  const std::string alphanumeric =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string text;
  for (int i = 0; i < 100; ++i) text += alphanumeric[replay() % 62];
  EXPECT_EQ(ID::RandomAlphanumeric(100), text);

  // Replayed with the same distribution and not a remainder, because the library decides how a
  // distribution turns draws into a number and how many it uses.
  EXPECT_EQ(ID::RandomTagNumber(), std::uniform_int_distribution<int>(0, 32767)(replay));
  EXPECT_EQ(ID::NewRandomHexId(), hex());  // still in step
}

TEST(IdTest, GeneratorsFromManyThreadsStayDistinct) {
  // Sized before the threads start, so the references they capture stay valid. Each thread fills
  // its own list and the lists are read only after the joins, so the ids are the only thing under
  // test.
  std::vector<std::vector<std::string>> made(4);
  std::vector<std::thread> threads;
  for (auto& list : made) {
    threads.emplace_back([&list] {
      for (int i = 0; i < 2000; ++i) list.push_back(ID::NewTempId(proto::id::MESSAGE));
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> all;
  for (const auto& list : made) all.insert(list.begin(), list.end());
  // Four threads make 2000 ids each, so a single repeated id would lower the count.
  EXPECT_EQ(all.size(), 8000u);
  EXPECT_EQ(&ID::RandomEngine(), &ID::RandomEngine());
}

// The kind of the root id selects the list, and the order of the list is part of the check. A
// temporary thread id gives the same list as a server one, and a kind that is no root, or an empty
// id, gives an empty list.
TEST(IdTest, TypesInRoot) {
  using namespace proto::id;
  EXPECT_THAT(ID::TypesInRoot(kThread),
              ElementsAre(THREAD, DOCUMENT, SECTION, MESSAGE, THREAD_MEMBER,
                          INVITED_THREAD_MEMBER, VANTORELLE_RECORD_VIEW));
  EXPECT_THAT(ID::TypesInRoot(kUser), ElementsAre(USER, CONTACT, SERVICE_IMPORT, USER_REQUEST,
                                                  SIGNAL, VANTORELLE_RECORD_VIEW));
  EXPECT_THAT(ID::TypesInRoot("abcAOabcdef"),
              ElementsAre(FOLDER, FOLDER_MEMBER, FOLDER_OBJECT, INVITED_FOLDER_MEMBER,
                          FOLDER_USER));
  EXPECT_THAT(ID::TypesInRoot("abcARabcdef"), ElementsAre(WORKGROUP, WORKGROUP_MEMBER));
  EXPECT_THAT(ID::TypesInRoot("abcAcabcdef"), ElementsAre(COMPANY, COMPANY_MEMBER));
  EXPECT_THAT(ID::TypesInRoot("temp:Axyz"), ElementsAre(THREAD, DOCUMENT, SECTION, MESSAGE,
                                                        THREAD_MEMBER, INVITED_THREAD_MEMBER,
                                                        VANTORELLE_RECORD_VIEW));
  EXPECT_THAT(ID::TypesInRoot("abcABabcdef"), IsEmpty());  // a document
  EXPECT_THAT(ID::TypesInRoot(""), IsEmpty());
}

TEST(IdDeathTest, KindWithoutCharacterEndsTheProcess) {
  // This style runs the program anew for each death check instead of only forking, which matters
  // because other tests here start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The last kind that has a character; 62 is the first without one.
  EXPECT_EQ(ID::CharFromType(static_cast<proto::id::Type>(61)), '9');
  EXPECT_DEATH(ID::CharFromType(static_cast<proto::id::Type>(62)),
               "CHECK failed: type < 62");
  // The generators must look up the kind character too, so a kind numbered 62 or higher ends the
  // process and no id is returned.
  EXPECT_DEATH(ID::NewTempId(proto::id::NAVIGATION_OBJECT), "CHECK failed: type < 62");
  EXPECT_DEATH(ID::NewId(proto::id::COLLAB, ""), "CHECK failed: type < 62");
}

// The temporary-id test as the two mutually recursive definitions state it,
// with a depth bound: nullopt where the definitions do not terminate.
std::optional<bool> ReferenceIsTempId(const std::string& id, int depth);

// A cell section is new when neither its row nor its column is temporary. "temp:s:ab" shows why a
// bound is needed: it has no semicolon, so its column is the id itself and the question repeats
// forever.
std::optional<bool> ReferenceIsNewSectionId(const std::string& id, int depth) {
  // The ids tested here have at most five tokens, so real nesting ends far below 64 calls and only
  // a self-reference gets this far.
  if (depth > 64) return std::nullopt;
  if (id.size() >= 9 && id.compare(0, 7, "temp:s:") == 0) {
    const std::optional<bool> row = ReferenceIsTempId(ID::GetRowId(id), depth + 1);
    if (!row) return std::nullopt;
    // A temporary row settles the answer before the column is looked at. This keeps
    // "temp:s:temp:Ax" decidable, although its column is the id itself.
    if (*row) return false;
    const std::optional<bool> col = ReferenceIsTempId(ID::GetColId(id), depth + 1);
    if (!col) return std::nullopt;
    return !*col;
  }
  return id.size() >= 9 && id.compare(0, 7, "temp:C:") == 0;
}

std::optional<bool> ReferenceIsTempId(const std::string& id, int depth) {
  // Too short an id, or one without the prefix, is settled here with no recursion.
  if (id.size() < 7 || id.compare(0, 5, "temp:") != 0) return false;
  const std::optional<bool> new_section = ReferenceIsNewSectionId(id, depth + 1);
  if (!new_section) return std::nullopt;
  return !*new_section;
}

TEST(IdTest, TemporaryTestsAgreeWithTheRecursiveDefinitions) {
  const std::vector<std::string> tokens = {"temp:s:", "temp:C:", "temp:", "s:", ";",
                                           "A",       "xy",      "C"};
  std::vector<std::string> ids = {""};
  // Each round extends only the ids added by the round before, so after five rounds every sequence
  // of up to five tokens is present: 1 + 8 + 64 + 512 + 4096 + 32768 = 37449 strings, some of them
  // equal because tokens can join to the same text.
  for (size_t begin = 0, length = 0; length < 5; ++length) {
    // Fixed before the loop appends, as the list grows while it is read. Indexing stays valid when
    // the vector reallocates, where an iterator would not.
    const size_t end = ids.size();
    for (size_t i = begin; i < end; ++i) {
      for (const std::string& token : tokens) ids.push_back(ids[i] + token);
    }
    begin = end;
  }
  int undecided = 0;
  for (const std::string& id : ids) {
    const std::optional<bool> temp = ReferenceIsTempId(id, 0);
    const bool got = ID::IsTempId(id);
    // The two answers stay each other's negation for every "temp:s:" id.
    if (ID::HasTempCellSectionPrefix(id)) {
      EXPECT_NE(got, ID::IsNewSectionId(id)) << id;
    }
    // The definitions give no answer for such an id, so only the negation check above applies to
    // it.
    if (!temp) {
      ++undecided;
      continue;
    }
    ASSERT_EQ(got, *temp) << id;
    // The model has a value here: either the temporary answer was built on it, or the id was
    // turned away early and does not recurse.
    ASSERT_EQ(ID::IsNewSectionId(id), *ReferenceIsNewSectionId(id, 0)) << id;
  }
  EXPECT_GT(undecided, 0);  // the set reaches the self-referencing ids
}

TEST(IdTest, AdversarialIdsReturn) {
  std::string nested_without_separator;
  std::string nested_columns;
  std::string nested_rows;
  // At this depth, code that used a stack frame for each level could exhaust the stack. Three
  // shapes are built: rows nested with no semicolon, columns nested behind a row x, and rows
  // nested around a temporary id.
  for (int i = 0; i < 100000; ++i) {
    nested_without_separator += "temp:s:";
    nested_columns += "temp:s:x;";
    nested_rows += "temp:s:";
  }
  // The innermost "temp:s:x" is too short for a cell section: a temporary id.
  const std::string nested_temp = nested_without_separator + "x";
  nested_without_separator += "xy";
  const std::string temp_tail = nested_columns + "temp:Ax";
  nested_rows += "temp:Ax;c";
  std::string non_ascii;
  for (int byte = 128; byte < 256; ++byte) non_ascii += static_cast<char>(byte);
  const std::string slashes = "qzd-v:" + std::string(100000, '/');
  const std::string long_view = "qz-v:" + kPart15 + "/" + kPart15 + "/" + std::string(1 << 20, 'u');

  const std::vector<std::string> ids = {
      std::string(1 << 20, 'a'), nested_without_separator, nested_temp, nested_columns, temp_tail,
      nested_rows,               "",                       non_ascii,      slashes,
      long_view,                 std::string(7, '\0'),     "temp:s:;;;;",  "temp:s:;",
  };
  // The results are dropped, because this loop only asks that each call returns. The expected
  // answers follow below.
  for (const std::string& id : ids) {
    // Cut to 40 characters, since some ids are a megabyte long and would flood a failure message.
    SCOPED_TRACE(id.substr(0, 40));
    ID::Type(id);
    ID::IsTempId(id);
    ID::IsNewSectionId(id);
    ID::IsValid(id);
    ID::IsValidTempId(id);
    ID::IsVantorelleRecordViewSyncerId(id);
    ID::IsVRDVId(id);
    ID::GetRowId(id);
    ID::GetColId(id);
    ID::parseVantorelleRecordViewSyncerId(id);
    ID::parseVRDVId(id);
    ID::TypesInRoot(id);
  }
  EXPECT_EQ(ID::Type(nested_without_separator), proto::id::CELL_SECTION);
  EXPECT_FALSE(ID::IsTempId(nested_without_separator));
  // The innermost "temp:s:xy" refers to itself through its column, which the recursive definitions
  // leave open. The answer expected is a new section, at this level and at all those around it.
  EXPECT_TRUE(ID::IsNewSectionId(nested_without_separator));
  EXPECT_TRUE(ID::IsTempId(nested_temp));
  EXPECT_FALSE(ID::IsTempId(nested_columns));
  // One temporary id at the innermost level makes each enclosing section temporary in turn. The
  // columns alone, ending in an empty one, hold no temporary id and so stay a new section.
  EXPECT_TRUE(ID::IsTempId(temp_tail));
  EXPECT_TRUE(ID::IsTempId(nested_rows));
  EXPECT_EQ(ID::Type(non_ascii), kNoKind);
  // One empty part for each slash, and none after the last.
  EXPECT_EQ(ID::parseVRDVId(slashes).size(), 100000u);
}

}  // namespace
}  // namespace syncer
