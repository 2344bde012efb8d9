/*
 * Checks how a cell section yields its row and column ids, how a chunk receives its ids, and how
 * temporary ids in a chunk give way to real ones. The chunks live in memory, and the write batches
 * are never written to a database. A recorder replays a batch so that the keys it deletes can be
 * compared with the expected ones. The chunk cases also check the rule that an id already set in a
 * chunk stays, unless it is temporary and a real one is supplied.
 */
#include "syncer/core/store/cell_chunk.h"

#include <string>

#include "gtest/gtest.h"
#include "leveldb/write_batch.h"
#include "syncer/core/store/keys.h"

namespace syncer {
namespace {

// Collects the deletes of a batch.
class DeleteRecorder : public leveldb::WriteBatch::Handler {
 public:
  void Put(const leveldb::Slice& key, const leveldb::Slice&) override {
    puts.push_back(key.ToString());
  }
  void Delete(const leveldb::Slice& key) override { deletes.push_back(key.ToString()); }
  std::vector<std::string> puts;
  std::vector<std::string> deletes;
};

Section Cell(const std::string& id) {
  Section cell;
  cell.set_id(id);
  return cell;
}

TEST(CellChunkTest, RowAndColumnFromParentsOrId) {
  Section cell = Cell("s:rowA;colB");
  EXPECT_EQ(GetCellRowId(cell), "rowA");
  EXPECT_EQ(GetCellColId(cell), "colB");
  cell.mutable_parents()->add_ids("rowP");
  // One parent is not a row and a column: the id decides.
  EXPECT_EQ(GetCellRowId(cell), "rowA");
  // The second parent completes the pair, so the parents now win over the id: the first names the
  // row, the second the column.
  cell.mutable_parents()->add_ids("colP");
  EXPECT_EQ(GetCellRowId(cell), "rowP");
  EXPECT_EQ(GetCellColId(cell), "colP");
  // The "temp:" prefix in front of "s:" is skipped, so the row is "rowT".
  EXPECT_EQ(GetCellRowId(Cell("temp:s:rowT;colT")), "rowT");
}

TEST(CellChunkTest, InitializeNewChunk) {
  CellChunk chunk;
  // The empty container id leaves the field unset, which lets the later call with "sheet" still
  // fill it in.
  EXPECT_TRUE(InitializeChunk("thread", "doc", "", "row", &chunk));
  EXPECT_EQ(chunk.thread_id(), "thread");
  EXPECT_EQ(chunk.document_id(), "doc");
  EXPECT_FALSE(chunk.has_container_id());
  ASSERT_EQ(chunk.rows_size(), 1);
  EXPECT_EQ(chunk.rows(0).row_id(), "row");

  // Set ids are never replaced.
  EXPECT_TRUE(InitializeChunk("other", "other", "sheet", "row", &chunk));
  EXPECT_EQ(chunk.thread_id(), "thread");
  EXPECT_EQ(chunk.container_id(), "sheet");
  EXPECT_TRUE(InitializeChunk("other", "other", "sheet2", "row", &chunk));
  EXPECT_EQ(chunk.container_id(), "sheet");
}

TEST(CellChunkTest, InitializeRowMatch) {
  const std::string temp_row = "temp:C:0123456789";  // no temp id: a new-section id
  const std::string temp_a = "temp:Cabcdefghij";
  const std::string temp_b = "temp:Cklmnopqrst";
  // A row is accepted when both ids are equal or when exactly one of them is temporary, since that
  // one may stand for the real row. Two different temporary ids are refused, like two different
  // real ones.
  struct Case {
    std::string stored;
    std::string wanted;
    bool accepted;
  } cases[] = {
      {"rowA", "rowA", true},  {temp_a, "rowA", true},  {"rowA", temp_a, true},
      {"rowA", "rowB", false}, {temp_a, temp_b, false}, {temp_row, "rowA", false},
  };
  for (const Case& c : cases) {
    CellChunk chunk;
    chunk.add_rows()->set_row_id(c.stored);
    EXPECT_EQ(InitializeChunk("t", "d", "", c.wanted, &chunk), c.accepted)
        << c.stored << " " << c.wanted;
    EXPECT_EQ(chunk.rows(0).row_id(), c.stored);  // never rewritten here
  }
}

TEST(CellChunkTest, ReplaceTempIds) {
  const std::string temp_thread = "temp:Aabcdefghij";
  const std::string temp_doc = "temp:Babcdefghij";
  const std::string temp_row = "temp:Cabcdefghij";
  CellChunk chunk;
  chunk.set_thread_id(temp_thread);
  chunk.set_document_id(temp_doc);
  chunk.add_rows()->set_row_id(temp_row);
  leveldb::WriteBatch batch;
  EXPECT_TRUE(ReplaceTempIdsInChunk("thread", "doc", "row", &chunk, &batch));
  EXPECT_EQ(chunk.thread_id(), "thread");
  EXPECT_EQ(chunk.document_id(), "doc");
  EXPECT_EQ(chunk.rows(0).row_id(), "row");
  DeleteRecorder recorder;
  ASSERT_TRUE(batch.Iterate(&recorder).ok());
  // Chunk keys are built from the thread and row ids. Once these change, the records under the old
  // pair no longer belong to the chunk, so both the chunk key and its dirty key are deleted.
  EXPECT_EQ(recorder.deletes, (std::vector<std::string>{ChunkKey(temp_thread, temp_row),
                                                        DirtyChunkKey(temp_thread, temp_row)}));

  // Real ids stay; nothing more to change.
  leveldb::WriteBatch second;
  EXPECT_FALSE(ReplaceTempIdsInChunk("x", "y", "z", &chunk, &second));
  // An empty batch still has a header, so its size is compared with that of a fresh batch and not
  // with zero.
  EXPECT_EQ(second.ApproximateSize(), leveldb::WriteBatch().ApproximateSize());

  // Only the document changed: the key stays, nothing is deleted.
  CellChunk doc_only;
  doc_only.set_thread_id("thread");
  doc_only.set_document_id(temp_doc);
  doc_only.add_rows()->set_row_id("row");
  leveldb::WriteBatch third;
  EXPECT_TRUE(ReplaceTempIdsInChunk("thread", "doc", "row", &doc_only, &third));
  EXPECT_EQ(third.ApproximateSize(), leveldb::WriteBatch().ApproximateSize());
}

}  // namespace
}  // namespace syncer
