/*
 * Checks how rows of spreadsheet cells are merged into stored chunks, one record per thread and
 * row, with a marker record beside a chunk that holds unsent cells. SaveRow plays the answer to a
 * save: it takes the storage lock and hands the cells to SaveCellRow, which finds the old chunk,
 * merges by column and writes the result. Two tests enter elsewhere, through SaveObjectsLocked for
 * local edits and MergeSavePayloadsObjects for a single object. Calls within a test report into
 * the same changes_.
 */
#include <map>
#include <string>
#include <vector>

#include "leveldb/write_batch.h"
#include "syncer/core/store/types.h"
#include "tests/syncer/core/store/store_ops_test_util.h"

namespace syncer {
namespace store_ops_test {
namespace {

const char kThread[] = "aaaAAthread";
const char kDoc[] = "aaaABdocume";
const char kSheet[] = "aaaACsheet1";

// The content goes into the position field, which the merge tests compare to see whose copy won.
// Empty content leaves the field unset.
Section Cell(const std::string& row, const std::string& col, int64_t sequence,
             const std::string& content = std::string()) {
  Section cell;
  cell.set_id("s:" + row + ";" + col);
  cell.set_sequence(sequence);
  cell.mutable_parents()->add_ids(row);
  cell.mutable_parents()->add_ids(col);
  if (!content.empty()) cell.set_position(content);
  return cell;
}

class StorageChunksTest : public StoreTest {
 protected:
  // real_to_temp leads from a real id to the temporary one that the stored chunk may still use,
  // for threads, rows and columns alike.
  bool SaveRow(const std::string& thread, const std::string& row, const std::vector<Section>& cells,
               const std::map<std::string, std::string>& real_to_temp = {}) {
    std::vector<const Section*> pointers;
    for (const Section& cell : cells) pointers.push_back(&cell);
    // SaveCellRow expects the lock to be held by its caller. The pointers refer to the caller's
    // cells and are used only during this call.
    Lock lock(storage_->lock());
    return storage_->SaveCellRow(thread, kDoc, kSheet, row, pointers, real_to_temp, &changes_);
  }
  CellChunk Chunk(const std::string& thread, const std::string& row) {
    return GetMessage<CellChunk>(ChunkKey(thread, row));
  }
  Changes changes_{Changes::SOURCE_NETWORK};
};

TEST_F(StorageChunksTest, NewRowIsWrittenInColumnOrder) {
  // Given as c2, c1 and expected back as c1, c2.
  ASSERT_TRUE(SaveRow(kThread, "r1", {Cell("r1", "c2", 1), Cell("r1", "c1", 1)}));
  const CellChunk chunk = Chunk(kThread, "r1");
  EXPECT_EQ(chunk.thread_id(), kThread);
  EXPECT_EQ(chunk.document_id(), kDoc);
  EXPECT_EQ(chunk.container_id(), kSheet);
  ASSERT_EQ(chunk.rows_size(), 1);
  ASSERT_EQ(chunk.rows(0).cells_size(), 2);
  EXPECT_EQ(chunk.rows(0).cells(0).col_id(), "c1");
  EXPECT_EQ(chunk.rows(0).cells(1).col_id(), "c2");
  EXPECT_EQ(chunk.rows(0).cells(0).cell_section().source(), Source_Type_SAVE_PAYLOADS);
  // Clean cells need no marker; it stands for a chunk with something left to send.
  EXPECT_FALSE(Has(DirtyChunkKey(kThread, "r1")));
  ChangesData data;
  changes_.Serialize(&data);
  // Two cells were saved, but the report has one entry for the row's chunk.
  ASSERT_EQ(data.cell_sections_size(), 1);
  EXPECT_EQ(data.cell_sections(0).document_id(), kDoc);
}

TEST_F(StorageChunksTest, MergeKeepsCellsEditedWhileTheSaveWasInFlight) {
  // c1 was sent (pending position) and edited again (dirty position); c2 is
  // clean; c3 is stored under its temp column id, answered under the real.
  CellChunk stored;
  stored.set_thread_id(kThread);
  stored.set_document_id(kDoc);
  CellChunk_Row* row = stored.add_rows();
  row->set_row_id("r1");
  CellChunk_Cell* c1 = row->add_cells();
  c1->set_col_id("c1");
  *c1->mutable_cell_section() = Cell("r1", "c1", 1, "local");
  c1->mutable_cell_section()->add_dirty(8);
  c1->mutable_cell_section()->add_pending(8);
  CellChunk_Cell* c3 = row->add_cells();
  c3->set_col_id("temp:Ccolumn00001");
  *c3->mutable_cell_section() = Cell("r1", "temp:Ccolumn00001", 1, "old");
  Put(ChunkKey(kThread, "r1"), stored);
  Put(DirtyChunkKey(kThread, "r1"), "");

  Section returned_c1 = Cell("r1", "c1", 2, "server");
  returned_c1.set_position_path("done");
  // c3 is answered twice, with sequences 2 and 3. Both go to the cell stored under the temporary
  // column, so the row still has two cells, the column takes its real id and the later content
  // wins.
  ASSERT_TRUE(SaveRow(kThread, "r1",
                      {returned_c1, Cell("r1", "c3", 2, "new"), Cell("r1", "c3", 3, "newer")},
                      {{"c3", "temp:Ccolumn00001"}}));
  const CellChunk chunk = Chunk(kThread, "r1");
  ASSERT_EQ(chunk.rows(0).cells_size(), 2);
  const Section& merged = chunk.rows(0).cells(0).cell_section();
  // Merged field by field: position was edited again after it was sent, so the local text stays,
  // while position_path is not dirty and takes the server's value.
  EXPECT_EQ(merged.position(), "local");
  EXPECT_EQ(merged.position_path(), "done");
  EXPECT_EQ(merged.dirty_size(), 1);
  // The answer ends the save that was under way, but the newer edit stays dirty and goes out with
  // the next one.
  EXPECT_EQ(merged.pending_size(), 0);
  EXPECT_EQ(chunk.rows(0).cells(1).col_id(), "c3");
  EXPECT_EQ(chunk.rows(0).cells(1).cell_section().position(), "newer");
  // c1 is still dirty, so the marker has to outlive the merge or the edit would not be found for
  // sending.
  EXPECT_TRUE(Has(DirtyChunkKey(kThread, "r1")));
}

TEST_F(StorageChunksTest, ChunkUnderTempIdsMovesToTheRealIds) {
  const std::string temp_thread = "temp:Athread0000001";
  const std::string temp_row = "temp:Crow000000001";
  CellChunk stored;
  stored.set_thread_id(temp_thread);
  stored.add_rows()->set_row_id(temp_row);
  Put(ChunkKey(temp_thread, temp_row), stored);
  Put(DirtyChunkKey(temp_thread, temp_row), "");

  // Thread and row are both mapped, so the old chunk is looked up under a key made of two
  // temporary ids.
  ASSERT_TRUE(
      SaveRow(kThread, "r1", {Cell("r1", "c1", 1)}, {{kThread, temp_thread}, {"r1", temp_row}}));
  // Chunk and marker under the old key have to go in the move, or the row would exist twice.
  EXPECT_FALSE(Has(ChunkKey(temp_thread, temp_row)));
  EXPECT_FALSE(Has(DirtyChunkKey(temp_thread, temp_row)));
  const CellChunk chunk = Chunk(kThread, "r1");
  EXPECT_EQ(chunk.thread_id(), kThread);
  EXPECT_EQ(chunk.rows(0).row_id(), "r1");
  EXPECT_EQ(chunk.rows(0).cells_size(), 1);
}

TEST_F(StorageChunksTest, RowMismatchIsNotReportedAsSaved) {
  CellChunk stored;
  stored.set_thread_id(kThread);
  stored.add_rows()->set_row_id("rA");
  // The key says rB while the chunk inside says rA.
  Put(ChunkKey(kThread, "rB"), stored);
  const auto before = Contents();
  // False tells the caller that the cells were not stored; merging them would mix two rows in one
  // chunk.
  EXPECT_FALSE(SaveRow(kThread, "rB", {Cell("rB", "c1", 1)}));
  EXPECT_TRUE(Logged(LOG_ERROR, "Found unexpected row mismatch rA rB"));
  EXPECT_EQ(Contents(), before);
}

TEST_F(StorageChunksTest, NothingNewWritesNothing) {
  CellChunk stored;
  stored.set_thread_id(kThread);
  CellChunk_Row* row = stored.add_rows();
  row->set_row_id("r1");
  CellChunk_Cell* cell = row->add_cells();
  cell->set_col_id("c1");
  *cell->mutable_cell_section() = Cell("r1", "c1", 5, "stored");
  Put(ChunkKey(kThread, "r1"), stored);
  const auto before = Contents();
  // An older answer for a cell with no save in flight: the stored cell stands.
  EXPECT_TRUE(SaveRow(kThread, "r1", {Cell("r1", "c1", 4, "older")}));
  // The call answered true without a write: finding nothing to do counts as saved.
  EXPECT_EQ(Contents(), before);
  EXPECT_TRUE(changes_.empty());
}

TEST_F(StorageChunksTest, UnreadableChunkIsNotRebuiltAsNew) {
  CellChunk stored;
  stored.set_thread_id(kThread);
  CellChunk_Row* row = stored.add_rows();
  row->set_row_id("r1");
  row->add_cells()->set_col_id("c1");
  Put(ChunkKey(kThread, "r1"), stored);
  store_.Reopen();  // the record now lies in a table file
  // Limited to table files, which is where the reopened record has to be read from.
  store_.env()->FailAlways(testing::FaultInjectionEnv::kRead, ".ldb");
  Storage* storage = store_.storage();
  {
    Lock lock(storage->lock());
    std::vector<const Section*> cells;
    const Section cell = Cell("r1", "c2", 1);
    cells.push_back(&cell);
    // A read error must not be treated as "no chunk yet", since writing a new row with c2 alone
    // would wipe out c1.
    EXPECT_FALSE(storage->SaveCellRow(kThread, kDoc, kSheet, "r1", cells, {}, &changes_));
  }
  store_.env()->Reset();
  const CellChunk after = GetMessage<CellChunk>(ChunkKey(kThread, "r1"));
  ASSERT_EQ(after.rows(0).cells_size(), 1);
  EXPECT_EQ(after.rows(0).cells(0).col_id(), "c1");  // not replaced by a row of c2 alone
}

TEST_F(StorageChunksTest, FailedWriteAnswersFalse) {
  FailWrites();
  EXPECT_FALSE(SaveRow(kThread, "r1", {Cell("r1", "c1", 1)}));
  // The failure shows twice, in the return value and in the flag on the changes.
  EXPECT_TRUE(changes_.leveldb_write_error());
}

TEST_F(StorageChunksTest, LocalSaveWritesChunksWithTheirMarkers) {
  CellChunk chunk;
  chunk.set_thread_id(kThread);
  chunk.set_document_id(kDoc);
  CellChunk_Row* row = chunk.add_rows();
  row->set_row_id("r1");
  CellChunk_Cell* cell = row->add_cells();
  cell->set_col_id("c1");
  *cell->mutable_cell_section() = Cell("r1", "c1", 1, "typed");
  cell->mutable_cell_section()->add_dirty(8);
  CellChunk rowless;
  rowless.set_thread_id(kThread);
  {
    Lock lock(storage_->lock());
    // The test does not write this batch itself, so the reads below also prove that the call did.
    leveldb::WriteBatch batch;
    // A chunk without a row has no key: refused, the other is written.
    EXPECT_FALSE(storage_->SaveObjectsLocked({}, {&chunk, &rowless}, &batch, &changes_));
  }
  EXPECT_EQ(Chunk(kThread, "r1").rows(0).cells(0).cell_section().position(), "typed");
  EXPECT_TRUE(Has(DirtyChunkKey(kThread, "r1")));
  // Writing a dirty chunk asks the delegate once for a save.
  EXPECT_EQ(static_cast<int>(delegate_->save_delays().size()), 1);
  ChangesData data;
  changes_.Serialize(&data);
  // The refused chunk is not reported.
  EXPECT_EQ(data.cell_sections_size(), 1);

  // Once the cell is clean the marker goes.
  cell->mutable_cell_section()->clear_dirty();
  {
    Lock lock(storage_->lock());
    leveldb::WriteBatch batch;
    EXPECT_TRUE(storage_->SaveObjectsLocked({}, {&chunk}, &batch, &changes_));
  }
  EXPECT_FALSE(Has(DirtyChunkKey(kThread, "r1")));
  // Still 1: a clean chunk has nothing to send and asks for no further save.
  EXPECT_EQ(static_cast<int>(delegate_->save_delays().size()), 1);
}

// An answer older than the stored copy, 4 against 5, is still accepted while a save is pending,
// because it is the reply to that save; the odd order is reported as a metric.
TEST_F(StorageChunksTest, BackInTimeAnswerForAPendingObject) {
  syncer::Section stored;
  stored.set_id("aaaACsectio");
  stored.set_sequence(5);
  stored.add_pending(12);
  stored.set_local_sequence(42);
  syncer::Section returned;
  returned.set_id("aaaACsectio");
  returned.set_sequence(4);
  returned.set_position("server");
  types::Section type;
  // Held to the end of the test, so it covers both merge calls.
  Lock lock(storage_->lock());
  // The merge returns a new message that the caller owns, or null when the stored copy stands.
  std::unique_ptr<google::protobuf::Message> merged(
      storage_->MergeSavePayloadsObjects(stored.id(), type, returned, &stored, false, true));
  ASSERT_NE(merged, nullptr);
  const auto& section = static_cast<const syncer::Section&>(*merged);
  EXPECT_EQ(section.position(), "server");
  // The returned section has no local sequence, so the 42 must have been carried over from the
  // stored copy.
  EXPECT_EQ(section.local_sequence(), 42);
  EXPECT_EQ(section.source(), Source_Type_SAVE_PAYLOADS);
  ASSERT_EQ(delegate_->metrics().size(), 1u);
  EXPECT_EQ(delegate_->metrics()[0].first, "save_payloads_older_sequence_number_error");
  EXPECT_EQ(delegate_->metrics()[0].second,
            (std::map<std::string, std::string>{
                {"object_id", "aaaACsectio"}, {"local_seq", "5"}, {"response_seq", "4"}}));

  // Not pending: the stored copy stands, and no metric.
  stored.clear_pending();
  EXPECT_EQ(storage_->MergeSavePayloadsObjects(stored.id(), type, returned, &stored, false, true),
            nullptr);
  // Still the one metric of the first call.
  EXPECT_EQ(delegate_->metrics().size(), 1u);
}

}  // namespace
}  // namespace store_ops_test
}  // namespace syncer
