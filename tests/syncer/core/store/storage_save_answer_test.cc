/*
 * Follows unsent edits through a save: SaveObject stores an object with dirty fields,
 * ClaimDirtyObjects moves those fields to pending and copies the object into a request, and
 * SavePayloads settles the request against the server's answer. Answered fields are cleared, edits
 * made in between stay dirty, and what the answer leaves out goes back to dirty or is retired. The
 * fixture keeps the last request in `request_`, so a test claims before it answers if it wants
 * claimed objects settled. Spreadsheet cells take the same path, but live in row chunks with a
 * dirty marker per row instead of per object.
 */
#include <string>
#include <vector>

#include "syncer/core/base/id.h"
#include "syncer/core/store/indexes.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/types.h"
#include "tests/syncer/core/store/store_ops_test_util.h"

namespace syncer {
namespace store_ops_test {
namespace {

const char kThread[] = "aaaAAthread";
const char kTempThread[] = "temp:Athread01";
const char kRealThread[] = "aaaAArealth";
const char kTempMessage[] = "temp:Dmessage1";
const char kDoc[] = "aaaABdocume";

std::vector<int> List(const google::protobuf::RepeatedField<int32_t>& field) {
  return std::vector<int>(field.begin(), field.end());
}

Thread MakeThread(const std::string& id, int64_t sequence, const std::string& title) {
  Thread thread;
  thread.set_id(id);
  thread.set_sequence(sequence);
  thread.set_title(title);
  return thread;
}

// The row must be the first parent and the column the second, since Chunk() takes the column id
// from parent 1. Cell("r1", "c1", 1) gets the id "s:r1;c1".
Section Cell(const std::string& row, const std::string& col, int64_t sequence) {
  Section cell;
  cell.set_id("s:" + row + ";" + col);
  cell.set_sequence(sequence);
  cell.mutable_parents()->add_ids(row);
  cell.mutable_parents()->add_ids(col);
  return cell;
}

// A chunk whose record lies under `key_row` and holds the row `row`.
CellChunk Chunk(const std::string& thread, const std::string& row, const Section& cell) {
  CellChunk chunk;
  chunk.set_thread_id(thread);
  chunk.set_document_id(kDoc);
  CellChunk_Row* stored_row = chunk.add_rows();
  stored_row->set_row_id(row);
  CellChunk_Cell* stored = stored_row->add_cells();
  stored->set_col_id(cell.parents().ids(1));
  *stored->mutable_cell_section() = cell;
  return chunk;
}

class StorageSaveAnswerTest : public StoreTest {
 protected:
  void Save(const google::protobuf::Message& object) {
    ASSERT_TRUE(storage_->SaveObject(object, &changes_));
  }
  // Writes the chunk and its dirty marker straight to the database, past SaveObject. The key's row
  // is a separate argument, so a test can file a chunk under a row it doesn't hold.
  void PutChunk(const std::string& key_row, const CellChunk& chunk) {
    Put(ChunkKey(chunk.thread_id(), key_row), chunk);
    Put(DirtyChunkKey(chunk.thread_id(), key_row), "");
  }
  // Claims everything dirty into `request_`.
  void Claim() {
    // Cleared first so that a second claim shows only what that claim picked up, not what is left
    // of the one before.
    request_.Clear();
    std::string client_id;
    int64_t sequence = 0;
    ASSERT_TRUE(storage_->ClaimDirtyObjects(&request_, &client_id, &sequence, &changes_));
  }
  // Hands over the request of the last claim along with the answer, because objects that were sent
  // but not returned can only be found by comparing the two. Without a claim the request is empty
  // and only the returned objects are handled.
  bool Answer(const Payload& answer) { return storage_->SavePayloads(request_, answer, &answer_); }
  Thread StoredThread(const std::string& id) {
    return GetMessage<Thread>(ObjectKey(proto::id::THREAD, id));
  }
  Message StoredMessage(const std::string& id) {
    return GetMessage<Message>(ObjectKey(proto::id::MESSAGE, id));
  }
  std::vector<std::string> Ids(const std::string& list) {
    std::vector<std::string> ids;
    Indexes(db_).ReadIds(list, &ids);
    return ids;
  }
  Section StoredCell(const std::string& thread, const std::string& key_row) {
    // Looks at the first cell of the first row only, which is enough for the chunks of one cell
    // that Chunk() builds.
    return GetMessage<CellChunk>(ChunkKey(thread, key_row)).rows(0).cells(0).cell_section();
  }

  // Local edits and claims report into `changes_`, the server's answers into `answer_`. Keeping
  // them apart lets a test read the temp id mapping and the write error of the answer alone.
  Changes changes_{Changes::SOURCE_LOCAL};
  Changes answer_{Changes::SOURCE_NETWORK};
  Payload request_;
};

TEST_F(StorageSaveAnswerTest, FieldsEditedWhileInFlightKeepTheirLocalValues) {
  Thread thread = MakeThread(kThread, 4, "sent title");
  thread.add_dirty(6);
  Save(thread);
  // The claim has to come before the second edit. It makes 6 pending and leaves 9 to be added as
  // dirty; claimed together, both would count as sent and the answer could settle both.
  Claim();
  // Edited again while the save is in flight: inbox_position (9).
  Thread edited = StoredThread(kThread);
  edited.set_inbox_position(555);
  edited.add_dirty(9);
  Save(edited);

  Payload answer;
  Thread* returned = answer.add_threads();
  *returned = MakeThread(kThread, 5, "server title");
  returned->set_inbox_position(111);
  ASSERT_TRUE(Answer(answer));

  const Thread stored = StoredThread(kThread);
  // The answer wins for the title, which was sent, and loses for the position, which was edited
  // later: 555 stays and 111 is dropped. The sequence still moves to 5, and the marker stays
  // because 9 is unsent.
  EXPECT_EQ(stored.title(), "server title");
  EXPECT_EQ(stored.inbox_position(), 555);
  EXPECT_EQ(stored.sequence(), 5);
  EXPECT_EQ(List(stored.dirty()), (std::vector<int>{9}));
  EXPECT_TRUE(stored.pending().empty());
  EXPECT_EQ(stored.source(), Source_Type_SAVE_PAYLOADS);
  EXPECT_TRUE(Has(DirtyKey(kThread)));
}

TEST_F(StorageSaveAnswerTest, VersionTestForAnswersThatAreNotNewer) {
  struct Case {
    const char* name;
    int64_t returned_sequence;
    bool stored_pending;
    bool written;
    bool metric;
  };
  // Pending fields decide whether an answer that isn't newer than the stored version 4 is written:
  // with them it is, even at version 3, and without them it isn't. The metric is expected only
  // when an older answer is written.
  const Case cases[] = {
      {"same version, pending", 4, true, true, false},
      {"older, pending", 3, true, true, true},
      {"older, not pending", 3, false, false, false},
      {"same version, not pending", 4, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Saving under the same id puts version 4 and the title "local" back, so no case depends on
    // what the one before it stored.
    Thread thread = MakeThread(kThread, 4, "local");
    if (c.stored_pending) thread.add_pending(6);
    Save(thread);
    // The delegate keeps the metrics of earlier cases, so the search below starts at this count.
    // Otherwise the metric of the "older, pending" case would also be found in the two after it.
    const size_t metrics_before = delegate_->metrics().size();
    Payload answer;
    *answer.add_threads() = MakeThread(kThread, c.returned_sequence, "server");
    ASSERT_TRUE(Answer(answer));
    const Thread stored = StoredThread(kThread);
    EXPECT_EQ(stored.title(), c.written ? "server" : "local");
    EXPECT_TRUE(stored.pending().empty());
    const std::vector<testing::RecordingNetworkDelegate::Metric> metrics = delegate_->metrics();
    bool metric = false;
    for (size_t i = metrics_before; i < metrics.size(); ++i) {
      if (metrics[i].first == "save_payloads_older_sequence_number_error") {
        metric = true;
        EXPECT_EQ(metrics[i].second.at("local_seq"), "4");
        EXPECT_EQ(metrics[i].second.at("response_seq"), "3");
      }
    }
    EXPECT_EQ(metric, c.metric);
  }
}

TEST_F(StorageSaveAnswerTest, RealIdReplacesTheTempIdEverywhere) {
  Thread thread = MakeThread(kTempThread, 0, "new thread");
  thread.set_document_id(kDoc);
  thread.add_dirty(6);
  Save(thread);
  // A chunk of the new thread's spreadsheet, already saved.
  Put(ChunkKey(kTempThread, "r1"), Chunk(kTempThread, "r1", Cell("r1", "c1", 1)));
  Claim();
  // Made after the claim, so not in the request: a message of the new
  // thread with references, still unsent under its temp id.
  Message message;
  message.set_id(kTempMessage);
  message.set_thread_id(kTempThread);
  message.set_created_usec(1000);
  message.set_has_references(true);
  message.add_dirty(8);
  Save(message);
  // Confirms that the list under the temp id is filled at this point; only then does finding it
  // empty after the answer show a move.
  ASSERT_EQ(Ids("Message/reference/" + std::string(kTempThread)),
            std::vector<std::string>{kTempMessage});

  Payload answer;
  Thread* returned = answer.add_threads();
  *returned = MakeThread(kRealThread, 1, "new thread");
  // The temp id in the returned thread is what ties it to the claimed one. The real id alone says
  // nothing about which local thread it replaces.
  returned->set_temp_id(kTempThread);
  returned->set_document_id(kDoc);
  ASSERT_TRUE(Answer(answer));

  // Nothing but the mapping stays under the temp id.
  EXPECT_FALSE(Has(ObjectKey(proto::id::THREAD, kTempThread)));
  EXPECT_FALSE(Has(DirtyKey(kTempThread)));
  EXPECT_EQ(Get(TempIdKey(kTempThread)), kRealThread);
  EXPECT_EQ(StoredThread(kRealThread).title(), "new thread");
  // The thread's only edit was claimed and answered, so it must not be queued again under its new
  // id.
  EXPECT_FALSE(Has(DirtyKey(kRealThread)));
  Thread followed;
  EXPECT_TRUE(storage_->Read(kTempThread, &followed, /*follow_temp_id=*/true));
  EXPECT_EQ(followed.id(), kRealThread);

  // The chunk moved with the thread's document.
  EXPECT_TRUE(Contents(ChunkPrefix(kTempThread)).empty());
  const CellChunk moved = GetMessage<CellChunk>(ChunkKey(kRealThread, "r1"));
  EXPECT_EQ(moved.thread_id(), kRealThread);
  EXPECT_EQ(moved.rows(0).cells(0).cell_section().id(), "s:r1;c1");

  // The unsent message names the real thread, and its lists moved.
  EXPECT_EQ(StoredMessage(kTempMessage).thread_id(), kRealThread);
  // The message wasn't part of the request, so the answer rewrites its thread id but must leave
  // its own edit waiting.
  EXPECT_TRUE(Has(DirtyKey(kTempMessage)));
  EXPECT_EQ(Ids("Message/" + std::string(kRealThread)), std::vector<std::string>{kTempMessage});
  EXPECT_EQ(Ids("Message/reference/" + std::string(kRealThread)),
            std::vector<std::string>{kTempMessage});
  EXPECT_TRUE(Ids("Message/reference/" + std::string(kTempThread)).empty());
  EXPECT_TRUE(Ids("Message/" + std::string(kTempThread)).empty());

  // The editor learns the mapping; later reads and opens know it too.
  EXPECT_EQ(answer_.temp_ids().at(kTempThread), kRealThread);
  std::string temp;
  ASSERT_TRUE(store_.local_indexes()->GetTempIdForId(kRealThread, &temp));
  EXPECT_EQ(temp, kTempThread);
  EXPECT_TRUE(checksum_->IsRootIdSafeToOpen(kRealThread));

  // The next claim sends the message with the real thread id.
  Claim();
  ASSERT_EQ(request_.messages_size(), 1);
  EXPECT_EQ(request_.messages(0).thread_id(), kRealThread);
}

// A handler that read the new thread before the answer moved it saves its
// edit afterwards under the temporary id: the edit lands on the real copy,
// so the thread is neither stored twice nor sent again as a new one.
TEST_F(StorageSaveAnswerTest, SaveUnderAReplacedTempIdLandsOnTheRealId) {
  Thread thread = MakeThread(kTempThread, 0, "new thread");
  thread.set_document_id(kDoc);
  thread.add_dirty(6);
  Save(thread);
  Claim();
  Thread stale;
  // Read after the claim, so this copy carries the temp id, sequence 0 and a pending field, none
  // of which may overwrite the real thread later.
  ASSERT_TRUE(storage_->Read(kTempThread, &stale, /*follow_temp_id=*/false));

  Payload answer;
  Thread* returned = answer.add_threads();
  *returned = MakeThread(kRealThread, 1, "new thread");
  returned->set_temp_id(kTempThread);
  returned->set_document_id(kDoc);
  ASSERT_TRUE(Answer(answer));

  stale.set_title("renamed");
  // Leaves the copy with the rename as its single unsent edit, so that the dirty list compared
  // below can come from nothing else.
  stale.clear_pending();
  stale.clear_dirty();
  stale.add_dirty(6);
  // A fresh Changes knows nothing of the mapping collected in `answer_`, so the save has to find
  // the real id without it.
  Changes changes(Changes::SOURCE_LOCAL);
  ASSERT_TRUE(storage_->SaveObject(stale, &changes));

  EXPECT_FALSE(Has(ObjectKey(proto::id::THREAD, kTempThread)));
  EXPECT_FALSE(Has(DirtyKey(kTempThread)));
  const Thread stored = StoredThread(kRealThread);
  EXPECT_EQ(stored.title(), "renamed");
  EXPECT_EQ(stored.sequence(), 1);  // the server's, not the stale copy's
  EXPECT_EQ(stored.document_id(), kDoc);
  EXPECT_EQ(List(stored.dirty()), std::vector<int>{6});
  EXPECT_TRUE(Has(DirtyKey(kRealThread)));
  Thread followed;
  ASSERT_TRUE(storage_->Read(kTempThread, &followed, /*follow_temp_id=*/true));
  EXPECT_EQ(followed.title(), "renamed");

  // The next claim sends the edit once, under the real id.
  Claim();
  ASSERT_EQ(request_.threads_size(), 1);
  EXPECT_EQ(request_.threads(0).id(), kRealThread);
  EXPECT_EQ(request_.threads(0).title(), "renamed");
}

TEST_F(StorageSaveAnswerTest, UnansweredObjectsGoBackToTheNextSave) {
  Thread real = MakeThread(kThread, 4, "edited");
  real.add_dirty(6);
  Save(real);
  Thread created = MakeThread(kTempThread, 0, "created");
  created.add_dirty(6);
  Save(created);
  Claim();
  ASSERT_EQ(request_.threads_size(), 2);

  // The call succeeds even though nothing was answered. Being left out isn't a failed answer: both
  // threads return to dirty with their 6, are marked again, and each is logged as an error.
  ASSERT_TRUE(Answer(Payload()));
  for (const char* id : {kThread, kTempThread}) {
    SCOPED_TRACE(id);
    const Thread stored = StoredThread(id);
    EXPECT_EQ(List(stored.dirty()), (std::vector<int>{6}));
    EXPECT_TRUE(stored.pending().empty());
    EXPECT_FALSE(stored.deleted());
    EXPECT_TRUE(Has(DirtyKey(id)));
    EXPECT_FALSE(LoggedPrefix(LOG_ERROR, "Save payloads did not send back a response for " +
                                             std::string(id) + ". Its fields go back to dirty")
                     .empty());
  }
  // Going back to dirty has to restore the markers as well as the fields, or this claim would find
  // nothing.
  Claim();
  EXPECT_EQ(request_.threads_size(), 2);
}

TEST_F(StorageSaveAnswerTest, UnansweredTempObjectBesideAnUntaggedNewOneIsRetired) {
  // The answer holds a thread new to the store that names no temp id: it
  // may be the created one, so it is not created a second time.
  Thread created = MakeThread(kTempThread, 0, "created");
  created.add_dirty(6);
  Save(created);
  Claim();
  Payload answer;
  *answer.add_threads() = MakeThread(kRealThread, 1, "created");
  ASSERT_TRUE(Answer(answer));

  // Retired means marked deleted with no dirty or pending field left. The record itself stays, but
  // no later claim sends it.
  const Thread stored = StoredThread(kTempThread);
  EXPECT_TRUE(stored.deleted());
  EXPECT_TRUE(stored.dirty().empty());
  EXPECT_TRUE(stored.pending().empty());
  EXPECT_FALSE(Has(DirtyKey(kTempThread)));
  EXPECT_EQ(StoredThread(kRealThread).title(), "created");
  Payload next;
  std::string client_id;
  int64_t sequence = 0;
  // Called directly because Claim() asserts a true result, while here nothing is left to claim and
  // only the empty payload matters.
  storage_->ClaimDirtyObjects(&next, &client_id, &sequence, &changes_);
  EXPECT_EQ(next.threads_size(), 0);
}

TEST_F(StorageSaveAnswerTest, ObjectDeletedMeanwhileIsLeftAlone) {
  Thread thread = MakeThread(kThread, 4, "edited");
  thread.add_dirty(6);
  Save(thread);
  Claim();
  // Deletes the record behind the storage's back after it was claimed. The settling step must
  // neither bring the thread back nor log it as unanswered.
  leveldb::WriteBatch batch;
  batch.Delete(ObjectKey(proto::id::THREAD, kThread));
  ASSERT_TRUE(db_->Write(db::WriteOptions(), &batch).ok());
  ASSERT_TRUE(Answer(Payload()));
  EXPECT_FALSE(Has(ObjectKey(proto::id::THREAD, kThread)));
  EXPECT_TRUE(LoggedPrefix(LOG_ERROR, "Save payloads did not send back").empty());
}

TEST_F(StorageSaveAnswerTest, FailedAnswerLeavesObjectsAndCellsForTheNextClaim) {
  Thread thread = MakeThread(kThread, 4, "edited");
  thread.add_dirty(6);
  Save(thread);
  Section cell = Cell("r1", "c1", 1);
  cell.add_dirty(12);
  PutChunk("r1", Chunk(kThread, "r1", cell));
  Claim();

  Payload answer;
  *answer.add_threads() = MakeThread(kThread, 5, "edited");
  Payload_DocumentCellSections* cells = answer.add_document_cell_sections();
  cells->set_thread_id(kThread);
  cells->set_document_id(kDoc);
  *cells->add_cell_sections() = Cell("r1", "c1", 2);
  // Writes begin to fail only after the claim, so the store holds both objects as pending when the
  // answer can't be written.
  FailWrites();
  EXPECT_FALSE(Answer(answer));
  EXPECT_TRUE(answer_.leveldb_write_error());
  // Writes must work again before the next claim, which has to store the fields it moves.
  store_.env()->Reset();

  // Both objects are still pending from the lost answer, not dirty, and the claim must pick them
  // up all the same.
  Claim();
  ASSERT_EQ(request_.threads_size(), 1);
  ASSERT_EQ(request_.document_cell_sections_size(), 1);
  EXPECT_EQ(request_.document_cell_sections(0).cell_sections_size(), 1);
}

TEST_F(StorageSaveAnswerTest, FailedRowWriteIsAFailedAnswer) {
  Section cell = Cell("r1", "c1", 1);
  cell.add_dirty(12);
  PutChunk("r1", Chunk(kThread, "r1", cell));
  Claim();
  // The answer holds no threads, so the row's write is the first one and the one that fails.
  Payload answer;
  Payload_DocumentCellSections* cells = answer.add_document_cell_sections();
  cells->set_thread_id(kThread);
  cells->set_document_id(kDoc);
  *cells->add_cell_sections() = Cell("r1", "c1", 2);
  // Only the row's write fails.
  store_.env()->FailNth(testing::FaultInjectionEnv::kWrite, 1, ".log");
  EXPECT_FALSE(Answer(answer));
  // The cell stays pending instead of going back to dirty: it was answered, and only storing the
  // answer failed.
  EXPECT_EQ(List(StoredCell(kThread, "r1").pending()), (std::vector<int>{12}));
}

TEST_F(StorageSaveAnswerTest, CellsTheRowRecordCannotTakeGoBackToDirty) {
  // The record under row r1's key holds another row, so neither the
  // answer nor the settling can be stored through the row's key.
  Section cell = Cell("r1", "c1", 1);
  cell.add_dirty(12);
  // The claim finds the cell through the marker for r1, although the chunk under that key holds
  // row rX while the cell names r1 as its parent.
  PutChunk("r1", Chunk(kThread, "rX", cell));
  Claim();
  ASSERT_EQ(request_.document_cell_sections(0).cell_sections_size(), 1);

  Payload answer;
  Payload_DocumentCellSections* cells = answer.add_document_cell_sections();
  cells->set_thread_id(kThread);
  cells->set_document_id(kDoc);
  *cells->add_cell_sections() = Cell("r1", "c1", 2);
  // Unlike a failed write, a row that doesn't match isn't an error: the answer counts as saved,
  // and the 12 goes back to dirty with the row's marker in place, so the cell is sent again.
  ASSERT_TRUE(Answer(answer));
  const Section stored = StoredCell(kThread, "r1");
  EXPECT_EQ(List(stored.dirty()), (std::vector<int>{12}));
  EXPECT_TRUE(stored.pending().empty());
  EXPECT_TRUE(Has(DirtyChunkKey(kThread, "r1")));
}

TEST_F(StorageSaveAnswerTest, ReturnedCellsAreMergedAndUnansweredOnesGoBack) {
  Section answered = Cell("r1", "c1", 1);
  answered.add_dirty(12);
  Section unanswered = Cell("r1", "c2", 1);
  unanswered.add_dirty(12);
  CellChunk chunk = Chunk(kThread, "r1", answered);
  // Chunk() builds a single cell, so the second is added by hand, with a column id that matches
  // the cell's second parent.
  CellChunk_Cell* second = chunk.mutable_rows(0)->add_cells();
  second->set_col_id("c2");
  *second->mutable_cell_section() = unanswered;
  PutChunk("r1", chunk);
  Claim();

  Payload answer;
  Payload_DocumentCellSections* cells = answer.add_document_cell_sections();
  cells->set_thread_id(kThread);
  cells->set_document_id(kDoc);
  Section returned = Cell("r1", "c1", 2);
  returned.set_position("server");
  *cells->add_cell_sections() = returned;
  ASSERT_TRUE(Answer(answer));

  const CellChunk stored = GetMessage<CellChunk>(ChunkKey(kThread, "r1"));
  ASSERT_EQ(stored.rows(0).cells_size(), 2);
  EXPECT_EQ(stored.rows(0).cells(0).cell_section().position(), "server");
  EXPECT_TRUE(stored.rows(0).cells(0).cell_section().pending().empty());
  EXPECT_EQ(List(stored.rows(0).cells(1).cell_section().dirty()), (std::vector<int>{12}));
  EXPECT_TRUE(stored.rows(0).cells(1).cell_section().pending().empty());
  // There is one marker for the whole row, so it has to stay while c2 is unsent, even though c1 is
  // settled.
  EXPECT_TRUE(Has(DirtyChunkKey(kThread, "r1")));
}

}  // namespace
}  // namespace store_ops_test
}  // namespace syncer
