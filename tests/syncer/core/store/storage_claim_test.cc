/*
 * Exercises how local edits are handed out for sending and taken back. Objects are stored with
 * dirty field numbers and a marker key; a claim copies them into a payload, moves the stored
 * numbers from dirty to pending, and hands out a client id and a sequence number; an unclaim moves
 * pending back to dirty. Threads go through Save, cells through raw row chunks, and the claim
 * tests use the fixture's Claim helpers, which share one change set. The clock is a global that
 * the fixture resets for each test and that has to be installed again after a reopen.
 */
#include <string>
#include <vector>

#include "syncer/core/base/id.h"
#include "syncer/core/store/types.h"
#include "tests/syncer/core/store/store_ops_test_util.h"

namespace syncer {
namespace store_ops_test {
namespace {

const char kThread[] = "aaaAAthread";
const char kOtherThread[] = "aaaAAother1";
const char kDoc[] = "aaaABdocume";

// Microseconds, held in a global so that a test can move the clock while the storage keeps calling
// Now. The fixture's constructor puts the starting value back, because one test leaves it changed.
int64_t g_now = 1700000000123456;
int64_t Now() { return g_now; }

Thread DirtyThread(const std::string& id, std::vector<int> dirty, std::vector<int> pending = {}) {
  Thread thread;
  thread.set_id(id);
  thread.set_sequence(4);
  thread.set_title("local title");
  for (int n : dirty) thread.add_dirty(n);
  for (int n : pending) thread.add_pending(n);
  return thread;
}

// Row "r1" and column "c1" give the id "s:r1;c1" and the parents [r1, c1]. The row must stay
// first, since Chunk takes the column id from parent 1.
Section Cell(const std::string& row, const std::string& col, std::vector<int> dirty,
             std::vector<int> pending = {}) {
  Section cell;
  cell.set_id("s:" + row + ";" + col);
  cell.set_sequence(1);
  cell.mutable_parents()->add_ids(row);
  cell.mutable_parents()->add_ids(col);
  for (int n : dirty) cell.add_dirty(n);
  for (int n : pending) cell.add_pending(n);
  return cell;
}

// Builds a chunk with a single row. The cells are expected to belong to `row`; nothing here
// compares their first parent with it.
CellChunk Chunk(const std::string& thread, const std::string& row,
                const std::vector<Section>& cells) {
  CellChunk chunk;
  chunk.set_thread_id(thread);
  chunk.set_document_id(kDoc);
  CellChunk_Row* stored_row = chunk.add_rows();
  stored_row->set_row_id(row);
  for (const Section& cell : cells) {
    CellChunk_Cell* stored = stored_row->add_cells();
    stored->set_col_id(cell.parents().ids(1));
    *stored->mutable_cell_section() = cell;
  }
  return chunk;
}

std::vector<int> List(const google::protobuf::RepeatedField<int32_t>& field) {
  return std::vector<int>(field.begin(), field.end());
}

class StorageClaimTest : public StoreTest {
 protected:
  StorageClaimTest() {
    g_now = 1700000000123456;
    storage_->set_clock_for_testing(&Now);
  }

  // SaveObject writes the dirty marker itself, so tests that save a dirty thread can claim it at
  // once. A failed ASSERT leaves only this helper, not the calling test.
  void Save(const google::protobuf::Message& object) {
    ASSERT_TRUE(store_.storage()->SaveObject(object, &changes_));
  }
  // Bypasses the storage logic: the marker is written by hand whatever the cells' lists hold,
  // which lets a test mark a row whose only unsent cell is pending. The chunk needs at least one
  // row, as both keys come from row 0.
  void PutChunk(const CellChunk& chunk) {
    Put(ChunkKey(chunk.thread_id(), chunk.rows(0).row_id()), chunk);
    Put(DirtyChunkKey(chunk.thread_id(), chunk.rows(0).row_id()), "");
  }
  bool Claim(Payload* payload, std::string* client_id, int64_t* sequence) {
    return store_.storage()->ClaimDirtyObjects(payload, client_id, sequence, &changes_);
  }
  // For tests that don't look at the client id or the sequence; both are dropped.
  bool Claim(Payload* payload) {
    std::string client_id;
    int64_t sequence = 0;
    return Claim(payload, &client_id, &sequence);
  }
  Thread StoredThread(const std::string& id) {
    return GetMessage<Thread>(ObjectKey(proto::id::THREAD, id));
  }

  // Shared by the saves and claims of a test, so what it reports adds up over them.
  Changes changes_{Changes::SOURCE_LOCAL};
};

TEST_F(StorageClaimTest, FieldBookkeepingKeepsTheUnionAscending) {
  // Claiming merges dirty {9, 6, 9} into pending {12, 6}: duplicates go and the result is sorted,
  // giving {6, 9, 12}.
  Thread thread = DirtyThread(kThread, {9, 6, 9}, {12, 6});
  ClaimDirtyFields(&thread);
  EXPECT_TRUE(thread.dirty().empty());
  EXPECT_EQ(List(thread.pending()), (std::vector<int>{6, 9, 12}));
  // Field 9 is edited again while its earlier edit is still pending. Unclaiming must merge the two
  // lists without listing 9 twice.
  thread.add_dirty(9);
  EXPECT_TRUE(UnclaimPendingFields(&thread));
  EXPECT_EQ(List(thread.dirty()), (std::vector<int>{6, 9, 12}));
  EXPECT_TRUE(thread.pending().empty());
  // With nothing pending the answer is false and the dirty list stays as it was.
  EXPECT_FALSE(UnclaimPendingFields(&thread));
  EXPECT_EQ(List(thread.dirty()), (std::vector<int>{6, 9, 12}));
}

TEST_F(StorageClaimTest, NothingDirtyWritesAndReadsNothing) {
  Payload payload;
  // Preset values show that a claim that finds no marker leaves its output arguments alone.
  std::string client_id = "before";
  int64_t sequence = 7;
  EXPECT_FALSE(Claim(&payload, &client_id, &sequence));
  EXPECT_EQ(client_id, "before");
  EXPECT_EQ(sequence, 7);
  // No client id or ceiling is created either, so an idle claim costs no write.
  EXPECT_TRUE(Contents(kPreferencePrefix).empty());
  EXPECT_EQ(payload.ByteSizeLong(), 0u);
}

TEST_F(StorageClaimTest, ClaimSendsTheStoredListsAndStoresThemPending) {
  // Field 9 is in both lists: it was sent before and edited again. The payload must show the lists
  // as they stood before the claim, while the stored copy shows them after it.
  Thread thread = DirtyThread(kThread, {6, 9}, {9});
  thread.set_fallback_title("local only");  // field 203
  Save(thread);
  Payload payload;
  std::string client_id;
  int64_t sequence = 0;
  ASSERT_TRUE(Claim(&payload, &client_id, &sequence));

  ASSERT_EQ(payload.threads_size(), 1);
  EXPECT_EQ(List(payload.threads(0).dirty()), (std::vector<int>{6, 9}));
  EXPECT_EQ(List(payload.threads(0).pending()), (std::vector<int>{9}));
  // The local field is stripped from the sent copy only; the stored thread must still have it
  // after the claim.
  EXPECT_FALSE(payload.threads(0).has_fallback_title());
  EXPECT_EQ(payload.threads(0).title(), "local title");

  const Thread stored = StoredThread(kThread);
  EXPECT_TRUE(stored.dirty().empty());
  EXPECT_EQ(List(stored.pending()), (std::vector<int>{6, 9}));
  EXPECT_EQ(stored.fallback_title(), "local only");
  // The marker outlives the claim, because a pending edit has no answer yet and must be found by
  // the next claim.
  EXPECT_TRUE(Has(DirtyKey(kThread)));

  EXPECT_EQ(client_id.size(), 32u);
  EXPECT_EQ(client_id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(Get("preference/client_id"), client_id);
  // The first sequence is the clock's reading. The stored ceiling lies 299,876,544 above it, a
  // range that later claims can use without raising it.
  EXPECT_EQ(sequence, 1700000000123456);
  EXPECT_EQ(Get("preference/max_client_sequence"), "1700000300000000");
}

TEST_F(StorageClaimTest, StaleMarkersGoButStillReserveASequence) {
  // Neither marker has an object behind it. The claim answers false because the payload stays
  // empty, yet it still writes: the markers are deleted and both preferences appear, unlike in a
  // store without markers.
  Put(DirtyKey(kThread), "");
  Put(DirtyKey("s:r1;c1"), "");  // a kind without a payload list
  Payload payload;
  EXPECT_FALSE(Claim(&payload));
  EXPECT_FALSE(Has(DirtyKey(kThread)));
  EXPECT_FALSE(Has(DirtyKey("s:r1;c1")));
  EXPECT_EQ(payload.threads_size(), 0);
  EXPECT_TRUE(
      Logged(LOG_ERROR, "ERROR Dirty ID " + std::string(kThread) + " no longer in database"));
  EXPECT_TRUE(Has("preference/client_id"));
  EXPECT_TRUE(Has("preference/max_client_sequence"));
}

TEST_F(StorageClaimTest, UnreadableObjectKeepsItsMarkerAndIsSentLater) {
  Save(DirtyThread(kThread, {6}));
  store_.Reopen();  // the object now lies in a table file
  store_.storage()->set_clock_for_testing(&Now);
  // The marker is rewritten into the log, so the scan still finds it.
  Put(DirtyKey(kThread), "");
  // Only table file reads fail, so the marker is found but its object can't be read. That must not
  // be taken for a missing object: dropping the marker would lose the unsent edit.
  store_.env()->FailAlways(testing::FaultInjectionEnv::kRead, ".ldb");
  Payload payload;
  EXPECT_FALSE(Claim(&payload));
  EXPECT_EQ(payload.threads_size(), 0);  // no empty entry is sent
  // Reads have to work again before the marker can be checked.
  store_.env()->Reset();
  EXPECT_TRUE(Has(DirtyKey(kThread)));

  Payload later;
  ASSERT_TRUE(Claim(&later));
  ASSERT_EQ(later.threads_size(), 1);
  EXPECT_EQ(later.threads(0).id(), kThread);
}

TEST_F(StorageClaimTest, SequencesStrictlyIncreaseAndSurviveAReopen) {
  Save(DirtyThread(kThread, {6}));
  std::string client_id;
  int64_t first = 0;
  int64_t second = 0;
  Payload payload;
  ASSERT_TRUE(Claim(&payload, &client_id, &first));
  // No new edit is needed for a second claim: the thread is pending and still marked, so it is
  // sent again. The clock hasn't moved, so the sequence becomes the previous one plus one.
  ASSERT_TRUE(Claim(&payload, &client_id, &second));  // the same microsecond
  EXPECT_EQ(second, first + 1);
  const std::string ceiling = Get("preference/max_client_sequence");
  EXPECT_EQ(ceiling, "1700000300000000");  // not raised within the reservation

  // After a restart with the clock set back, the first claim starts above
  // the stored ceiling, keeps the client id and reserves from there.
  store_.Reopen();
  store_.storage()->set_clock_for_testing(&Now);
  // 1000 seconds back, further than the reserved range reaches, so the clock alone would give a
  // number below those already used.
  g_now -= 1000000000;
  std::string reopened_id;
  int64_t third = 0;
  ASSERT_TRUE(Claim(&payload, &reopened_id, &third));
  EXPECT_EQ(reopened_id, client_id);
  // The ceiling is all the reopened store knows of the numbers used before. Starting one above it,
  // at 1700000300000001, rules out a repeat even if the whole range had been used.
  EXPECT_EQ(third, 1700000300000001);
  EXPECT_EQ(Get("preference/max_client_sequence"), "1700000600000000");
}

TEST_F(StorageClaimTest, CeilingThatIsNotANumberReadsAsZero) {
  Put("preference/client_id", "0123456789abcdef0123456789abcdef");
  // Text that doesn't parse counts as a ceiling of zero, so the clock's value wins and the claim
  // goes ahead. The stored client id is kept rather than replaced.
  Put("preference/max_client_sequence", "soon");
  Save(DirtyThread(kThread, {6}));
  std::string client_id;
  int64_t sequence = 0;
  Payload payload;
  ASSERT_TRUE(Claim(&payload, &client_id, &sequence));
  EXPECT_EQ(client_id, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(sequence, g_now);
}

TEST_F(StorageClaimTest, FailedWriteClaimsNothing) {
  Save(DirtyThread(kThread, {6}));
  // Must come after Save, which needs a working write.
  FailWrites();
  Payload payload;
  std::string client_id = "before";
  int64_t sequence = 0;
  EXPECT_FALSE(Claim(&payload, &client_id, &sequence));
  // The id is handed out only once the write has succeeded. Otherwise the caller could use one
  // that the store doesn't hold.
  EXPECT_EQ(client_id, "before");
  EXPECT_TRUE(changes_.leveldb_write_error());
  EXPECT_TRUE(Logged(LOG_ERROR, "Could not write SavePayloads"));
  store_.env()->Reset();
  EXPECT_EQ(List(StoredThread(kThread).dirty()), (std::vector<int>{6}));
}

TEST_F(StorageClaimTest, CellsByContainerWithPendingOnesSentAgain) {
  // Row r1 of kThread has a dirty cell and a clean one; row r2 has only a
  // pending cell (its answer was never applied); kOtherThread has one.
  PutChunk(Chunk(kThread, "r1", {Cell("r1", "c1", {12}), Cell("r1", "c2", {})}));
  PutChunk(Chunk(kThread, "r2", {Cell("r2", "c1", {}, {12})}));
  PutChunk(Chunk(kOtherThread, "r9", {Cell("r9", "c1", {9})}));
  Payload payload;
  ASSERT_TRUE(Claim(&payload));

  // One entry per container, in key order ("other1" before "thread").
  ASSERT_EQ(payload.document_cell_sections_size(), 2);
  EXPECT_EQ(payload.document_cell_sections(0).thread_id(), kOtherThread);
  const Payload_DocumentCellSections& entry = payload.document_cell_sections(1);
  EXPECT_EQ(entry.thread_id(), kThread);
  EXPECT_EQ(entry.document_id(), kDoc);
  // The clean cell r1;c2 is left out, and the cells of both rows share the container's one entry
  // although they lie in separate chunks.
  ASSERT_EQ(entry.cell_sections_size(), 2);
  EXPECT_EQ(entry.cell_sections(0).id(), "s:r1;c1");
  EXPECT_EQ(entry.cell_sections(1).id(), "s:r2;c1");

  const CellChunk r1 = GetMessage<CellChunk>(ChunkKey(kThread, "r1"));
  EXPECT_TRUE(r1.rows(0).cells(0).cell_section().dirty().empty());
  EXPECT_EQ(List(r1.rows(0).cells(0).cell_section().pending()), (std::vector<int>{12}));
  EXPECT_TRUE(Has(DirtyChunkKey(kThread, "r1")));
}

TEST_F(StorageClaimTest, UnclaimGivesEveryClaimedEditBack) {
  Save(DirtyThread(kThread, {9, 6}));
  // Field 12 was pending before this claim, which adds 6 to it. Unclaiming returns both, {6, 12},
  // so edits left over from an earlier claim come back too.
  Save(DirtyThread(kOtherThread, {6}, {12}));
  PutChunk(Chunk(kThread, "r1", {Cell("r1", "c1", {12})}));
  Payload payload;
  ASSERT_TRUE(Claim(&payload));
  ASSERT_TRUE(store_.storage()->UnclaimDirtyObjects());

  EXPECT_EQ(List(StoredThread(kThread).dirty()), (std::vector<int>{6, 9}));
  EXPECT_TRUE(StoredThread(kThread).pending().empty());
  EXPECT_EQ(List(StoredThread(kOtherThread).dirty()), (std::vector<int>{6, 12}));
  const CellChunk r1 = GetMessage<CellChunk>(ChunkKey(kThread, "r1"));
  EXPECT_EQ(List(r1.rows(0).cells(0).cell_section().dirty()), (std::vector<int>{12}));
  EXPECT_TRUE(r1.rows(0).cells(0).cell_section().pending().empty());

  // With nothing pending it writes an empty batch and succeeds.
  EXPECT_TRUE(store_.storage()->UnclaimDirtyObjects());
}

}  // namespace
}  // namespace store_ops_test
}  // namespace syncer
