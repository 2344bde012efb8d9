/*
 * Checks the scans over dirty markers and the changes made to dirty objects through a write batch.
 * Tests put objects and markers into the store as separate raw records, so a marker can exist
 * without its object. The scans pass ids to callbacks or gather root ids, while the rewriting
 * calls only add to a batch, which takes effect when the test writes it.
 */
#include <string>
#include <vector>

#include "leveldb/write_batch.h"
#include "tests/syncer/core/store/store_ops_test_util.h"

namespace syncer {
namespace store_ops_test {
namespace {

const char kTempThread[] = "temp:Athread0000001";
const char kRealThread[] = "aaaAAthread";

class StorageDirtyTest : public StoreTest {
 protected:
  // Thread and root get the same id, so a replacement has to rewrite both fields. The marker is
  // needed as well, since the replacement works on dirty objects.
  void StoreDirtyMessage(const std::string& id, const std::string& thread_id) {
    syncer::Message message;
    message.set_id(id);
    message.set_thread_id(thread_id);
    message.set_root_id(thread_id);
    message.add_dirty(8);
    Put(ObjectKey(proto::id::MESSAGE, id), message);
    Put(DirtyKey(id), "");
  }
  syncer::Message ReadMessage(const std::string& id) {
    return GetMessage<syncer::Message>(ObjectKey(proto::id::MESSAGE, id));
  }
};

TEST_F(StorageDirtyTest, EmptyStoreHasNoMarkers) {
  // One counter serves both scans, so a call from either fails the test.
  int calls = 0;
  storage_->ForEachDirtyObject(nullptr, [&](const leveldb::Slice&) { ++calls; });
  storage_->ForEachDirtyChunk(nullptr,
                              [&](const leveldb::Slice&, const leveldb::Slice&) { ++calls; });
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(storage_->GetDirtyRootIds().empty());
}

TEST_F(StorageDirtyTest, ScansSplitChunkMarkersAndCollectRoots) {
  syncer::Section section;
  section.set_id("aaaACsectio");
  // The section's root is its thread, which must be read from the stored object; the chunk markers
  // below name their container in the key.
  section.set_thread_id("aaaAAthreadA");
  section.add_dirty(12);
  Put(ObjectKey(proto::id::SECTION, section.id()), section);
  Put(DirtyKey(section.id()), "");
  Put(DirtyChunkKey("aaaAAthreadB", "row1"), "");
  Put(DirtyChunkKey("aaaAAthreadB", "row2"), "");
  Put(DirtyKey("temp:Dunsent00001"), "");  // temporary: no root yet

  std::vector<std::pair<std::string, std::string>> chunks;
  storage_->ForEachDirtyChunk(nullptr,
                              [&](const leveldb::Slice& container, const leveldb::Slice& chunk) {
                                // A Slice doesn't own its bytes, so the ids are copied before the
                                // callback returns.
                                chunks.emplace_back(container.ToString(), chunk.ToString());
                              });
  EXPECT_EQ(chunks, (std::vector<std::pair<std::string, std::string>>{{"aaaAAthreadB", "row1"},
                                                                      {"aaaAAthreadB", "row2"}}));
  // Two marked rows of aaaAAthreadB yield one root, and the temporary id without an object yields
  // none.
  EXPECT_EQ(storage_->GetDirtyRootIds(), (std::set<std::string>{"aaaAAthreadA", "aaaAAthreadB"}));
}

TEST_F(StorageDirtyTest, ReplacesTheTempIdInUnsentChildrenOnly) {
  StoreDirtyMessage("temp:Dchild000001", kTempThread);                     // rewritten
  StoreDirtyMessage("aaaADrealid", kTempThread);                           // real id: untouched
  StoreDirtyMessage("temp:Dchild000002", "temp:Aanother000001");           // another parent
  StoreDirtyMessage("temp:Dchild000003", std::string(kTempThread) + "x");  // longer text
  syncer::Document document;  // a kind that is not listed
  document.set_id("temp:Bdocument0001");
  document.set_thread_id(kTempThread);
  document.add_dirty(6);
  Put(ObjectKey(proto::id::DOCUMENT, document.id()), document);
  Put(DirtyKey(document.id()), "");

  leveldb::WriteBatch batch;
  // A field name that the message type lacks is skipped without stopping the replacement of the
  // others. Only fields whose whole value equals the temporary id change: the one with "x"
  // appended stays.
  storage_->ReplaceTempIdInDirtyObjects(&batch, kTempThread, kRealThread, {proto::id::MESSAGE},
                                        {"thread_id", "root_id", "no_such_field"});
  // The replacement has only filled the batch so far; the reads below would see the old ids
  // without this write.
  ASSERT_TRUE(db_->Write(db::WriteOptions(), &batch).ok());

  syncer::Message child = ReadMessage("temp:Dchild000001");
  EXPECT_EQ(child.thread_id(), kRealThread);
  EXPECT_EQ(child.root_id(), kRealThread);
  // Swapping the id is not an edit and not a send: the dirty list keeps its one entry and the
  // marker stays.
  EXPECT_EQ(child.dirty_size(), 1);  // still unsent
  EXPECT_TRUE(Has(DirtyKey("temp:Dchild000001")));
  EXPECT_EQ(ReadMessage("aaaADrealid").thread_id(), kTempThread);
  EXPECT_EQ(ReadMessage("temp:Dchild000002").thread_id(), "temp:Aanother000001");
  EXPECT_EQ(ReadMessage("temp:Dchild000003").thread_id(), std::string(kTempThread) + "x");
  EXPECT_EQ(GetMessage<syncer::Document>(ObjectKey(proto::id::DOCUMENT, document.id())).thread_id(),
            kTempThread);
}

TEST_F(StorageDirtyTest, UpdateDirtyObjectRefusesCells) {
  leveldb::WriteBatch batch;
  // An empty batch already has a size of its own, so the test compares with that instead of zero.
  const size_t empty_size = batch.ApproximateSize();
  syncer::Section cell;
  cell.set_id("s:row;col");
  // Cells are kept inside their row's chunk, so this call must not write one as an object of its
  // own. It logs a warning and adds nothing to the batch.
  storage_->UpdateDirtyObject(cell.id(), cell, &batch);
  EXPECT_EQ(batch.ApproximateSize(), empty_size);
  EXPECT_TRUE(Logged(LOG_WARN, "Did not save write to cell: s:row;col"));
}

}  // namespace
}  // namespace store_ops_test
}  // namespace syncer
