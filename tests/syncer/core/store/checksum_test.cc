/*
 * Checks the checksum records kept beside the stored objects: one per object, one per root with
 * its receipt, and the markers that tell whether a root is fresh or safe to open. Objects pass
 * through Update into a batch, the batch is written to a test store, and the records are read back
 * by key. Writing an object also rewrites the record of its root, so the order of writes decides
 * what a root record holds. Other cases fill server requests from these records, make writes fail,
 * reopen the store, and compare records with objects.
 */
#include "syncer/core/store/checksum.h"

#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "leveldb/write_batch.h"
#include "syncer/core/db/db.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/keys.h"
#include "syncer/core/store/types.h"
#include "tests/testing/log_capture.h"
#include "tests/testing/test_store.h"

namespace syncer {
namespace {

using testing::FaultInjectionEnv;
using testing::LogCapture;
using testing::TestStore;

// The fifth character of each id gives the kind: A for the thread, D for the message and C for the
// section.
constexpr char kThreadId[] = "ThrAAthread";
constexpr char kMessageId[] = "MsgADmessag";
constexpr char kSectionId[] = "SecACsectio";

// Each test gets its own instance and with it its own store, so records left by one test cannot be
// seen by another.
class ChecksumTest : public ::testing::Test {
 protected:
  // Asks the store on each call and keeps no pointer, because a test may reopen the store.
  Checksum* checksum() { return store_.checksum(); }

  // Runs Checksum::Update for `object` in a batch of its own and writes it.
  bool Update(const google::protobuf::Message& object, Source_Type source = Source_Type_CHECKSUM) {
    std::unique_ptr<Type> type(Type::ForMessage(object));
    leveldb::WriteBatch batch;
    // False means that the object was skipped and nothing was added; the batch is then still
    // written, without effect.
    const bool added = checksum()->Update(&batch, *type, object, source);
    EXPECT_TRUE(store_.db()->Write(db::WriteOptions(), &batch).ok());
    return added;
  }

  // A missing record fails the expectation and names the key. The caller then gets a default
  // value, so further expectations may fail as a consequence.
  ChecksumValue Record(const std::string& key) {
    ChecksumValue value;
    std::string bytes;
    EXPECT_TRUE(store_.db()->Get(db::ReadOptions(), key, &bytes).ok()) << key;
    value.ParseFromString(bytes);
    return value;
  }

  static Thread MakeThread(uint64_t part_checksum = 11) {
    Thread thread;
    thread.set_id(kThreadId);
    thread.set_sequence(3);
    thread.set_part_checksum(part_checksum);
    return thread;
  }

  static Message MakeMessage(uint64_t part_checksum = 22) {
    Message message;
    message.set_id(kMessageId);
    // The root id ties the message to the thread, so an Update with it writes the message's own
    // record and the thread's root record.
    message.set_root_id(kThreadId);
    message.set_sequence(4);
    message.set_part_checksum(part_checksum);
    return message;
  }

  static Receipt MakeReceipt() {
    Receipt receipt;
    receipt.mutable_receipt_data()->set_root_id(kThreadId);
    receipt.set_signature(7);
    return receipt;
  }

  void StoreReceipt() {
    proto::api::RootData root_data;
    root_data.set_root_id(kThreadId);
    *root_data.mutable_receipt() = MakeReceipt();
    // An ASSERT leaves just the function it stands in, so this helper returns void and the calling
    // test goes on after a failure. With nullptr the receipt is stored at once and can be read
    // back by the next line of a test.
    ASSERT_TRUE(checksum()->UpdateRootReceipt(root_data, nullptr));
  }

  TestStore store_;
};

TEST_F(ChecksumTest, RootRecordKeepsReceiptUnlessResyncAndKeepsDeleted) {
  Thread thread = MakeThread();
  thread.set_deleted(true);
  thread.set_is_guest(true);
  ASSERT_TRUE(Update(thread));
  StoreReceipt();

  // The root itself again: is_guest as it is now, deleted as it was once.
  thread.set_deleted(false);
  thread.set_is_guest(false);
  ASSERT_TRUE(Update(thread));
  ChecksumValue root = Record(RootChecksumKey(kThreadId));
  EXPECT_TRUE(root.deleted());
  EXPECT_FALSE(root.is_guest());
  EXPECT_EQ(MakeReceipt().SerializeAsString(), root.receipt().SerializeAsString());

  // A child's write rebuilds the root record without the root's flags but
  // with the receipt.
  ASSERT_TRUE(Update(MakeMessage()));
  root = Record(RootChecksumKey(kThreadId));
  EXPECT_FALSE(root.has_deleted());
  EXPECT_FALSE(root.has_is_guest());
  EXPECT_TRUE(root.has_receipt());

  // An object marked for resync drops the receipt.
  ASSERT_TRUE(Update(MakeMessage(kResyncChecksum)));
  EXPECT_FALSE(Record(RootChecksumKey(kThreadId)).has_receipt());
  EXPECT_EQ(kResyncChecksum, Record(ObjectChecksumKey(kMessageId)).hash());
}

TEST_F(ChecksumTest, ZeroPartChecksumIsLoggedAndStoredExceptForAntimatter) {
  LogCapture log;
  ASSERT_TRUE(Update(MakeMessage(0)));
  EXPECT_EQ(1, log.Count(LOG_ERROR, std::string("part_checksum for ") + kMessageId + " is zero"));
  EXPECT_EQ(0u, Record(ObjectChecksumKey(kMessageId)).hash());
  // The zero is stored explicitly, so a record with hash 0 can be told from one without a hash.
  EXPECT_TRUE(Record(ObjectChecksumKey(kMessageId)).has_hash());

  Section section;
  section.set_id(kSectionId);
  section.set_thread_id(kThreadId);
  section.set_sequence(2);
  section.set_part_checksum(5);
  // For such a section the stored hash is 0 even though its part checksum is 5, and no error is
  // logged because the zero is intended.
  section.set_is_antimatter_section(true);
  ASSERT_TRUE(Update(section));
  EXPECT_EQ(0, log.Count(LOG_ERROR, std::string("part_checksum for ") + kSectionId));
  EXPECT_EQ(0u, Record(ObjectChecksumKey(kSectionId)).hash());
}

// Server data that cannot have records is skipped with one line per cause,
// by Update and Tombstone alike; the process goes on.
TEST_F(ChecksumTest, ServerDataWithoutRecordsIsSkipped) {
  // An object that cannot have a record, a piece of the log line that gives the cause, and whether
  // Tombstone must refuse it too. For sequence 0 just Update is checked.
  struct Case {
    const char* name;
    google::protobuf::Message* object;
    const char* logged;
    bool tombstone_too;
  };
  Thread empty_root = MakeThread();
  // Set but empty differs from unset: MakeThread leaves the root id unset, and such a thread is
  // accepted as its own root.
  empty_root.set_root_id("");
  Thread zero_sequence = MakeThread();
  zero_sequence.set_sequence(0);
  Section no_thread;
  no_thread.set_id(kSectionId);
  no_thread.set_sequence(1);
  no_thread.set_part_checksum(1);
  Message no_id = MakeMessage();
  no_id.set_id("");
  Thread temporary = MakeThread();
  temporary.set_id("temp:A0123456789abcdef");
  const Case cases[] = {
      {"empty root id", &empty_root, "it has no root id", true},
      {"sequence 0", &zero_sequence, "its sequence is 0", false},
      {"section without thread", &no_thread, "it has no root id", true},
      {"empty id", &no_id, "an object without id", true},
      {"temporary id", &temporary, "temporary id", true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    LogCapture log;
    std::unique_ptr<Type> type(Type::ForMessage(*test.object));
    leveldb::WriteBatch batch;
    EXPECT_FALSE(checksum()->Update(&batch, *type, *test.object, Source_Type_CHECKSUM));
    // The sizes are unsigned, and their difference is zero just when Update added nothing to the
    // batch.
    EXPECT_EQ(0u, batch.ApproximateSize() - leveldb::WriteBatch().ApproximateSize());
    // Counted before Tombstone runs, so that a line logged by Tombstone cannot be taken for a
    // second one from Update.
    EXPECT_EQ(1u, log.AllMessages().size());
    EXPECT_NE(std::string::npos, log.AllMessages()[0].find(test.logged));
    if (test.tombstone_too) {
      EXPECT_FALSE(checksum()->Tombstone(&batch, *type, *test.object));
    }
  }
  EXPECT_TRUE(store_.Contents("checksum/").empty());

  LogCapture log;
  leveldb::WriteBatch batch;
  EXPECT_FALSE(checksum()->MarkRootIdSafeToOpen("temp:A0123456789abcdef"));
  EXPECT_FALSE(checksum()->MarkRootIdSafeToOpen("temp:A0123456789abcdef", &batch));
  // One line from each of the two calls: the one that writes by itself and the one that adds to a
  // batch.
  EXPECT_EQ(2, log.Count(LOG_ERROR, "Refused to mark temporary root"));
  EXPECT_FALSE(checksum()->IsRootIdSafeToOpen("temp:A0123456789abcdef"));
}

TEST_F(ChecksumTest, TombstoneDeletesOnlyExistingObjectRecords) {
  ASSERT_TRUE(Update(MakeMessage()));
  types::Message type;
  leveldb::WriteBatch batch;
  EXPECT_TRUE(checksum()->Tombstone(&batch, type, MakeMessage()));
  ASSERT_TRUE(store_.db()->Write(db::WriteOptions(), &batch).ok());
  EXPECT_FALSE(store_.Has(ObjectChecksumKey(kMessageId)));
  // Root record and fresh marker stay.
  EXPECT_TRUE(store_.Has(RootChecksumKey(kThreadId)));
  EXPECT_TRUE(store_.Has(FreshRootKey(kThreadId)));
  leveldb::WriteBatch again;
  // The object record went away with the first batch, which had to be written before this call, so
  // there is nothing left to delete.
  EXPECT_FALSE(checksum()->Tombstone(&again, type, MakeMessage()));
}

TEST_F(ChecksumTest, ForEachRootSkipsGuestAndDestroyedRoots) {
  for (const char* id : {"ThrAAroot001", "ThrAAroot002", "ThrAAroot003"}) {
    Thread thread = MakeThread();
    thread.set_id(id);
    // The second root is a guest, and the third is put on the list of roots being destroyed below,
    // which leaves the first one to be visited.
    thread.set_is_guest(std::string(id) == "ThrAAroot002");
    ASSERT_TRUE(Update(thread));
  }
  google::protobuf::RepeatedPtrField<std::string> destroyed;
  *destroyed.Add() = "ThrAAroot003";
  checksum()->AddRootsBeingDestroyed(destroyed);

  std::vector<std::string> visited;
  checksum()->ForEachRoot(
      [&visited](const std::string& id, const ChecksumValue&) { visited.push_back(id); });
  EXPECT_EQ(std::vector<std::string>{"ThrAAroot001"}, visited);

  // Being destroyed is a passing state: once removed from the list, the third root is included
  // again. The guest root is still left out, so the request holds two roots.
  checksum()->RemoveRootsBeingDestroyed(destroyed);
  proto::api::ChecksumRequest request;
  checksum()->FillAllRootReceipts(&request);
  EXPECT_TRUE(request.use_receipt());
  EXPECT_TRUE(request.eliminate_checksums());
  ASSERT_EQ(2, request.root_data_size());
  EXPECT_EQ("ThrAAroot003", request.root_data(1).root_id());
  EXPECT_FALSE(request.root_data(1).has_checksum());
}

TEST_F(ChecksumTest, ReceiptsFillRequestsAndCanBeCleared) {
  proto::api::RootData no_receipt;
  no_receipt.set_root_id(kThreadId);
  // Root data without a receipt counts as success but writes no record.
  EXPECT_TRUE(checksum()->UpdateRootReceipt(no_receipt, nullptr));
  EXPECT_TRUE(store_.Contents("checksum/").empty());

  // A receipt for a root without record creates one holding it alone.
  StoreReceipt();
  ChecksumValue root = Record(RootChecksumKey(kThreadId));
  EXPECT_TRUE(root.has_receipt());
  EXPECT_FALSE(root.has_deleted());

  proto::api::SyncerResponse response;
  response.add_root_ids_to_sync(kThreadId);
  // This root has no record. It still gets an entry in the request, just without a receipt.
  response.add_root_ids_to_sync("ThrAAnorecor");
  proto::api::ChecksumRequest request;
  checksum()->FillRootReceipts(&request, response);
  ASSERT_EQ(2, request.root_data_size());
  EXPECT_TRUE(request.root_data(0).has_receipt());
  EXPECT_FALSE(request.root_data(1).has_receipt());

  proto::api::ObjectRequest object_request;
  checksum()->FillObjectRequest(kThreadId, &object_request);
  EXPECT_EQ(kThreadId, object_request.id());
  EXPECT_TRUE(object_request.has_receipt());

  checksum()->ClearRootReceipt(kThreadId, nullptr);
  Root copy;
  checksum()->CopyRootReceipt(kThreadId, &copy);
  EXPECT_FALSE(copy.has_receipt());

  proto::api::ChecksumRequest empty;
  checksum()->FillRootReceipts(&empty, proto::api::SyncerResponse());
  // The two flags are set even when there are no roots to ask for.
  EXPECT_TRUE(empty.use_receipt());
  EXPECT_TRUE(empty.eliminate_checksums());
  EXPECT_EQ(0, empty.root_data_size());
}

TEST_F(ChecksumTest, SafeToOpenMarkersFreshRootsAndOpenedRoots) {
  EXPECT_TRUE(checksum()->MarkRootIdSafeToOpen("ThrAAsafe001"));
  EXPECT_TRUE(checksum()->IsRootIdSafeToOpen("ThrAAsafe001"));
  EXPECT_TRUE(store_.Has(SafeToOpenKey("ThrAAsafe001")));
  ASSERT_TRUE(Update(MakeThread()));
  // Update marks the root as fresh and no more; it becomes safe to open when PromoteFreshRoots
  // runs.
  EXPECT_FALSE(checksum()->IsRootIdSafeToOpen(kThreadId));

  // A new process knows the stored markers after loading them.
  store_.Reopen();
  // Lookups go to a set in memory, so the stored marker has no effect until LoadSafeToOpenRoots
  // has read it.
  EXPECT_FALSE(store_.checksum()->IsRootIdSafeToOpen("ThrAAsafe001"));
  store_.checksum()->LoadSafeToOpenRoots();
  EXPECT_TRUE(store_.checksum()->IsRootIdSafeToOpen("ThrAAsafe001"));

  // Promotion replaces the fresh marker with a safe-to-open one and updates the set in memory, so
  // no load is needed before the next lookup.
  ASSERT_TRUE(store_.checksum()->PromoteFreshRoots(nullptr));
  EXPECT_TRUE(store_.checksum()->IsRootIdSafeToOpen(kThreadId));
  EXPECT_TRUE(store_.Contents("checksum/fresh/").empty());
  EXPECT_TRUE(store_.Has(SafeToOpenKey(kThreadId)));

  EXPECT_FALSE(store_.checksum()->WasRootOpened(kThreadId));
  EXPECT_TRUE(store_.checksum()->MarkRootOpened(kThreadId));
  EXPECT_TRUE(store_.checksum()->WasRootOpened(kThreadId));
}

TEST_F(ChecksumTest, FailedMarkerWritesChangeNothingInMemory) {
  // LevelDB appends a batch to its ".log" file before applying it, so failing writes to that file
  // makes database writes fail.
  store_.env()->FailAlways(FaultInjectionEnv::kWrite, ".log");
  EXPECT_FALSE(checksum()->MarkRootIdSafeToOpen("ThrAAsafe001"));
  EXPECT_FALSE(checksum()->IsRootIdSafeToOpen("ThrAAsafe001"));

  // Writes must work again for a moment so that there is a fresh root to promote; the fault is
  // then switched back on.
  store_.env()->Reset();
  ASSERT_TRUE(Update(MakeThread()));
  store_.env()->FailAlways(FaultInjectionEnv::kWrite, ".log");
  Changes changes(Changes::SOURCE_NETWORK);
  EXPECT_FALSE(checksum()->PromoteFreshRoots(&changes));
  // The failure is reported twice, by the return value and through the change set. The root stays
  // out of the set in memory, which would otherwise claim a marker that the database lacks.
  EXPECT_TRUE(changes.leveldb_write_error());
  EXPECT_FALSE(checksum()->IsRootIdSafeToOpen(kThreadId));
}

TEST_F(ChecksumTest, ReadersLeaveOutputAloneWithoutRecord) {
  ASSERT_TRUE(Update(MakeMessage(22)));
  ChecksumValue value;
  // A source that no record here has, so that an output left untouched can be told from one that
  // was filled.
  value.set_source(Source_Type_GUEST);
  checksum()->ReadObjectChecksum("MsgADabsent", &value);
  EXPECT_EQ(Source_Type_GUEST, value.source());
  checksum()->ReadObjectChecksum("s:row;col", &value);
  EXPECT_EQ(Source_Type_GUEST, value.source());
  checksum()->ReadObjectChecksum(kMessageId, &value);
  EXPECT_EQ(Source_Type_CHECKSUM, value.source());

  google::protobuf::RepeatedPtrField<std::string> ids;
  *ids.Add() = kMessageId;
  *ids.Add() = "MsgADabsent";
  std::map<std::string, uint64_t> part_checksums;
  checksum()->ReadPartChecksums(ids, &part_checksums);
  // The id without a record gets no entry at all, so a caller can tell it from an object whose
  // part checksum is zero.
  EXPECT_EQ((std::map<std::string, uint64_t>{{kMessageId, 22}}), part_checksums);
}

TEST_F(ChecksumTest, VerifyComparesStoredRecordsWithTheObjects) {
  Message message = MakeMessage(22);
  Changes changes(Changes::SOURCE_NETWORK);
  // Saving through the storage writes the object and its checksum record together, so they agree
  // at first.
  ASSERT_TRUE(store_.storage()->SaveObject(message, &changes));
  EXPECT_TRUE(checksum()->Verify(store_.storage(), ""));

  // An object written behind the records' back no longer matches.
  message.set_part_checksum(23);
  // A direct Put bypasses the records: the object now says 23 while its record still holds 22,
  // which Verify reports.
  store_.db()->Put(db::WriteOptions(), ObjectKey(proto::id::MESSAGE, kMessageId),
                   message.SerializeAsString());
  LogCapture log;
  EXPECT_FALSE(checksum()->Verify(store_.storage(), ""));
  EXPECT_EQ(1, log.Count(LOG_WARN, std::string("Mismatched part checksum for ") + kMessageId));
}

}  // namespace
}  // namespace syncer
