// Document edits and element frames from several threads at once (run
// under ThreadSanitizer in CI), and one edit arriving between another's
// read and its save.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "syncer/app/handlers/handlers.h"
#include "syncer/core/database/database.h"
#include "tests/syncer/app/handlers/chat_handlers_fixture.h"
#include "tests/testing/race_before_save.h"
#include "tests/testing/test_store.h"

namespace syncer {
namespace testing {
namespace {

using proto::handlers::GetElementFrame_Request;

// A personal document whose thread the editor's update moves in the inbox,
// and an element configuration with its manifest.
class DocumentConcurrencyTest : public ChatHandlersFixture {
 protected:
  // The ids are made first and the records filled in afterwards by Fill, which takes the database
  // as an argument so that a test can put the same records under the same ids into a second one.
  DocumentConcurrencyTest()
      : thread_(NewId(proto::id::THREAD)),
        document_(NewId(proto::id::DOCUMENT)),
        section_(NewId(proto::id::SECTION)),
        config_id_(NewId(proto::id::ELEMENT_CONFIG)) {
    Fill(&database_);
  }

  // Returns void because ASSERT_TRUE leaves the function with a plain return. The records arrive
  // as a network response, so they count as the server's copies and not as local edits.
  void Fill(Database* database) {
    Payload payload;
    Thread thread = ServerThread(thread_);
    thread.set_document_id(document_);
    thread.set_personal(true);
    // A low starting value: the tests expect the editor's update to raise it above 1000, so a
    // position still at 1000 means that update was lost.
    thread.set_inbox_position(1000);
    *payload.add_threads() = thread;
    AddDocument(document_, thread_, &payload);
    Section* section = AddServerCopy(payload.mutable_sections(), section_, thread_);
    section->set_thread_id(thread_);
    section->set_document_id(document_);
    *payload.add_element_configs() = ServerCopy<ElementConfig>(config_id_, config_id_);
    ElementResourceManifest manifest;
    // The manifest names one script and is stored as a parcel under the configuration's id, which
    // is how it belongs to that configuration.
    manifest.add_js_files()->set_name("main.js");
    Parcel* parcel = payload.add_parcels();
    parcel->set_type(Parcel::ELEMENT_RESOURCE_MANIFEST);
    parcel->set_key(config_id_);
    parcel->set_version("1");
    parcel->set_data(manifest.SerializeAsString());
    Changes changes(Changes::SOURCE_NETWORK);
    ASSERT_TRUE(database->ApplySyncerResponse(AccountGenerator::MakeSyncerResponse(payload),
                                              &changes, Source_Type_LISTEN));
    ASSERT_TRUE(database->storage()->SaveParcel(*parcel, &changes));
  }

  // Constant after construction, so the test threads can read them without a lock.
  const std::string thread_, document_, section_, config_id_;
};

// Both handlers write the same thread record: the title update changes its inbox title, the
// editor's its inbox position. If one saved a copy read before the other's save, one of the two
// edits would vanish. Each thread counts from 0 to 19, so whatever the interleaving, the last
// title is "Title 19" and the last section text "edit 19".
TEST_F(DocumentConcurrencyTest, SettingsAndEditorUpdatesOfOneDocumentKeepBothEdits) {
  constexpr int kRounds = 20;
  std::thread settings([&] {
    for (int i = 0; i < kRounds; ++i) {
      proto::handlers::UpdateDocument_Request request;
      request.set_document_id(document_);
      request.set_title("Title " + std::to_string(i));
      std::string out;
      Changes changes(Changes::SOURCE_LOCAL);
      EXPECT_TRUE(app_->handlers()->Call(proto::handlers::UPDATE_DOCUMENT,
                                         request.SerializeAsString(), &out, &changes, false));
    }
  });
  std::thread editor([&] {
    for (int i = 0; i < kRounds; ++i) {
      proto::handlers::UpdateFromEditor_Request request;
      request.set_thread_id(thread_);
      request.set_document_id(document_);
      Section* section = request.mutable_document_data()->add_sections();
      // Names the stored section, so each round edits that one instead of adding another.
      section->set_id(section_);
      section->set_alt_rtml("edit " + std::to_string(i));
      std::string out;
      Changes changes(Changes::SOURCE_LOCAL);
      EXPECT_TRUE(app_->handlers()->Call(proto::handlers::UPDATE_FROM_EDITOR,
                                         request.SerializeAsString(), &out, &changes, false));
    }
  });
  // Both threads must end before the reads below, or a round still running could change what is
  // compared.
  settings.join();
  editor.join();
  const Thread thread = Read<Thread>(thread_);
  EXPECT_EQ(thread.inbox_record().effective_title(), "Title 19");
  EXPECT_GT(thread.inbox_position(), 1000);  // the editor's stamp survived
  EXPECT_EQ(Read<Document>(document_).title(), "Title 19");
  EXPECT_EQ(Read<Section>(section_).alt_rtml(), "edit 19");
}

// The editor's update of the same thread arrives between the settings
// edit's read and its save: it waits for the store's lock the edit holds,
// and the thread keeps the edit's title and the editor's inbox stamp.
TEST_F(DocumentConcurrencyTest, AnEditorUpdateDuringASettingsEditKeepsBothEdits) {
  // The lambda runs on the way into the outer call's save, the point where the outer edit has read
  // its records but not yet written them. It has its own output and change list, as the outer call
  // is using the ones below.
  RaceBeforeSave race(database_.storage(), [&] {
    proto::handlers::UpdateFromEditor_Request request;
    request.set_thread_id(thread_);
    request.set_document_id(document_);
    Section* section = request.mutable_document_data()->add_sections();
    section->set_id(section_);
    section->set_alt_rtml("edited meanwhile");
    std::string out;
    Changes changes(Changes::SOURCE_LOCAL);
    EXPECT_TRUE(app_->handlers()->Call(proto::handlers::UPDATE_FROM_EDITOR,
                                       request.SerializeAsString(), &out, &changes, false));
  });
  proto::handlers::UpdateDocument_Request request;
  request.set_document_id(document_);
  request.set_title("New title");
  std::string out;
  Changes changes(Changes::SOURCE_LOCAL);
  EXPECT_TRUE(app_->handlers()->Call(proto::handlers::UPDATE_DOCUMENT, request.SerializeAsString(),
                                     &out, &changes, false));
  // The racing update has to be finished before its effects are read.
  ASSERT_TRUE(race.Join());
  const Thread thread = Read<Thread>(thread_);
  EXPECT_EQ(thread.inbox_record().effective_title(), "New title");
  // Had the settings edit written back a thread it read earlier without holding the lock, the
  // position would be 1000 again.
  EXPECT_GT(thread.inbox_position(), 1000);  // the editor's stamp survived
  EXPECT_EQ(Read<Document>(document_).title(), "New title");
  EXPECT_EQ(Read<Section>(section_).alt_rtml(), "edited meanwhile");
}

// Pool threads through Call on one account, front-end threads straight
// into the handler of another: one version token for all.
TEST_F(DocumentConcurrencyTest, ElementFramesOfTwoAccountsShareOneToken) {
  // Declared before the database, so it is destroyed after it and the directory outlives the open
  // files.
  TempDir dir;
  Database other;
  ASSERT_TRUE(other.Open(kUser, dir.path(), "https://api.example.com/", false, true, true, nullptr,
                         nullptr));
  // The same ids as in the first account, so both can answer the one request below and their pages
  // can be compared as a whole.
  Fill(&other);
  Handlers other_handlers(&other, nullptr);

  GetElementFrame_Request request;
  request.set_element_config_id(config_id_);
  request.set_frame_type(GetElementFrame_Request::CONTROLLER_FRAME);
  request.set_elements_js_url("https://api/e.js");
  constexpr int kThreads = 4;
  // Sized in advance and never resized while the threads run: each thread writes its own slot, 0
  // to 3 for those going through Call and 4 to 7 for those calling the handler directly, so no
  // lock is needed.
  std::vector<std::string> pages(2 * kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // i is copied for each thread; the rest is shared by reference and stays alive until the
    // joins.
    threads.emplace_back([&, i] {
      std::string out;
      Changes changes(Changes::SOURCE_LOCAL);
      EXPECT_TRUE(app_->handlers()->Call(proto::handlers::GET_ELEMENT_FRAME,
                                         request.SerializeAsString(), &out, &changes, false));
      proto::handlers::GetElementFrame_Response response;
      EXPECT_TRUE(response.ParseFromString(out));
      pages[i] = response.html();
    });
    threads.emplace_back([&, i] {
      proto::handlers::GetElementFrame_Response response;
      Changes changes(Changes::SOURCE_LOCAL);
      EXPECT_TRUE(other_handlers.GetElementFrame(request, &response, &changes));
      pages[kThreads + i] = response.html();
    });
  }
  for (std::thread& thread : threads) thread.join();
  // One distinct page among eight means the same token in all of them.
  EXPECT_EQ(std::set<std::string>(pages.begin(), pages.end()).size(), 1u);
  // Eight empty pages would also pass the check above, so this makes sure a page really carries a
  // versioned script address.
  EXPECT_NE(pages[0].find("e.js?ver="), std::string::npos);
}

}  // namespace
}  // namespace testing
}  // namespace syncer
