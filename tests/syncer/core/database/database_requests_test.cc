/*
 * Checks the requests that a Database fills from its store and preferences, and also its load
 * metric and index reads. Each test gets a newly opened Database on a temporary directory, seeds
 * it through SaveObject, Preferences or a direct db write, then calls a method and inspects the
 * protobuf or list it filled. A request that is filled a second time is cleared first, so a field
 * found set comes from the latest fill.
 */
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api.pb.h"
#include "gtest/gtest.h"
#include "leveldb/write_batch.h"
#include "syncer/core/base/log.h"
#include "syncer/core/database/database.h"
#include "syncer/core/database/preferences.h"
#include "syncer/core/db/db.h"
#include "syncer/core/db/db_options.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/indexes.h"
#include "syncer/core/store/keys.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/storage.h"
#include "tests/testing/log_capture.h"
#include "tests/testing/test_store.h"

namespace syncer {
namespace {

using testing::LogCapture;
using testing::RecordingNetworkDelegate;
using testing::TempDir;

// The fifth character of an object id goes with its kind in these tests: aaaAA for threads, aaaAB
// for documents, aaaAD for the message. New ids should keep to this, since HasObject below judges
// the kind from nothing but the id.
const char kGuestThread[] = "aaaAAguestt";
const char kPlainThread[] = "aaaAAplaint";

class DatabaseRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = std::make_unique<Database>();
    // A fatal failure in SetUp keeps gtest from running the test body, so the tests can use
    // database_ without checking that it was opened.
    ASSERT_TRUE(database_->Open("UsrAEAAbcde", dir_.path(), "https://api.example.com/", false, true,
                                true, nullptr, nullptr));
  }

  // Stores `object` as the server sent it (`local` stamps it as written
  // here, which its object record then names as its source).
  void Save(const google::protobuf::Message& object, bool local = false) {
    Changes changes(local ? Changes::SOURCE_LOCAL : Changes::SOURCE_NETWORK);
    // A fatal assertion in a helper returns from the helper only: after a failed save the calling
    // test is marked failed but still runs on.
    ASSERT_TRUE(database_->SaveObject(object, &changes));
  }
  // Only the first thread has the guest flag and a secret path, so a test can tell what is added
  // for guests from what is added for any thread.
  void SaveThreads() {
    Thread guest;
    guest.set_id(kGuestThread);
    guest.set_sequence(1);
    guest.set_is_guest(true);
    guest.set_secret_path("guest-secret");
    Save(guest);
    Thread plain;
    plain.set_id(kPlainThread);
    plain.set_sequence(1);
    Save(plain);
  }
  Document MakeDocument(const std::string& id, const std::string& thread_id) {
    Document document;
    document.set_id(id);
    document.set_thread_id(thread_id);
    document.set_root_id(thread_id);
    document.set_sequence(1);
    return document;
  }

  // Declared before database_ and therefore destroyed after it, so the directory outlives the
  // database that works in it.
  TempDir dir_;
  std::unique_ptr<Database> database_;
};

TEST_F(DatabaseRequestsTest, CheckpointsComeFromTheirPreferences) {
  EXPECT_TRUE(database_->Empty());
  proto::api::PartialRequest partial;
  database_->FillPartialRequest(&partial);
  // With no preference written the checkpoint fields must be absent, which differs from being
  // present with the value 0.
  EXPECT_FALSE(partial.has_min_updated_usec());
  EXPECT_TRUE(partial.use_recipe3());
  proto::api::UpdateRequest update;
  database_->FillUpdateRequest(&update);
  EXPECT_FALSE(update.has_checkpoint_usec());
  EXPECT_FALSE(update.has_checkpoint_version());
  proto::api::BacklogRequest backlog;
  database_->FillBacklogRequest(&backlog);
  EXPECT_TRUE(backlog.use_element_index());
  EXPECT_FALSE(backlog.has_backlog_updated_usec());
  EXPECT_EQ(partial.fragment_collection_data_size(), update.fragment_collection_data_size());

  Preferences* preferences = database_->preferences();
  preferences->Write("min_updated_usec", "1700000000000001");
  preferences->Write("update_checkpoint_usec", "1700000000000002");
  // 2^32 + 5 is 4294967301, too large for 32 bits; the request is expected to carry the low 32
  // bits, which are 5.
  preferences->Write("update_checkpoint_version", std::to_string((int64_t{1} << 32) + 5));
  preferences->Write("backlog_updated_usec", "1700000000000003");
  // The preferences alone end the empty state: this test saves no object.
  EXPECT_FALSE(database_->Empty());
  partial.Clear();
  database_->FillPartialRequest(&partial);
  EXPECT_EQ(partial.min_updated_usec(), 1700000000000001);
  update.Clear();
  database_->FillUpdateRequest(&update);
  EXPECT_EQ(update.checkpoint_usec(), 1700000000000002);
  EXPECT_EQ(update.checkpoint_version(), 5);
  backlog.Clear();
  database_->FillBacklogRequest(&backlog);
  EXPECT_EQ(backlog.backlog_updated_usec(), 1700000000000003);
}

TEST_F(DatabaseRequestsTest, RestoreVersionCarriesTheThreadsSecretPath) {
  SaveThreads();
  Message message;
  message.set_id("aaaADmessag");
  message.set_thread_id(kGuestThread);
  message.set_root_id(kGuestThread);
  message.set_sequence(1);
  Save(message);
  proto::api::RestoreVersionRequest request;
  // The caller gives only a message id. The secret path is reached through the stored message,
  // whose thread_id leads to the guest thread's record, so both must be saved first.
  database_->FillRestoreVersionRequest(&request, message.id());
  EXPECT_EQ(request.message_id(), message.id());
  EXPECT_TRUE(request.revert_to_previous());
  EXPECT_EQ(request.secret_path(), "guest-secret");

  // Without this the path from the first fill would still be set and hide what an unknown message
  // id gives.
  request.Clear();
  database_->FillRestoreVersionRequest(&request, "aaaADmissin");
  EXPECT_FALSE(request.has_secret_path());
}

// Two thumbnails of one guest thread give two entries; a thread that is no
// guest's gives none.
TEST_F(DatabaseRequestsTest, GetParcelsAddsGuestThreadsOfThumbnails) {
  SaveThreads();
  Save(MakeDocument("aaaABguest1", kGuestThread));
  Save(MakeDocument("aaaABguest2", kGuestThread));
  Save(MakeDocument("aaaABplain1", kPlainThread));
  // The queued entries hold a parcel type and a document id but no thread, so the thread and its
  // secret path have to be found through the documents saved above.
  ASSERT_TRUE(database_->storage()->QueueParcelDownloads({{Parcel_Type_THUMBNAIL, "aaaABguest1"},
                                                          {Parcel_Type_THUMBNAIL, "aaaABguest2"},
                                                          {Parcel_Type_THUMBNAIL, "aaaABplain1"}},
                                                         "1"));
  proto::api::GetParcelsRequest request;
  EXPECT_TRUE(database_->FillGetParcelsRequest(&request));
  EXPECT_EQ(request.parcels_size(), 3);
  ASSERT_EQ(request.secret_paths_size(), 2);
  for (const auto& secret : request.secret_paths()) {
    EXPECT_EQ(secret.thread_id(), kGuestThread);
    EXPECT_EQ(secret.secret_path(), "guest-secret");
  }
}

TEST_F(DatabaseRequestsTest, SaveRequestOnlyWhenSomethingWasClaimed) {
  Changes changes(Changes::SOURCE_LOCAL);
  proto::api::SavePayloadsRequest request;
  // Nothing is stored, so there is nothing to claim: the result is false and the request gets no
  // sequence id that would suggest a save to send.
  EXPECT_FALSE(database_->FillSavePayloadsRequest(&request, &changes));
  EXPECT_FALSE(request.has_client_sequence_id());
  EXPECT_FALSE(request.compress_request());
}

TEST_F(DatabaseRequestsTest, ElementDataOfStoredObjectsAndCells) {
  SaveThreads();
  Save(MakeDocument("aaaABguest1", kGuestThread));
  CellChunk chunk;
  CellChunk_Row* row = chunk.add_rows();
  row->set_row_id("aaaAbrowone");
  CellChunk_Cell* cell = row->add_cells();
  cell->set_col_id("aaaAbcolone");
  // The section id joins the two ids set above as s:row;column, and FillElementData is asked for
  // the cell in this form.
  cell->mutable_cell_section()->set_id("s:aaaAbrowone;aaaAbcolone");
  cell->mutable_cell_section()->set_part_checksum(77);
  // The chunk goes straight into the db under its thread and row. The row id in the key has to
  // match the one in the section id, or the lookup finds no chunk.
  ASSERT_TRUE(database_->db()
                  ->Put(db::WriteOptions(), ChunkKey(kGuestThread, "aaaAbrowone"),
                        chunk.SerializeAsString())
                  .ok());

  google::protobuf::RepeatedPtrField<std::string> ids;
  // Five ids, two hits. An unknown document, an unknown column of a stored row and a row without a
  // chunk are left out rather than answered with empty entries.
  for (const char* id : {"aaaABguest1", "aaaABnosuch", "s:aaaAbrowone;aaaAbcolone",
                         "s:aaaAbrowone;aaaAbcoltwo", "s:aaaAbrowtwo;aaaAbcolone"}) {
    *ids.Add() = id;
  }
  google::protobuf::RepeatedPtrField<proto::api::ElementData> out;
  database_->FillElementData(kGuestThread, ids, &out);
  ASSERT_EQ(out.size(), 2);
  EXPECT_EQ(out[0].id(), "aaaABguest1");
  EXPECT_EQ(out[1].id(), "s:aaaAbrowone;aaaAbcolone");
  EXPECT_EQ(out[1].part_checksum(), 77u);

  // The document exists, but its id does not have the s:row;column form, so no cell section can be
  // loaded for it.
  Section section;
  EXPECT_FALSE(database_->LoadCellSection("aaaABguest1", &section));
}

TEST_F(DatabaseRequestsTest, ChecksumRequestAddsTheStatesOfItsRoots) {
  SaveThreads();
  proto::api::SyncerResponse filter;
  filter.add_root_ids_to_sync(kGuestThread);
  filter.add_root_ids_to_sync(kPlainThread);
  google::protobuf::RepeatedPtrField<proto::api::LoadObjectState> states;
  proto::api::LoadObjectState* state = states.Add();
  state->set_id(kGuestThread);
  state->set_user_action_id("action");
  // The request carries the next sequence, not this one: 4 here becomes 5 in the root data.
  state->set_user_action_sequence(4);
  *state->add_challenge_ids() = kGuestThread;
  // This id is not among the roots of the filter, so its state adds no entry: two roots in, two
  // root_data out.
  states.Add()->set_id("aaaAAunknow");

  proto::api::ChecksumRequest request;
  database_->FillChecksumRequest(&request, filter, states);
  EXPECT_TRUE(request.use_receipt());
  ASSERT_EQ(request.root_data_size(), 2);
  const proto::api::RootData& guest = request.root_data(0);
  EXPECT_EQ(guest.root_id(), kGuestThread);
  EXPECT_EQ(guest.user_action_id(), "action");
  EXPECT_EQ(guest.user_action_sequence(), 5);
  // The single element is the state's one challenge id, which here names the root thread itself.
  ASSERT_EQ(guest.element_data_size(), 1);
  EXPECT_EQ(guest.element_data(0).id(), kGuestThread);
  // A root without a state still gets its entry, only without the user action.
  EXPECT_FALSE(request.root_data(1).has_user_action_id());
}

TEST_F(DatabaseRequestsTest, LoadMetricSampledPerKind) {
  RecordingNetworkDelegate delegate;
  database_->SetApplication(&delegate);
  Save(MakeDocument("aaaABnorecd", kPlainThread));  // no source in its record
  Save(MakeDocument("aaaABlocal1", kPlainThread), /*local=*/true);
  Thread thread;
  thread.set_id(kPlainThread);
  thread.set_sequence(1);
  Save(thread, /*local=*/true);

  Document document;
  // The first sample of the kind finds no source: nothing recorded, yet
  // the kind's sample time is taken.
  EXPECT_TRUE(database_->LoadObject("aaaABnorecd", &document, false));
  // This document does have a source, but it is loaded within the second begun by the load above,
  // so it is not sampled.
  EXPECT_TRUE(database_->LoadObject("aaaABlocal1", &document, false));
  EXPECT_TRUE(delegate.metrics().empty());
  // Threads have a sample time of their own, so the document loads just before do not hold this
  // one back.
  EXPECT_TRUE(database_->LoadObject(kPlainThread, &thread, false));
  ASSERT_EQ(delegate.metrics().size(), 1u);
  EXPECT_EQ(delegate.metrics()[0].first, "load_object_db");
  EXPECT_EQ(delegate.metrics()[0].second.at("source"), "LOCAL");
  EXPECT_EQ(delegate.metrics()[0].second.at("id_type"), "THREAD");
  EXPECT_TRUE(database_->LoadObject(kPlainThread, &thread, false));
  EXPECT_EQ(delegate.metrics().size(), 1u);

  // Past a second the draw decides: a draw near 1 loses, one of 0 wins.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // 99999 gives the draw near 1, while 100000, one higher, wraps round to 0 and wins.
  database_->set_load_metric_random_for_testing([] { return 99999u; });
  EXPECT_TRUE(database_->LoadObject(kPlainThread, &thread, false));
  EXPECT_EQ(delegate.metrics().size(), 1u);
  // No second wait is needed: a lost draw does not take the sample time, so the very next load can
  // still be recorded.
  database_->set_load_metric_random_for_testing([] { return 100000u; });
  EXPECT_TRUE(database_->LoadObject(kPlainThread, &thread, false));
  EXPECT_EQ(delegate.metrics().size(), 2u);
}

TEST_F(DatabaseRequestsTest, IndexReadsAndKindChecks) {
  // A list kept in memory replaces the caller's ids; a stored one appends.
  database_->local_indexes()->SetIndex(
      "Contact/site", nullptr,
      std::make_shared<const LocalIndexes::IdList>(LocalIndexes::IdList{"a"}));
  // The id already in the list is what makes replacing and appending distinguishable.
  std::vector<std::string> ids = {"old"};
  database_->ReadIndex("Contact/site", &ids);
  EXPECT_EQ(ids, std::vector<std::string>{"a"});
  leveldb::WriteBatch batch;
  Indexes::WriteEntry(&batch, nullptr, "Folder/x", "b", "1", false);
  ASSERT_TRUE(database_->db()->Write(db::WriteOptions(), &batch).ok());
  ids = {"old"};
  database_->ReadIndex("Folder/x", &ids);
  EXPECT_EQ(ids, (std::vector<std::string>{"old", "b"}));

  LogCapture log;
  // Documents are not among the kinds HasObject handles, so it logs an error and returns false
  // without this saying anything about the store.
  EXPECT_FALSE(database_->HasObject("aaaABdocume", false));
  EXPECT_EQ(log.Count(LOG_ERROR, "Type is not included."), 1);
  SaveThreads();
  EXPECT_TRUE(database_->HasObject(kPlainThread, false));
  // Objects saved with no dirty fields leave nothing to send, so the database does not count as
  // dirty.
  EXPECT_FALSE(database_->IsDirty());
}

}  // namespace
}  // namespace syncer
