/*
 * Pins the exact bytes of the database keys for objects, chunks, parcels and document snapshots.
 * Most tests are tables of inputs and expected keys. An object's key is built either from a kind
 * and an id or from the id alone, which must then reveal its kind. The forms that fill an output
 * string report failure by returning false, while the form that returns the key ends the process,
 * and both ways are covered. The rest checks key order, prefix selection and the classification of
 * index names.
 */
#include "syncer/core/store/keys.h"

#include <string>
#include <vector>

#include "google/protobuf/repeated_field.h"
#include "gtest/gtest.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/sort_value.h"

namespace syncer {
namespace {

// Ids in the server's forms: 11 characters, 'A' at index 3 and the kind's
// character at index 4.
const char kThreadId[] = "abcAAxyzxyz";
const char kUserId[] = "abcAExyzxyz";
// CRM record-view ids: "qz-v:" org "/" record "/" user, or user "/" thread.
const std::string kOrg(15, 'o');
const std::string kRecord(18, 'r');
// These strings are built at start-up from kOrg and kRecord. Variables of one file are initialized
// in the order of their definitions, so both parts must stay above.
const std::string kUserView = "qz-v:" + kOrg + "/" + kRecord + "/" + kUserId;
const std::string kThreadView =
    "qz-v:" + kOrg + "/" + kRecord + "/" + kUserId + "/" + kThreadId;

// The first 62 kinds map to one character each, in the order A to Z, a to z, 0 to 9. The table
// holds the borders: 25 gives 'Z', 26 gives 'a', 52 gives '0' and 61 gives '9'. Other kinds have a
// written-out type part, and an empty id yields the prefix that selects a whole kind.
TEST(ObjectKeyTest, KindsAndIds) {
  const struct {
    int kind;
    std::string id;
    std::string key;
  } cases[] = {
      {proto::id::THREAD, "abc", "object/A/abc"},
      {proto::id::DOCUMENT, "abcABxyzxyz", "object/B/abcABxyzxyz"},
      {proto::id::SECTION, "temp:C:xyz", "object/C/temp:C:xyz"},
      {proto::id::USER, kUserId, std::string("object/E/") + kUserId},
      {proto::id::SIGNAL, "s1", "object/e/s1"},
      {25, "z", "object/Z/z"},
      {26, "a", "object/a/a"},
      {52, "x", "object/0/x"},
      {61, "x", "object/9/x"},
      // The prefix of every thread.
      {proto::id::THREAD, "", "object/A/"},
      {proto::id::VANTORELLE_RECORD, "qz:x", "object/qz/qz:x"},
      {proto::id::VANTORELLE_RECORD, "", "object/qz/"},
      // Record views under their user or their thread.
      {proto::id::VANTORELLE_RECORD_VIEW, kUserView,
       std::string("object/qz-v/") + kUserId + "/" + kUserView},
      {proto::id::VANTORELLE_RECORD_VIEW, kThreadView,
       std::string("object/qz-v/") + kThreadId + "/" + kThreadView},
      // An id the parser rejects, and the prefix of all record views.
      {proto::id::VANTORELLE_RECORD_VIEW, "qz-v:bad", "object/qz-v/qz-v:bad"},
      {proto::id::VANTORELLE_RECORD_VIEW, "", "object/qz-v/"},
      // Describe views under their second part.
      {proto::id::VANTORELLE_RECORD_DESCRIBE_VIEW, "qzd-v:org/Account/x",
       "object/qzd-v/Account/qzd-v:org/Account/x"},
      {proto::id::VANTORELLE_RECORD_DESCRIBE_LAYOUTS_VIEW,
       "qzd-v:org/Contact/a/b/c", "object/qzd-v/Contact/qzd-v:org/Contact/a/b/c"},
      // Fewer than two parts: the type part alone.
      {proto::id::VANTORELLE_RECORD_DESCRIBE_VIEW, "qzd-v:org",
       "object/qzd-v/qzd-v:org"},
      {proto::id::VANTORELLE_RECORD_DESCRIBE_VIEW, "", "object/qzd-v/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << " " << c.id);
    EXPECT_TRUE(HasObjectKey(c.kind));
    EXPECT_EQ(ObjectKey(c.kind, c.id), c.key);
    // The old content shows that the key replaces what the output held and is not appended to it.
    std::string key = "stale";
    EXPECT_TRUE(ObjectKey(c.kind, c.id, &key));
    EXPECT_EQ(key, c.key);
  }
}

// An 11-character id carries its kind at index 4, and the character before it may vary, as in
// "abc9Bxyzxyz". A temporary id carries the kind after "temp:", and record ids are known by their
// own prefixes.
TEST(ObjectKeyTest, KindFromTheId) {
  const struct {
    std::string id;
    std::string key;
  } cases[] = {
      {kThreadId, std::string("object/A/") + kThreadId},
      {"abc9Bxyzxyz", "object/B/abc9Bxyzxyz"},
      {"temp:B:0123456789abcdef", "object/B/temp:B:0123456789abcdef"},
      {"temp:C:0123456789", "object/C/temp:C:0123456789"},
      {"qz:00Q123", "object/qz/qz:00Q123"},
      {kThreadView, std::string("object/qz-v/") + kThreadId + "/" + kThreadView},
      {"qzd-v:org/Account/x", "object/qzd-v/Account/qzd-v:org/Account/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    std::string key;
    EXPECT_TRUE(ObjectKey(c.id, &key));
    EXPECT_EQ(key, c.key);
  }
}

TEST(ObjectKeyTest, RefusesKindsWithoutObjectKeys) {
  // Cell sections live in cell chunks; navigation objects, collabs and the
  // other high kinds are never stored as objects; 93 is no kind at all.
  const int kinds[] = {-1, 62, 63, proto::id::NAVIGATION_OBJECT,
                       proto::id::CELL_SECTION, 83, 85, 87, 91,
                       proto::id::COLLAB, 93, 1000};
  // 62 is the first number beyond the single-character kinds, and -1 and 1000 lie outside the
  // range on either side.
  for (int kind : kinds) {
    SCOPED_TRACE(kind);
    EXPECT_FALSE(HasObjectKey(kind));
    std::string key = "stale";
    EXPECT_FALSE(ObjectKey(kind, "abc", &key));
    // A refusal also empties the output, so a caller that ignores the result can't go on with the
    // key of an earlier object.
    EXPECT_TRUE(key.empty());
  }
  // Some of these ids miss by one detail: "abcA~xyzxyz" has a '~' in the place of the kind, and
  // "abcAAxyzxyzz" is one character too long.
  for (const std::string& id :
       {std::string(), std::string("hello"), std::string("s:row;col"),
        std::string("temp:s:row;col"), std::string("navigation:inbox"),
        std::string("abcA~xyzxyz"), std::string("abcAAxyzxyzz"),
        std::string("\xff\xfe")}) {
    SCOPED_TRACE(id);
    std::string key = "stale";
    EXPECT_FALSE(ObjectKey(id, &key));
    EXPECT_TRUE(key.empty());
  }
}

TEST(ObjectKeyDeathTest, CodeChosenKindWithoutKeyEndsTheProcess) {
  // This overload returns the key itself and has no way to report a refusal, so an unsuitable kind
  // is fatal. The patterns match the text of two different checks, one for each end of the range.
  EXPECT_DEATH(ObjectKey(proto::id::CELL_SECTION, "s:a;b"), "type < 62");
  EXPECT_DEATH(ObjectKey(-1, "x"), "kind >= 0");
}

TEST(KeysTest, PlainFamilies) {
  // An empty last argument gives a prefix, as in "dirty/". Snapshot keys end in the time as eight
  // raw bytes, high byte first. The metadata key is therefore built with an explicit length, 34
  // characters of text plus 8 bytes, because its zero bytes would otherwise cut it short.
  const struct {
    std::string key;
    std::string expected;
  } cases[] = {
      {TempIdKey("temp:A:1"), "tempid/temp:A:1"},
      {DirtyKey(kThreadId), std::string("dirty/") + kThreadId},
      {DirtyKey(""), "dirty/"},
      {ChunkPrefix("t1"), "chunk/t1/"},
      {ChunkKey("t1", "r1"), "chunk/t1/r1"},
      {DirtyChunkKey("t1", "r1"), "dchunk/t1/r1"},
      {ParcelKey(Parcel::THUMBNAIL, "doc"), "parcel/data/A/doc"},
      {ParcelKey(Parcel::ELEMENT_RESOURCE_MANIFEST, "k"), "parcel/data/C/k"},
      {ParcelPendingKey(Parcel::VANTORELLE_RECORD_DESCRIBE, "k"),
       "parcel/pending/E/k"},
      {ParcelDownloadKey(Parcel::VANTORELLE_MESSAGE_DATA, "k", "17"),
       "parcel/download/F/k/17"},
      {ParcelDownloadKey(Parcel::THUMBNAIL, "doc", ""), "parcel/download/A/doc/"},
      {LocalDocumentSnapshotPrefix("doc"), "local-document-snapshots/doc/"},
      {LocalDocumentSnapshotKey("doc", 0x0102030405060708),
       std::string("local-document-snapshots/doc/\x01\x02\x03\x04\x05\x06\x07\x08")},
      {LocalDocumentSnapshotMetadataKey(1),
       std::string("local-document-snapshots-metadata/\0\0\0\0\0\0\0\x01", 42)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.key, c.expected);
}

TEST(KeysTest, PrefixesSelectTheirOwnKeys) {
  const std::string prefix = ChunkPrefix("t1");
  // The slash at the end of the prefix does the separating: "chunk/t1/" and "chunk/t10/r" differ
  // where one has '/' and the other '0'.
  EXPECT_EQ(ChunkKey("t1", "r").compare(0, prefix.size(), prefix), 0);
  // Another container that begins with the same text is not selected.
  EXPECT_NE(ChunkKey("t10", "r").compare(0, prefix.size(), prefix), 0);

  // Snapshots of one document sort by save time.
  const int64_t times[] = {0, 1, 255, 256, 1700000000000000, INT64_MAX};
  // The pair 255 and 256 proves the byte order. With the low byte first, 255 would begin with 0xff
  // and sort after 256.
  for (size_t i = 1; i < std::size(times); ++i) {
    EXPECT_LT(LocalDocumentSnapshotKey("doc", times[i - 1]),
              LocalDocumentSnapshotKey("doc", times[i]));
    EXPECT_LT(LocalDocumentSnapshotMetadataKey(times[i - 1]),
              LocalDocumentSnapshotMetadataKey(times[i]));
  }
  const std::string key = LocalDocumentSnapshotKey("doc", 1700000000000000);
  // What follows the prefix is the ascending sort value alone, so the save time can be read back
  // from the key.
  EXPECT_EQ(DecodeSortValue(key.substr(LocalDocumentSnapshotPrefix("doc").size()),
                            false),
            1700000000000000u);
}

TEST(KeysDeathTest, ParcelTypeOutOfRangeEndsTheProcess) {
  // The cast makes a value just past the 26 letters that a parcel type can map to. The parentheses
  // are escaped because the expected text is a regular expression.
  EXPECT_DEATH(ParcelKey(static_cast<Parcel_Type>(26), "k"), "\\(int\\)type < 26");
}

// The newest message of the process-wide log.
LogMessage NewestLogMessage() {
  // The log is shared by the whole process, so this has to be called straight after the action
  // whose message is wanted. An empty log gives a default message.
  google::protobuf::RepeatedPtrField<LogMessage> messages;
  Log::instance()->GetRecentMessages(&messages, 1);
  return messages.empty() ? LogMessage() : messages.Get(0);
}

TEST(KeysTest, FindChunkSeparatorIndex) {
  // The result is the position of the first slash, which is also the length of the container id:
  // 11 for the second text, although another slash follows.
  EXPECT_EQ(FindChunkSeparatorIndex("t1/r1"), 2);
  EXPECT_EQ(FindChunkSeparatorIndex("abcAAxyzxyz/row/x"), 11);

  // 0 stands for "not found" and is accompanied by a warning. The message is fetched before the
  // next call, which could log one of its own.
  EXPECT_EQ(FindChunkSeparatorIndex("no-separator"), 0);
  LogMessage warning = NewestLogMessage();
  EXPECT_EQ(warning.level(), LogMessage::WARN);
  EXPECT_EQ(warning.message(), "Failed to find separator index: no-separator");

  EXPECT_EQ(FindChunkSeparatorIndex(""), 0);
}

// Some names must match exactly, so "Thread/all/x" is refused, while the workgroup and reply-chain
// lists also match with an id behind them. Case and a trailing slash count.
TEST(KeysTest, IsNumericIndex) {
  for (const char* name :
       {"Thread/all", "Thread/created", "Thread/private", "Thread/messages/all",
        "Thread/messages/unread", "Thread/unread", "Thread/channel/all",
        "Thread/shared", "Thread/workgroup", "Thread/workgroup/abcRAxyzxyz",
        "Signal/all", "Signal/unread", "Thread/chat/all",
        "Message/reply-chain", "Message/reply-chain/abcAAxyzxyz"}) {
    EXPECT_TRUE(IsNumericIndex(name)) << name;
  }
  for (const char* name :
       {"", "Thread/all/x", "Thread/allx", "Thread", "Message",
        "Message/annotation/x", "Section/child", "thread/all", "Signal/all/"}) {
    EXPECT_FALSE(IsNumericIndex(name)) << name;
  }
}

}  // namespace
}  // namespace syncer
