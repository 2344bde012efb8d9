// The thread screen and the spreadsheet cell loads, answered from a real
// store: a generated account with a spreadsheet, and small hand-made
// threads for the row order, the message window, element configurations
// and record views.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "google/protobuf/arena.h"
#include "section.pb.h"
#include "syncer.pb.h"
#include "syncer/app/runtime/js_syncer_loader.h"
#include "syncer/core/base/id.h"
#include "teams_common.pb.h"
#include "tests/syncer/app/runtime/js_syncer_loader_test_fixture.h"
#include "tests/testing/account_generator.h"
#include "tests/testing/log_capture.h"
#include "threads_common.pb.h"

namespace syncer {
namespace {

using testing::AccountGenerator;
using testing::AccountSize;
using testing::EntryIds;
using testing::FindIndex;
using testing::IdsOf;
using testing::IndexNames;
using testing::LogCapture;

// Asks the loader for a thread or for spreadsheet cells and compares the answer with what was
// stored: the objects, the order of the indexes, the message window, the rows that get cells. One
// fixture stores a generated account and notes the ids of a document thread and a chat; the other
// lets each test fill its own payload around one thread. A test that expects sections or cells
// must have the thread marked safe to open before the load, since an unmarked thread is answered
// without them. Log lines are checked too, so the capture has to exist before the load runs.
LoadData_Request ThreadLoad(const std::string& thread_id, const std::string& anchor = "",
                            bool mobile = false) {
  LoadData_Request request;
  auto* bulk = request.add_bulk_loads();
  bulk->set_type(LoadData_Request_BulkLoad_Type_THREAD_COPY);
  bulk->set_arg0(thread_id);
  if (!anchor.empty()) bulk->set_arg1(anchor);
  if (mobile) {
    // The flag is set on the bulk load and on the request as a whole; both are part of a mobile
    // thread load here.
    bulk->set_mobile(true);
    request.set_mobile(true);
  }
  return request;
}

// The row id of each cell of the answer's cell groups, per group.
std::vector<std::vector<std::string>> CellRows(const LoadData_Response& response) {
  std::vector<std::vector<std::string>> groups;
  for (const auto& group : response.objects().document_cell_sections()) {
    // Adds the group before looking at its cells, so a group without cells shows up as an empty
    // list and still counts.
    groups.emplace_back();
    for (const Section& cell : group.cell_sections()) {
      // The row id is cut out of the cell's id, and a row appears once per cell: a row with three
      // cells gives its id three times in a row.
      groups.back().push_back(ID::GetRowId(cell.id()));
    }
  }
  return groups;
}

// ---- A generated account: a document thread with a spreadsheet whose
// cells are kept apart, and a chat.

class LoaderThreadAccountTest : public testing::LoaderTest {
 protected:
  // Does not call the base SetUp, because the database must be opened for the generator's user and
  // not for the default one.
  void SetUp() override {
    AccountGenerator generator(9);
    AccountSize size = AccountSize::Small();
    size.threads = 4;
    size.chat_percent = 25;
    size.messages = 160;
    size.sections = 40;
    size.spreadsheets = 1;
    // More rows than the hundred whose cells a thread load brings, so that the cut at 100 shows.
    size.spreadsheet_rows = 120;
    size.spreadsheet_cols = 3;
    size.min_members_per_thread = 3;
    size.max_members_per_thread = 3;
    size.users = 8;
    size.folders = 6;
    generator.Fill(size, &payload_);
    // Relies on the generator having made at least one cell group, hence the one spreadsheet
    // above. The thread, document and table ids of the tests come from this group.
    const auto& cells = payload_.document_cell_sections(0);
    thread_id_ = cells.thread_id();
    document_id_ = cells.document_id();
    table_id_ = cells.spreadsheet_id();
    for (Document& document : *payload_.mutable_documents()) {
      // Must be set before the payload is stored. It marks the document as one that keeps its
      // cells apart from its sections.
      if (document.id() == document_id_) document.set_has_10x_format(true);
    }
    for (const Thread& thread : payload_.threads()) {
      // There is no break, so the last thread without a document is the one used as the chat.
      if (!thread.has_document_id()) chat_id_ = thread.id();
    }
    Open(generator.user_id());
    Store(payload_);
  }

  Payload payload_;
  std::string thread_id_, document_id_, table_id_, chat_id_;
};

TEST_F(LoaderThreadAccountTest, ThreadWithSectionsCellsMessagesMembersAndFolders) {
  ASSERT_TRUE(database_.MarkRootIdSafeToOpen(thread_id_));
  const std::vector<std::string> sections = StoredIndex("Section/" + document_id_);
  const std::vector<std::string> messages = StoredIndex("Message/" + thread_id_);
  const std::vector<std::string> members = StoredIndex("ThreadMember/" + thread_id_);
  const std::vector<std::string> items = StoredIndex("FolderObject/object/" + thread_id_);
  // The window below steps 30 back from the end of this list, which needs at least that many
  // messages.
  ASSERT_GT(messages.size(), 30u);
  ASSERT_FALSE(members.empty());

  // Starts before the load, so that the two timing lines checked at the end are caught.
  LogCapture log;
  const LoadData_Response response = Answer(ThreadLoad(thread_id_));

  EXPECT_EQ(IdsOf(response.objects().threads()), std::vector<std::string>{thread_id_});
  EXPECT_EQ(IdsOf(response.objects().documents()), std::vector<std::string>{document_id_});
  EXPECT_EQ(IdsOf(response.objects().sections()), sections);
  // Sections go out without these four fields, unlike the cells, whose part checksum is expected
  // further down.
  for (const Section& section : response.objects().sections()) {
    EXPECT_FALSE(section.has_root_id() || section.has_part_checksum() || section.has_modality() ||
                 section.has_is_guest())
        << section.id();
  }
  // The comparison is on the whole list, so it fixes the order of the indexes as well as their
  // names. An index added to the thread load has to be added here at its place.
  std::vector<std::string> names = {"Section/" + document_id_,
                                    "ThreadRecordView/" + thread_id_,
                                    "Message/" + thread_id_,
                                    "ThreadMember/" + thread_id_,
                                    "FolderObject/object/" + thread_id_,
                                    "Signal/thread/" + thread_id_};
  EXPECT_EQ(IndexNames(response), names);

  // The first 100 rows of the one table, in index order, with every cell.
  std::vector<std::string> rows;
  for (const Section& section : response.objects().sections()) {
    if (section.type() == proto::section::Section::TABLE_ROW_TYPE) rows.push_back(section.id());
  }
  // All 120 row sections are in the answer; the limit of 100 applies to the cells and not to the
  // rows themselves.
  ASSERT_EQ(rows.size(), 120u);
  ASSERT_EQ(response.objects().document_cell_sections_size(), 1);
  const auto& group = response.objects().document_cell_sections(0);
  EXPECT_EQ(group.document_id(), document_id_);
  EXPECT_EQ(group.thread_id(), thread_id_);
  EXPECT_EQ(group.spreadsheet_id(), table_id_);
  std::vector<std::string> expected_cells;
  // Three columns make three cells per row, so each of the first 100 row ids is repeated three
  // times, 300 entries in all. Which column a cell belongs to is not compared.
  for (size_t r = 0; r < 100; ++r) expected_cells.insert(expected_cells.end(), 3, rows[r]);
  EXPECT_EQ(CellRows(response), std::vector<std::vector<std::string>>{expected_cells});
  EXPECT_TRUE(group.cell_sections(0).has_part_checksum()) << "cells are sent as stored";

  // The last 30 messages, newest first.
  std::vector<std::string> window(messages.rbegin(), messages.rbegin() + 30);
  EXPECT_EQ(IdsOf(response.objects().messages()), window);
  std::vector<std::string> member_ids = IdsOf(response.objects().thread_members());
  EXPECT_EQ(member_ids, members);
  // The signed-in user is not sent among the members' users.
  for (const User& user : response.objects().users()) EXPECT_NE(user.id(), database_.user_id());
  EXPECT_EQ(IdsOf(response.objects().folder_objects()), items);
  EXPECT_EQ(response.objects().folders_size(), response.objects().folder_objects_size());
  EXPECT_FALSE(response.has_followup_request());

  // The text stops before the duration, which differs from run to run.
  EXPECT_EQ(log.Count(LOG_INFO, "LoadThread: " + thread_id_ + " completed in "), 1);
  EXPECT_EQ(log.Count(LOG_INFO, "LoadCellSections: " + thread_id_ + " for 100 rows completed in "),
            1);
}

TEST_F(LoaderThreadAccountTest, ThreadNotSafeToOpenOrWithoutDocumentStillHasItsConversation) {
  // Two ways to end up without sections: the document thread, which this test does not mark safe
  // to open, and the chat, which has no document at all.
  for (const std::string& id : {thread_id_, chat_id_}) {
    SCOPED_TRACE(id);
    const LoadData_Response response = Answer(ThreadLoad(id));
    EXPECT_EQ(IdsOf(response.objects().threads()), std::vector<std::string>{id});
    EXPECT_EQ(response.objects().sections_size(), 0);
    EXPECT_EQ(response.objects().document_cell_sections_size(), 0);
    EXPECT_EQ(response.objects().element_configs_size(), 0);
    std::vector<std::string> names = {"Message/" + id, "ThreadMember/" + id,
                                      "FolderObject/object/" + id, "Signal/thread/" + id};
    if (id == thread_id_) {
      // With no section index in the answer, the record view index moves to the front. The chat
      // has neither of the two.
      names.insert(names.begin(), "ThreadRecordView/" + id);
      // Withholding the sections does not withhold the document object itself.
      EXPECT_EQ(IdsOf(response.objects().documents()), std::vector<std::string>{document_id_});
    } else {
      EXPECT_EQ(response.objects().documents_size(), 0);
    }
    EXPECT_EQ(IndexNames(response), names);
    EXPECT_GT(response.objects().thread_members_size(), 0);
    // A thread with fewer than 30 messages sends what it has: 12 stored messages would give 12,
    // while 160 give 30.
    EXPECT_EQ(response.objects().messages_size(),
              std::min<int>(30, static_cast<int>(StoredIndex("Message/" + id).size())));
  }
}

TEST_F(LoaderThreadAccountTest, MobileThreadHasNoMessageWindow) {
  ASSERT_TRUE(database_.MarkRootIdSafeToOpen(thread_id_));
  const LoadData_Response response = Answer(ThreadLoad(thread_id_, "", /*mobile=*/true));
  EXPECT_GT(response.objects().sections_size(), 0);
  EXPECT_EQ(response.objects().messages_size(), 0);
  // Not just the messages but their index too is absent, while the member index is still there.
  EXPECT_EQ(FindIndex(response, "Message/" + thread_id_), nullptr);
  EXPECT_NE(FindIndex(response, "ThreadMember/" + thread_id_), nullptr);
}

// An answer built on an arena, as the native bridge builds it, holds the
// same bytes as one built on the heap: the cells parsed for it move in, and
// entries and objects are placed alike.
TEST_F(LoaderThreadAccountTest, AnswerOnAnArenaEqualsTheAnswerOnTheHeap) {
  ASSERT_TRUE(database_.MarkRootIdSafeToOpen(thread_id_));
  const std::vector<std::string> rows_with_cells = [this] {
    std::vector<std::string> rows;
    for (const Section& cell : payload_.document_cell_sections(0).cell_sections()) {
      const std::string row = ID::GetRowId(cell.id());
      // Compares with the last row only, which is enough when the cells of a row follow each
      // other: cells of rows a, a, a, b give a, b.
      if (rows.empty() || rows.back() != row) rows.push_back(row);
    }
    return rows;
  }();
  // The request below takes the first three rows without a further check.
  ASSERT_GE(rows_with_cells.size(), 3u);

  LoadData_Request cells;
  auto* load = cells.add_cell_section_loads();
  load->set_document_id(document_id_);
  load->set_thread_id(thread_id_);
  load->set_spreadsheet_id(table_id_);
  for (size_t i = 0; i < 3; ++i) load->add_row_ids(rows_with_cells[i]);
  // An unknown row among real ones, so that the comparison also covers a row for which nothing is
  // found.
  load->add_row_ids("no-such-row");
  // Narrows the load to the column of the very first cell, so the column filter takes part in the
  // comparison as well.
  load->add_col_ids(ID::GetColId(payload_.document_cell_sections(0).cell_sections(0).id()));
  LoadData_Request listed;
  listed.add_object_ids(thread_id_);
  listed.add_object_ids(chat_id_);
  listed.add_index_ids("Thread/all");
  listed.add_index_ids("ThreadMember/" + chat_id_);
  const std::vector<std::pair<std::string, LoadData_Request>> requests = {
      {"thread", ThreadLoad(thread_id_)},
      {"mobile thread", ThreadLoad(thread_id_, "", /*mobile=*/true)},
      {"inbox", Bulk(LoadData_Request_BulkLoad_Type_INBOX)},
      {"cells", cells},
      {"listed", listed},
  };
  for (const auto& request : requests) {
    SCOPED_TRACE(request.first);
    const std::string on_heap = Answer(request.second).SerializePartialAsString();
    google::protobuf::Arena arena;
    // The arena owns the response, so it is not deleted by hand and goes away with the arena at
    // the end of each round. The loader is built here and not through Answer, which makes its
    // response outside an arena.
    auto* response = google::protobuf::Arena::CreateMessage<LoadData_Response>(&arena);
    JsSyncerLoader loader(&database_, &metrics_, request.second, response);
    loader.Load();
    // Two empty answers would be equal as well, so the answer must hold some objects for the
    // comparison to mean anything.
    EXPECT_GT(response->objects().ByteSizeLong(), 0u);
    EXPECT_EQ(response->SerializePartialAsString(), on_heap);
  }
}

// ---- Hand-made threads.

class LoaderThreadTest : public testing::LoaderTest {
 protected:
  // A document thread marked safe to open, the document keeping its cells
  // apart.
  void AddSafeThread(Payload* payload) {
    Thread* thread = AddDocumentThread(payload);
    thread_id_ = thread->id();
    document_id_ = thread->document_id();
    // AddDocumentThread has just appended the document, so it is the last one in the payload.
    payload->mutable_documents(payload->documents_size() - 1)->set_has_10x_format(true);
    // The mark goes by id and is made before the thread is stored, so callers can go on filling
    // the payload and store it afterwards.
    ASSERT_TRUE(database_.MarkRootIdSafeToOpen(thread_id_));
  }
  // Uses the ids that AddSafeThread noted, so that must be called first.
  Section* AddSection(Payload* payload, proto::section::Section::Type type) {
    Section* section = Add(payload->mutable_sections(), proto::id::SECTION);
    section->set_thread_id(thread_id_);
    section->set_document_id(document_id_);
    // Positions are compared as text. Starting at 100000 keeps the number of digits equal, so
    // "s100007" sorts before "s100012", whereas "s7" would sort after "s12".
    section->set_position("s" + std::to_string(100000 + sequence_));
    section->set_type(type);
    return section;
  }
  // The result points into `payload` and lets a test change the thread before storing it. It is
  // null if the payload does not hold the fixture's thread.
  Thread* StoredThread(Payload* payload) {
    for (Thread& thread : *payload->mutable_threads()) {
      if (thread.id() == thread_id_) return &thread;
    }
    return nullptr;
  }

  std::string thread_id_, document_id_;
};

TEST_F(LoaderThreadTest, SpreadsheetRowsFollowTabPositionsAndStopAtOneHundred) {
  // Both rounds use the same database. The id generator and the counter go on, so the second round
  // gets a thread of its own beside the first.
  for (bool spreadsheet : {true, false}) {
    SCOPED_TRACE(spreadsheet);
    Payload payload;
    AddSafeThread(&payload);
    if (spreadsheet) {
      payload.mutable_documents(0)->mutable_miniapp_mode()->set_type(
          proto::threads::MiniAppMode::SPREADSHEET);
    }
    // Three tables: one at tab "m", one at "c", one without a position;
    // forty rows each, interleaved in index order, one cell per row.
    std::vector<std::string> tables;
    for (const char* position : {"m", "c", ""}) {
      Section* table = AddSection(&payload, proto::section::Section::TABLE_BODY_TYPE);
      auto* body = table->mutable_content()->mutable_table_body();
      // The third table's empty string leaves the position unset, which is the case of a table
      // without a position.
      if (*position) body->set_tab_position(position);
      tables.push_back(table->id());
    }
    std::vector<std::vector<std::string>> rows(3);
    std::vector<Payload_DocumentCellSections*> groups;
    for (const std::string& table : tables) {
      auto* group = payload.add_document_cell_sections();
      group->set_document_id(document_id_);
      group->set_thread_id(thread_id_);
      group->set_spreadsheet_id(table);
      // The pointers stay valid while more groups are added, because the repeated field keeps its
      // messages in separate allocations.
      groups.push_back(group);
    }
    for (int r = 0; r < 40; ++r) {
      // The table changes fastest, so index order runs table 0, 1, 2, 0, 1, 2. The first 100 of
      // the 120 rows are 33 full turns plus one row of table 0, which makes 34, 33 and 33.
      for (size_t t = 0; t < 3; ++t) {
        Section* row = AddSection(&payload, proto::section::Section::TABLE_ROW_TYPE);
        row->mutable_parents()->add_ids(tables[t]);
        row->mutable_parents()->set_container_id(tables[t]);
        rows[t].push_back(row->id());
        Section* cell = groups[t]->add_cell_sections();
        // A cell's id carries its row and then its column, and this is where GetRowId finds the
        // row later.
        cell->set_id("s:" + row->id() + ";" + Id(proto::id::SECTION));
        cell->set_sequence(NextSequence());
        cell->set_part_checksum(sequence_);
        cell->set_part_checksum(sequence_);
        cell->set_thread_id(thread_id_);
        cell->set_document_id(document_id_);
        cell->mutable_parents()->add_ids(row->id());
        cell->mutable_parents()->set_container_id(tables[t]);
      }
    }
    Store(payload);

    const LoadData_Response response = Answer(ThreadLoad(thread_id_));

    // The first hundred rows: as a spreadsheet, the table without a
    // position (40), then "c" (40), then 20 of "m"; otherwise the first
    // hundred in index order (34, 33, 33).
    std::map<std::string, size_t> expected;
    if (spreadsheet) {
      expected = {{tables[2], 40}, {tables[1], 40}, {tables[0], 20}};
    } else {
      expected = {{tables[0], 34}, {tables[1], 33}, {tables[2], 33}};
    }
    // The groups come back in order of table id, whatever order the tab positions gave the rows.
    std::vector<std::string> table_order = tables;
    std::sort(table_order.begin(), table_order.end());
    ASSERT_EQ(response.objects().document_cell_sections_size(), 3);
    for (int g = 0; g < 3; ++g) {
      const auto& group = response.objects().document_cell_sections(g);
      EXPECT_EQ(group.spreadsheet_id(), table_order[g]);
      // Maps the group back to the place where its table was made, because the sorted order
      // differs from the order of `tables`.
      const size_t t =
          std::find(tables.begin(), tables.end(), group.spreadsheet_id()) - tables.begin();
      std::vector<std::string> loaded;
      for (const Section& cell : group.cell_sections()) loaded.push_back(ID::GetRowId(cell.id()));
      if (spreadsheet && t == 0) {
        // Which 20 of the last table's rows fall within the hundred is the
        // sort's choice; they are rows of that table.
        ASSERT_EQ(loaded.size(), 20u);
        for (const std::string& id : loaded) {
          EXPECT_NE(std::find(rows[0].begin(), rows[0].end(), id), rows[0].end());
        }
      } else {
        // Within a table, the cells follow the rows from the first one on, without gaps.
        EXPECT_EQ(loaded,
                  std::vector<std::string>(rows[t].begin(), rows[t].begin() + expected[tables[t]]));
      }
    }
  }
}

TEST_F(LoaderThreadTest, MessageWindowAroundTheAnchorOrTheLastSeenMessage) {
  Payload payload;
  AddSafeThread(&payload);
  std::vector<std::string> messages;
  std::vector<int64_t> sent;
  for (int i = 0; i < 200; ++i) {
    Message* message = AddMessage(&payload, thread_id_);
    messages.push_back(message->id());
    sent.push_back(message->sent_sequence());
  }
  Thread* thread = StoredThread(&payload);
  thread->set_thread_class(proto::threads::ThreadEnum::CHANNEL);
  thread->set_seen_message_sequence(sent[190]);
  Store(payload);
  // The expected windows are given as positions in `messages`, which works only if the stored
  // index has the same order.
  ASSERT_EQ(StoredIndex("Message/" + thread_id_), messages);

  // Both ends are included and the newest comes first: window(70, 130) is 61 ids, from message 130
  // down to 70.
  auto window = [&messages](int first, int last) {
    std::vector<std::string> ids;
    for (int i = last; i >= first; --i) ids.push_back(messages[i]);
    return ids;
  };
  // A window reaches 30 messages to either side of its centre and is cut at the ends. Around
  // message 9 it runs from 0 to 39, around 190 from 160 to 199. An anchor that names no message
  // gives the last 30, not the window around the last seen one.
  struct Case {
    std::string anchor;
    std::vector<std::string> expected;
  } cases[] = {
      {messages[9], window(0, 39)},
      {messages[100], window(70, 130)},
      {Id(proto::id::MESSAGE), window(170, 199)},  // names no message
      {"", window(160, 199)},                      // the channel's last seen
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.anchor);
    const LoadData_Response response = Answer(ThreadLoad(thread_id_, c.anchor));
    EXPECT_EQ(IdsOf(response.objects().messages()), c.expected);
  }

  // Every one of the last 76 messages is newer than the last one seen.
  thread->set_seen_message_sequence(sent[120]);
  // `thread` still points into the first payload, so the update carries the complete thread. It
  // takes a new sequence and a checksum to match.
  thread->set_sequence(NextSequence());
  thread->set_part_checksum(sequence_);
  Payload update;
  *update.add_threads() = *thread;
  Store(update);
  // A window around message 120 would be 90 to 150. With that many newer messages the answer is
  // the last 30 instead.
  EXPECT_EQ(IdsOf(Answer(ThreadLoad(thread_id_)).objects().messages()), window(170, 199));
}

TEST_F(LoaderThreadTest, ElementConfigsOnceWithManifestsAndRecordViewsByVisibility) {
  Payload payload;
  AddSafeThread(&payload);
  const std::string stored_config = Id(proto::id::ELEMENT_CONFIG);
  const std::string missing_config = Id(proto::id::ELEMENT_CONFIG);
  // Both configurations are stored as objects; what the second one lacks is its manifest.
  for (const std::string& id : {stored_config, missing_config}) {
    ElementConfig* config = payload.add_element_configs();
    config->set_id(id);
    config->set_sequence(NextSequence());
    config->set_part_checksum(sequence_);
  }
  Parcel* manifest = payload.add_parcels();
  manifest->set_type(Parcel::ELEMENT_RESOURCE_MANIFEST);
  manifest->set_key(stored_config);
  manifest->set_version("3");
  manifest->set_data("manifest");
  const Parcel finished = *manifest;
  // Two sections use the missing configuration, one the stored one.
  for (const std::string& id : {missing_config, stored_config, missing_config}) {
    AddSection(&payload, proto::section::Section::ELEMENT_BODY_TYPE)
        ->mutable_content()
        ->mutable_element_body()
        ->set_element_config_id(id);
  }
  // A record control, a deleted one and one of another class.
  const std::string viewer_id = Id(proto::id::USER);
  // Only control 0 is both live and of the control class, so it is the one expected to give a
  // record view.
  for (int i = 0; i < 3; ++i) {
    Section* control = AddSection(&payload, proto::section::Section::CONTROL_VANTORELLE_TYPE);
    control->set_section_class(i == 2 ? proto::section::Section::SECTION_CLASS
                                      : proto::section::Section::CONTROL_CLASS);
    control->set_deleted(i == 1);
    auto* record = control->mutable_content()->mutable_vantorelle();
    // Record system ids of 15 characters.
    record->set_org_id("00D00000000000" + std::to_string(i));
    record->set_record_id("00100000000000" + std::to_string(i));
    record->set_user_id(viewer_id);
  }
  Store(payload);
  // The manifest arrives pending; its loop finishes it.
  Changes changes(Changes::SOURCE_NETWORK);
  ASSERT_TRUE(database_.SaveParcel(finished, &changes));

  std::vector<std::string> configs = {stored_config, missing_config};
  // The answer lists the configurations by id, not in the order the sections use them.
  std::sort(configs.begin(), configs.end());
  // The order of the rounds matters: the visibility stored in the second round stays in the
  // database, so the round without it has to come first.
  for (bool viewer : {false, true}) {
    SCOPED_TRACE(viewer);
    if (viewer) {
      Payload update;
      Thread* thread = update.add_threads();
      thread->set_id(thread_id_);
      thread->set_sequence(NextSequence());
      thread->set_part_checksum(sequence_);
      // The thread is built anew here, so it has to name its document again.
      thread->set_document_id(document_id_);
      thread->mutable_authoring_company_stub()->set_vantorelle_visibility_config(
          proto::teams::VantorelleVisibilityConfigEnum::VIEWER);
      Store(update);
    }
    LogCapture log;
    const LoadData_Response response = Answer(ThreadLoad(thread_id_));

    EXPECT_EQ(IdsOf(response.objects().element_configs()), configs);
    ASSERT_EQ(response.parcels_size(), 2);
    for (int i = 0; i < 2; ++i) {
      const bool stored = configs[i] == stored_config;
      // Parcels run parallel to the configurations. One without a stored manifest still takes its
      // place, as a parcel with an empty key.
      EXPECT_EQ(response.parcels(i).key(), stored ? stored_config : "");
    }
    // With viewer visibility the thread's shared record view index is gone, and views are looked
    // up per user instead.
    EXPECT_EQ(FindIndex(response, "ThreadRecordView/" + thread_id_) != nullptr, !viewer);
    // The live control's own view, which is not stored yet: not remembered,
    // but its empty object stays in the answer.
    EXPECT_EQ(log.Count(LOG_INFO, "User record view qz-v:00D000000000000/001000000000000/" +
                                      viewer_id + " has not downloaded yet."),
              viewer ? 1 : 0);
    // The shorter text counts any such line, so a total of one shows that the deleted control and
    // the one of another class were not looked up.
    EXPECT_EQ(log.Count(LOG_INFO, "User record view"), viewer ? 1 : 0);
    EXPECT_EQ(response.objects().vantorelle_record_views_size(), viewer ? 1 : 0);
    // The missing manifest is queued once, although two sections use it, and the second load does
    // not add another entry.
    EXPECT_EQ(QueuedDownloads(), std::vector<std::string>{"2:" + missing_config + ":0"});
  }
}

TEST_F(LoaderThreadTest, MobileThreadHandsLongDocumentsSectionsBack) {
  Payload payload;
  AddSafeThread(&payload);
  // One hundred more than the 1000 sections a mobile answer holds, so sections 0 to 999 are sent
  // and the ids of 1000 to 1099 go into the follow-up request.
  for (int i = 0; i < 1100; ++i) {
    AddSection(&payload, proto::section::Section::TEXT_TYPE)
        ->mutable_content()
        ->mutable_text()
        ->set_text("line");
  }
  Store(payload);
  const std::vector<std::string> sections = StoredIndex("Section/" + document_id_);
  ASSERT_EQ(sections.size(), 1100u);

  const LoadData_Response response = Answer(ThreadLoad(thread_id_, "", /*mobile=*/true));

  EXPECT_EQ(IdsOf(response.objects().sections()),
            std::vector<std::string>(sections.begin(), sections.begin() + 1000));
  EXPECT_EQ(std::vector<std::string>(response.followup_request().object_ids().begin(),
                                     response.followup_request().object_ids().end()),
            std::vector<std::string>(sections.begin() + 1000, sections.end()));
  // Only sections are counted: the thread's other objects are all there.
  EXPECT_EQ(IdsOf(response.objects().threads()), std::vector<std::string>{thread_id_});
  EXPECT_EQ(IdsOf(response.objects().documents()), std::vector<std::string>{document_id_});
}

// ---- Cell loads.

TEST_F(LoaderThreadTest, CellLoadFiltersColumnsSkipsDeletedCellsAndCountsMissingRows) {
  Payload payload;
  AddSafeThread(&payload);
  const std::string table = AddSection(&payload, proto::section::Section::TABLE_BODY_TYPE)->id();
  const std::string row = AddSection(&payload, proto::section::Section::TABLE_ROW_TYPE)->id();
  // This id is never stored. It still counts in the "for 2 rows" of the log line below.
  const std::string missing_row = Id(proto::id::SECTION);
  std::vector<std::string> cols;
  auto* group = payload.add_document_cell_sections();
  group->set_document_id(document_id_);
  group->set_thread_id(thread_id_);
  group->set_spreadsheet_id(table);
  for (int c = 0; c < 4; ++c) {
    cols.push_back(Id(proto::id::SECTION));
    Section* cell = group->add_cell_sections();
    cell->set_id("s:" + row + ";" + cols[c]);
    cell->set_sequence(NextSequence());
    cell->set_part_checksum(sequence_);
    cell->set_thread_id(thread_id_);
    cell->set_document_id(document_id_);
    cell->mutable_parents()->add_ids(row);
    cell->mutable_parents()->add_ids(cols[c]);
    cell->mutable_parents()->set_container_id(table);
    cell->mutable_content()->mutable_text()->set_text("v" + std::to_string(c));
    // The deleted cell stays in the store's input but must not come back, even when its column is
    // asked for by name.
    if (c == 3) cell->set_deleted(true);
  }
  Store(payload);

  // An empty set of columns means no filter. The second case asks for columns 0, 2 and 3 and gets
  // two cells, as 3 is deleted. The last asks for a column without cells and gets none.
  struct Case {
    std::set<std::string> cols;
    std::vector<std::string> texts;
  } cases[] = {
      {{}, {"v0", "v1", "v2"}},
      {{cols[2], cols[0], cols[3]}, {"v0", "v2"}},
      {{Id(proto::id::SECTION)}, {}},
  };
  for (const Case& c : cases) {
    LogCapture log;
    LoadData_Response response;
    LoadData_Request request;
    JsSyncerLoader loader(&database_, &metrics_, request, &response);
    // Calls the cell load directly on a loader with an empty request, so nothing but this table's
    // cells is in the answer.
    loader.LoadCellSections(document_id_, thread_id_, table, {missing_row, row}, c.cols);

    // The group is there even when the filter leaves no cell in it.
    ASSERT_EQ(response.objects().document_cell_sections_size(), 1);
    const auto& cells = response.objects().document_cell_sections(0);
    EXPECT_EQ(cells.spreadsheet_id(), table);
    std::vector<std::string> texts;
    for (const Section& cell : cells.cell_sections()) texts.push_back(cell.content().text().text());
    // Sorting takes the order of the cells out of the comparison; this test is about which cells
    // come back.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, c.texts);
    EXPECT_EQ(log.Count(LOG_INFO, "LoadCellSections: " + thread_id_ + " for 2 rows completed in "),
              1);
  }
}

}  // namespace
}  // namespace syncer
