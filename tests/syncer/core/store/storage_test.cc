/*
 * Runs the object store against a LevelDB database and checks what saves, reads and direct batch
 * writes leave behind. A fixture test drives Storage through its own TestStore, then looks at the
 * raw keys, at what the Changes set serialises, and at the captured save requests, metrics and log
 * lines. Faults are injected by operation and file suffix, and a lasting one has to be reset
 * before data is read back. Code that opens a WriteState takes the store's lock first, while
 * SaveObject and the reads are called without it. The pacing table builds a new store per case and
 * swaps in a fake clock.
 */
#include "syncer/core/store/storage.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "leveldb/write_batch.h"
#include "syncer/core/base/timestamp.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/keys.h"
#include "syncer/core/store/presence.h"
#include "syncer/core/store/types.h"
#include "tests/testing/log_capture.h"
#include "tests/testing/test_store.h"

namespace syncer {
namespace {

using testing::FaultInjectionEnv;
using testing::LogCapture;
using testing::TestStore;

// Server ids: byte 3 is 'A', byte 4 the kind character.
constexpr char kThreadId[] = "ThrAAthread";
constexpr char kOtherThreadId[] = "ThrAAother1";
constexpr char kDocumentId[] = "DocABdocume";
constexpr char kSectionId[] = "SecACsectio";
constexpr char kMessageId[] = "MsgADmessag";
constexpr char kUserId[] = "UsrAEuser01";
constexpr char kFolderId[] = "FldAOfolder";
// A local id carries its kind letter right after the "temp:" prefix: 'A' here, the letter that
// server thread ids have at byte 4.
constexpr char kTempThreadId[] = "temp:A1234567890abcdef";

// The defaults make a clean server copy: no dirty or pending fields and a sequence above 0, so a
// save can write checksum records. root_id is left unset on purpose, because the thread then
// counts as its own root, whereas an explicitly empty root_id counts as having none. Tests turn
// the thread into a local edit by adding a dirty field number.
Thread ServerThread(const std::string& id, int64_t sequence = 5, uint64_t part_checksum = 0x1234) {
  Thread thread;
  thread.set_id(id);
  thread.set_sequence(sequence);
  thread.set_part_checksum(part_checksum);
  thread.set_inbox_position(1000);
  return thread;
}

// Partial serialisation skips the check for required fields, so a message that lacks one still
// gives bytes to compare.
std::string Serialized(const google::protobuf::Message& message) {
  return message.SerializePartialAsString();
}

// A parse failure marks the test as failed but lets it go on with whatever was read. Callers index
// a map with operator[], which yields an empty string for a missing key, so they check the record
// count or a field's presence as well.
ChecksumValue ParseChecksum(const std::string& bytes) {
  ChecksumValue value;
  EXPECT_TRUE(value.ParseFromString(bytes));
  return value;
}

// storage() asks the TestStore on each call instead of keeping a pointer, so it stays usable after
// a test has reopened the store.
class StorageTest : public ::testing::Test {
 protected:
  Storage* storage() { return store_.storage(); }

  TestStore store_;
};

TEST_F(StorageTest, WritesAndReadsObjectsOfSeveralKinds) {
  Thread thread = ServerThread(kThreadId);
  Document document;
  document.set_id(kDocumentId);
  document.set_thread_id(kThreadId);
  document.set_sequence(2);
  Message message;
  message.set_id(kMessageId);
  message.set_thread_id(kThreadId);
  message.set_root_id(kThreadId);
  message.set_sequence(3);
  User user;
  user.set_id(kUserId);
  user.set_sequence(4);
  Folder folder;
  folder.set_id(kFolderId);
  folder.set_sequence(1);
  VantorelleRecord record;
  // This id is filed by its prefix, not by a kind letter at byte 4: the part before the colon
  // becomes the middle segment of the key, giving object/qz/qz:001A000001abcde.
  record.set_id("qz:001A000001abcde");
  record.set_sequence(9);

  Changes changes(Changes::SOURCE_NETWORK);
  ASSERT_TRUE(
      storage()->SaveObjects({&thread, &document, &message, &user, &folder, &record}, &changes));

  // The stored value has to equal the message's own bytes. The middle segment of the key is the
  // id's kind letter: byte 4 of ThrAAthread is 'A', so the thread lies at object/A/ThrAAthread.
  EXPECT_EQ(Serialized(thread), store_.Contents()[std::string("object/A/") + kThreadId]);
  EXPECT_EQ(Serialized(document), store_.Contents()[std::string("object/B/") + kDocumentId]);
  EXPECT_EQ(Serialized(record), store_.Contents()["object/qz/qz:001A000001abcde"]);

  Thread thread_read;
  // The last argument says whether a temporary id may be followed to the real id that replaced it.
  // Server ids are found with either value.
  ASSERT_TRUE(storage()->Read(kThreadId, &thread_read, false));
  EXPECT_EQ(Serialized(thread), Serialized(thread_read));
  Message message_read;
  ASSERT_EQ(Storage::ReadResult::kFound, storage()->ReadObject(kMessageId, &message_read, false));
  EXPECT_EQ(Serialized(message), Serialized(message_read));
  User user_read;
  ASSERT_TRUE(storage()->Read(kUserId, &user_read, true));
  EXPECT_EQ(4, user_read.sequence());
  VantorelleRecord record_read;
  ASSERT_TRUE(storage()->Read("qz:001A000001abcde", &record_read, false));
  EXPECT_EQ(9, record_read.sequence());

  Thread absent;
  EXPECT_EQ(Storage::ReadResult::kAbsent, storage()->ReadObject(kOtherThreadId, &absent, true));

  ChangesData data;
  changes.Serialize(&data);
  EXPECT_EQ(6, data.ids_size());
  EXPECT_FALSE(data.leveldb_write_error());
}

TEST_F(StorageTest, CleanServerThreadWritesItsChecksumRecords) {
  Thread thread = ServerThread(kThreadId, 5, 0x1234);
  thread.set_is_guest(true);
  Changes changes(Changes::SOURCE_NETWORK);
  ASSERT_TRUE(storage()->SaveObject(thread, &changes));

  std::map<std::string, std::string> records = store_.Contents("checksum/");
  // The count comes first because the operator[] lookups below would insert a missing key instead
  // of failing. With exactly three records, the object, root and fresh lookups account for the
  // whole checksum/ range.
  ASSERT_EQ(3u, records.size());
  ChecksumValue object_record = ParseChecksum(records[std::string("checksum/object/") + kThreadId]);
  EXPECT_EQ(0x1234u, object_record.hash());
  // The source is written out even when it is UNKNOWN, so a change set from the network differs
  // from a record with no source field at all.
  EXPECT_TRUE(object_record.has_source());
  EXPECT_EQ(Source_Type_UNKNOWN, object_record.source());
  EXPECT_FALSE(object_record.has_sequence());
  EXPECT_FALSE(object_record.has_deleted());

  ChecksumValue root_record = ParseChecksum(records[std::string("checksum/root/") + kThreadId]);
  // deleted is present with the value false although the test never set it. Presence tells a root
  // whose state is known from one whose flags were not recorded.
  EXPECT_TRUE(root_record.has_deleted());
  EXPECT_FALSE(root_record.deleted());
  EXPECT_TRUE(root_record.is_guest());
  EXPECT_FALSE(root_record.has_hash());
  EXPECT_FALSE(root_record.has_receipt());
  // at() throws on a missing key, so this proves that the record exists with an empty value; the
  // key alone carries the information.
  EXPECT_EQ("", records.at(std::string("checksum/fresh/") + kThreadId));
  EXPECT_FALSE(store_.Has(DirtyKey(kThreadId)));

  // A change set of the host's calls stamps the records as local writes;
  // a child object leaves its root's flags unset.
  Message message;
  message.set_id(kMessageId);
  message.set_root_id(kThreadId);
  message.set_sequence(7);
  message.set_part_checksum(99);
  Changes local(Changes::SOURCE_LOCAL);
  ASSERT_TRUE(storage()->SaveObject(message, &local));
  records = store_.Contents("checksum/");
  EXPECT_EQ(Source_Type_LOCAL,
            ParseChecksum(records[std::string("checksum/object/") + kMessageId]).source());
  // The thread's save had set both flags in this same record, so their absence now shows that a
  // later save replaces the root record and does not merge into it.
  root_record = ParseChecksum(records[std::string("checksum/root/") + kThreadId]);
  EXPECT_FALSE(root_record.has_deleted());
  EXPECT_FALSE(root_record.has_is_guest());
}

TEST_F(StorageTest, DirtyPendingOrTemporaryObjectsWriteNoChecksumRecord) {
  Thread dirty = ServerThread(kThreadId);
  dirty.add_dirty(10);
  Thread pending = ServerThread(kOtherThreadId);
  pending.add_pending(10);
  // This thread is clean and has a sequence and a part checksum, so its temporary id alone is what
  // keeps the checksum record from being written.
  Thread temporary = ServerThread(kTempThreadId);
  Changes changes(Changes::SOURCE_LOCAL);
  ASSERT_TRUE(storage()->SaveObjects({&dirty, &pending, &temporary}, &changes));

  EXPECT_TRUE(store_.Contents("checksum/").empty());
  EXPECT_TRUE(store_.Has(DirtyKey(kThreadId)));
  // A pending field earns the same dirty marker as a dirty one: both stand for an edit the server
  // has not confirmed yet.
  EXPECT_TRUE(store_.Has(DirtyKey(kOtherThreadId)));
  EXPECT_FALSE(store_.Has(DirtyKey(kTempThreadId)));
  EXPECT_TRUE(store_.Has(ObjectKey(proto::id::THREAD, kTempThreadId)));

  // Once the edit is answered the marker goes and the record comes.
  dirty.clear_dirty();
  ASSERT_TRUE(storage()->SaveObject(dirty, &changes));
  EXPECT_FALSE(store_.Has(DirtyKey(kThreadId)));
  EXPECT_TRUE(store_.Has(ObjectChecksumKey(kThreadId)));
}

TEST_F(StorageTest, NewDirtyObjectIsRecordedAndSavedAtOnce) {
  Message message;
  message.set_id(kMessageId);
  message.set_thread_id(kThreadId);
  message.add_dirty(8);
  Changes changes(Changes::SOURCE_LOCAL);
  ASSERT_TRUE(storage()->SaveObject(message, &changes));

  EXPECT_TRUE(store_.Has(ObjectKey(proto::id::MESSAGE, kMessageId)));
  EXPECT_TRUE(store_.Has(DirtyKey(kMessageId)));
  // Exactly one request was made, with a delay of 0 seconds. Comparing the whole vector also
  // catches a second request for the same save.
  EXPECT_EQ(std::vector<double>{0}, store_.delegate()->save_delays());
  ChangesData data;
  changes.Serialize(&data);
  ASSERT_EQ(1, data.ids_size());
  EXPECT_EQ(kMessageId, data.ids(0));
  // Dirty objects travel to the editor as copies.
  ASSERT_EQ(1, data.data().messages_size());
}

TEST_F(StorageTest, CleanSavesNeverAskForASave) {
  Thread thread = ServerThread(kThreadId);
  Changes changes(Changes::SOURCE_LOCAL);
  ASSERT_TRUE(storage()->SaveObject(thread, &changes));
  EXPECT_TRUE(store_.delegate()->save_delays().empty());

  // Without a delegate a dirty save is stored all the same.
  storage()->SetNetworkDelegate(nullptr);
  thread.add_dirty(10);
  ASSERT_TRUE(storage()->SaveObject(thread, &changes));
  EXPECT_TRUE(store_.Has(DirtyKey(kThreadId)));
  // The recorder still belongs to the TestStore after it was detached, so an empty list shows that
  // the dirty save did not reach it.
  EXPECT_TRUE(store_.delegate()->save_delays().empty());
}

TEST_F(StorageTest, ReadErrorIsNotTakenForAbsence) {
  Thread thread = ServerThread(kThreadId);
  thread.add_dirty(10);
  Changes changes(Changes::SOURCE_LOCAL);
  ASSERT_TRUE(storage()->SaveObject(thread, &changes));
  CellChunk stored_chunk;
  stored_chunk.add_rows()->set_row_id("RowACrow001");
  // The chunk is put straight into the database, past Storage, because the test needs no more than
  // a stored record for ReadCellChunk to fail on.
  ASSERT_TRUE(store_.db()
                  ->Put(db::WriteOptions(), ChunkKey(kThreadId, "RowACrow001"),
                        stored_chunk.SerializeAsString())
                  .ok());
  // Move the records from the write-ahead log into a table file, then make
  // every table read fail.
  store_.Reopen();
  store_.env()->FailAlways(FaultInjectionEnv::kRead, ".ldb");

  LogCapture log;
  Thread read;
  EXPECT_EQ(Storage::ReadResult::kUnreadable, storage()->ReadObject(kThreadId, &read, true));
  EXPECT_FALSE(storage()->Read(kThreadId, &read, false));
  // One line for each of the two reads above. The count is taken before the chunk read so that
  // whatever that read logs cannot disturb it.
  EXPECT_EQ(2, log.Count(LOG_ERROR, "Store read error"));
  CellChunk chunk;
  EXPECT_EQ(Storage::ReadResult::kUnreadable,
            storage()->ReadCellChunk(kThreadId, "RowACrow001", &chunk, true));

  // A server copy must not replace a local copy it cannot see.
  Thread server = ServerThread(kThreadId, 9);
  Changes network(Changes::SOURCE_NETWORK);
  // The save has to look at the stored copy first, because that copy may hold an unsent edit, as
  // it does here. When the look fails, the object is refused and the change set gets no id for it.
  EXPECT_FALSE(storage()->SaveObject(server, &network));
  ChangesData data;
  network.Serialize(&data);
  EXPECT_EQ(0, data.ids_size());

  // The fault has to be lifted before the check. Sequence 5 instead of 9 and the one dirty field
  // then prove that the local copy survived the refused save.
  store_.env()->Reset();
  ASSERT_TRUE(storage()->Read(kThreadId, &read, false));
  EXPECT_EQ(5, read.sequence());
  EXPECT_EQ(1, read.dirty_size());
}

TEST_F(StorageTest, ObjectsWithoutObjectKeyAreRefusedAndTheOthersWritten) {
  // Ids from outside: too short, a navigation object, a cell section, a
  // kind character of no kind, and none at all.
  const std::vector<std::string> bad_ids = {"abc", "navigation:home", "s:row1;col1", "xyzAGabcdef",
                                            ""};
  // The vector gets its full size up front because objects keeps pointers into it; growing it
  // later would move the threads and leave those pointers dangling.
  std::vector<Thread> bad(bad_ids.size());
  std::vector<const google::protobuf::Message*> objects;
  for (size_t i = 0; i < bad_ids.size(); ++i) {
    bad[i].set_id(bad_ids[i]);
    bad[i].set_sequence(1);
    // The dirty field makes the later checks meaningful: if a refused object slipped through, it
    // would leave a dirty/ marker or a save request behind.
    bad[i].add_dirty(10);
    objects.push_back(&bad[i]);
  }
  Thread good = ServerThread(kThreadId);
  objects.push_back(&good);

  LogCapture log;
  Changes changes(Changes::SOURCE_LOCAL);
  // The result is false as soon as one object is refused, although the good thread is still
  // written. A caller cannot read false as "nothing was stored".
  EXPECT_FALSE(storage()->SaveObjects(objects, &changes));

  EXPECT_EQ(1u, store_.Contents("object/").size());
  EXPECT_TRUE(store_.Has(ObjectKey(proto::id::THREAD, kThreadId)));
  EXPECT_TRUE(store_.Contents("dirty/").empty());
  // The four are "abc", "navigation:home", "xyzAGabcdef" and the empty id. The cell section id is
  // told apart and gets a warning of its own.
  EXPECT_EQ(4, log.Count(LOG_ERROR, "Did not save object with invalid id"));
  EXPECT_EQ(1, log.Count(LOG_WARN, "Did not save write to cell: s:row1;col1"));
  EXPECT_EQ(5u, log.AllMessages().size()) << "one line per refused object";
  ChangesData data;
  changes.Serialize(&data);
  ASSERT_EQ(1, data.ids_size());
  EXPECT_EQ(kThreadId, data.ids(0));
  // None of the refused objects asks for a save.
  EXPECT_TRUE(store_.delegate()->save_delays().empty());
}

// Clean server copies that cannot have checksum records are stored without
// them; the process goes on.
TEST_F(StorageTest, ServerObjectsWithoutChecksumRecordsAreStoredWithoutThem) {
  // Each object lacks one thing the records need. The thread has its root set to an empty string,
  // the second has sequence 0, and the section has neither a root nor a thread, so two of the
  // warnings are about the root and one is about the sequence.
  Thread empty_root = ServerThread(kThreadId);
  empty_root.set_root_id("");
  Thread zero_sequence = ServerThread(kOtherThreadId, 0);
  Section no_thread;
  no_thread.set_id(kSectionId);
  no_thread.set_sequence(4);
  no_thread.set_part_checksum(8);
  LogCapture log;
  Changes changes(Changes::SOURCE_NETWORK);
  ASSERT_TRUE(storage()->SaveObjects({&empty_root, &zero_sequence, &no_thread}, &changes));
  EXPECT_EQ(3u, store_.Contents("object/").size());
  EXPECT_TRUE(store_.Contents("checksum/").empty());
  EXPECT_EQ(2, log.Count(LOG_WARN, "it has no root id"));
  EXPECT_EQ(1, log.Count(LOG_WARN, "its sequence is 0"));
}

TEST_F(StorageTest, SecondWriteStateEndsTheProcess) {
  // The store's engine runs a thread of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in a child process, so the lock and the first WriteState do not exist in
  // the parent. A Storage points to at most one WriteState at a time, and the constructor enforces
  // this with a CHECK.
  EXPECT_DEATH(
      {
        Lock lock(storage()->lock());
        Storage::WriteState first(storage());
        Storage::WriteState second(storage());
      },
      "CHECK failed: storage_->write_state_ == NULL");
}

TEST_F(StorageTest, FailedWriteReportsFailureAndLeavesNoTrace) {
  // Writes reach LevelDB's write-ahead log first, so failing the first write to a .log file makes
  // the whole batch fail before any key becomes visible.
  store_.env()->FailNth(FaultInjectionEnv::kWrite, 1, ".log");
  Thread thread = ServerThread(kThreadId);
  thread.add_dirty(10);
  LogCapture log;
  Changes changes(Changes::SOURCE_LOCAL);
  EXPECT_FALSE(storage()->SaveObject(thread, &changes));

  EXPECT_TRUE(changes.leveldb_write_error());
  EXPECT_EQ(1, log.Count(LOG_ERROR, "DB write error: "));
  ASSERT_EQ(1u, store_.delegate()->metrics().size());
  EXPECT_EQ("leveldb_write_error", store_.delegate()->metrics()[0].first);
  EXPECT_EQ(1u, store_.delegate()->metrics()[0].second.count("error_message"));
  EXPECT_TRUE(store_.delegate()->save_delays().empty());
  EXPECT_FALSE(store_.Has(ObjectKey(proto::id::THREAD, kThreadId)));
  // The change set claims no object: no id, no copy for the editor.
  ChangesData data;
  changes.Serialize(&data);
  EXPECT_EQ(0, data.ids_size());
  EXPECT_EQ(0, data.data().threads_size());
  EXPECT_TRUE(data.leveldb_write_error());

  // The fault was a single one: the next save goes through.
  Changes retry(Changes::SOURCE_LOCAL);
  EXPECT_TRUE(storage()->SaveObject(thread, &retry));
  EXPECT_TRUE(store_.Has(ObjectKey(proto::id::THREAD, kThreadId)));
}

TEST_F(StorageTest, OverwritingTemporaryIdMapsItToTheRealId) {
  Thread temporary = ServerThread(kTempThreadId);
  temporary.add_dirty(10);
  Changes changes(Changes::SOURCE_LOCAL);
  ASSERT_TRUE(storage()->SaveObject(temporary, &changes));
  ASSERT_TRUE(store_.Has(DirtyKey(kTempThreadId)));

  Thread real = ServerThread(kThreadId);
  // temp_id is the link between the two copies: it names the temporary object that this server
  // object replaces.
  real.set_temp_id(kTempThreadId);
  {
    // The lock is declared before the WriteState, so it is taken first and released last, and the
    // state ends while the lock is still held.
    Lock lock(storage()->lock());
    Storage::WriteState write_state(storage());
    leveldb::WriteBatch batch;
    types::Thread type;
    // The new object comes before the old one in the arguments. This call and WriteObject just
    // queue work in the batch; the single Write below then removes the temporary keys and adds the
    // real object and the id mapping in one step, so no reader sees a half-done swap.
    storage()->OverwriteExisting(type, real, temporary, &batch, &changes);
    ASSERT_TRUE(storage()->WriteObject(type, real, &batch, &changes, Source_Type_SAVE_PAYLOADS));
    ASSERT_TRUE(
        storage()->CheckWriteStatus(store_.db()->Write(db::WriteOptions(), &batch), &changes));
  }
  EXPECT_FALSE(store_.Has(ObjectKey(proto::id::THREAD, kTempThreadId)));
  EXPECT_FALSE(store_.Has(DirtyKey(kTempThreadId)));
  EXPECT_EQ(kThreadId, store_.Contents()[TempIdKey(kTempThreadId)]);

  Thread read;
  // Without following, the temporary id is simply absent. With following, the read goes through
  // the mapping and returns the object under its real id.
  EXPECT_EQ(Storage::ReadResult::kAbsent, storage()->ReadObject(kTempThreadId, &read, false));
  ASSERT_TRUE(storage()->Read(kTempThreadId, &read, true));
  EXPECT_EQ(kThreadId, read.id());
}

// Writers serialise on the store's lock while readers walk snapshots.
TEST_F(StorageTest, ConcurrentSavesAndReadsAllLand) {
  constexpr int kThreads = 4;
  constexpr int kObjectsPerThread = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kObjectsPerThread; ++i) {
        char id[12];
        // The format gives 11 characters plus the terminator, which fills id exactly. Thread 3 at
        // step 7 yields T03AA000007, with 'A' at byte 3 and the thread kind letter 'A' at byte 4.
        snprintf(id, sizeof(id), "T%02dAA%06d", t, i);
        // The sequence starts at 1 because an object with sequence 0 would get no checksum record
        // and spoil the count at the end.
        Thread thread = ServerThread(id, i + 1);
        if (i % 2) thread.add_dirty(10);
        Changes changes(Changes::SOURCE_LOCAL);
        EXPECT_TRUE(storage()->SaveObject(thread, &changes));
        Payload payload;
        storage()->LoadType(proto::id::THREAD, &payload);
        // A thread must see its own i + 1 finished saves. Other threads may have added more by
        // then, so there is no upper bound to check.
        EXPECT_GE(payload.threads_size(), i + 1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(static_cast<size_t>(kThreads * kObjectsPerThread), store_.Contents("object/").size());
  // Odd steps are dirty, 25 of 50 per thread, so the 200 objects split into 100 with a dirty
  // marker and 100 with a checksum record.
  EXPECT_EQ(static_cast<size_t>(kThreads * kObjectsPerThread / 2),
            store_.Contents("dirty/").size());
  EXPECT_EQ(static_cast<size_t>(kThreads * kObjectsPerThread / 2),
            store_.Contents("checksum/object/").size());
}

// ---- Save pacing

int64_t fake_now_usec = 0;
int64_t FakeNow() { return fake_now_usec; }

// One row of the pacing table: the edit, the state of the store before it, and the delay in
// seconds that the save request should carry.
struct PacingCase {
  const char* name;
  bool section;            // a section of kThreadId, else the thread itself
  std::vector<int> dirty;  // its dirty field numbers
  double since_last_save;  // seconds; negative: the clock went back
  bool last_save;          // a save answer was applied before
  bool other_active;       // another user is active in kThreadId
  double expected_delay;
};

TEST(StoragePacingTest, DelayFollowsEditKindLastSaveAndPresence) {
  // The delays fit a gap of 10 seconds between content saves, or 3 when someone else is active in
  // the thread. Four seconds after a save, 10 - 4 leaves 6; shared and one second after, 3 - 1
  // leaves 2; at 3.5 or 12 seconds the gap has passed and the delay is 0. Adding field 13 to a
  // content edit removes the wait. A clock set back by an hour gives the full 10 seconds, not
  // 3610.
  const PacingCase cases[] = {
      {"content edit 4 s after a save", true, {12}, 4, true, false, 6},
      {"content edits 1 s after a save, shared", true, {12, 19}, 1, true, true, 2},
      {"shared, late enough", true, {12}, 3.5, true, true, 0},
      {"content edit 12 s after a save", true, {12}, 12, true, false, 0},
      {"parents edit", true, {12, 13}, 4, true, false, 0},
      {"thread edit", false, {10}, 4, true, false, 0},
      {"no save answer yet", true, {12}, 4, false, false, 0},
      {"clock set back", true, {12}, -3600, true, false, 10},
  };
  for (const PacingCase& test : cases) {
    SCOPED_TRACE(test.name);
    TestStore store;
    // The fake clock starts at the real time because the presence session below is stamped with
    // timestamp(), which the fake does not replace.
    fake_now_usec = timestamp();
    store.storage()->set_clock_for_testing(&FakeNow);
    if (test.last_save) {
      Lock lock(store.storage()->lock());
      // Seconds become microseconds, so 3.5 is subtracted as 3500000. A negative value puts the
      // last save in the future, which is how the set-back clock is produced.
      store.storage()->set_last_save_payloads_usec(
          fake_now_usec - static_cast<int64_t>(test.since_last_save * 1000000));
    }
    if (test.other_active) {
      google::protobuf::RepeatedPtrField<Session> sessions;
      Session* session = sessions.Add();
      session->set_user_id("UsrAEother1");
      session->set_session_id("s1");
      session->set_thread_id(kThreadId);
      session->set_active(true);
      session->set_now(timestamp() / 1000);
      Changes presence_changes(Changes::SOURCE_NETWORK);
      store.presence()->ApplyUpdates(sessions, {}, &presence_changes);
      // The precondition is asserted because, if the session did not count as active, the row
      // would quietly test the unshared gap.
      ASSERT_TRUE(store.presence()->HasOtherActiveSession(kThreadId));
    }
    Changes changes(Changes::SOURCE_LOCAL);
    if (test.section) {
      Section section;
      section.set_id(kSectionId);
      section.set_thread_id(kThreadId);
      for (int field : test.dirty) section.add_dirty(field);
      ASSERT_TRUE(store.storage()->SaveObject(section, &changes));
    } else {
      Thread thread = ServerThread(kThreadId);
      for (int field : test.dirty) thread.add_dirty(field);
      ASSERT_TRUE(store.storage()->SaveObject(thread, &changes));
    }
    ASSERT_EQ(1u, store.delegate()->save_delays().size());
    EXPECT_DOUBLE_EQ(test.expected_delay, store.delegate()->save_delays()[0]);
  }
}

// ---- Write state and released parcels

TEST_F(StorageTest, DereferencedParcelsGoWithTheirDownloadsInTheSameBatch) {
  Parcel parcel;
  parcel.set_version("5");
  store_.db()->Put(db::WriteOptions(), ParcelKey(Parcel_Type_THUMBNAIL, kDocumentId), "data");
  store_.db()->Put(db::WriteOptions(), ParcelDownloadKey(Parcel_Type_THUMBNAIL, kDocumentId, "5"),
                   Serialized(parcel));
  store_.db()->Put(db::WriteOptions(), ParcelPendingKey(Parcel_Type_THUMBNAIL, kDocumentId), "p");
  store_.db()->Put(db::WriteOptions(), ParcelKey(Parcel_Type_THUMBNAIL, "DocABother1"), "kept");
  {
    Lock lock(storage()->lock());
    Storage::WriteState write_state(storage());
    // This just marks the parcel in the current WriteState, so one must exist.
    // DeleteDereferencedParcels later turns the marks into deletions in the batch and empties the
    // set, and nothing leaves the database until that batch is written.
    storage()->DereferenceParcel(Parcel_Type_THUMBNAIL, kDocumentId);
    leveldb::WriteBatch batch;
    storage()->DeleteDereferencedParcels(&batch);
    EXPECT_TRUE(write_state.dereferenced_parcels_.empty());
    ASSERT_TRUE(store_.db()->Write(db::WriteOptions(), &batch).ok());
    // The flag asks for the parcels loop to be woken. The delegate's counters are checked after
    // the scope has closed, when the state has ended, and the pending loop must not be woken with
    // it.
    write_state.wake_parcels_loop_ = true;
  }
  EXPECT_FALSE(store_.Has(ParcelKey(Parcel_Type_THUMBNAIL, kDocumentId)));
  EXPECT_TRUE(store_.Contents("parcel/download/").empty());
  // The pending record has a key of its own and outlives the parcel data and its download record.
  EXPECT_TRUE(store_.Has(ParcelPendingKey(Parcel_Type_THUMBNAIL, kDocumentId)));
  EXPECT_TRUE(store_.Has(ParcelKey(Parcel_Type_THUMBNAIL, "DocABother1")));
  EXPECT_EQ(1, store_.delegate()->parcels_wakeups());
  EXPECT_EQ(0, store_.delegate()->pending_parcels_wakeups());
}

TEST_F(StorageTest, WriteStateEndingWithMarksLogsTheirCount) {
  LogCapture log;
  {
    Lock lock(storage()->lock());
    Storage::WriteState write_state(storage());
    storage()->DereferenceParcel(Parcel_Type_THUMBNAIL, "a");
    storage()->DereferenceParcel(Parcel_Type_ELEMENT_RESOURCE_MANIFEST, "b");
  }
  // Both marks were left because DeleteDereferencedParcels was not called. They are reported with
  // their count when the state ends.
  EXPECT_EQ(1, log.Count(LOG_ERROR,
                         "2 dereferenced parcels remaining in WriteState object when deleted."));
  // The inner lock went with its scope, so it is taken again to look at the pointer. Null here is
  // what lets the next WriteState pass its constructor's check.
  Lock lock(storage()->lock());
  EXPECT_EQ(nullptr, storage()->write_state());
}

TEST_F(StorageTest, AnyCellSectionVisitsRowsAndCellsInOrder) {
  CellChunk chunk;
  CellChunk_Row* row = chunk.add_rows();
  row->add_cells()->set_col_id("c1");  // no section
  row->add_cells()->mutable_cell_section()->set_id("s:r1;c2");
  // This section has a pending field but no id, so it is visited as an empty string and is the one
  // cell that makes the chunk count as dirty.
  chunk.add_rows()->add_cells()->mutable_cell_section()->add_pending(12);

  std::vector<std::string> seen;
  EXPECT_FALSE(Storage::AnyCellSection(chunk, [&seen](const Section& section) {
    seen.push_back(section.id());
    return false;
  }));
  // Three visits for three cells: the cell without a section is passed as a default section with
  // an empty id, and returning false keeps the walk going to the next row.
  EXPECT_EQ((std::vector<std::string>{"", "s:r1;c2", ""}), seen);
  EXPECT_TRUE(Storage::HasDirtyCells(chunk));
  chunk.mutable_rows(1)->mutable_cells(0)->mutable_cell_section()->clear_pending();
  EXPECT_FALSE(Storage::HasDirtyCells(chunk));
}

}  // namespace
}  // namespace syncer
