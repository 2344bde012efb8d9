/*
 * Fills a database with two threads, a section and a document cell by applying one server
 * response, then has it build a checksum request for both threads. The fixture's constructor does
 * the filling, and the test expects the signatures and checksums set there to come back in the
 * request. Only one thread has a load state, so its root data carries a user action and elements
 * while the other's carries just a receipt.
 */
#include <string>
#include <vector>

#include "api.pb.h"
#include "gtest/gtest.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/changes.h"
#include "tests/testing/test_store.h"

namespace syncer {
namespace {

using testing::TempDir;

constexpr char kThread[] = "aaaAAthrd01";
constexpr char kOther[] = "aaaAAthrd02";
constexpr char kSection[] = "aaaACsect01";
constexpr char kCell[] = "s:row1;col1";

class DatabaseChecksumRequestTest : public ::testing::Test {
 protected:
  DatabaseChecksumRequestTest() {
    // A constructor cannot use ASSERT macros, which return a value-less result, so a failed open
    // is recorded but does not stop the setup.
    EXPECT_TRUE(database_.Open("UsrAEAAbcde", dir_.path(), "https://api.example.com/", false, true,
                               true, nullptr, nullptr));
    proto::api::SyncerResponse server;
    Payload* payload = server.mutable_payloads();
    for (const char* id : {kThread, kOther}) {
      Thread* thread = payload->add_threads();
      thread->set_id(id);
      thread->set_sequence(1);
      proto::api::RootData* marker = server.add_group_marker_updates();
      marker->set_root_id(id);
      // Different signatures show whether each root gets its own receipt, not its neighbour's.
      marker->mutable_receipt()->set_signature(id == kThread ? 7 : 8);
    }
    Section* section = payload->add_sections();
    section->set_id(kSection);
    section->set_thread_id(kThread);
    section->set_sequence(1);
    section->set_part_checksum(1234);
    // Cells arrive grouped under a thread and document, here the same id, apart from the plain
    // sections.
    Payload::DocumentCellSections* cells = payload->add_document_cell_sections();
    cells->set_thread_id(kThread);
    cells->set_document_id(kThread);
    Section* cell = cells->add_cell_sections();
    cell->set_id(kCell);
    cell->set_thread_id(kThread);
    cell->set_sequence(1);
    cell->set_part_checksum(99);
    Changes changes(Changes::SOURCE_NETWORK);
    EXPECT_TRUE(database_.ApplySyncerResponse(server, &changes, Source_Type_PARTIAL));
  }

  // Declared before the database so that the directory is made first and destroyed last.
  TempDir dir_;
  Database database_;
};

TEST_F(DatabaseChecksumRequestTest, ChecksumRequestCarriesReceiptsAndPendingLoads) {
  proto::api::SyncerResponse filter;
  filter.add_root_ids_to_sync(kThread);
  filter.add_root_ids_to_sync(kOther);
  google::protobuf::RepeatedPtrField<proto::api::LoadObjectState> states;
  proto::api::LoadObjectState* state = states.Add();
  state->set_id(kThread);
  state->set_user_action_id("0123456789abcdef0123456789abcdef");
  state->set_user_action_sequence(4);
  // An object, a cell, and ids that are stored nowhere.
  for (const char* id : {kCell, kSection, "aaaACmissin", "s:row9;col1", "s:row1;col9"}) {
    // Two of the five ids are stored; the last two share only a column or only a row with the
    // stored cell, so a partial match must not count.
    state->add_challenge_ids(id);
  }
  states.Add()->set_id("aaaAAnotreq");  // not among the roots: skipped

  proto::api::ChecksumRequest request;
  database_.FillChecksumRequest(&request, filter, states);
  EXPECT_TRUE(request.use_receipt());
  EXPECT_TRUE(request.eliminate_checksums());
  ASSERT_EQ(request.root_data_size(), 2);
  const proto::api::RootData& loading = request.root_data(0);
  EXPECT_EQ(loading.root_id(), kThread);
  EXPECT_EQ(loading.receipt().signature(), 7u);
  EXPECT_EQ(loading.user_action_id(), "0123456789abcdef0123456789abcdef");
  // One more than the state's sequence: 4 becomes 5.
  EXPECT_EQ(loading.user_action_sequence(), 5);
  ASSERT_EQ(loading.element_data_size(), 2);
  // The section comes first although the cell's id was added before it.
  EXPECT_EQ(loading.element_data(0).id(), kSection);
  EXPECT_EQ(loading.element_data(0).part_checksum(), 1234u);
  EXPECT_EQ(loading.element_data(1).id(), kCell);
  EXPECT_EQ(loading.element_data(1).part_checksum(), 99u);

  const proto::api::RootData& plain = request.root_data(1);
  EXPECT_EQ(plain.root_id(), kOther);
  EXPECT_EQ(plain.receipt().signature(), 8u);
  EXPECT_FALSE(plain.has_user_action_id());
  EXPECT_EQ(plain.element_data_size(), 0);
}

}  // namespace
}  // namespace syncer
