/*
 * Checks which stored objects and cell chunks a group tombstone from the server removes and which
 * it must leave alone. Tests put records, checksum records and dirty markers straight into the
 * database, call Storage::Tombstone, then look at the keys, the result and the log. For ordinary
 * kinds the choice depends on the root, the checksum record, the sequence limit and unsent edits.
 * Cell sections take a separate path that works on whole chunks of a thread.
 */
#include <string>

#include "syncer/core/store/types.h"
#include "tests/syncer/core/store/store_ops_test_util.h"

namespace syncer {
namespace store_ops_test {
namespace {

using proto::id::GroupTombstone;

// Server ids of messages in thread "aaaAAbbbbbb" (kind char 'D' = MESSAGE).
const char kThread[] = "aaaAAthread";
// The shared first three characters make sure that a match on a short id prefix is not enough to
// pick an object of the other thread.
const char kOtherThread[] = "aaaAAother1";  // same first three characters

class StorageTombstonesTest : public StoreTest {
 protected:
  // Stores a message of `thread` with a checksum record.
  void StoreMessage(const std::string& id, const std::string& thread, int64_t sequence,
                    bool checksum = true) {
    syncer::Message message;
    message.set_id(id);
    message.set_root_id(thread);
    message.set_thread_id(thread);
    message.set_sequence(sequence);
    StoreObject(message, checksum);
  }
  // The object goes in without SaveObject, so nothing else is written for it: a test that wants a
  // dirty marker puts one itself, and checksum decides whether the checksum record exists.
  void StoreObject(const google::protobuf::Message& object, bool checksum) {
    std::unique_ptr<Type> type(Type::ForMessage(object));
    Put(ObjectKey(type->type(), type->id(object)), object);
    if (checksum) {
      ChecksumValue value;
      value.set_hash(1);
      Put("checksum/object/" + type->id(object), value);
    }
  }
  // A negative max_sequence, the default, builds an ALL tombstone. Zero and above build a
  // MAX_SEQUENCE one carrying that number.
  static GroupTombstone Tombstone(const std::string& root, proto::id::Type kind,
                                  int64_t max_sequence = -1) {
    GroupTombstone tombstone;
    tombstone.set_root_id(root);
    tombstone.set_group_id_type(kind);
    if (max_sequence < 0) {
      tombstone.set_tombstone_type(proto::id::GroupTombstone_TombstoneType_ALL);
    } else {
      tombstone.set_tombstone_type(proto::id::GroupTombstone_TombstoneType_MAX_SEQUENCE);
      tombstone.set_sequence(max_sequence);
    }
    return tombstone;
  }
  static std::string MessageKey(const std::string& id) { return ObjectKey(proto::id::MESSAGE, id); }
};

TEST_F(StorageTombstonesTest, RemovesTheRootsObjectsBelowTheSequence) {
  StoreMessage("aaaADmsg009", kThread, 9);
  StoreMessage("aaaADmsg010", kThread, 10);
  StoreMessage("aaaADmsg011", kThread, 11);
  StoreMessage("aaaADother9", kOtherThread, 9);                 // another root
  StoreMessage("aaaADnosum1", kThread, 1, /*checksum=*/false);  // no checksum record
  Put(DirtyKey("aaaADmsg009"), "");

  Changes changes(Changes::SOURCE_NETWORK);
  // The limit is exclusive: with 10, the message at sequence 9 goes while those at 10 and 11 stay.
  // The message without a checksum record stays too, although its sequence 1 is below the limit.
  EXPECT_TRUE(storage_->Tombstone(Tombstone(kThread, proto::id::MESSAGE, 10), &changes));
  EXPECT_FALSE(Has(MessageKey("aaaADmsg009")));
  EXPECT_FALSE(Has(DirtyKey("aaaADmsg009")));
  EXPECT_FALSE(Has("checksum/object/aaaADmsg009"));
  EXPECT_TRUE(Has(MessageKey("aaaADmsg010")));
  EXPECT_TRUE(Has(MessageKey("aaaADmsg011")));
  EXPECT_TRUE(Has(MessageKey("aaaADother9")));
  EXPECT_TRUE(Has(MessageKey("aaaADnosum1")));
  const std::string line = LoggedPrefix(LOG_DATA, "TOMBSTONE 1 (aaaADmsg009) in ");
  // The size is asserted first because size() - 2 would wrap around on the empty string that
  // LoggedPrefix returns when nothing matches.
  ASSERT_GT(line.size(), 2u);
  EXPECT_EQ(line.substr(line.size() - 2), "ms") << line;

  // ALL takes the rest of the root; the summary names the first and last.
  EXPECT_TRUE(storage_->Tombstone(Tombstone(kThread, proto::id::MESSAGE), &changes));
  EXPECT_FALSE(Has(MessageKey("aaaADmsg010")));
  EXPECT_FALSE(Has(MessageKey("aaaADmsg011")));
  EXPECT_TRUE(Has(MessageKey("aaaADother9")));
  EXPECT_NE(LoggedPrefix(LOG_DATA, "TOMBSTONE 2 (aaaADmsg010...aaaADmsg011) in "), "");
}

TEST_F(StorageTombstonesTest, KeepsObjectsWithUnsentEdits) {
  StoreMessage("aaaADclean1", kThread, 1);
  syncer::Message dirty;
  dirty.set_id("aaaADdirty1");
  dirty.set_root_id(kThread);
  dirty.set_sequence(1);
  dirty.set_canned_message("edited locally");
  dirty.add_dirty(38);
  StoreObject(dirty, true);
  Put(DirtyKey("aaaADdirty1"), "");
  // The copy swaps the dirty field for a pending one and gets no dirty marker, so the object's own
  // pending field has to be what protects it.
  syncer::Message pending = dirty;
  pending.set_id("aaaADpendin");
  pending.clear_dirty();
  pending.add_pending(38);
  StoreObject(pending, true);

  Changes changes(Changes::SOURCE_NETWORK);
  EXPECT_TRUE(storage_->Tombstone(Tombstone(kThread, proto::id::MESSAGE), &changes));
  EXPECT_FALSE(Has(MessageKey("aaaADclean1")));
  // The edit stays, with its marker and checksum record, for the next save.
  EXPECT_EQ(GetMessage<syncer::Message>(MessageKey("aaaADdirty1")).canned_message(),
            "edited locally");
  EXPECT_TRUE(Has(DirtyKey("aaaADdirty1")));
  EXPECT_TRUE(Has("checksum/object/aaaADdirty1"));
  EXPECT_TRUE(Has(MessageKey("aaaADpendin")));
}

TEST_F(StorageTombstonesTest, ReportsAFailedWrite) {
  StoreMessage("aaaADmsg001", kThread, 1);
  StoreMessage("aaaADmsg002", kThread, 2);
  // Writes start to fail after the messages are stored, so the tombstone's own write is the one
  // that breaks.
  FailWrites();
  Changes changes(Changes::SOURCE_NETWORK);
  EXPECT_FALSE(storage_->Tombstone(Tombstone(kThread, proto::id::MESSAGE), &changes));
  EXPECT_TRUE(changes.leveldb_write_error());
  // Two messages were to go, yet one metric is sent.
  ASSERT_EQ(delegate_->metrics().size(), 1u);
  EXPECT_EQ(delegate_->metrics()[0].first, "leveldb_write_error");
}

TEST_F(StorageTombstonesTest, ReportsAScanThatCouldNotRead) {
  StoreMessage("aaaADmsg001", kThread, 1);
  CellChunk chunk;
  chunk.add_rows()->set_row_id("r1");
  Put(ChunkKey(kThread, "r1"), chunk);
  store_.Reopen();
  store_.env()->FailAlways(testing::FaultInjectionEnv::kRead, ".ldb");
  Changes changes(Changes::SOURCE_NETWORK);
  // The calls go through store_.storage() because storage_ still points to the store as it was
  // before Reopen. Messages and cell sections are both tried since they are scanned in different
  // key ranges.
  EXPECT_FALSE(store_.storage()->Tombstone(Tombstone(kThread, proto::id::MESSAGE), &changes));
  EXPECT_FALSE(store_.storage()->Tombstone(Tombstone(kThread, proto::id::CELL_SECTION), &changes));
  // Has reads the same table files, so the fault must be lifted before the keys can be checked.
  store_.env()->Reset();
  EXPECT_TRUE(Has(MessageKey("aaaADmsg001")));
  EXPECT_TRUE(Has(ChunkKey(kThread, "r1")));
}

TEST_F(StorageTombstonesTest, SkipsKindsThatAreNeverStoredAsObjects) {
  // Every kind the server may name that has no object key (62 and above
  // but the CRM kinds) or no message class.
  int skipped = 0;
  for (int kind = 0; kind <= 92; ++kind) {
    if (!proto::id::Type_IsValid(kind) || kind == proto::id::CELL_SECTION) continue;
    std::unique_ptr<Type> type(Type::ForIdType(static_cast<proto::id::Type>(kind)));
    std::unique_ptr<google::protobuf::Message> message(type->NewMessage());
    // Kinds that can be stored are left to the other tests; what remains lacks an object key or a
    // message class. For those the tombstone succeeds and records no change.
    if (HasObjectKey(kind) && message != nullptr) continue;
    Changes changes(Changes::SOURCE_NETWORK);
    EXPECT_TRUE(
        storage_->Tombstone(Tombstone(kThread, static_cast<proto::id::Type>(kind)), &changes))
        << kind;
    EXPECT_TRUE(changes.empty());
    ++skipped;
  }
  // Guards against a loop that passes because it skipped nearly everything.
  EXPECT_GT(skipped, 10);
  // A tombstone without a root names nothing.
  StoreMessage("aaaADmsg001", "", 1);
  Changes changes(Changes::SOURCE_NETWORK);
  EXPECT_TRUE(storage_->Tombstone(Tombstone("", proto::id::MESSAGE), &changes));
  EXPECT_TRUE(Has(MessageKey("aaaADmsg001")));
}

TEST_F(StorageTombstonesTest, SectionTombstoneTakesLocallyCreatedSections) {
  syncer::Section section;
  section.set_id("temp:C:aaa-new-section");
  // The section names its thread in thread_id and has no root_id, and the tombstone for that
  // thread still finds it.
  section.set_thread_id(kThread);
  StoreObject(section, true);
  Changes changes(Changes::SOURCE_NETWORK);
  EXPECT_TRUE(storage_->Tombstone(Tombstone(kThread, proto::id::SECTION), &changes));
  EXPECT_FALSE(Has(ObjectKey(proto::id::SECTION, "temp:C:aaa-new-section")));
}

TEST_F(StorageTombstonesTest, CellTombstoneRemovesTheThreadsChunks) {
  CellChunk clean;
  clean.add_rows()->add_cells()->mutable_cell_section()->set_id("s:r1;c1");
  Put(ChunkKey(kThread, "r1"), clean);
  Put(ChunkKey(kThread, "r2"), clean);
  Put(DirtyChunkKey(kThread, "r2"), "");
  CellChunk dirty = clean;
  // This chunk has a dirty cell but no marker, while r2 has a marker but clean cells. The cells
  // decide: r3 is kept, and r2 goes together with its marker.
  dirty.mutable_rows(0)->mutable_cells(0)->mutable_cell_section()->add_dirty(12);
  Put(ChunkKey(kThread, "r3"), dirty);
  Put(ChunkKey(kOtherThread, "r1"), clean);

  Changes changes(Changes::SOURCE_NETWORK);
  // A sequence limit is not supported for cells: the call logs an error and reports success, but
  // removes nothing.
  EXPECT_TRUE(storage_->Tombstone(Tombstone(kThread, proto::id::CELL_SECTION, 5), &changes));
  EXPECT_TRUE(Logged(LOG_ERROR, "Received non-ALL GroupTombstone for cell sections"));
  EXPECT_TRUE(Has(ChunkKey(kThread, "r1")));

  EXPECT_TRUE(storage_->Tombstone(Tombstone(kThread, proto::id::CELL_SECTION), &changes));
  EXPECT_FALSE(Has(ChunkKey(kThread, "r1")));
  EXPECT_FALSE(Has(ChunkKey(kThread, "r2")));
  EXPECT_FALSE(Has(DirtyChunkKey(kThread, "r2")));
  EXPECT_TRUE(Has(ChunkKey(kThread, "r3")));  // unsent cell edits stay
  EXPECT_TRUE(Has(ChunkKey(kOtherThread, "r1")));
  // Just r1 and r2 are counted, since r3 was kept and the other thread's chunk was not matched.
  EXPECT_TRUE(Logged(LOG_DATA, std::string("TOMBSTONE 2 ROWS  (") + kThread + ")"));
}

}  // namespace
}  // namespace store_ops_test
}  // namespace syncer
