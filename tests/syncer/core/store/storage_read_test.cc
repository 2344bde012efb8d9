// The store's reads over objects, temporary ids and cell chunks written
// directly under their keys.

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "syncer/core/base/id.h"
#include "syncer/core/db/db.h"
#include "syncer/core/store/keys.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/type.h"
#include "tests/testing/log_capture.h"
#include "tests/testing/test_store.h"

namespace syncer {
namespace {

using testing::LogCapture;
using testing::TestStore;

constexpr char kThreadId[] = "ThrAAthread";
// Has the temporary form, so reads reach the real thread only through a mapping stored under
// TempIdKey.
constexpr char kTempThreadId[] = "temp:A1234567890abcdef";

class StorageReadTest : public ::testing::Test {
 protected:
  Storage* storage() { return store_.storage(); }

  // Writes straight to the database, past the storage, so the reads are tested against exactly
  // these bytes.
  void Put(const std::string& key, const std::string& value) {
    ASSERT_TRUE(store_.db()->Put(db::WriteOptions(), key, value).ok());
  }

  // The object type in the key is taken from the id, not from the message class. Tests whose id
  // does not lead to the wanted type build the key with ObjectKey themselves.
  void PutObject(const google::protobuf::Message& object, const std::string& id) {
    Put(ObjectKey(ID::Type(id), id), object.SerializeAsString());
  }

  // Builds a chunk with one row. The sections get sequence 4 but no thread_id, so a thread_id seen
  // by a reader was filled in during the read.
  static CellChunk Chunk(const std::string& row_id, const std::vector<std::string>& cell_ids) {
    CellChunk chunk;
    CellChunk_Row* row = chunk.add_rows();
    row->set_row_id(row_id);
    for (const std::string& id : cell_ids) {
      Section* section = row->add_cells()->mutable_cell_section();
      section->set_id(id);
      section->set_sequence(4);
    }
    return chunk;
  }

  TestStore store_;
};

TEST_F(StorageReadTest, IdsThatAreNeverReadAnswerAbsent) {
  LogCapture log;
  Thread thread;
  // All three ids answer kAbsent and differ in what is logged: nothing for a navigation id, a
  // warning for a cell, an error for an invalid id.
  EXPECT_EQ(Storage::ReadResult::kAbsent, storage()->ReadObject("navigation:home", &thread, true));
  EXPECT_TRUE(log.AllMessages().empty());
  EXPECT_EQ(Storage::ReadResult::kAbsent, storage()->ReadObject("s:row;col", &thread, true));
  EXPECT_EQ(1, log.Count(LOG_WARN, "Cell s:row;col should not be read directly."));
  EXPECT_EQ(Storage::ReadResult::kAbsent, storage()->ReadObject("short", &thread, true));
  EXPECT_EQ(1, log.Count(LOG_ERROR, "Attempt to read an invalid object ID 'short'"));
}

TEST_F(StorageReadTest, TemporaryIdsAndChunksFollowTheirMappings) {
  Thread thread;
  thread.set_id(kThreadId);
  PutObject(thread, kThreadId);
  Put(TempIdKey(kTempThreadId), kThreadId);
  Thread read;
  // The last argument decides whether temporary ids are followed; with false the mapping is
  // ignored and the read fails.
  EXPECT_FALSE(storage()->Read(kTempThreadId, &read, false));
  ASSERT_TRUE(storage()->Read(kTempThreadId, &read, true));
  EXPECT_EQ(kThreadId, read.id());

  // Chunks: a real container with a row that got its real id, and a
  // temporary container whose mapping is missing.
  const std::string temp_row = "temp:C0123456789abcdef";
  // The chunk is stored under the real row id only, so a lookup by temp_row has to go through the
  // mapping below.
  Put(ChunkKey(kThreadId, "RowACreal01"),
      Chunk("RowACreal01", {"s:RowACreal01;c1"}).SerializeAsString());
  Put(TempIdKey(temp_row), "RowACreal01");
  CellChunk chunk;
  EXPECT_FALSE(storage()->ReadChunk(kThreadId, temp_row, &chunk, false));
  ASSERT_TRUE(storage()->ReadChunk(kThreadId, temp_row, &chunk, true));
  EXPECT_EQ("RowACreal01", chunk.rows(0).row_id());
  // Both parts are temporary here: the container resolves to kThreadId and the row to
  // "RowACreal01", which together form the stored key.
  ASSERT_TRUE(storage()->ReadChunk(kTempThreadId, temp_row, &chunk, true));
  // One missing mapping is enough to fail: first the container's, then the row's.
  EXPECT_FALSE(storage()->ReadChunk("temp:A000000000000000f", temp_row, &chunk, true));
  EXPECT_FALSE(storage()->ReadChunk(kThreadId, "temp:Cnomapping000000", &chunk, true));
}

TEST_F(StorageReadTest, TempObjectExistsTestsTheKeyOnly) {
  // The value cannot be parsed as a thread, so a true answer shows that the object is not decoded.
  Put(ObjectKey(proto::id::THREAD, kTempThreadId), "not a message");
  EXPECT_TRUE(storage()->TempObjectExists(kTempThreadId));
  // One character shorter than the stored id, so a mere prefix match would wrongly succeed.
  EXPECT_FALSE(storage()->TempObjectExists("temp:A1234567890abcde"));
  EXPECT_FALSE(storage()->TempObjectExists(kThreadId));
}

TEST_F(StorageReadTest, WholeKindWalksInIdOrder) {
  // Stored in reverse, so the ascending order seen later comes from the keys.
  for (const char* id : {"ThrAAbbbbbb", "ThrAAaaaaaa"}) {
    Thread thread;
    thread.set_id(id);
    PutObject(thread, id);
  }
  Message message;
  message.set_id("MsgADmessag");
  PutObject(message, "MsgADmessag");

  std::vector<std::string> ids;
  storage()->ReadType(proto::id::THREAD,
                      [&ids](const leveldb::Slice& id, const google::protobuf::Message& object) {
                        ids.push_back(id.ToString());
                        // The cast relies on ReadType passing objects of the requested kind, here
                        // Thread.
                        EXPECT_EQ(id.ToString(), static_cast<const Thread&>(object).id());
                      });
  EXPECT_EQ((std::vector<std::string>{"ThrAAaaaaaa", "ThrAAbbbbbb"}), ids);

  LogCapture log;
  int calls = 0;
  // Cells live inside chunks and have no walk of their own here, so the callback is never called
  // and a warning is logged.
  storage()->ReadType(
      proto::id::CELL_SECTION,
      [&calls](const leveldb::Slice&, const google::protobuf::Message&) { ++calls; });
  EXPECT_EQ(0, calls);
  EXPECT_EQ(1, log.Count(LOG_WARN, "Not implemented for cell sections"));

  Payload payload;
  // LoadType adds to the payload, so the two calls fill different lists of the same object.
  storage()->LoadType(proto::id::THREAD, &payload);
  storage()->LoadType(proto::id::MESSAGE, &payload);
  ASSERT_EQ(2, payload.threads_size());
  EXPECT_EQ("ThrAAaaaaaa", payload.threads(0).id());
  EXPECT_EQ(1, payload.messages_size());
}

TEST_F(StorageReadTest, ForEachObjectVisitsObjectsAndCellsByPrefix) {
  Thread thread;
  thread.set_id(kThreadId);
  PutObject(thread, kThreadId);
  // Does not begin with "Thr", so the walk below has to leave it out.
  Thread other;
  other.set_id("OthAAthread");
  PutObject(other, "OthAAthread");
  Put(ChunkKey(kThreadId, "RowAC000001"),
      Chunk("RowAC000001", {"s:r;c1", "s:r;c2"}).SerializeAsString());

  std::vector<std::string> visited;
  storage()->ForEachObject(
      [&visited](const Type& type, const std::string& id, const google::protobuf::Message& object) {
        visited.push_back(std::to_string(type.type()) + " " + id);
        if (type.type() == proto::id::CELL_SECTION) {
          // The stored section has no thread_id; the value comes from the container part of the
          // chunk key.
          EXPECT_EQ(kThreadId, static_cast<const Section&>(object).thread_id());
        }
      },
      "Thr");
  // The cell ids begin with "s:", yet they are visited: for cells the prefix is matched against
  // the container id.
  EXPECT_EQ((std::vector<std::string>{"0 ThrAAthread", "79 s:r;c1", "79 s:r;c2"}), visited);
}

TEST_F(StorageReadTest, ReadRootListsTheRootsObjectsAndCells) {
  Thread thread;
  thread.set_id(kThreadId);
  thread.set_sequence(5);
  PutObject(thread, kThreadId);
  Message message;
  message.set_id("MsgADmessag");
  message.set_root_id(kThreadId);
  message.set_sequence(6);
  // The lambda is called on the spot to store a copy of the message under its own id, leaving the
  // original as the base for the foreign one.
  Put(ObjectKey(proto::id::MESSAGE, "ThrADmsg0001"), [&] {
    Message mine = message;
    mine.set_id("ThrADmsg0001");
    return mine.SerializeAsString();
  }());
  // Shares the three-character prefix but belongs to another root.
  Message foreign = message;
  foreign.set_id("ThrADmsg0002");
  foreign.set_root_id("ThrAAanother");
  Put(ObjectKey(proto::id::MESSAGE, "ThrADmsg0002"), foreign.SerializeAsString());
  Section new_section;
  // Has a temporary id and no sequence. It is listed because its thread_id names the root, and it
  // shows sequence 0.
  new_section.set_id("temp:C:ThrNew");
  new_section.set_thread_id(kThreadId);
  Put(ObjectKey(proto::id::SECTION, "temp:C:ThrNew"), new_section.SerializeAsString());
  // Of the two cells only the first is expected in the result; the one with a temporary id is left
  // out.
  Put(ChunkKey(kThreadId, "RowAC000001"),
      Chunk("RowAC000001", {"s:RowAC000001;c1", "temp:s:temp:Cabc;c2"}).SerializeAsString());

  Root root;
  // An element present before the call has to survive, because ReadRoot appends to the root.
  root.add_elements()->set_id("kept");
  storage()->ReadRoot(kThreadId, &root);
  std::vector<std::string> elements;
  for (const Root_Element& element : root.elements()) {
    elements.push_back(std::to_string(element.id_type()) + " " + element.id() + " " +
                       std::to_string(element.sequence()));
  }
  // Each entry is type, id and sequence. After the kept element come the thread with 5, the new
  // section, the message with 6 and the cell with 4 from Chunk(). "ThrADmsg0002" is missing
  // because its root_id names another thread.
  EXPECT_EQ((std::vector<std::string>{"0 kept 0", "0 ThrAAthread 5", "2 temp:C:ThrNew 0",
                                      "3 ThrADmsg0001 6", "79 s:RowAC000001;c1 4"}),
            elements);
}

}  // namespace
}  // namespace syncer
