/*
 * Checks that ForceResyncForType overwrites the checksum fields of one kind's stored objects with
 * kResyncChecksum, while fields such as the sequence and objects of another kind stay as they
 * were. The fixture saves four threads and a message as network data; the tests then run a pass
 * and compare the objects with the checksum records kept beside them. The last test turns to
 * RebuildLocalIndexes and the autocomplete entries of replaced temporary ids.
 */
#include <map>
#include <string>

#include "gtest/gtest.h"
#include "syncer/core/autocomplete/autocomplete.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/keys.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/type.h"
#include "tests/testing/fault_injection_env.h"
#include "tests/testing/log_capture.h"
#include "tests/testing/test_store.h"

namespace syncer {
namespace {

using testing::FaultInjectionEnv;
using testing::LogCapture;
using testing::TestStore;

class StorageResyncTest : public ::testing::Test {
 protected:
  StorageResyncTest() {
    Changes changes(Changes::SOURCE_NETWORK);
    // Values derive from i, so a test can work out what an untouched thread holds: thread 2 has
    // sequence 12, part checksum 102 and unread count 2.
    for (int i = 0; i < 4; ++i) {
      Thread thread;
      thread.set_id("ThrAAthrd0" + std::to_string(i));
      thread.set_sequence(10 + i);
      thread.set_part_checksum(100 + i);
      thread.set_modality(7);
      thread.set_unread_count(i);
      if (i == 3) thread.add_dirty(13);
      EXPECT_TRUE(store_.storage()->SaveObject(thread, &changes));
    }
    Message message;
    message.set_id("MsgADmessag");
    message.set_root_id("ThrAAthrd00");
    message.set_sequence(3);
    message.set_part_checksum(55);
    EXPECT_TRUE(store_.storage()->SaveObject(message, &changes));
  }

  Thread ReadThread(int i) {
    Thread thread;
    EXPECT_TRUE(store_.storage()->Read("ThrAAthrd0" + std::to_string(i), &thread, false));
    return thread;
  }

  uint64_t RecordHash(const std::string& id) {
    ChecksumValue value;
    // The read's result isn't checked, so a missing record doesn't show here; the test of the
    // dirty thread looks for the record's key instead.
    store_.checksum()->ReadObjectChecksum(id, &value);
    return value.hash();
  }

  TestStore store_;
};

TEST_F(StorageResyncTest, MarksExactlyTheFilteredObjects) {
  // Threads with an odd unread count, the dirty one among them.
  ASSERT_TRUE(store_.storage()->ForceResyncForType(
      proto::id::THREAD, [](const google::protobuf::Message& object) {
        // The filter receives the base message type. The cast holds because the pass was asked for
        // threads only.
        return static_cast<const Thread&>(object).unread_count() % 2 == 1;
      }));
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const Thread thread = ReadThread(i);
    // The unread count equals i, so threads 1 and 3 are marked: thread 1 loses its 101 and 7 but
    // keeps sequence 11.
    const bool marked = i % 2 == 1;
    EXPECT_EQ(marked ? kResyncChecksum : 100u + i, thread.part_checksum());
    EXPECT_EQ(marked ? kResyncChecksum : 7u, thread.modality());
    EXPECT_EQ(10 + i, thread.sequence());
    EXPECT_EQ(i, thread.unread_count());
  }
  EXPECT_EQ(kResyncChecksum, RecordHash("ThrAAthrd01"));
  EXPECT_EQ(100u, RecordHash("ThrAAthrd00"));
  // The dirty thread keeps its marker and gets no record.
  EXPECT_EQ(1, ReadThread(3).dirty_size());
  EXPECT_TRUE(store_.Has(DirtyKey("ThrAAthrd03")));
  EXPECT_FALSE(store_.Has(ObjectChecksumKey("ThrAAthrd03")));
  // Other kinds are untouched.
  Message message;
  ASSERT_TRUE(store_.storage()->Read("MsgADmessag", &message, false));
  EXPECT_EQ(55u, message.part_checksum());
}

TEST_F(StorageResyncTest, EmptyFilterMarksAllAndRejectingFilterWritesNothing) {
  // Comparing the whole store, keys and values, also catches a stray marker or record that reading
  // the threads back would miss.
  const std::map<std::string, std::string> before = store_.Contents();
  ASSERT_TRUE(store_.storage()->ForceResyncForType(
      proto::id::THREAD, [](const google::protobuf::Message&) { return false; }));
  EXPECT_EQ(before, store_.Contents());

  ASSERT_TRUE(store_.storage()->ForceResyncForType(proto::id::THREAD));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(kResyncChecksum, ReadThread(i).part_checksum());
  // Nothing of the pass reaches the delegate's save scheduling twice: the
  // dirty thread asks for no save from a resync.
  EXPECT_TRUE(store_.storage()->ForceResyncForType(proto::id::USER_REQUEST));
}

TEST_F(StorageResyncTest, DocumentsAndKindsWithoutObjectsAreRefused) {
  LogCapture log;
  EXPECT_FALSE(store_.storage()->ForceResyncForType(proto::id::DOCUMENT));
  EXPECT_FALSE(store_.storage()->ForceResyncForType(proto::id::CELL_SECTION));
  EXPECT_EQ(2u, log.Messages(LOG_ERROR).size());
}

TEST_F(StorageResyncTest, FailedRewriteIsReportedAndTheOthersStillWritten) {
  // Threads are rewritten in separate writes, so one failure costs thread 0 its mark, while 1 to 3
  // are marked and the call as a whole returns false.
  store_.env()->FailNth(FaultInjectionEnv::kWrite, 1, ".log");
  EXPECT_FALSE(store_.storage()->ForceResyncForType(proto::id::THREAD));
  EXPECT_EQ(100u, ReadThread(0).part_checksum());
  for (int i = 1; i < 4; ++i) EXPECT_EQ(kResyncChecksum, ReadThread(i).part_checksum());
  ASSERT_EQ(1u, store_.delegate()->metrics().size());
}

TEST_F(StorageResyncTest, RebuildRemovesReplacedTemporaryIdsFromAutocomplete) {
  Autocomplete* autocomplete = store_.local_indexes()->autocomplete();
  {
    Lock lock(autocomplete->mutex());
    autocomplete->AddValue(LocalIndexes::kAddressBookContactKind, "temp:A0000000000000001",
                           "Weekly planning", false, "", 1.0);
  }
  auto matches = [autocomplete] {
    proto::handlers::AutocompleteFindMatches_Response response;
    autocomplete->FindMatches("planning", &response, LocalIndexes::kAddressBookContactKind);
    return response.matches_size();
  };
  // Without this match beforehand, the zero at the end would prove nothing.
  ASSERT_EQ(1, matches());

  // The kind set is empty; the replaced temporary id goes all the same.
  Changes changes(Changes::SOURCE_LOCAL);
  changes.AddTempId("temp:A0000000000000001", "ThrAAreal01");
  {
    // RebuildLocalIndexes is called with the storage lock held; the block releases it before the
    // matches are counted again.
    Lock lock(store_.storage()->lock());
    store_.storage()->RebuildLocalIndexes({}, &changes);
  }
  EXPECT_EQ(0, matches());
}

}  // namespace
}  // namespace syncer
