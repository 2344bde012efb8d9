// The editor's start-up options of a web view, read back from the literal
// the bridge writes, over a synced account in a real store.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/win/application/nativebridge.h"
#include "handlers.pb.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/runtime/application.h"
#include "syncer/core/base/id.h"
#include "syncer/core/database/database.h"
#include "syncer/core/database/preferences.h"
#include "syncer/core/store/changes.h"
#include "tests/desktop/win/application/bridge_account_fixture.h"

namespace syncer {
namespace testing {
namespace {

using NullableText = NativeBridge::NullableText;

// The message inside a literal: a double quote, base64, a double quote.
InitOptions Decode(const std::string& literal) {
  InitOptions options;
  // These checks do not stop the function, because gtest's fatal assertions cannot be used where a
  // value is returned.
  EXPECT_GE(literal.size(), 2u);
  EXPECT_EQ(literal.front(), '"');
  EXPECT_EQ(literal.back(), '"');
  std::string bytes;
  // Cuts one quote from each end: a literal of 6 characters leaves the 4 base64 characters from
  // index 1.
  EXPECT_TRUE(DecodeBase64(literal.substr(1, literal.size() - 2), &bytes));
  EXPECT_TRUE(options.ParseFromString(bytes));
  return options;
}

// The bulk and cell-section loads of a request, as "KIND(arg0,arg1)" and
// "CELLS(document,thread,rows)" joined by blanks.
std::string Loads(const LoadData_Request& request) {
  std::string text;
  for (const LoadData_Request_BulkLoad& load : request.bulk_loads()) {
    if (!text.empty()) text += " ";
    text += LoadData_Request_BulkLoad_Type_Name(load.type()) + "(" + load.arg0();
    // Presence is tested rather than emptiness, so an argument that is set but empty would still
    // show its comma. A message gives "THREAD(thread,message)", a plain thread "THREAD(thread)".
    if (load.has_arg1()) text += "," + load.arg1();
    text += ")";
  }
  // The blank is added unconditionally here, so the text has the expected form only when a bulk
  // load comes first. The expected strings meet this by starting with the inbox and sidebar.
  for (const LoadData_Request_CellSectionLoad& cells : request.cell_section_loads()) {
    text += " CELLS(" + cells.document_id() + "," + cells.thread_id();
    for (const std::string& row : cells.row_ids()) text += "," + row;
    text += ")";
  }
  return text;
}

// Adds one web view to the account fixture, made from the bridge that fixture owns.
class InitOptionsTest : public BridgeAccountTest {
 protected:
  void SetUp() override {
    // The base set-up has to run first, since the view is created from its bridge. A fatal failure
    // here keeps the test body from running.
    BridgeAccountTest::SetUp();
    view_ = bridge_.CreateNativeBridge(77);
    ASSERT_NE(view_, nullptr);
  }
  // Releases the view while the base fixture's members still exist.
  void TearDown() override { view_.reset(); }

  InitOptions Options(const NullableText& object_id, const NullableText& secret_path) {
    // Fixes the three flags to false and the thread source to null, for tests that care only about
    // which object opens.
    return Decode(view_->InitOptions(object_id, secret_path, false, false, false, std::nullopt));
  }

  // A new document saved under a temporary id and then given `real_id` by
  // the server's save answer.
  std::string SavedTemporaryDocument(const std::string& thread_id, const std::string& real_id) {
    Database* database = bridge_.database();
    // The document goes through the whole save exchange instead of being stored under its real id,
    // so the store learns both ids.
    const std::string temp_id = ID::NewTempId(proto::id::DOCUMENT);
    Document document;
    document.set_id(temp_id);
    document.set_thread_id(thread_id);
    // The dirty list takes field numbers, not names; it marks the thread id as the field changed
    // locally.
    document.add_dirty(Document::kThreadIdFieldNumber);
    Changes changes(Changes::SOURCE_LOCAL);
    EXPECT_TRUE(database->SaveObject(document, &changes));
    proto::api::SavePayloadsRequest request;
    // The request is filled after the local save and kept, because applying the answer needs both
    // sides of the exchange.
    EXPECT_TRUE(database->FillSavePayloadsRequest(&request, &changes));
    proto::api::SyncerResponse answer;
    Document* saved = answer.mutable_payloads()->add_documents();
    saved->set_id(real_id);
    // The answer carries both ids; this one ties the real id to the document saved above.
    saved->set_temp_id(temp_id);
    saved->set_thread_id(thread_id);
    saved->set_sequence(1);
    EXPECT_TRUE(database->ApplySavePayloadsResponse(request, answer, &changes));
    // Returns the old id on purpose: a caller opens the document by it and expects the real id
    // back.
    return temp_id;
  }

  std::unique_ptr<NativeBridge> view_;
};

TEST_F(InitOptionsTest, FixedFieldsAreFilled) {
  proto::rollouts::RolloutState rollouts;
  rollouts.set_local_document_snapshots(true);
  Changes changes(Changes::SOURCE_LOCAL);
  // Must come before the options are built, as they are compared with this state below.
  bridge_.database()->preferences()->SetRolloutState(rollouts, &changes);

  // The flags alternate as true, false, true here and as false, true, false in the second call, so
  // swapping two neighbours or fixing one to a constant would show.
  const InitOptions first = Decode(view_->InitOptions(std::nullopt, std::nullopt, true, false,
                                                      true, std::nullopt));
  EXPECT_EQ(first.user_id(), user_id_);
  EXPECT_TRUE(first.show_signals_on_load());
  EXPECT_FALSE(first.open_mole_on_load());
  EXPECT_TRUE(first.open_copy_template_dialog_on_load());
  // The false flag must be written out, not left unset; its getter alone would return false either
  // way.
  EXPECT_TRUE(first.has_open_mole_on_load());
  EXPECT_FALSE(first.has_open_thread_source());
  // Protobuf messages have no equality operator, so their serialized bytes are compared.
  EXPECT_EQ(first.rollout_state().SerializeAsString(), rollouts.SerializeAsString());
  // An unset enum field reads as its default, so presence is checked apart from the value.
  EXPECT_TRUE(first.environment().has_type());
  EXPECT_EQ(first.environment().type(), InitOptions_Environment::DESKTOP_NATIVE);
  EXPECT_EQ(first.environment().device_type(), proto::http::Device::WINDOWS);
  EXPECT_EQ(first.environment().system_version(), "Debian 12");
  EXPECT_EQ(first.environment().build_auto_increment(), 4107);
  EXPECT_EQ(first.url_prefixes().server_web_prefix(), "https://web.example");
  EXPECT_EQ(first.url_prefixes().server_resource_prefix(), host_.api_base_url());
  // "/" is added even to an address ending with one.
  EXPECT_EQ(first.url_prefixes().cdn_prefix(), service_.cdn_base_url() + "//");
  EXPECT_EQ(first.host().SerializeAsString(), host_.SerializeAsString());
  EXPECT_FALSE(first.has_initial_object_id());
  EXPECT_FALSE(first.has_initial_object_secret_path());
  EXPECT_EQ(first.random_seed().size(), 36u);

  // Each call has its own seed; an empty thread source is kept apart from
  // a null one.
  const InitOptions second =
      Decode(view_->InitOptions(std::nullopt, std::nullopt, false, true, false, ""));
  EXPECT_NE(second.random_seed(), first.random_seed());
  EXPECT_TRUE(second.open_mole_on_load());
  EXPECT_TRUE(second.has_open_thread_source());
  EXPECT_EQ(second.open_thread_source(), "");
  EXPECT_EQ(Decode(view_->InitOptions(std::nullopt, std::nullopt, false, false, false,
                                      std::string("inbox")))
                .open_thread_source(),
            "inbox");
}

// Which object opens and what its seed loads, by the form of the id.
TEST_F(InitOptionsTest, SeedFollowsTheObjectsKind) {
  const Thread& thread = account_.threads(0);
  const Document& document = account_.documents(0);
  const Message& message = account_.messages(0);
  const Section& section = account_.sections(0);
  const Folder& folder = account_.folders(0);
  const std::string real_document = generator_.NewId(proto::id::DOCUMENT);
  // Stored before the table is built: its row opens the temporary id but expects the real one,
  // along with the load of this thread.
  const std::string temp_document = SavedTemporaryDocument(thread.id(), real_document);
  const std::string base = "INBOX() SIDEBAR(" + user_id_ + ")";
  const std::string navigation = "navigation:inbox";
  const std::string cells = "s:" + section.id() + ";c1";
  // A well-formed row id that names no stored section, unlike the broken row in the table, which
  // has no id at all.
  const std::string unknown_row = "s:" + generator_.NewId(proto::id::SECTION) + ";c1";
  const std::string missing_document = generator_.NewId(proto::id::DOCUMENT);

  struct Case {
    const char* name;
    NullableText object_id;
    NullableText secret_path;
    NullableText initial;   // initial_object_id
    bool in_object_ids;     // the initial id follows the user in object_ids
    std::string loads;      // after the inbox and sidebar
  };
  // An id that cannot be resolved is still passed on as the initial object and in the object ids,
  // but adds no load. A navigation id is passed on as the initial object only. The secret path is
  // looked up only when the object id is null: an empty id beside a known path opens nothing. A
  // known path becomes its thread's id, while an unknown one leaves the initial id unset.
  const std::vector<Case> cases = {
      {"nothing", std::nullopt, std::nullopt, std::nullopt, false, ""},
      {"empty id", std::string(), std::nullopt, std::nullopt, false, ""},
      {"thread", thread.id(), std::nullopt, thread.id(), true, " THREAD(" + thread.id() + ")"},
      {"document", document.id(), std::nullopt, document.id(), true,
       " THREAD(" + document.thread_id() + ")"},
      {"temporary document", temp_document, std::nullopt, real_document, true,
       " THREAD(" + thread.id() + ")"},
      {"message", message.id(), std::nullopt, message.id(), true,
       " THREAD(" + message.thread_id() + "," + message.id() + ")"},
      {"section", section.id(), std::nullopt, section.id(), true,
       " THREAD(" + section.thread_id() + ")"},
      {"folder", folder.id(), std::nullopt, folder.id(), true, " FOLDER(" + folder.id() + ")"},
      {"navigation", navigation, std::nullopt, navigation, false, ""},
      {"cell section", cells, std::nullopt, cells, true,
       " THREAD(" + section.thread_id() + ") CELLS(" + section.document_id() + "," +
           section.thread_id() + "," + section.id() + ")"},
      {"cell section of a missing row", unknown_row, std::nullopt, unknown_row, true, ""},
      {"cell section with a broken row", std::string("s:;c1"), std::nullopt,
       std::string("s:;c1"), true, ""},
      {"kind without a message", std::string("zz-no-kind"), std::nullopt,
       std::string("zz-no-kind"), true, ""},
      {"document not stored", missing_document, std::nullopt, missing_document, true, ""},
      {"known secret path", std::nullopt, std::string(kSecretPath), thread.id(), true,
       " THREAD(" + thread.id() + ")"},
      {"unknown secret path", std::nullopt, std::string("no-such-path"), std::nullopt, false,
       ""},
      {"empty id beside a secret path", std::string(), std::string(kSecretPath), std::nullopt,
       false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InitOptions options = Options(c.object_id, c.secret_path);
    const NullableText& initial = c.initial;
    EXPECT_EQ(options.has_initial_object_id(), initial.has_value());
    if (initial) {
      EXPECT_EQ(options.initial_object_id(), *initial);
    }
    // The path is echoed whenever it was given, even if it was unknown or an object id took
    // precedence.
    EXPECT_EQ(options.has_initial_object_secret_path(), c.secret_path.has_value());
    if (c.secret_path) {
      EXPECT_EQ(options.initial_object_secret_path(), *c.secret_path);
    }
    // Even a view that opens nothing gets a seed, for the inbox and sidebar. A failure here ends
    // the test, leaving the remaining cases unchecked.
    ASSERT_TRUE(options.has_seed_data_request());
    ASSERT_TRUE(options.has_seed_data());
    const LoadData_Request& request = options.seed_data_request();
    EXPECT_TRUE(request.binary_pbs());
    std::vector<std::string> ids = {user_id_};
    // Reading the initial id is valid because the rows that set this flag also give one. The
    // user's id stays first, and the comparison checks the order.
    if (c.in_object_ids) ids.push_back(*initial);
    EXPECT_EQ(std::vector<std::string>(request.object_ids().begin(), request.object_ids().end()),
              ids);
    // For the stored cell section the whole text is "INBOX() SIDEBAR(user) THREAD(thread)
    // CELLS(document,thread,section)". Each row's part brings its own leading blank.
    EXPECT_EQ(Loads(request), base + c.loads);
  }
}

// The seed is what a data load of the same request answers.
TEST_F(InitOptionsTest, SeedDataIsTheLoadsAnswer) {
  const InitOptions options = Options(account_.threads(0).id(), std::nullopt);
  // Sends the request found in the options through the handler itself. Nothing is saved in
  // between, so both answers describe the same stored data.
  proto::handlers::LoadData_Request load;
  *load.mutable_load_data_request() = options.seed_data_request();
  proto::handlers::LoadData_Response loaded;
  Changes changes(Changes::SOURCE_LOCAL);
  ASSERT_TRUE(bridge_.application()->handlers()->LoadData(load, &loaded, &changes));
  // Without this, an empty seed and an empty answer would compare equal and the test would prove
  // nothing.
  EXPECT_GT(options.seed_data().ByteSizeLong(), 0u);
  EXPECT_EQ(options.seed_data().SerializeAsString(),
            loaded.load_data_response().SerializeAsString());
}

// Two views build their options on their own threads while frames change
// the thread they open.
TEST_F(InitOptionsTest, ViewsBuildOptionsWhileFramesArrive) {
  std::unique_ptr<NativeBridge> second = bridge_.CreateNativeBridge(78);
  ASSERT_NE(second, nullptr);
  const std::string thread_id = account_.threads(0).id();
  // Captures by reference, which holds because the thread is joined before anything it uses goes
  // out of scope.
  std::thread frames([&] {
    // A copy of its own, so the account that the fixture holds is not written while other threads
    // run.
    Thread thread = account_.threads(0);
    for (int i = 1; i <= 5; ++i) {
      // Sequence and title both move with every frame, so the stored thread keeps changing while
      // the views read it.
      thread.set_sequence(thread.sequence() + 1);
      thread.set_title("title " + std::to_string(i));
      Payload payload;
      *payload.add_threads() = thread;
      EXPECT_TRUE(bridge_.UpdateFromWebsocket(Frame(payload), false));
    }
  });
  std::vector<std::thread> views;
  for (NativeBridge* view : {view_.get(), second.get()}) {
    // The view pointer is copied because the loop variable changes on the next pass; the thread id
    // can be a reference, as it outlives the joins.
    views.emplace_back([view, &thread_id] {
      for (int i = 0; i < 5; ++i) {
        const InitOptions options = Decode(
            view->InitOptions(thread_id, std::nullopt, false, false, false, std::nullopt));
        // The title is left unchecked, since how many of the five frames have arrived by now
        // depends on timing.
        EXPECT_EQ(options.initial_object_id(), thread_id);
        EXPECT_TRUE(options.has_seed_data());
      }
    });
  }
  // All threads must finish before the second view is released below and the first one in the
  // tear-down, because they use plain pointers to both.
  for (std::thread& view : views) view.join();
  frames.join();
  second.reset();
}

}  // namespace
}  // namespace testing
}  // namespace syncer
