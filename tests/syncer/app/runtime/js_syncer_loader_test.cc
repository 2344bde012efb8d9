/*
 * Runs a JsSyncerLoader against a real database in a temporary folder and checks what the LoadData
 * response holds. Data comes in through Apply, as a syncer response, or is written straight into
 * the stored or in-memory indexes where a test needs entries that no payload gives it. Run then
 * builds a new loader for one request and hands back its response, so repeats are merged within a
 * request and never across two runs. The tests share no state, since the fixture with its database
 * is built anew for each of them. They cover which objects come along, which are left out or
 * deferred, and what is logged or queued instead.
 */
#include "syncer/app/runtime/js_syncer_loader.h"

#include <gtest/gtest.h>
#include <leveldb/write_batch.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api.pb.h"
#include "folders_common.pb.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/core/autocomplete/autocomplete.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/mutex.h"
#include "syncer/core/database/database.h"
#include "syncer/core/db/db.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/indexes.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/payload_visitor.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/type.h"
#include "tests/testing/account_generator.h"
#include "tests/testing/log_capture.h"
#include "tests/testing/test_store.h"

namespace syncer {
namespace {

using testing::AccountGenerator;
using testing::AccountSize;
using testing::LogCapture;
using testing::TempDir;

// A database in a temporary folder whose own user is the signed-in user of
// a small generated account; the account is stored unless a test asks for
// an empty replica.
class JsSyncerLoaderTest : public ::testing::Test {
 protected:
  // The database is opened under the generator's user id, which makes the user of the generated
  // account the signed-in one. The checks here are EXPECT and not ASSERT because the ASSERT macros
  // contain a return statement, which a constructor does not allow.
  JsSyncerLoaderTest() : generator_(28) {
    generator_.Fill(AccountSize::Small(), &account_);
    EXPECT_TRUE(database_.Open(generator_.user_id(), dir_.path(), "https://api.example.com/", false,
                               true, true, nullptr, nullptr));
    Payload primed;
    EXPECT_TRUE(database_.InitializeObjects(&primed));
  }

  // Stores a payload by the route of a network response, so the database derives its index entries
  // itself. A failed ASSERT in here leaves only this helper: the calling test is marked as failed
  // but runs on.
  void Apply(const Payload& payload) {
    Changes changes(Changes::SOURCE_NETWORK);
    ASSERT_TRUE(database_.ApplySyncerResponse(AccountGenerator::MakeSyncerResponse(payload),
                                              &changes, Source_Type_CHECKSUM));
  }

  // Each call makes its own loader, so nothing one request loaded counts as already loaded for the
  // next. Handlers stay null except in the test of bulk thread loads, which reads the metrics
  // recorded there.
  LoadData_Response Run(const LoadData_Request& request, Handlers* handlers = nullptr) {
    LoadData_Response response;
    JsSyncerLoader loader(&database_, &metrics_, request, &response, handlers);
    loader.Load();
    return response;
  }

  // The ids of the response's objects, with how often each occurs.
  static std::map<std::string, int> ObjectIds(const LoadData_Response& response) {
    std::map<std::string, int> ids;
    types::ForEachPayloadObject(response.objects(), [&](const std::string& id, const Type&,
                                                        const google::protobuf::Message&) {
      ++ids[id];
      return true;
    });
    return ids;
  }

  // Returns null if the response has no index of that name, and reports a failure if the name
  // occurs more than once. The pointer leads into the response, so it must not be used after that
  // response is cleared or assigned again.
  static const LoadData_Response_Index* FindIndex(const LoadData_Response& response,
                                                  const std::string& name) {
    const LoadData_Response_Index* found = nullptr;
    int count = 0;
    for (const auto& index : response.indexes()) {
      if (index.name() == name) {
        found = &index;
        ++count;
      }
    }
    EXPECT_LE(count, 1) << name;
    return found;
  }

  // The first document thread of the account with its document.
  void DocumentThread(const Thread** thread, const Document** document) {
    // The pointers handed out lead into account_, so a change made through them before Apply is
    // stored with the account. FAIL returns only from this helper and leaves both pointers null,
    // which is why callers assert on the thread right afterwards.
    for (const Thread& t : account_.threads()) {
      if (t.document_id().empty()) continue;
      for (const Document& d : account_.documents()) {
        if (d.id() == t.document_id()) {
          *thread = &t;
          *document = &d;
          return;
        }
      }
    }
    FAIL() << "the account has no document thread";
  }

  // The folder is declared before the database because members are destroyed in reverse order: the
  // database goes first, while its folder still exists.
  TempDir dir_;
  AccountGenerator generator_;
  Payload account_;
  Database database_;
  Metrics metrics_;
};

// The requested ids cover four situations: stored objects asked for twice, an id that was never
// stored, and a cell section. What is stripped from the thread and the section is first shown to
// be present in storage.
TEST_F(JsSyncerLoaderTest, ObjectsAreLoadedOnceStrippedAndMissingOnesSentEmpty) {
  const Thread* thread = nullptr;
  const Document* document = nullptr;
  DocumentThread(&thread, &document);
  ASSERT_TRUE(thread != nullptr);
  // The cast is allowed because the thread lives in account_, which is not const itself. The entry
  // has to be added before Apply, or the stored thread might have no search data to strip.
  Thread::ThreadSearch::UserScorePair* editor =
      const_cast<Thread*>(thread)->mutable_search_data()->add_top_document_editors();
  editor->set_user_id(generator_.user_id());
  editor->set_score(0.5f);
  Section& section = *account_.mutable_sections(0);
  section.set_root_id(thread->id());
  section.set_modality(3);
  section.set_is_guest(false);
  Apply(account_);
  Thread stored;
  // Reading the objects back proves that the fields were stored. Without this, their absence from
  // the response could just as well mean that they were lost on the way in.
  ASSERT_TRUE(database_.storage()->Read(thread->id(), &stored, false));
  ASSERT_TRUE(stored.has_search_data());
  Section stored_section;
  ASSERT_TRUE(database_.storage()->Read(section.id(), &stored_section, false));
  ASSERT_TRUE(stored_section.has_root_id() && stored_section.has_part_checksum() &&
              stored_section.has_modality() && stored_section.has_is_guest());
  const std::string missing = generator_.NewId(proto::id::USER);
  const std::string cell = account_.document_cell_sections(0).cell_sections(0).id();

  LoadData_Request request;
  // Six ids with two repeats make four distinct ones. The thread, the section and the empty user
  // each come out once, and the cell is refused, so three keys remain in the map.
  for (const std::string& id :
       {thread->id(), section.id(), thread->id(), missing, cell, section.id()}) {
    request.add_object_ids(id);
  }
  // The capture has to exist before the loader runs, since the warnings are written during the
  // load.
  LogCapture log;
  const LoadData_Response response = Run(request);

  const std::map<std::string, int> ids = ObjectIds(response);
  // The missing user is an empty User: it carries no id of its own.
  EXPECT_EQ(ids, (std::map<std::string, int>{{thread->id(), 1}, {section.id(), 1}, {"", 1}}));
  ASSERT_EQ(response.objects().users_size(), 1);
  EXPECT_EQ(response.objects().users(0).ByteSizeLong(), 0u);
  EXPECT_EQ(log.Count(LOG_WARN, "Requested object " + missing + " was not found."), 1);
  // Cell sections come only through cell loads.
  EXPECT_EQ(log.Count(LOG_WARN, "Cell " + cell + " should not be loaded directly."), 1);
  EXPECT_EQ(response.objects().document_cell_sections_size(), 0);

  const Thread& loaded_thread = response.objects().threads(0);
  EXPECT_FALSE(loaded_thread.has_search_data());
  EXPECT_EQ(loaded_thread.title(), thread->title());
  const Section& loaded = response.objects().sections(0);
  EXPECT_FALSE(loaded.has_root_id());
  EXPECT_FALSE(loaded.has_part_checksum());
  EXPECT_FALSE(loaded.has_modality());
  EXPECT_FALSE(loaded.has_is_guest());
  EXPECT_EQ(loaded.id(), section.id());
  // Nothing else of the response is touched.
  EXPECT_FALSE(response.has_success());
  EXPECT_FALSE(response.has_followup_request());
  EXPECT_EQ(response.parcels_size(), 0);
}

// The same request is run with and without the mobile flag, so the limits are shown to depend on
// that flag alone. Deferred ids come back in the follow-up request in the order in which they were
// asked for.
TEST_F(JsSyncerLoaderTest, MobileRequestsDeferCountedLoadsPastTheLimits) {
  // 1,500 small signals: the count limit.
  Payload small;
  std::vector<std::string> ids;
  for (int i = 0; i < 1500; ++i) {
    Signal* signal = small.add_signals();
    signal->set_id(generator_.NewId(proto::id::SIGNAL));
    signal->set_sequence(1);
    signal->set_display_usec(1000 + i);
    ids.push_back(signal->id());
  }
  Apply(small);
  LoadData_Request request;
  for (const std::string& id : ids) request.add_object_ids(id);
  // On mobile this id comes up when the limit of 1,000 is long reached. Were the limit checked
  // before the repeat, it would be deferred too and the follow-up would hold 501 ids instead of
  // 500.
  request.add_object_ids(ids[0]);  // already loaded: neither loaded nor deferred again

  const LoadData_Response desktop = Run(request);
  EXPECT_EQ(desktop.objects().signals_size(), 1500);
  EXPECT_FALSE(desktop.has_followup_request());

  request.set_mobile(true);
  const LoadData_Response mobile = Run(request);
  ASSERT_EQ(mobile.objects().signals_size(), 1000);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(mobile.objects().signals(i).id(), ids[i]);
  const auto& deferred = mobile.followup_request().object_ids();
  ASSERT_EQ(deferred.size(), 500);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(deferred[i], ids[1000 + i]);

  // The byte limit: the object that carries the sum past 200,000 bytes is
  // still sent; the next one is deferred.
  Payload large;
  std::vector<std::string> big;
  // With about 60,000 bytes of text each, three signals come to some 180,000 bytes and stay under
  // the limit. The fourth takes the sum to some 240,000 and is still sent, so four are loaded and
  // the fifth is left for the follow-up.
  for (int i = 0; i < 5; ++i) {
    Signal* signal = large.add_signals();
    signal->set_id(generator_.NewId(proto::id::SIGNAL));
    signal->set_sequence(1);
    signal->set_summary_rtml(generator_.Text(60000));
    big.push_back(signal->id());
  }
  Apply(large);
  LoadData_Request bytes;
  bytes.set_mobile(true);
  for (const std::string& id : big) bytes.add_object_ids(id);
  const LoadData_Response by_bytes = Run(bytes);
  EXPECT_EQ(by_bytes.objects().signals_size(), 4);
  ASSERT_EQ(by_bytes.followup_request().object_ids_size(), 1);
  EXPECT_EQ(by_bytes.followup_request().object_ids(0), big[4]);
}

// An index is sent with all its entries, while the objects behind them are loaded only up to a
// bound that differs by index. Each list is made longer than its bound, except the user requests,
// of which all three are loaded.
TEST_F(JsSyncerLoaderTest, BoundedIndexFollowUpsAndNumericSortValues) {
  Payload payload;
  std::vector<Signal*> signals;
  for (int i = 0; i < 25; ++i) {
    Signal* signal = payload.add_signals();
    signal->set_id(generator_.NewId(proto::id::SIGNAL));
    signal->set_sequence(1);
    signal->set_display_usec(1700000000000000LL + i * 1000);
  }
  for (int i = 0; i < 10; ++i) {
    Folder* folder = payload.add_folders();
    folder->set_id(generator_.NewId(proto::id::FOLDER));
    folder->set_sequence(1);
    folder->set_title(generator_.Title());
    folder->set_is_root_shared_folder(true);
    folder->set_affinity(i);
  }
  const std::string company = generator_.NewId(proto::id::COMPANY);
  for (int i = 0; i < 105; ++i) {
    CompanyMember* member = payload.add_company_members();
    member->set_id(generator_.NewId(proto::id::COMPANY_MEMBER));
    member->set_sequence(1);
    member->set_company_id(company);
    member->set_user_id(generator_.NewId(proto::id::USER));
    member->set_name(generator_.PersonName());
  }
  for (int i = 0; i < 3; ++i) {
    UserRequest* user_request = payload.add_user_requests();
    user_request->set_id(generator_.NewId(proto::id::USER_REQUEST));
    user_request->set_sequence(1);
    user_request->set_created_usec(100 + i);
  }
  Apply(payload);

  // The field entries is the full length of the index, and loaded is how many objects from its
  // front come with it. For the signals, entries 0 to 19 are loaded and 20 to 24 are only listed.
  struct Case {
    std::string name;
    int entries;
    int loaded;
  };
  const Case cases[] = {
      {"Signal/all", 25, 20},
      {"Folder/standard/shared", 10, 8},
      {"CompanyMember/" + company, 105, 100},
      {"UserRequest/all", 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadData_Request request;
    // The name is asked for twice on purpose; the response must still hold a single index with its
    // entries listed once.
    request.add_index_ids(c.name);
    request.add_index_ids(c.name);
    const LoadData_Response response = Run(request);
    ASSERT_EQ(response.indexes_size(), 1);
    const LoadData_Response_Index& index = response.indexes(0);
    ASSERT_EQ(index.entries_size(), c.entries);
    const std::map<std::string, int> ids = ObjectIds(response);
    // Comparing the number of distinct ids rules out extra objects, which the check of the single
    // entries below would not notice.
    EXPECT_EQ(static_cast<int>(ids.size()), c.loaded);
    // The loaded ones are the first entries, in index order.
    for (int i = 0; i < c.entries; ++i) {
      EXPECT_EQ(ids.count(index.entries(i).object_id()), i < c.loaded ? 1u : 0u) << i;
    }
    EXPECT_FALSE(index.has_desc());
    EXPECT_FALSE(index.has_chunked());
    // Only the signal index among these cases carries sort values. They are the display times
    // written as decimal text, so the signal made with i = 3 has "1700000000003000".
    if (c.name == "Signal/all") {
      EXPECT_TRUE(index.numeric());
      std::map<std::string, int64_t> display;
      for (const Signal& signal : payload.signals()) display[signal.id()] = signal.display_usec();
      for (const auto& entry : index.entries()) {
        EXPECT_EQ(entry.sort_value(), std::to_string(display[entry.object_id()]));
      }
    } else {
      // The flag must be absent, not merely false, and the entries must have no sort value at all.
      EXPECT_FALSE(index.has_numeric());
      for (const auto& entry : index.entries()) EXPECT_FALSE(entry.has_sort_value());
    }
  }
}

// The entries are written directly, because the test needs a value above the signed range and one
// of the wrong length. The threads themselves are not stored.
TEST_F(JsSyncerLoaderTest, NumericSortValuesAreSignedDecimals) {
  const std::string name = "Thread/workgroup/" + generator_.NewId(proto::id::WORKGROUP);
  const std::string small = generator_.NewId(proto::id::THREAD);
  const std::string huge = generator_.NewId(proto::id::THREAD);
  const std::string odd = generator_.NewId(proto::id::THREAD);
  leveldb::WriteBatch batch;
  Indexes::WriteUint64Entry(&batch, nullptr, name, small, 5, false, /*descending=*/true);
  // The value is 9223372036854775809 unsigned. Read as a signed 64-bit number it is that minus
  // 2^64, which gives -9223372036854775807. The descending form used for storage must be undone as
  // well, or the 5 above would not come back as "5".
  Indexes::WriteUint64Entry(&batch, nullptr, name, huge, (uint64_t{1} << 63) + 1, false, true);
  // Three bytes cannot be read as a 64-bit number, and the entry is then sent with "0" instead of
  // being dropped or failing the index.
  Indexes::WriteEntry(&batch, nullptr, name, odd, "abc", false);  // not 8 bytes
  ASSERT_TRUE(database_.storage()->db()->Write(db::WriteOptions(), &batch).ok());

  LoadData_Request request;
  request.add_index_ids(name);
  const LoadData_Response response = Run(request);
  ASSERT_EQ(response.indexes_size(), 1);
  EXPECT_TRUE(response.indexes(0).numeric());
  std::map<std::string, std::string> values;
  for (const auto& entry : response.indexes(0).entries()) {
    values[entry.object_id()] = entry.sort_value();
  }
  EXPECT_EQ(values, (std::map<std::string, std::string>{
                        {small, "5"}, {huge, "-9223372036854775807"}, {odd, "0"}}));
  // Entries only: a workgroup's threads are not loaded with its index.
  EXPECT_FALSE(response.has_objects());
}

// A list kept in memory is answered in place of any stored entries of its
// name; the unread signals come with their display times as sort values.
TEST_F(JsSyncerLoaderTest, ListsKeptInMemoryAreServedInsteadOfStoredOnes) {
  const std::string name = "Contact/device";
  leveldb::WriteBatch batch;
  // This entry lies in the database under the same name as the list kept in memory. It would turn
  // up in the result if the two were merged or the stored one were preferred.
  Indexes::WriteEntry(&batch, nullptr, name, "stored", "s", false);
  ASSERT_TRUE(database_.storage()->db()->Write(db::WriteOptions(), &batch).ok());
  // The ids are out of alphabetical order on purpose: the response must keep the order of the list
  // and not sort it.
  database_.local_indexes()->SetIndex(name, nullptr,
                                      std::make_shared<const std::vector<std::string>>(
                                          std::vector<std::string>{"kept-b", "kept-a"}));
  Signal signal;
  signal.set_id(generator_.NewId(proto::id::SIGNAL));
  // The unread time and the display time differ, so the sort value checked at the end can only
  // have come from the display time.
  signal.set_unread_usec(10);
  signal.set_display_usec(1234567890123456);
  database_.local_indexes()->UpdateUnreadSignal(signal, 0, nullptr);

  LoadData_Request request;
  request.add_index_ids(name);
  request.add_index_ids("Signal/unread");
  const LoadData_Response response = Run(request);
  ASSERT_EQ(response.indexes_size(), 2);
  std::vector<std::string> kept;
  for (const auto& entry : response.indexes(0).entries()) kept.push_back(entry.object_id());
  EXPECT_EQ(kept, (std::vector<std::string>{"kept-b", "kept-a"}));
  EXPECT_FALSE(response.indexes(0).numeric());
  ASSERT_EQ(response.indexes(1).entries_size(), 1);
  EXPECT_TRUE(response.indexes(1).numeric());
  EXPECT_EQ(response.indexes(1).entries(0).object_id(), signal.id());
  EXPECT_EQ(response.indexes(1).entries(0).sort_value(), "1234567890123456");
}

// A thread's member index brings the members and their users, but leaves out the signed-in user
// and users with a positive affinity in the search index. The workgroup index brings the
// workgroups and the folders they name.
TEST_F(JsSyncerLoaderTest, MemberUsersAndWorkgroupFoldersFollowTheirIndexes) {
  const std::string thread_id = generator_.NewId(proto::id::THREAD);
  const std::string own = database_.user_id();
  const std::string friend_id = generator_.NewId(proto::id::USER);
  const std::string stranger = generator_.NewId(proto::id::USER);
  const std::string unscored = generator_.NewId(proto::id::USER);
  Payload payload;
  Thread* thread = payload.add_threads();
  thread->set_id(thread_id);
  thread->set_sequence(1);
  // All four users are stored as objects, so a user absent from the response was left out by
  // choice and not because it could not be found.
  for (const std::string& user : {own, friend_id, stranger, unscored}) {
    User* stored_user = payload.add_users();
    stored_user->set_id(user);
    stored_user->set_sequence(1);
    stored_user->set_name(generator_.PersonName());
    ThreadMember* member = payload.add_thread_members();
    member->set_id(generator_.NewId(proto::id::THREAD_MEMBER));
    member->set_sequence(1);
    member->set_thread_id(thread_id);
    member->set_user_id(user);
  }
  const std::string folder_id = generator_.NewId(proto::id::FOLDER);
  Folder* folder = payload.add_folders();
  folder->set_id(folder_id);
  folder->set_sequence(1);
  Workgroup* with_folder = payload.add_workgroups();
  with_folder->set_id(generator_.NewId(proto::id::WORKGROUP));
  with_folder->set_sequence(1);
  with_folder->set_folder_id(folder_id);
  Workgroup* without = payload.add_workgroups();
  without->set_id(generator_.NewId(proto::id::WORKGROUP));
  without->set_sequence(1);
  Apply(payload);
  {
    // The people the account works with carry an affinity in the search
    // index; a zero affinity counts as none.
    Autocomplete* autocomplete = database_.autocomplete();
    // The search index is changed with its mutex held. The block ends before the loader runs, so
    // the lock is released by then.
    Lock lock(autocomplete->mutex());
    User user;
    user.set_id(friend_id);
    user.set_name("Ada Quist");
    autocomplete->AddUser(user, Autocomplete::USER, 0.5);
    user.set_id(unscored);
    user.set_name("Bo Lind");
    autocomplete->AddUser(user, Autocomplete::USER, 0.0);
  }

  LoadData_Request request;
  request.add_index_ids("ThreadMember/" + thread_id);
  request.add_index_ids("Workgroup/all");
  const LoadData_Response response = Run(request);
  const std::map<std::string, int> ids = ObjectIds(response);
  // All four members are sent, including those whose users are left out; the affinity decides
  // about the user objects alone.
  EXPECT_EQ(response.objects().thread_members_size(), 4);
  EXPECT_EQ(ids.count(own), 0u);
  EXPECT_EQ(ids.count(friend_id), 0u);
  EXPECT_EQ(ids.count(stranger), 1u);
  EXPECT_EQ(ids.count(unscored), 1u);
  EXPECT_EQ(response.objects().workgroups_size(), 2);
  ASSERT_EQ(response.objects().folders_size(), 1);
  EXPECT_EQ(response.objects().folders(0).id(), folder_id);
}

TEST_F(JsSyncerLoaderTest, FolderItemsBringWhatTheyShow) {
  const std::string folder_id = generator_.NewId(proto::id::FOLDER);
  Payload payload;
  Folder* folder = payload.add_folders();
  folder->set_id(folder_id);
  folder->set_sequence(1);
  // item id -> the user it shows; every third item is hidden.
  std::map<std::string, std::string> shows;
  std::set<std::string> hidden;
  // Forty items go four past the 36 that a folder screen loads with their contents. Items 0, 3 and
  // so on up to 39 are hidden, which makes 14 hidden and 26 shown.
  for (int i = 0; i < 40; ++i) {
    User* user = payload.add_users();
    user->set_id(generator_.NewId(proto::id::USER));
    user->set_sequence(1);
    user->set_name(generator_.PersonName());
    FolderObject* item = payload.add_folder_objects();
    item->set_id(generator_.NewId(proto::id::FOLDER_OBJECT));
    item->set_sequence(1);
    item->set_folder_id(folder_id);
    // One letter per item, rising from 'A' by character code to 'h' for the last, gives each item
    // a position of its own.
    item->set_position(std::string(1, static_cast<char>('A' + i)));
    item->set_object_id(user->id());
    item->set_visibility(i % 3 == 0 ? proto::folders::FolderObjectEnum_Visibility_HIDE
                                    : proto::folders::FolderObjectEnum_Visibility_SHOW);
    shows[item->id()] = user->id();
    if (i % 3 == 0) hidden.insert(item->id());
  }
  Apply(payload);
  const std::string name = "FolderObject/folder/" + folder_id;

  // A folder screen: the first 36 items with what they show (hidden or
  // not), the others alone.
  LoadData_Request request;
  request.add_index_ids(name);
  LoadData_Response response = Run(request);
  const LoadData_Response_Index* index = FindIndex(response, name);
  ASSERT_TRUE(index != nullptr);
  ASSERT_EQ(index->entries_size(), 40);
  std::map<std::string, int> ids = ObjectIds(response);
  // The boundary is counted in index order, taken from the response itself. Items 36 to 39 are
  // present, but the users they show are not.
  for (int i = 0; i < 40; ++i) {
    const std::string& item = index->entries(i).object_id();
    EXPECT_EQ(ids.count(item), 1u) << i;
    EXPECT_EQ(ids.count(shows[item]), i < 36 ? 1u : 0u) << i;
  }

  // A full load (the starred folder): every item, and what it shows unless
  // it is hidden.
  response.Clear();
  // The loader is driven directly with an empty request, so whatever lands in the response comes
  // from LoadIndex. The response was cleared first because ids left from the folder screen would
  // spoil the counts.
  JsSyncerLoader loader(&database_, &metrics_, LoadData_Request(), &response);
  ASSERT_TRUE(loader.LoadIndex(name, /*full=*/true) != nullptr);
  // A second call for the same name returns the entry already in the response. The counts of 1
  // below show that it does not add the objects again either.
  EXPECT_EQ(loader.LoadIndex(name, /*full=*/true), &response.indexes(0));
  ids = ObjectIds(response);
  for (const auto& item : shows) {
    EXPECT_EQ(ids.count(item.first), 1u);
    EXPECT_EQ(ids.count(item.second), hidden.count(item.first) ? 0u : 1u);
  }
}

// Whether a document's section index is served depends on the document's thread: it must be marked
// safe to open, be a guest thread, or have a temporary id. In the other cases the index is left
// out of the response altogether and not sent empty.
TEST_F(JsSyncerLoaderTest, SectionIndexOnlyForDocumentsThatMayBeOpenedOffline) {
  Apply(account_);
  const Thread* thread = nullptr;
  const Document* document = nullptr;
  DocumentThread(&thread, &document);
  ASSERT_TRUE(thread != nullptr);
  const std::string name = "Section/" + document->id();

  LoadData_Request request;
  request.add_index_ids(name);
  // The refusal has to be silent: besides the missing index, the test expects no log message
  // whatever.
  LogCapture log;
  LoadData_Response response = Run(request);
  EXPECT_EQ(response.indexes_size(), 0);
  EXPECT_FALSE(response.has_objects());
  EXPECT_TRUE(log.AllMessages().empty());

  // The mark is set on the thread and not on the document, and it is the one thing that changes
  // between the two runs of the same request.
  ASSERT_TRUE(database_.MarkRootIdSafeToOpen(thread->id()));
  response = Run(request);
  ASSERT_EQ(response.indexes_size(), 1);
  EXPECT_GT(response.indexes(0).entries_size(), 0);
  EXPECT_FALSE(response.has_objects());  // the index alone

  // A guest thread and a thread that exists only locally need no mark.
  Payload payload;
  Thread* guest = payload.add_threads();
  guest->set_id(generator_.NewId(proto::id::THREAD));
  guest->set_sequence(1);
  guest->set_is_guest(true);
  const std::string unstored_thread = generator_.NewId(proto::id::THREAD);
  struct Doc {
    std::string thread_id;
    bool served;
  };
  // Neither the second nor the third thread is stored. The temporary id alone tells the local
  // thread apart from one that is simply not here, so the second document is served and the third
  // is not.
  const Doc docs[] = {
      {guest->id(), true},
      {ID::NewTempId(proto::id::THREAD), true},
      {unstored_thread, false},
  };
  std::vector<std::string> doc_ids;
  for (const Doc& doc : docs) {
    Document* d = payload.add_documents();
    d->set_id(generator_.NewId(proto::id::DOCUMENT));
    d->set_sequence(1);
    d->set_thread_id(doc.thread_id);
    doc_ids.push_back(d->id());
  }
  Apply(payload);
  for (size_t i = 0; i < doc_ids.size(); ++i) {
    SCOPED_TRACE(docs[i].thread_id);
    LoadData_Request one;
    one.add_index_ids("Section/" + doc_ids[i]);
    EXPECT_EQ(Run(one).indexes_size(), docs[i].served ? 1 : 0);
  }
  // With the document itself not stored, there is no thread to judge by, and the index is
  // withheld.
  LoadData_Request unstored;
  unstored.add_index_ids("Section/" + generator_.NewId(proto::id::DOCUMENT));
  EXPECT_EQ(Run(unstored).indexes_size(), 0);
}

// Three keys take three routes: a stored parcel is sent, a missing one is queued for fetching, and
// one of a temporary object does neither.
TEST_F(JsSyncerLoaderTest, RequestedParcelsAreSentOrQueued) {
  const std::string stored_key = generator_.NewId(proto::id::DOCUMENT);
  Parcel stored;
  stored.set_type(Parcel_Type_THUMBNAIL);
  stored.set_key(stored_key);
  stored.set_version("3");
  stored.set_data("png bytes");
  Payload with_parcel;
  *with_parcel.add_parcels() = stored;
  Apply(with_parcel);
  const std::string missing_key = generator_.NewId(proto::id::DOCUMENT);
  const std::string temp_key = ID::NewTempId(proto::id::DOCUMENT);

  LoadData_Request request;
  for (const std::string& key : {stored_key, missing_key, temp_key}) {
    Parcel* parcel = request.add_parcels();
    parcel->set_type(Parcel_Type_THUMBNAIL);
    parcel->set_key(key);
  }
  const LoadData_Response response = Run(request);
  // The missing parcel leaves no gap in the response, so three requested keys give two entries,
  // and the second entry belongs to the temporary key.
  ASSERT_EQ(response.parcels_size(), 2);
  EXPECT_EQ(response.parcels(0).key(), stored_key);
  EXPECT_EQ(response.parcels(0).data(), "png bytes");
  // A parcel of a local object cannot be fetched: an empty entry stands in.
  EXPECT_EQ(response.parcels(1).ByteSizeLong(), 0u);

  proto::api::GetParcelsRequest wanted;
  // The queue shows up in the next request for parcels. It holds just the missing key, with
  // version "0"; neither the stored nor the temporary key may appear there.
  ASSERT_TRUE(database_.FillGetParcelsRequest(&wanted));
  ASSERT_EQ(wanted.parcels_size(), 1);
  EXPECT_EQ(wanted.parcels(0).type(), Parcel_Type_THUMBNAIL);
  EXPECT_EQ(wanted.parcels(0).key(), missing_key);
  EXPECT_EQ(wanted.parcels(0).version(), "0");
}

// Unlike ordinary objects, a record view asked for twice in one request is handled twice: two log
// lines and two entries in the response.
TEST_F(JsSyncerLoaderTest, RecordViewsAndFragmentCollectionsAreNotRemembered) {
  const std::string view = "qz-v:00D000000000001/001000000000001/" + database_.user_id();
  // Checks first that the id splits into its three parts; otherwise the test might exercise the
  // route of an ordinary object.
  ASSERT_EQ(ID::parseVantorelleRecordViewSyncerId(view).size(), 3u);
  LoadData_Request request;
  request.add_object_ids(view);
  request.add_object_ids(view);
  request.add_fragment_collection_ids("fc1");
  request.add_fragment_collection_ids("fc2");
  LogCapture log;
  const LoadData_Response response = Run(request);
  // Asked again on the next request, and meanwhile sent empty.
  EXPECT_EQ(log.Count(LOG_INFO, "User record view " + view + " has not downloaded yet."), 2);
  EXPECT_EQ(response.objects().vantorelle_record_views_size(), 2);
  EXPECT_EQ(log.Count(LOG_WARN, "Native autocomplete does not use fragment collections."), 2);
  EXPECT_EQ(response.fragment_collections_size(), 0);
  EXPECT_FALSE(response.has_followup_request());
}

// A thread loaded for its screen always states whether it is safe to open, as an explicit false
// before the mark and as true after it. A thread loaded as a copy carries no such field.
TEST_F(JsSyncerLoaderTest, ThreadBulkLoadIsStampedSafeToOpenThreadCopyIsNot) {
  Apply(account_);
  const Thread* thread = nullptr;
  const Document* document = nullptr;
  DocumentThread(&thread, &document);
  ASSERT_TRUE(thread != nullptr);
  Handlers handlers(&database_, nullptr);

  LoadData_Request request;
  LoadData_Request_BulkLoad* load = request.add_bulk_loads();
  load->set_type(LoadData_Request_BulkLoad_Type_THREAD);
  load->set_arg0(thread->id());
  *request.add_bulk_loads() = *load;  // the same thread twice: one object
  LoadData_Response response = Run(request, &handlers);
  ASSERT_EQ(ObjectIds(response).count(thread->id()), 1u);
  ASSERT_EQ(response.objects().threads_size(), 1);
  EXPECT_TRUE(response.objects().threads(0).has_is_safe_to_open());
  EXPECT_FALSE(response.objects().threads(0).is_safe_to_open());

  ASSERT_TRUE(database_.MarkRootIdSafeToOpen(thread->id()));
  response = Run(request, &handlers);
  ASSERT_EQ(response.objects().threads_size(), 1);
  EXPECT_TRUE(response.objects().threads(0).is_safe_to_open());
  // The answer's metric lands in the handler set's recorder.
  proto::api::RecordMetricsRequest batch;
  // Nothing is taken out between the two runs, so the batch holds both. Each run has two loads and
  // records one metric per load even though the thread is sent once, which makes two names from
  // before the mark and two from after it.
  ASSERT_TRUE(handlers.metrics()->TakeRequest(&batch));
  std::vector<std::string> names;
  for (const auto& metric : batch.metrics()) names.push_back(metric.name());
  EXPECT_EQ(names, (std::vector<std::string>{"not_available_offline", "not_available_offline",
                                             "available_offline", "available_offline"}));

  // The thread is already marked at this point, so the missing field comes from the type of load
  // and not from the state of the thread. The second load is removed because it still has the
  // THREAD type and would bring the stamp.
  request.mutable_bulk_loads(0)->set_type(LoadData_Request_BulkLoad_Type_THREAD_COPY);
  request.mutable_bulk_loads()->RemoveLast();
  response = Run(request);
  ASSERT_EQ(response.objects().threads_size(), 1);
  EXPECT_FALSE(response.objects().threads(0).has_is_safe_to_open());
}

TEST_F(JsSyncerLoaderTest, ScreensThatAreNotServedLoadNothing) {
  Apply(account_);
  LoadData_Request request;
  for (LoadData_Request_BulkLoad_Type type :
       {LoadData_Request_BulkLoad_Type_INBOX_SCROLL, LoadData_Request_BulkLoad_Type_SIGNALS_SCROLL,
        LoadData_Request_BulkLoad_Type_SHARED_DOCUMENTS, LoadData_Request_BulkLoad_Type_TASKS,
        LoadData_Request_BulkLoad_Type_CHAT, LoadData_Request_BulkLoad_Type_TEAMS,
        LoadData_Request_BulkLoad_Type_ALL_FILES}) {
    LoadData_Request_BulkLoad* load = request.add_bulk_loads();
    load->set_type(type);
    // The argument is the id of a stored thread, so an empty answer cannot be put down to an id
    // that leads nowhere.
    load->set_arg0(account_.threads(0).id());
  }
  const LoadData_Response response = Run(request);
  // A size of zero means that no field is set at all, which also rules out empty indexes and a
  // follow-up request.
  EXPECT_EQ(response.ByteSizeLong(), 0u);
}

}  // namespace
}  // namespace syncer
