/*
 * Checks how sorted index lists are laid out, read, renamed and rebuilt in a database. The writers
 * are static and see only a batch and a change record, so a test gathers entries in batch_, writes
 * the batch, and then reads the lists back through an Indexes object over the same store. The
 * change record is checked apart from the stored bytes, because it tells which ids and lists were
 * touched. The last two tests compare a rebuild with a plain delete and rewrite done in a second
 * store.
 */
#include "syncer/core/store/indexes.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "leveldb/write_batch.h"
#include "syncer/core/db/db.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/sort_value.h"
#include "tests/testing/batch_ops.h"
#include "tests/testing/test_store.h"

namespace syncer {
namespace {

using testing::BatchOps;
using testing::TestStore;
using Entries = std::vector<std::pair<std::string, std::string>>;
using Ids = std::vector<std::string>;

// The order of the fields matters: indexes_ takes its database from store_, so store_ must be
// declared first, to be built before it and destroyed after it.
class IndexesTest : public ::testing::Test {
 protected:
  IndexesTest() : indexes_(store_.db()), changes_(Changes::SOURCE_NETWORK) {}

  void Write() {
    // A failed ASSERT returns only from this helper. The calling test goes on, with the batch
    // still uncleared.
    ASSERT_TRUE(store_.db()->Write(db::WriteOptions(), &batch_).ok());
    // Without this, the next write would repeat the old operations, and a test that lists the
    // batch's operations after a second ReplaceIndex would see the first ones again.
    batch_.Clear();
  }

  Ids ReadIds(const std::string& index) {
    Ids ids;
    indexes_.ReadIds(index, &ids);
    return ids;
  }

  TestStore store_;
  Indexes indexes_;
  Changes changes_;
  leveldb::WriteBatch batch_;
};

TEST_F(IndexesTest, EntryKeysAndValues) {
  // The sort value stands before the id, so key order is sort-value order first and id order
  // second. The id also keeps entries with equal sort values apart.
  EXPECT_EQ("index/Thread/all/sv#ThrAAthread", Indexes::Key("Thread/all", "sv", "ThrAAthread"));
  // The last flag asks for descending order, which stores the complement of the number: 0 becomes
  // eight 0xff bytes and so sorts last. The ascending 1 below is seven zero bytes and 0x01, high
  // byte first, so that byte order equals numeric order.
  Indexes::WriteUint64Entry(&batch_, &changes_, "Signal/all", "a", 0, false, true);
  Indexes::WriteUint64Entry(&batch_, &changes_, "UserRequest/all", "b", 1, false, false);
  Write();
  EXPECT_EQ("a", store_.Contents()["index/Signal/all/" + std::string(8, '\xff') + "#a"]);
  // The zero bytes are built with a count because a plain literal would end at the first of them.
  EXPECT_EQ("b",
            store_.Contents()["index/UserRequest/all/" + std::string(7, '\0') + "\x01" + "#b"]);
}

// Lists come in sort-value order both ways, equal sort values in id order.
TEST_F(IndexesTest, ListsAreOrderedBothWaysWithEqualValuesById) {
  // The entries are out of order on purpose, with m2b ahead of m2a, so that a list in insertion
  // order can't pass for a sorted one.
  const std::vector<std::pair<std::string, uint64_t>> entries = {
      {"m3", 30}, {"m1", 10}, {"m2b", 20}, {"m2a", 20}, {"m0", 0}};
  for (const auto& entry : entries) {
    Indexes::WriteUint64Entry(&batch_, &changes_, "Message/t1", entry.first, entry.second, false,
                              false);
    Indexes::WriteUint64Entry(&batch_, &changes_, "Thread/all", entry.first, entry.second, false,
                              true);
  }
  // The double writer takes no direction flag: this list comes highest first, with negative
  // numbers after zero.
  Indexes::WriteDoubleEntry(&batch_, &changes_, "Contact/affinity", "c-neg", -1.5, false);
  Indexes::WriteDoubleEntry(&batch_, &changes_, "Contact/affinity", "c-two", 2.0, false);
  Indexes::WriteDoubleEntry(&batch_, &changes_, "Contact/affinity", "c-zero", -0.0, false);
  Indexes::WriteDoubleEntry(&batch_, &changes_, "Contact/affinity", "c-half", 0.5, false);
  // String sort values: a value that is a prefix of another sorts first.
  Indexes::WriteEntry(&batch_, &changes_, "Section/d1", "s2", "ab", false);
  Indexes::WriteEntry(&batch_, &changes_, "Section/d1", "s1", "abc", false);
  Indexes::WriteEntry(&batch_, &changes_, "Section/d1", "s0", "a", false);
  Write();

  EXPECT_EQ((Ids{"m0", "m1", "m2a", "m2b", "m3"}), ReadIds("Message/t1"));
  // Only the sort value is turned round for a descending list. The ids stay ascending, so m2a
  // precedes m2b here just as it does in the ascending list.
  EXPECT_EQ((Ids{"m3", "m2a", "m2b", "m1", "m0"}), ReadIds("Thread/all"));
  EXPECT_EQ((Ids{"c-two", "c-half", "c-zero", "c-neg"}), ReadIds("Contact/affinity"));
  // The values are "a", "ab" and "abc". After the shared "a", the '#' that ends the first value
  // meets the 'b' of the next one, and '#' is the lower byte.
  EXPECT_EQ((Ids{"s0", "s2", "s1"}), ReadIds("Section/d1"));

  Entries read;
  indexes_.ReadEntries("Thread/all", &read);
  ASSERT_EQ(5u, read.size());
  EXPECT_EQ("m3", read[0].first);
  // The second half of an entry is still the encoded sort value. It must be decoded with the
  // direction it was written with, or 30 would come back as its complement.
  EXPECT_EQ(30u, DecodeSortValue(read[0].second, true));
  EXPECT_EQ(0u, DecodeSortValue(read[4].second, true));
}

TEST_F(IndexesTest, ReadEntriesSplitsByTheIdsLength) {
  // The key ends in "pos#1#id#with#hash", so neither the first nor the last '#' marks the border.
  // The entry's stored value is the id, and its length tells where the id begins.
  Indexes::WriteEntry(&batch_, &changes_, "FolderMember/f1", "id#with#hash", "pos#1", false);
  Write();
  Entries read;
  indexes_.ReadEntries("FolderMember/f1", &read);
  EXPECT_EQ((Entries{{"id#with#hash", "pos#1"}}), read);
}

TEST_F(IndexesTest, ListsAreSeparateFromTheirLongerNamesakes) {
  Indexes::WriteUint64Entry(&batch_, &changes_, "Message/t1", "m1", 1, false, false);
  Indexes::WriteUint64Entry(&batch_, &changes_, "Message/reference/t1", "m2", 2, false, false);
  Indexes::WriteEntry(&batch_, &changes_, "Thread/starred", "t1", "x", false);
  Indexes::WriteEntry(&batch_, &changes_, "ThreadMember/t1", "tm1", "tm1", false);
  Write();
  // The slash after the list name keeps the lists apart: "index/Message/t1/" is no prefix of
  // "index/Message/reference/t1/".
  EXPECT_EQ(Ids{"m1"}, ReadIds("Message/t1"));
  EXPECT_EQ(Ids{"m2"}, ReadIds("Message/reference/t1"));

  // DeleteIndex adds no separator: "Thread" covers "ThreadMember/" too.
  indexes_.DeleteIndex(&batch_, "Thread/");
  Write();
  EXPECT_TRUE(ReadIds("Thread/starred").empty());
  EXPECT_EQ(Ids{"tm1"}, ReadIds("ThreadMember/t1"));
  indexes_.DeleteIndex(&batch_, "Thread");
  Write();
  EXPECT_FALSE(indexes_.HasEntries("ThreadMember/t1"));
  // Only the two Message lists are left at this point, so this shows that DeleteAll also reaches
  // kinds that the earlier deletions did not name.
  indexes_.DeleteAll(&batch_);
  Write();
  EXPECT_TRUE(store_.Contents("index/").empty());
}

TEST_F(IndexesTest, RemovalsAreRecordedEvenWhenNothingWasStored) {
  Indexes::WriteEntry(&batch_, &changes_, "ElementConfig/all", "e1", "e1", false);
  Write();
  EXPECT_TRUE(indexes_.HasEntries("ElementConfig/all"));
  // A fresh record is used because changes_ already holds "e1" from the put, which would hide
  // whether the removal was recorded.
  Changes changes(Changes::SOURCE_NETWORK);
  Indexes::WriteEntry(&batch_, &changes, "ElementConfig/all", "e1", "e1", true);
  Indexes::WriteEntry(&batch_, &changes, "ElementConfig/all", "never", "never", true);
  Write();
  EXPECT_FALSE(indexes_.HasEntries("ElementConfig/all"));
  EXPECT_EQ((std::set<std::string>{"e1", "never"}), changes.GetIndexIds("ElementConfig/all"));
  ChangesData data;
  changes.Serialize(&data);
  ASSERT_EQ(1, data.indexes_size());
  EXPECT_FALSE(data.indexes(0).in_place());
}

TEST_F(IndexesTest, ReplaceParentIdMovesChildListsAndRecordsEachRenaming) {
  Indexes::WriteUint64Entry(&batch_, &changes_, "Message/temp:A1", "m1", 5, false, false);
  Indexes::WriteEntry(&batch_, &changes_, "ThreadMember/temp:A1", "tm1", "tm1", false);
  // "temp:A12" begins with "temp:A1". Its list must stay where it is, so the match has to include
  // the separator after the parent id.
  Indexes::WriteEntry(&batch_, &changes_, "ThreadMember/temp:A12", "other", "other", false);
  Write();
  Changes changes(Changes::SOURCE_LOCAL);
  // InvitedThreadMember has no entries here, yet its renaming is recorded too, which makes three
  // renamings for two moved lists.
  indexes_.ReplaceParentId(&batch_, "temp:A1", "ThrAAreal01",
                           {"Message", "ThreadMember", "InvitedThreadMember"}, &changes);
  Write();

  EXPECT_TRUE(ReadIds("Message/temp:A1").empty());
  EXPECT_EQ(Ids{"m1"}, ReadIds("Message/ThrAAreal01"));
  Entries moved;
  indexes_.ReadEntries("Message/ThrAAreal01", &moved);
  // The sort value moves along unchanged, so a list keeps its order under the new parent id.
  EXPECT_EQ(5u, DecodeSortValue(moved[0].second, false));
  EXPECT_EQ(Ids{"tm1"}, ReadIds("ThreadMember/ThrAAreal01"));
  EXPECT_EQ(Ids{"other"}, ReadIds("ThreadMember/temp:A12"));

  ChangesData data;
  changes.Serialize(&data);
  ASSERT_EQ(3, data.index_temp_ids_size());
  std::vector<std::pair<std::string, std::string>> renamed;
  for (const auto& temp_id : data.index_temp_ids()) {
    renamed.emplace_back(temp_id.temp_id(), temp_id.real_id());
  }
  // The renamings come out sorted by list name, not in the order in which the kinds were passed.
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{
                {"InvitedThreadMember/temp:A1", "InvitedThreadMember/ThrAAreal01"},
                {"Message/temp:A1", "Message/ThrAAreal01"},
                {"ThreadMember/temp:A1", "ThreadMember/ThrAAreal01"}}),
            renamed);
}

// What a store filled by `fill` holds after deleting every entry under
// `prefix` and writing `rebuilt`: what ReplaceIndex must leave.
template <typename Fill>
std::map<std::string, std::string> Rewritten(const Fill& fill, const std::string& prefix,
                                             leveldb::WriteBatch rebuilt) {
  TestStore rewritten;
  // The store is filled before DeleteIndex runs, since a leveldb batch has no range deletion and
  // has to name each key it deletes.
  fill(rewritten.db());
  leveldb::WriteBatch whole;
  Indexes(rewritten.db()).DeleteIndex(&whole, prefix);
  // A batch applies its operations in order. The rebuilt ones must follow the deletions, or the
  // deletions would take the new entries away again.
  whole.Append(rebuilt);
  EXPECT_TRUE(rewritten.db()->Write(db::WriteOptions(), &whole).ok());
  return rewritten.Contents();
}

// Replacing a kind's entries leaves the store as deleting them all and
// writing the rebuilt ones would, but writes only what differs.
TEST_F(IndexesTest, ReplaceIndexWritesOnlyWhatDiffersFromDeletingAndRewriting) {
  // Each key stands for one case, named after what happens to it. The sort values s1 to s7 also
  // fix the order in which the Thread operations are expected below.
  const std::string same = Indexes::Key("Thread/all", "s1", "kept");
  const std::string changed = Indexes::Key("Thread/all", "s2", "changed");
  const std::string stale = Indexes::Key("Thread/all", "s3", "stale");
  const std::string member = Indexes::Key("ThreadMember/t1", "s", "member");
  const std::string put_then_deleted = Indexes::Key("Thread/all", "s4", "gone");
  const std::string deleted_then_put = Indexes::Key("Thread/all", "s5", "back");
  const std::string added = Indexes::Key("Thread/all", "s6", "added");
  const std::string unstored = Indexes::Key("Thread/all", "s7", "never");
  const std::string folder = Indexes::Key("Folder/all", "s", "folder");
  const std::string outside_put = Indexes::Key("Folder/all", "s", "new");
  const std::string object = "object/other";
  const auto fill = [&](db::DB* db) {
    leveldb::WriteBatch stored;
    for (const std::string& key :
         {same, changed, stale, member, put_then_deleted, deleted_then_put, folder, object}) {
      stored.Put(key, "old");
    }
    // This second put of the same key wins over "old" from the loop, so the stored value equals
    // the rebuilt one.
    stored.Put(same, "v");
    ASSERT_TRUE(db->Write(db::WriteOptions(), &stored).ok());
  };
  leveldb::WriteBatch rebuilt;
  rebuilt.Put(same, "v");
  rebuilt.Put(changed, "new");
  rebuilt.Put(member, "old");
  rebuilt.Put(put_then_deleted, "x");
  rebuilt.Delete(put_then_deleted);
  rebuilt.Delete(deleted_then_put);
  // The net result is "old", which is what the store already holds, so neither the deletion nor
  // the put may reach the batch.
  rebuilt.Put(deleted_then_put, "old");
  rebuilt.Put(added, "a");
  rebuilt.Delete(unstored);
  rebuilt.Delete(folder);
  rebuilt.Put(outside_put, "o");

  const std::map<std::string, std::string> rewritten = Rewritten(fill, "Thread", rebuilt);

  fill(store_.db());
  indexes_.ReplaceIndex(&batch_, "Thread", rebuilt);
  // Eleven rebuilt operations shrink to six. Those outside the prefix come first, followed by the
  // differences in key order: s2 changed, s3 deleted because nothing rebuilt it, s4 deleted and s6
  // added. The keys s1, s5, s7 and the member entry already match.
  EXPECT_EQ((std::vector<std::string>{"delete " + folder, "put " + outside_put + "=o",
                                      "put " + changed + "=new", "delete " + stale,
                                      "delete " + put_then_deleted, "put " + added + "=a"}),
            BatchOps(batch_).ops);
  Write();
  EXPECT_EQ(rewritten, store_.Contents());

  // Over current entries only the operations outside the prefix remain.
  indexes_.ReplaceIndex(&batch_, "Thread", rebuilt);
  // Operations outside the prefix are passed on without a look at the store, so they come again
  // although the first write already applied them.
  EXPECT_EQ((std::vector<std::string>{"delete " + folder, "put " + outside_put + "=o"}),
            BatchOps(batch_).ops);
}

// A store without entries under the prefix (a first rebuild) ends as
// deleting and rewriting would leave it: the last operation on a key
// decides, inside the prefix and outside.
TEST_F(IndexesTest, ReplaceIndexWithoutStoredEntriesKeepsTheLastOperationPerKey) {
  const std::string kept = Indexes::Key("Thread/all", "s1", "kept");
  const std::string put_then_deleted = Indexes::Key("Thread/all", "s2", "gone");
  const std::string put_twice = Indexes::Key("Thread/all", "s3", "twice");
  const std::string folder = Indexes::Key("Folder/all", "s", "folder");
  const auto fill = [&](db::DB* db) {
    leveldb::WriteBatch stored;
    stored.Put(folder, "old");
    stored.Put("object/other", "o");
    ASSERT_TRUE(db->Write(db::WriteOptions(), &stored).ok());
  };
  leveldb::WriteBatch rebuilt;
  rebuilt.Put(kept, "k");
  rebuilt.Put(put_then_deleted, "x");
  rebuilt.Delete(put_then_deleted);
  rebuilt.Put(put_twice, "1");
  // The second put must win and leave "2". A batch that kept the first value for a key would
  // differ from the rewritten store.
  rebuilt.Put(put_twice, "2");
  rebuilt.Delete(folder);

  const std::map<std::string, std::string> rewritten = Rewritten(fill, "Thread", rebuilt);

  fill(store_.db());
  indexes_.ReplaceIndex(&batch_, "Thread", rebuilt);
  Write();
  // Only the final contents are compared, so the number and order of the operations are left open
  // here.
  EXPECT_EQ(rewritten, store_.Contents());
}

}  // namespace
}  // namespace syncer
