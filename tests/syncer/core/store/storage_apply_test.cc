/*
 * Applies hand-built server payloads to a test store and checks which records, index entries,
 * markers and reported changes come out. A typical test seeds the store with Put, sends a payload
 * through Apply and reads the records back by key. The store lives on between the calls of one
 * test, so later steps build on what earlier ones wrote. Threads and messages are accepted or
 * refused by comparing copies; cells, parcels and fragments follow rules of their own and have
 * their own tests near the end.
 */
#include <cstdint>
#include <map>
#include <string>

#include "syncer/core/store/types.h"
#include "tests/syncer/core/store/store_ops_test_util.h"

namespace syncer {
namespace store_ops_test {
namespace {

using proto::fragments::Fragment;
using proto::fragments::FragmentCollection;

// Server ids: kind character 'A' is THREAD, 'D' MESSAGE, 'B' DOCUMENT.
const char kThread[] = "aaaAAthread";
// The fifth character is the kind, so this id names a DOCUMENT. In temporary ids the kind follows
// the "temp:" prefix instead.
const char kSheet[] = "aaaABsheet1";

Thread MakeThread(const std::string& id, int64_t sequence, const std::string& title) {
  Thread thread;
  thread.set_id(id);
  thread.set_sequence(sequence);
  thread.set_title(title);
  return thread;
}

// Thread and root are the same id, so a message made here belongs to the group of its thread when
// a payload is split by root.
syncer::Message MakeMessage(const std::string& id, const std::string& thread, int64_t sequence) {
  syncer::Message message;
  message.set_id(id);
  message.set_thread_id(thread);
  message.set_root_id(thread);
  message.set_sequence(sequence);
  return message;
}

// A cell section of (row, column) as the server sends it.
Section Cell(const std::string& row, const std::string& col, int64_t sequence) {
  // No parents are set, so the row and column have to be read from the id: "s:r3;c9" is row r3,
  // column c9.
  Section cell;
  cell.set_id("s:" + row + ";" + col);
  cell.set_sequence(sequence);
  return cell;
}

class StorageApplyTest : public StoreTest {
 protected:
  bool Apply(const Payload& payload, Changes* changes = nullptr) {
    // Used when the caller does not look at the changes; a new one per call keeps reports from
    // mixing.
    Changes own(Changes::SOURCE_NETWORK);
    return storage_->ApplyPayload(payload, changes != nullptr ? changes : &own,
                                  Source_Type_CHECKSUM);
  }
  Thread StoredThread(const std::string& id) {
    return GetMessage<Thread>(ObjectKey(proto::id::THREAD, id));
  }
  // Chunks are keyed by thread and row, so the document and spreadsheet ids of the entry play no
  // part in the lookup.
  CellChunk StoredChunk(const std::string& row) {
    return GetMessage<CellChunk>(ChunkKey(kThread, row));
  }
  // A payload with one cell entry of the spreadsheet in kThread.
  static Payload::DocumentCellSections* AddCells(Payload* payload) {
    // The payload owns the entry; the pointer is good for as long as the payload is.
    Payload::DocumentCellSections* entry = payload->add_document_cell_sections();
    entry->set_thread_id(kThread);
    entry->set_document_id(kSheet);
    entry->set_spreadsheet_id("temp:s:sheet");
    return entry;
  }
};

TEST_F(StorageApplyTest, EmptyPayloadWritesNothing) {
  Payload payload;
  // Both parts are present in the payload yet have no record in the store, so applying them
  // succeeds without a write or a reported change.
  payload.mutable_rollout_state();
  payload.add_presence_updates();
  Changes changes(Changes::SOURCE_NETWORK);
  EXPECT_TRUE(Apply(payload, &changes));
  EXPECT_TRUE(Contents().empty());
  EXPECT_TRUE(changes.empty());
}

// The stored copy against the server copy: sequence, then modality and
// overlay sequence; unsent edits always stay.
TEST_F(StorageApplyTest, KeepsOrReplacesTheStoredCopy) {
  // The overlay counts only when sequence and modality are both equal. In "other modality" the
  // server copy wins although its overlay is 0 against 9, and in "lower sequence, higher overlay"
  // an overlay of 9 does not make up for sequence 5 against 6.
  struct Case {
    const char* name;
    int64_t stored_sequence, server_sequence;
    uint64_t stored_modality, server_modality;
    int64_t stored_overlay, server_overlay;
    bool stored_dirty, stored_pending;
    bool replaced;
  } cases[] = {
      {"equal", 5, 5, 1, 1, 2, 2, false, false, false},
      {"higher overlay", 5, 5, 1, 1, 2, 3, false, false, true},
      {"other modality", 5, 5, 1, 2, 9, 0, false, false, true},
      {"lower sequence, higher overlay", 6, 5, 1, 1, 0, 9, false, false, false},
      {"higher sequence", 5, 6, 1, 1, 0, 0, false, false, true},
      {"higher sequence over dirty", 5, 9, 1, 1, 0, 0, true, false, false},
      {"higher sequence over pending", 5, 9, 1, 1, 0, 0, false, true, false},
  };
  // The cases share one key; the Put at the start of a round overwrites what the round before
  // left.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Thread stored = MakeThread(kThread, c.stored_sequence, "local");
    stored.set_modality(c.stored_modality);
    stored.set_overlay_sequence(c.stored_overlay);
    if (c.stored_dirty) stored.add_dirty(Thread::kTitleFieldNumber);
    // A field being saved protects the copy just as a dirty one does, even with an empty dirty
    // list: 9 against 5 is still refused.
    if (c.stored_pending) stored.add_pending(Thread::kTitleFieldNumber);
    Put(ObjectKey(proto::id::THREAD, kThread), stored);

    Payload payload;
    Thread* server = payload.add_threads();
    *server = MakeThread(kThread, c.server_sequence, "server");
    server->set_modality(c.server_modality);
    server->set_overlay_sequence(c.server_overlay);
    Changes changes(Changes::SOURCE_NETWORK);
    EXPECT_TRUE(Apply(payload, &changes));
    EXPECT_EQ(StoredThread(kThread).title(), c.replaced ? "server" : "local");
    // A refused copy must not be reported either, or listeners would be told of a change that did
    // not happen.
    EXPECT_EQ(changes.empty(), !c.replaced);
  }
}

TEST_F(StorageApplyTest, DeletedServerCopyIsStoredAsDeleted) {
  Put(ObjectKey(proto::id::THREAD, kThread), MakeThread(kThread, 1, "t"));
  Payload payload;
  *payload.add_threads() = MakeThread(kThread, 2, "t");
  payload.mutable_threads(0)->set_deleted(true);
  EXPECT_TRUE(Apply(payload));
  // Deletion is a flag on the stored record, not its removal. The record keeps sequence 2, which
  // later copies can be compared with.
  ASSERT_TRUE(Has(ObjectKey(proto::id::THREAD, kThread)));
  EXPECT_TRUE(StoredThread(kThread).deleted());
}

// The kinds' index hooks run with each written copy: the entries of the
// replaced copy go, those of the new one come, in the same write.
TEST_F(StorageApplyTest, IndexEntriesFollowTheWrittenCopy) {
  Payload payload;
  *payload.add_threads() = MakeThread(kThread, 1, "t");
  payload.mutable_threads(0)->set_inbox_position(100);
  Changes changes(Changes::SOURCE_NETWORK);
  ASSERT_TRUE(Apply(payload, &changes));
  const std::map<std::string, std::string> listed = Contents("index/");
  // Without this the last check, that the index is empty, would also pass if nothing had ever been
  // indexed.
  ASSERT_FALSE(listed.empty());
  EXPECT_FALSE(changes.GetIndexIds("Thread/all").empty());

  // An older copy changes no entry; a deleted newer one takes them away.
  payload.mutable_threads(0)->set_inbox_position(200);
  // The copy now has position 200 but sequence 0 against the stored 1. It is refused, so the index
  // has to equal the snapshot taken at position 100, keys and values alike.
  payload.mutable_threads(0)->set_sequence(0);
  ASSERT_TRUE(Apply(payload));
  EXPECT_EQ(Contents("index/"), listed);
  // Sequence 2 beats the stored 1, so this time the deletion is accepted and the entries go with
  // it.
  payload.mutable_threads(0)->set_sequence(2);
  payload.mutable_threads(0)->set_deleted(true);
  ASSERT_TRUE(Apply(payload));
  EXPECT_TRUE(Contents("index/").empty());
}

// A message the store has never held has no entries or marker of its own,
// but replies to it put its reply-chain entry: when it first comes, deleted,
// that entry goes, and a clean first copy leaves no marker.
TEST_F(StorageApplyTest, FirstCopyOfARepliedToMessageTakesItsChainWithIt) {
  const std::string replied_to = "aaaADorigin";
  Payload replies;
  syncer::Message* reply = replies.add_messages();
  *reply = MakeMessage("aaaADreply1", kThread, 1);
  reply->set_sent_sequence(7);
  // The annotation names the message replied to. Together with the flag on the next line it makes
  // the reply write a chain entry whose value is that id, not the id of the reply.
  reply->mutable_annotation()->set_id(replied_to);
  reply->mutable_annotation()->set_is_last_for_annotation(true);
  ASSERT_TRUE(Apply(replies));
  const std::string chain = std::string("index/Message/reply-chain/") + kThread + "/";
  // Searched by prefix, so the test does not depend on how the rest of the key is built.
  std::map<std::string, std::string> chains = Contents(chain);
  ASSERT_EQ(1u, chains.size());
  EXPECT_EQ(replied_to, chains.begin()->second);

  Payload deleted;
  *deleted.add_messages() = MakeMessage(replied_to, kThread, 2);
  deleted.mutable_messages(0)->set_deleted(true);
  ASSERT_TRUE(Apply(deleted));
  // The payload does not mention the reply that wrote the entry, and there is no older copy of the
  // deleted message to work from. The entry has to be found from the deleted message itself.
  EXPECT_TRUE(Contents(chain).empty());
  EXPECT_TRUE(Contents("dirty/").empty());
  EXPECT_TRUE(Has(ObjectKey(proto::id::MESSAGE, replied_to)));
}

// Marking a root as safe to open does not depend on the copy being stored: the dirty title holds
// off sequence 2, yet the flag sent with that copy takes effect.
TEST_F(StorageApplyTest, KeptThreadIsStillMarkedSafeToOpen) {
  Thread dirty = MakeThread(kThread, 1, "local");
  dirty.add_dirty(Thread::kTitleFieldNumber);
  Put(ObjectKey(proto::id::THREAD, kThread), dirty);
  Payload payload;
  *payload.add_threads() = MakeThread(kThread, 2, "server");
  payload.mutable_threads(0)->set_force_root_id_safe_to_open(true);

  EXPECT_TRUE(Apply(payload));
  EXPECT_EQ(StoredThread(kThread).title(), "local");
  EXPECT_TRUE(checksum_->IsRootIdSafeToOpen(kThread));
}

// The server copy is older, 2 against 3, so the thread itself is not written and the mark is the
// write that fails. The root must then not count as safe to open, or memory would be ahead of the
// disk.
TEST_F(StorageApplyTest, FailedSafeToOpenMarkIsReported) {
  Put(ObjectKey(proto::id::THREAD, kThread), MakeThread(kThread, 3, "local"));
  Payload payload;
  *payload.add_threads() = MakeThread(kThread, 2, "server");
  payload.mutable_threads(0)->set_force_root_id_safe_to_open(true);
  FailWrites();
  Changes changes(Changes::SOURCE_NETWORK);
  EXPECT_FALSE(Apply(payload, &changes));
  EXPECT_TRUE(changes.leveldb_write_error());
  EXPECT_FALSE(checksum_->IsRootIdSafeToOpen(kThread));
}

TEST_F(StorageApplyTest, ServerCopyWaitsForTheSaveOfItsDirtyTemporaryCopy) {
  const std::string temp_id = "temp:Alocal01";
  Thread temp = MakeThread(temp_id, 0, "local");
  temp.add_dirty(Thread::kTitleFieldNumber);
  Put(ObjectKey(proto::id::THREAD, temp_id), temp);

  Payload payload;
  *payload.add_threads() = MakeThread(kThread, 1, "server");
  // Links the server copy to the temporary record, which is stored under a different key and would
  // not be found through the real id.
  payload.mutable_threads(0)->set_temp_id(temp_id);
  EXPECT_TRUE(Apply(payload));
  // Holding the copy back is not a failure, so Apply still answers true.
  EXPECT_FALSE(Has(ObjectKey(proto::id::THREAD, kThread)));

  // Once the temporary copy is clean the server copy is stored beside it.
  temp.clear_dirty();
  Put(ObjectKey(proto::id::THREAD, temp_id), temp);
  EXPECT_TRUE(Apply(payload));
  EXPECT_EQ(StoredThread(kThread).title(), "server");
  // Applying a payload does not retire the temporary record; both are in the store afterwards.
  EXPECT_TRUE(Has(ObjectKey(proto::id::THREAD, temp_id)));
}

// The second copy is compared with what the first one left, not with the store as it was before
// the payload. At first 4 loses to 5. On the second run the 5 meets an equal 5 and changes
// nothing, then the 6 replaces it.
TEST_F(StorageApplyTest, SameIdTwiceIsAppliedInPayloadOrder) {
  Payload payload;
  *payload.add_threads() = MakeThread(kThread, 5, "first");
  *payload.add_threads() = MakeThread(kThread, 4, "second");
  EXPECT_TRUE(Apply(payload));
  EXPECT_EQ(StoredThread(kThread).title(), "first");

  payload.mutable_threads(1)->set_sequence(6);
  EXPECT_TRUE(Apply(payload));
  EXPECT_EQ(StoredThread(kThread).title(), "second");
}

TEST_F(StorageApplyTest, IdsOfNoStoredKindAreSkipped) {
  Payload payload;
  // The bad ids fail in different ways: empty, too short to hold a kind, an unknown kind '~', a
  // cell id among the sections, and the kind of another list. The good thread comes last, so it is
  // reached only if a bad id is skipped and does not end the payload.
  payload.add_threads()->set_id("");
  payload.add_threads()->set_id("x");
  payload.add_threads()->set_id("aaaA~thread");
  payload.add_sections()->set_id("s:row;col");
  payload.add_threads()->set_id("aaaADmsg001");  // a message id in the thread list
  *payload.add_threads() = MakeThread(kThread, 1, "kept");
  Changes changes(Changes::SOURCE_NETWORK);
  EXPECT_TRUE(Apply(payload, &changes));
  EXPECT_EQ(StoredThread(kThread).title(), "kept");
  EXPECT_FALSE(changes.leveldb_write_error());
  EXPECT_TRUE(Logged(LOG_WARN, "Skipped server object with invalid id 'aaaA~thread'"));
  // One object in all: the message id was not stored under either kind.
  EXPECT_EQ(Contents("object/").size(), 1u);
}

TEST_F(StorageApplyTest, UnreadableStoredCopyIsNotOverwritten) {
  Thread dirty = MakeThread(kThread, 1, "local");
  dirty.add_dirty(Thread::kTitleFieldNumber);
  Put(ObjectKey(proto::id::THREAD, kThread), dirty);
  // Reopening moves the record from memory to a file, so that looking it up has to go through the
  // failing reads.
  store_.Reopen();
  store_.env()->FailAlways(testing::FaultInjectionEnv::kRead);

  Payload payload;
  *payload.add_threads() = MakeThread(kThread, 9, "server");
  Changes changes(Changes::SOURCE_NETWORK);
  // A failed read must not pass for a missing record. If it did, sequence 9 would be stored as a
  // first copy and the unsent title would be lost.
  EXPECT_FALSE(store_.storage()->ApplyPayload(payload, &changes, Source_Type_CHECKSUM));
  // Lets reads through again, so that the checks below see what is really on disk.
  store_.env()->Reset();
  EXPECT_EQ(StoredThread(kThread).title(), "local");
  EXPECT_TRUE(StoredThread(kThread).dirty_size() == 1);
}

// Groups run in byte order of their roots, whatever the payload order; a
// failed write stops the payload with what came before it written.
TEST_F(StorageApplyTest, WriteFailureInTheSecondGroupKeepsTheFirst) {
  // The thread with the later root is added first on purpose. By bytes "aaaAAaaaaaa", the root of
  // the message, comes before "aaaAAthread" and "aaaAAzzzzzz", so the message is written first.
  Payload payload;
  *payload.add_threads() = MakeThread("aaaAAzzzzzz", 1, "later root");
  *payload.add_messages() = MakeMessage("aaaADmsg001", "aaaAAaaaaaa", 1);
  *AddCells(&payload)->add_cell_sections() = Cell("r1", "c1", 1);
  Parcel* parcel = payload.add_parcels();
  parcel->set_type(Parcel_Type_THUMBNAIL);
  parcel->set_key("k");
  parcel->set_data("d");

  // A log record is two appends (header, data): the second write fails.
  store_.env()->FailNth(testing::FaultInjectionEnv::kWrite, 3, ".log", /*persistent=*/true);
  // Appends 1 and 2 carry the batch of the first group. The third, the header of the next batch,
  // fails, and as the fault is persistent a later group could not slip through either.
  Changes changes(Changes::SOURCE_NETWORK);
  EXPECT_FALSE(Apply(payload, &changes));
  EXPECT_TRUE(changes.leveldb_write_error());
  EXPECT_TRUE(Has(ObjectKey(proto::id::MESSAGE, "aaaADmsg001")));
  EXPECT_FALSE(Has(ObjectKey(proto::id::THREAD, "aaaAAzzzzzz")));
  EXPECT_FALSE(Has(ChunkKey(kThread, "r1")));
  // The parcel belongs to no root, but the payload has stopped by then, so it is not written.
  EXPECT_FALSE(Has(ParcelKey(Parcel_Type_THUMBNAIL, "k")));
}

TEST_F(StorageApplyTest, CellsAreMergedRowByRow) {
  // The stored row r1 has a newer cell in c1 and a dirty one in c2.
  {
    Payload stored;
    Payload::DocumentCellSections* entry = AddCells(&stored);
    *entry->add_cell_sections() = Cell("r1", "c1", 5);
    *entry->add_cell_sections() = Cell("r1", "c2", 1);
    ASSERT_TRUE(Apply(stored));
    CellChunk chunk = StoredChunk("r1");
    ASSERT_EQ(chunk.rows(0).cells_size(), 2);
    // Cells are kept in column order, so index 1 is c2. The edit is put in by hand because a
    // server payload does not bring one.
    chunk.mutable_rows(0)->mutable_cells(1)->mutable_cell_section()->add_dirty(1);
    Put(ChunkKey(kThread, "r1"), chunk);
  }
  Payload payload;
  // Both cells for r1 are to be refused: c1 comes with 4 against the stored 5, and c2 with 9
  // against a dirty cell.
  Payload::DocumentCellSections* entry = AddCells(&payload);
  *entry->add_cell_sections() = Cell("r1", "c1", 4);
  *entry->add_cell_sections() = Cell("r1", "c2", 9);
  // Row and column from parents.ids, not from the id.
  Section by_parents = Cell("ignored", "ignored", 1);
  // The first parent is the row and the second the column, so this cell lands in r2 under c1
  // whatever its id says.
  by_parents.mutable_parents()->add_ids("r2");
  by_parents.mutable_parents()->add_ids("c1");
  *entry->add_cell_sections() = by_parents;
  // Neither the row nor the column section is stored: the cell is kept
  // for when they arrive.
  *entry->add_cell_sections() = Cell("r3", "c9", 1);

  const std::string r1_before = Get(ChunkKey(kThread, "r1"));
  Changes changes(Changes::SOURCE_NETWORK);
  EXPECT_TRUE(Apply(payload, &changes));
  // Compares the raw bytes, so even a change outside the cells would show.
  EXPECT_EQ(Get(ChunkKey(kThread, "r1")), r1_before);  // nothing of r1 changed
  ASSERT_TRUE(Has(ChunkKey(kThread, "r2")));
  EXPECT_EQ(StoredChunk("r2").rows(0).cells(0).col_id(), "c1");
  ASSERT_TRUE(Has(ChunkKey(kThread, "r3")));
  EXPECT_EQ(StoredChunk("r3").rows(0).cells(0).cell_section().id(), "s:r3;c9");

  // The same cells again change nothing.
  const std::map<std::string, std::string> before = Contents();
  // An equal sequence is nothing new: the cells of r2 and r3 are stored with 1 and come again with
  // 1, so there is no write and no report.
  Changes again(Changes::SOURCE_NETWORK);
  EXPECT_TRUE(Apply(payload, &again));
  EXPECT_EQ(Contents(), before);
  EXPECT_TRUE(again.empty());
}

TEST_F(StorageApplyTest, ParcelsAreStoredOrQueued) {
  Payload payload;
  Parcel* data = payload.add_parcels();
  data->set_type(Parcel_Type_THUMBNAIL);
  data->set_key("thumb");
  data->set_version("2");
  data->set_data("png");
  // A parcel without data: its waiting download is dropped and no record is stored.
  Parcel* empty = payload.add_parcels();
  empty->set_type(Parcel_Type_THUMBNAIL);
  empty->set_key("gone");
  empty->set_version("1");
  Parcel* manifest = payload.add_parcels();
  manifest->set_type(Parcel_Type_ELEMENT_RESOURCE_MANIFEST);
  manifest->set_key("element");
  manifest->set_version("3");
  manifest->set_data("manifest");
  // The download key includes the version, so it has to match the "1" of the empty parcel to be
  // removed.
  Put(ParcelDownloadKey(Parcel_Type_THUMBNAIL, "gone", "1"), "");

  Changes changes(Changes::SOURCE_NETWORK);
  EXPECT_TRUE(Apply(payload, &changes));
  const Parcel stored = GetMessage<Parcel>(ParcelKey(Parcel_Type_THUMBNAIL, "thumb"));
  // Type and key are already part of the record's key, so they are left out of the value.
  EXPECT_FALSE(stored.has_type());
  EXPECT_FALSE(stored.has_key());
  EXPECT_EQ(stored.data(), "png");
  EXPECT_FALSE(Has(ParcelDownloadKey(Parcel_Type_THUMBNAIL, "gone", "1")));
  EXPECT_FALSE(Has(ParcelKey(Parcel_Type_THUMBNAIL, "gone")));
  EXPECT_TRUE(Has(ParcelPendingKey(Parcel_Type_ELEMENT_RESOURCE_MANIFEST, "element")));
  // The manifest is not stored straight away but queued under a pending key, and the delegate is
  // woken to work on it.
  EXPECT_EQ(delegate_->pending_parcels_wakeups(), 1);
  ChangesData serialized;
  changes.Serialize(&serialized);
  // Three parcels went in, but a single one is reported as changed.
  EXPECT_EQ(serialized.data().parcels_size(), 1);

  // The same manifest version again queues nothing but still wakes the loop.
  Payload again;
  *again.add_parcels() = *manifest;
  Changes second(Changes::SOURCE_NETWORK);
  EXPECT_TRUE(Apply(again, &second));
  EXPECT_TRUE(second.empty());
  // The counter runs over the whole test: one wakeup from the first payload and one from this.
  EXPECT_EQ(delegate_->pending_parcels_wakeups(), 2);
}

// The tombstone time of a collection is compared in full: one past 2^32
// microseconds still removes the fragments before it.
TEST_F(StorageApplyTest, FragmentTombstoneTimesAreSixtyFourBit) {
  // Is 4294967301. Cut to 32 bits it would be 5, and the old fragment at 4294967300 would then
  // seem newer than the tombstone and stay.
  const int64_t tombstone = (int64_t{1} << 32) + 5;
  Payload first;
  FragmentCollection* collection = first.add_fragment_collections();
  collection->set_id("K");
  Fragment* old_fragment = collection->add_fragments();
  old_fragment->set_id("old");
  old_fragment->set_updated_usec(tombstone - 1);
  Fragment* new_fragment = collection->add_fragments();
  new_fragment->set_id("new");
  new_fragment->set_updated_usec(tombstone + 1);
  ASSERT_TRUE(Apply(first));
  std::map<std::string, Fragment> fragments;
  storage_->ReadFragments(&fragments);
  // Shows that both fragments were stored, so that the loss of one below is the work of the
  // tombstone.
  ASSERT_EQ(fragments.size(), 2u);

  Payload second;
  FragmentCollection* tombstoned = second.add_fragment_collections();
  tombstoned->set_id("K");
  // The second payload lists no fragments. Being absent from it does not remove "new"; only the
  // time decides.
  tombstoned->set_tombstone_usec(tombstone);
  EXPECT_TRUE(Apply(second));
  // Emptied first, so that the count cannot include what the first read left in the map.
  fragments.clear();
  storage_->ReadFragments(&fragments);
  ASSERT_EQ(fragments.size(), 1u);
  EXPECT_EQ(fragments.begin()->second.id(), "new");
}

}  // namespace
}  // namespace store_ops_test
}  // namespace syncer
