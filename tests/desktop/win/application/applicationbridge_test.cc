// The application bridge over a real store in a temporary folder, its
// server client on the loopback fake service answering as the model of the
// server for a generated account.

#include "desktop/win/application/applicationbridge.h"

#include <gtest/gtest.h>
#include <leveldb/comparator.h>
#include <leveldb/db.h>
#include <leveldb/env.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/win/application/nativebridge.h"
#include "syncer/app/net/api.h"
#include "syncer/app/runtime/application.h"
#include "syncer/app/runtime/delegate.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/timestamp.h"
#include "syncer/core/database/database.h"
#include "syncer/core/db/db.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/presence.h"
#include "tests/testing/account_generator.h"
#include "tests/testing/account_server.h"
#include "tests/testing/bridge_front_end.h"
#include "tests/testing/fake_service.h"
#include "tests/testing/log_capture.h"
#include "tests/testing/test_store.h"

namespace syncer {
namespace testing {
namespace {

constexpr char kToken[] = "bridge-session-token";
constexpr char kOtherUser[] = "UsrAEAAother";
constexpr double kPatience = 60;

using Call = BridgeFrontEnd::Call;

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// Works the path out from the production address even though the bridge talks to the fake service;
// the wipe test finds the bridge's store at this path.
std::string StoreFolder(const std::string& directory, const std::string& user_id) {
  std::string path;
  EXPECT_TRUE(Database::StoreFolder(user_id, directory, ApplicationBridge::kProductionApiUrl,
                                    "2.0", &path));
  return path;
}

// Leaves the elements host out, so a test that needs one has to build its own description.
std::string HostData(const FakeService& service) {
  Host host;
  host.set_api_base_url(service.api_base_url());
  host.set_cdn_base_url(service.cdn_base_url());
  host.set_web_base_url("https://web.example");
  return host.SerializeAsString();
}

// Wraps a payload as the serialized server response that a websocket frame carries.
std::string Frame(const Payload& payload) {
  proto::api::SyncerResponse response;
  *response.mutable_payloads() = payload;
  return response.SerializeAsString();
}

// The account on the fake service, and the bridge of its front end.
class BridgeTest : public ::testing::Test {
 protected:
  // Prepares the account, the service and the front end but does not start the bridge; a test
  // chooses how to initialize it. The data directory is named here and not created, so a test can
  // see whether a start-up made it. The front end is attached first, so it is in place for
  // whatever the bridge calls later.
  BridgeTest() {
    UseThisAsMainThread();
    AccountGenerator generator(7);
    generator.Fill(AccountSize::Small(), &account_);
    user_id_ = generator.user_id();
    new_thread_id_ = generator.NewId(proto::id::THREAD);
    server_ = std::make_unique<AccountServer>(&service_, account_);
    directory_ = dir_.path() + "/data";
    front_end_.Attach(&bridge_);
  }
  // The bridge goes first, while the service and the front end it calls still exist; after that
  // the service lets go of replies it may be holding back.
  ~BridgeTest() override {
    bridge_.Dispose();
    service_.ReleaseHangs();
  }

  // Passes the four separate addresses along with the host description, so a call with nullopt
  // still reaches the fake service through them.
  ApplicationBridge::InitStatus Initialize(ApplicationBridge* bridge,
                                           const std::optional<std::string>& host_data,
                                           const std::string& user_id) {
    return bridge->Initialize(directory_, user_id, kToken, "bridge-test", "Debian 12", 4107,
                              host_data, service_.api_base_url(), "https://web.example",
                              service_.cdn_base_url(), "elements.example");
  }
  ApplicationBridge::InitStatus Initialize() {
    return Initialize(&bridge_, HostData(service_), user_id_);
  }
  // The assertions leave this helper but not the calling test, which would go on with a bridge
  // that is not ready.
  void InitializeWithIndexes() {
    ASSERT_EQ(Initialize(), ApplicationBridge::OK);
    ASSERT_TRUE(bridge_.InitializeIndexes());
  }

  // UpdateFromWebsocket ends the process when called on the main thread, so the frame is handed
  // over on a background one. The lambda writes to a local that is read once the call has
  // returned.
  bool UpdateFromWebsocket(const std::string& frame, bool notify) {
    bool result = false;
    OnBackgroundThread([&] { result = bridge_.UpdateFromWebsocket(frame, notify); });
    return result;
  }

  // Counts by comparing paths; a matching request adds 1 and others add 0.
  size_t RequestsTo(const std::string& endpoint) {
    size_t count = 0;
    for (const RecordedRequest& request : service_.Requests()) {
      count += request.path == FakeService::EndpointPath(endpoint);
    }
    return count;
  }

  // Members are destroyed in reverse order, so the bridge, declared last, goes before the front
  // end, the server, the service and the temporary folder.
  TempDir dir_;
  FakeService service_;
  Payload account_;
  std::string user_id_;
  std::string new_thread_id_;
  std::unique_ptr<AccountServer> server_;
  std::string directory_;
  BridgeFrontEnd front_end_;
  ApplicationBridge bridge_;
};

TEST(ApplicationBridgeTextTest, InitializedLineHasSixSignificantDigits) {
  // The time is given in milliseconds: 1234567 microseconds are 1234.567 ms, printed as 1234.57.
  // Trailing zeros are dropped, so 45000 gives 45, and a value too long for six digits takes an
  // exponent, 123456789.012 becoming 1.23457e+08.
  const struct {
    int64_t usec;
    const char* line;
  } kCases[] = {
      {1234567, "APPLICATION Initialized in 1234.57ms"},
      {0, "APPLICATION Initialized in 0ms"},
      {999, "APPLICATION Initialized in 0.999ms"},
      {45000, "APPLICATION Initialized in 45ms"},
      {123456789012, "APPLICATION Initialized in 1.23457e+08ms"},
  };
  for (const auto& test : kCases) {
    EXPECT_EQ(ApplicationBridge::InitializedLine(test.usec), test.line) << test.usec;
  }
}

// Every status a start-up can meet; the store folder exists only where the
// start-up got as far as opening it.
TEST_F(BridgeTest, InitializeAnswersEachStatus) {
  const std::string garbage("\xff\xff\xff\xff\x0f", 5);
  struct Case {
    const char* name;
    // Null and empty differ: without a description the four addresses are used, while an empty one
    // counts as unreadable and gives HOST_READ_ERROR.
    std::optional<std::string> host_data;
    std::string user_id;
    // Prepares the data directory; may keep something open until the end.
    std::function<std::shared_ptr<void>(const std::string& directory, const std::string& user)>
        prepare;
    ApplicationBridge::InitStatus status;
    // Some preparations create the directory themselves; for those the value true shows no more
    // than that the start-up left it there.
    bool directory_made;
  };
  // Returns an empty pointer, as there is nothing to keep open.
  const auto nothing = [](const std::string&, const std::string&) {
    return std::shared_ptr<void>();
  };
  const std::vector<Case> kCases = {
      {"fresh store", HostData(service_), user_id_, nothing, ApplicationBridge::OK, true},
      {"four addresses", std::nullopt, user_id_, nothing, ApplicationBridge::OK, true},
      {"garbage host description", garbage, user_id_, nothing,
       ApplicationBridge::HOST_READ_ERROR, false},
      {"empty host description", std::string(), user_id_, nothing,
       ApplicationBridge::HOST_READ_ERROR, false},
      {"empty user id", HostData(service_), "", nothing, ApplicationBridge::OTHER, false},
      {"slash user id", HostData(service_), "/", nothing, ApplicationBridge::OTHER, false},
      {"backslash user id", HostData(service_), "\\", nothing, ApplicationBridge::OTHER, false},
      {"parent user id", HostData(service_), "..", nothing, ApplicationBridge::OTHER, false},
      {"hidden user id", HostData(service_), ".UsrA", nothing, ApplicationBridge::OTHER, false},
      {"store held by another opener", HostData(service_), user_id_,
       [](const std::string& directory, const std::string& user) {
         // LevelDB locks a store for a single opener. The returned pointer keeps this database
         // open, and so the lock held, until the loop pass ends.
         auto holder = std::make_shared<Database>();
         EXPECT_TRUE(holder->Open(user, directory, ApplicationBridge::kProductionApiUrl, false,
                                  true, true, nullptr, nullptr));
         return std::shared_ptr<void>(holder);
       },
       ApplicationBridge::IO_ERROR, true},
      {"store folder is a file", HostData(service_), user_id_,
       [](const std::string& directory, const std::string& user) {
         // The parent is made and a plain file takes the place of the store folder, so LevelDB
         // cannot create its folder there.
         std::filesystem::create_directories(directory);
         std::ofstream(StoreFolder(directory, user)) << "not a folder";
         return std::shared_ptr<void>();
       },
       ApplicationBridge::IO_ERROR, true},
      {"damaged store whose repair failed before", HostData(service_), user_id_,
       [](const std::string& directory, const std::string& user) {
         const std::string store = StoreFolder(directory, user);
         std::filesystem::create_directories(store);
         // CURRENT is where LevelDB reads the name of its manifest. Text that names none makes the
         // store damaged and not merely absent, which would give a fresh one.
         std::ofstream(store + "/CURRENT") << "no manifest named here";
         // A repair that died left its record: the store is not repaired again.
         db::MarkRepairFailed(leveldb::Env::Default(), store, "the repair helper died");
         return std::shared_ptr<void>();
       },
       ApplicationBridge::CORRUPT, true},
      {"store of another key order", HostData(service_), user_id_,
       [](const std::string& directory, const std::string& user) {
         // LevelDB records the comparator's name in the store and refuses to open it under another
         // name. The test expects OTHER for that refusal, not CORRUPT, since the data itself is
         // intact.
         class Reversed : public leveldb::Comparator {
          public:
           int Compare(const leveldb::Slice& a, const leveldb::Slice& b) const override {
             return b.compare(a);
           }
           const char* Name() const override { return "test.Reversed"; }
           // Leaving the key as it is counts as a valid answer here; LevelDB shortens keys just to
           // save space.
           void FindShortestSeparator(std::string*, const leveldb::Slice&) const override {}
           void FindShortSuccessor(std::string*) const override {}
         };
         // Static, so that the comparator outlives the database that holds a pointer to it.
         static Reversed reversed;
         const std::string store = StoreFolder(directory, user);
         std::filesystem::create_directories(directory);
         leveldb::Options options;
         options.create_if_missing = true;
         options.comparator = &reversed;
         leveldb::DB* db = nullptr;
         EXPECT_TRUE(leveldb::DB::Open(options, store, &db).ok());
         // Closes the store and frees its lock; otherwise the bridge would fail on the lock and
         // never get to the key order.
         delete db;
         return std::shared_ptr<void>();
       },
       ApplicationBridge::OTHER, true},
  };
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.name);
    // Each case begins without a data directory, so a store left by the case before cannot change
    // the status.
    std::filesystem::remove_all(directory_);
    // Declared before the bridge, so whatever the preparation keeps open outlasts the start-up and
    // the bridge's disposal.
    std::shared_ptr<void> kept = test.prepare(directory_, test.user_id);
    ApplicationBridge bridge;
    LogCapture log;
    EXPECT_EQ(Initialize(&bridge, test.host_data, test.user_id), test.status);
    EXPECT_EQ(Exists(directory_), test.directory_made);
    // An application exists exactly when the start-up answered OK; after a failure the accessor
    // gives null.
    EXPECT_EQ(bridge.application() != nullptr, test.status == ApplicationBridge::OK);
    if (test.status == ApplicationBridge::OK) {
      EXPECT_EQ(log.Count(LOG_INFO, "APPLICATION Initialized in "), 1);
      EXPECT_EQ(bridge.presence_session_id().size(), 36u);
      EXPECT_EQ(bridge.user_id(), test.user_id);
      EXPECT_EQ(bridge.build_number(), 4107);
    }
    // Also runs on bridges whose start-up failed, which must cope with being disposed half built.
    bridge.Dispose();
  }
}

TEST_F(BridgeTest, HostDescriptionOverridesTheFourAddresses) {
  ApplicationBridge bridge;
  Host host;
  host.set_api_base_url(service_.api_base_url());
  host.set_cdn_base_url(service_.cdn_base_url());
  host.set_elements_base_host("from-description");
  // The separate addresses all end in .invalid, a domain that never resolves, so a request that
  // used one of them could not reach the service.
  ASSERT_EQ(bridge.Initialize(directory_, user_id_, kToken, "agent", "system", 1,
                              host.SerializeAsString(), "https://wrong.invalid",
                              "https://web.invalid", "https://cdn.invalid", "elements.invalid"),
            ApplicationBridge::OK);
  EXPECT_EQ(bridge.host()->api_base_url(), service_.api_base_url());
  EXPECT_EQ(bridge.host()->elements_base_host(), "from-description");
  // The description replaces the four addresses as a whole: the web address it lacks stays unset
  // and is not filled in from the argument.
  EXPECT_FALSE(bridge.host()->has_web_base_url());
  bool updated = false;
  OnBackgroundThread([&] { updated = bridge.UpdateInbox(); });
  EXPECT_TRUE(updated);
  // The request recorded by the fake service shows that the description's address is used for
  // traffic and not just stored.
  EXPECT_EQ(RequestsTo("zero-partial"), 1u);
  bridge.Dispose();

  // Without a description the four addresses are taken.
  ApplicationBridge plain;
  // Uses a folder of its own, so the store of the first bridge plays no part.
  ASSERT_EQ(plain.Initialize(dir_.path() + "/plain", user_id_, kToken, "agent", "system", 1,
                             std::nullopt, "https://api.one", "https://web.two",
                             "https://cdn.three", "four"),
            ApplicationBridge::OK);
  EXPECT_EQ(plain.host()->api_base_url(), "https://api.one");
  EXPECT_EQ(plain.host()->web_base_url(), "https://web.two");
  EXPECT_EQ(plain.host()->cdn_base_url(), "https://cdn.three");
  EXPECT_EQ(plain.host()->elements_base_host(), "four");
}

// What a partly built bridge is asked is refused with an ERROR line instead
// of reaching a database or an application that does not exist.
TEST_F(BridgeTest, OperationsWithoutAStartedAccountAreRefused) {
  const std::string garbage("\xff\xff\xff", 3);
  // The two states are a bridge that was never initialized and one whose start-up failed on an
  // unreadable description.
  for (const std::optional<std::string>& host_data :
       {std::optional<std::string>(), std::optional<std::string>(garbage)}) {
    ApplicationBridge bridge;
    BridgeFrontEnd front_end;
    front_end.Attach(&bridge);
    if (host_data.has_value()) {
      ASSERT_EQ(Initialize(&bridge, host_data, user_id_), ApplicationBridge::HOST_READ_ERROR);
    }
    // Begins after the failed start-up, so errors logged by that are not in the count below.
    LogCapture log;
    EXPECT_FALSE(bridge.InitializeIndexes());
    EXPECT_FALSE(bridge.DatabaseIsEmpty());
    bridge.WebsocketDisconnected();
    bridge.StopUpdating(false, false);
    // These four operations check that they are not on the main thread before anything else, so
    // they have to run on a background one to reach the refusal.
    OnBackgroundThread([&] {
      bridge.StartUpdating(true);
      bridge.StartBackgroundUpdating();
      EXPECT_FALSE(bridge.UpdateInbox());
      EXPECT_FALSE(bridge.UpdateFromWebsocket(Frame(Payload()), false));
    });
    // One line for each of the operations above, four on the main thread and four in the
    // background. The lines are counted because the calls without a result have no other way to
    // show that they were refused.
    EXPECT_EQ(log.Count(LOG_ERROR, "refused"), 8);
    EXPECT_TRUE(front_end.calls().empty());
    bridge.Dispose();
    // The second call must find nothing left to do.
    bridge.Dispose();
  }
}

TEST_F(BridgeTest, IndexesLoadOnceAndDisposeWithoutThemFreesTheStartUpObjects) {
  ASSERT_EQ(Initialize(), ApplicationBridge::OK);
  LogCapture log;
  EXPECT_TRUE(bridge_.InitializeIndexes());
  EXPECT_EQ(log.Count(LOG_INFO, "APPLICATION Loaded indexes in "), 1);
  // Loading twice is refused with an error line and leaves the account running.
  EXPECT_FALSE(bridge_.InitializeIndexes());
  EXPECT_EQ(log.Count(LOG_ERROR, "InitializeIndexes refused"), 1);

  // A second account disposed before its indexes: the leak checker of the
  // sanitizer build sees the start-up objects freed.
  ApplicationBridge other;
  // Runs beside the first account in the same directory; a different user id gives it a separate
  // store.
  ASSERT_EQ(Initialize(&other, HostData(service_), kOtherUser), ApplicationBridge::OK);
  other.Dispose();
  EXPECT_EQ(other.database(), nullptr);
}

TEST_F(BridgeTest, WipeDatabaseRemovesTheStoreAndRefusesUnsafeIds) {
  ASSERT_EQ(Initialize(), ApplicationBridge::OK);
  // The store has to be closed before it is wiped, as an open one holds LevelDB's lock.
  bridge_.Dispose();
  const std::string store = StoreFolder(directory_, user_id_);
  // CURRENT is present in a LevelDB store once it has been opened, so its absence afterwards shows
  // that the store is gone, whether or not its folder remains.
  ASSERT_TRUE(Exists(store + "/CURRENT"));
  EXPECT_TRUE(ApplicationBridge::WipeDatabase(user_id_, directory_));
  EXPECT_FALSE(Exists(store + "/CURRENT"));
  for (const char* unsafe : {"", "/", "\\", "..", ".x"}) {
    EXPECT_FALSE(ApplicationBridge::WipeDatabase(unsafe, directory_)) << unsafe;
  }
  // Ids such as "/" or ".." could turn the path into the data directory or its parent; the
  // directory must outlast those calls.
  EXPECT_TRUE(Exists(directory_));
}

// The websocket frames of the Part's edge cases and the pushes each gives.
TEST_F(BridgeTest, WebsocketFramesPushWhatTheyCarry) {
  InitializeWithIndexes();
  // A null user id leaves the field unset, which is a different case from naming the account's own
  // user.
  const auto with_transient = [](const char* user_id) {
    Payload payload;
    TransientSections* sections = payload.mutable_transient_sections();
    sections->set_document_id("DocAEAAdoc01");
    if (user_id != nullptr) sections->set_user_id(user_id);
    return Frame(payload);
  };
  Payload presence;
  Session* session = presence.add_sessions();
  session->set_user_id(kOtherUser);
  session->set_session_id("their-window");
  session->set_thread_id("ThrAEAAthr01");
  presence.add_presence_updates()->set_user_id(kOtherUser);
  Payload thread;
  Thread* new_thread = thread.add_threads();
  new_thread->set_id(new_thread_id_);
  new_thread->set_sequence(3);
  new_thread->set_title("Quarterly plan");

  const struct {
    const char* name;
    std::string frame;
    bool result;
    // The ops expected on the front end, in order. 70 is the network update, which the checks
    // after the table read through update_from_network; 75 comes with transient sections. The
    // account's own sections give no push, while sections that name no user do.
    std::vector<int> ops;
  } kCases[] = {
      {"empty frame", "", true, {}},
      {"garbage", std::string("\xff\xff\xff\xff\xff", 5), false, {}},
      {"own transient sections", with_transient(user_id_.c_str()), true, {}},
      {"transient sections of another", with_transient(kOtherUser), true, {75}},
      {"transient sections of nobody", with_transient(nullptr), true, {75}},
      {"presence only", Frame(presence), true, {70}},
      {"a new thread", Frame(thread), true, {70}},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.name);
    // Drops the calls of the previous case, as the bridge and its front end are shared by the
    // whole table.
    front_end_.Clear();
    EXPECT_EQ(UpdateFromWebsocket(test.frame, false), test.result);
    EXPECT_EQ(front_end_.PushOps(), test.ops);
    for (const Call& call : front_end_.calls()) {
      ASSERT_EQ(call.kind, BridgeFrontEnd::TO_JS);
      ASSERT_TRUE(call.decoded);
      EXPECT_EQ(call.texts[1], user_id_);
    }
  }

  // The presence push holds the sessions and presences and nothing else.
  front_end_.Clear();
  // The same frame was already sent in the table; presence is pushed again even when nothing in it
  // is new.
  ASSERT_TRUE(UpdateFromWebsocket(Frame(presence), false));
  ASSERT_EQ(front_end_.calls().size(), 1u);
  const ChangesData changes = front_end_.calls()[0].push.update_from_network().changes();
  // Built from the two presence fields alone, so equal bytes show that the push carries nothing
  // more. Its id list stays empty because no stored object changed.
  Payload expected;
  *expected.mutable_sessions() = presence.sessions();
  *expected.mutable_presence_updates() = presence.presence_updates();
  EXPECT_EQ(changes.data().SerializeAsString(), expected.SerializeAsString());
  EXPECT_EQ(changes.ids_size(), 0);

  // The thread's change set names it.
  front_end_.Clear();
  // The table stored this thread at sequence 3. The higher sequence and the changed title make the
  // frame a newer version, so its change set has something to name.
  new_thread->set_sequence(4);
  new_thread->set_title("Quarterly plan, revised");
  ASSERT_TRUE(UpdateFromWebsocket(Frame(thread), true));
  ASSERT_EQ(front_end_.PushOps(), std::vector<int>({70}));
  const ChangesData thread_changes = front_end_.calls()[0].push.update_from_network().changes();
  EXPECT_NE(std::find(thread_changes.ids().begin(), thread_changes.ids().end(), new_thread_id_),
            thread_changes.ids().end());
}

TEST_F(BridgeTest, WebsocketDisconnectedPushesOnlyWhenSessionsWereLive) {
  InitializeWithIndexes();
  // With no session known there is nothing to withdraw, so the front end hears nothing.
  bridge_.WebsocketDisconnected();
  EXPECT_TRUE(front_end_.calls().empty());

  Payload presence;
  Session* session = presence.add_sessions();
  session->set_user_id(kOtherUser);
  session->set_session_id("their-window");
  session->set_thread_id("ThrAEAAthr01");
  ASSERT_TRUE(UpdateFromWebsocket(Frame(presence), false));
  // Drops the push of the frame itself, so that what follows comes from the disconnection.
  front_end_.Clear();
  bridge_.WebsocketDisconnected();
  ASSERT_EQ(front_end_.PushOps(), std::vector<int>({70}));
  const ChangesData changes = front_end_.calls()[0].push.update_from_network().changes();
  std::vector<std::string> ids(changes.presence_ids().begin(), changes.presence_ids().end());
  // The push names both the user whose session ended and the thread it was in, so that the front
  // end can refresh either.
  EXPECT_NE(std::find(ids.begin(), ids.end(), kOtherUser), ids.end());
  EXPECT_NE(std::find(ids.begin(), ids.end(), "ThrAEAAthr01"), ids.end());

  front_end_.Clear();
  // The first disconnection cleared the sessions, so a second one is silent again.
  bridge_.WebsocketDisconnected();
  EXPECT_TRUE(front_end_.calls().empty());
}

// The host callback object's edge cases, called as the core calls it.
TEST_F(BridgeTest, ChangeSetsReachTheFrontEndInOrder) {
  InitializeWithIndexes();
  // The tests call this object themselves in the core's place, which lets them build change sets
  // that a sync would rarely give.
  Delegate* callbacks = bridge_.callbacks();
  ASSERT_NE(callbacks, nullptr);
  // Each case lists the calls expected in order: the change set first, then the linked-account
  // data, then the write error. Presence alone gives no call at all, while a flag alone is enough
  // to send the change set.
  const struct {
    const char* name;
    std::function<void(Changes*)> fill;
    std::vector<BridgeFrontEnd::Kind> kinds;
  } kCases[] = {
      {"nothing", [](Changes*) {}, {}},
      {"presence only",
       [](Changes* changes) {
         Session session;
         session.set_user_id(kOtherUser);
         changes->AddPresence(session);
       },
       {}},
      {"an index change", [](Changes* changes) { changes->ReloadIndex("Thread/inbox"); },
       {BridgeFrontEnd::TO_JS}},
      {"unread count",
       [](Changes* changes) {
         changes->ReloadIndex("Thread/inbox");
         changes->set_unread_count_changed();
       },
       {BridgeFrontEnd::TO_JS, BridgeFrontEnd::LINKED_ACCOUNT}},
      {"write error",
       [](Changes* changes) { changes->set_leveldb_write_error(); },
       {BridgeFrontEnd::TO_JS, BridgeFrontEnd::WRITE_ERROR}},
      {"both flags",
       [](Changes* changes) {
         changes->set_unread_count_changed();
         changes->set_leveldb_write_error();
       },
       {BridgeFrontEnd::TO_JS, BridgeFrontEnd::LINKED_ACCOUNT, BridgeFrontEnd::WRITE_ERROR}},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.name);
    front_end_.Clear();
    // A new change set for each case, as flags and indexes set on one would carry over.
    Changes changes(Changes::SOURCE_NETWORK);
    test.fill(&changes);
    callbacks->ApplyChanges(&changes);
    std::vector<BridgeFrontEnd::Kind> kinds;
    for (const Call& call : front_end_.calls()) {
      kinds.push_back(call.kind);
      if (call.kind == BridgeFrontEnd::TO_JS) {
        ASSERT_TRUE(call.decoded);
        EXPECT_EQ(call.push.op(), proto::bridge::ToJs::UPDATE_FROM_NETWORK);
      }
      if (call.kind == BridgeFrontEnd::LINKED_ACCOUNT) {
        ASSERT_TRUE(call.decoded);
        EXPECT_EQ(call.push.op(), proto::bridge::ToJs::UPDATE_LINKED_ACCOUNT_DATA);
        EXPECT_EQ(call.texts[1], user_id_);
      }
    }
    // Compares the whole list, so a missing call, an extra one and a wrong order all fail.
    EXPECT_EQ(kinds, test.kinds);
  }
}

TEST_F(BridgeTest, SignOutPassesTrueOnlyForAnInvalidToken) {
  InitializeWithIndexes();
  // The number is the flag to delete the database. An expired token signs the user out with 0, and
  // so keeps the data; an invalid one passes 1.
  const struct {
    proto::api::SignOutReason_Code reason;
    int delete_database;
  } kCases[] = {
      {proto::api::SignOutReason_Code_INVALID_TOKEN, 1},
      {proto::api::SignOutReason_Code_VALID_TOKEN, 0},
      {proto::api::SignOutReason_Code_EXPIRED_TOKEN, 0},
      {proto::api::SignOutReason_Code_POLICY_VIOLATION, 0},
  };
  for (const auto& test : kCases) {
    front_end_.Clear();
    // Called on the delegate directly, so no failing request has to be arranged.
    bridge_.callbacks()->ClientShouldSignOut(test.reason, user_id_);
    ASSERT_EQ(front_end_.calls().size(), 1u);
    EXPECT_EQ(front_end_.calls()[0].kind, BridgeFrontEnd::SIGN_OUT);
    EXPECT_EQ(front_end_.calls()[0].number, test.delete_database) << test.reason;
  }
  // The saving state never reaches the front end.
  front_end_.Clear();
  bridge_.callbacks()->SavingPayloadsChanged(true);
  EXPECT_TRUE(front_end_.calls().empty());
}

TEST_F(BridgeTest, NotificationsOfMessagesWithTitleAndBodyAreShown) {
  InitializeWithIndexes();
  google::protobuf::RepeatedPtrField<Notification> notifications;
  // Adds a notification with an id and a timeout that differ from the others. Add() has already
  // grown the list when its size is read, so the first gets MsgAEAAmsg1 and 5001 and the fifth
  // 5005.
  const auto add = [&](Notification::Type type, const std::string& title,
                       const std::string& body) {
    Notification* notification = notifications.Add();
    notification->set_type(type);
    notification->set_object_id("ThrAEAAthr01");
    notification->mutable_message()->set_message_id("MsgAEAAmsg" + std::to_string(notifications.size()));
    notification->set_title(title);
    notification->set_body(body);
    notification->set_recipient_id(user_id_);
    notification->set_timeout_ms(5000 + notifications.size());
  };
  // The title mixes accents, a dash and a symbol, to show that text outside ASCII survives the way
  // to the front end.
  add(Notification::MESSAGE, "Zoë Šimková — Ünïcode ✓", "first body");
  // The middle three must be left out: one has no body, one is not a message, one has no title.
  // The one after them shows that skipping does not stop the rest.
  add(Notification::MESSAGE, "no body", "");
  add(Notification::SIGNAL, "a signal", "with a body");
  add(Notification::MESSAGE, "", "no title");
  add(Notification::MESSAGE, "third", "third body");
  bridge_.callbacks()->ShowNotifications(notifications);

  const std::vector<Call> calls = front_end_.calls();
  ASSERT_EQ(calls.size(), 2u);
  // Positions in the list above of the two that are shown, the first and the last.
  const int shown[] = {0, 4};
  for (size_t i = 0; i < calls.size(); ++i) {
    const Notification& notification = notifications.Get(shown[i]);
    EXPECT_EQ(calls[i].kind, BridgeFrontEnd::NOTIFICATION);
    EXPECT_EQ(calls[i].number, notification.timeout_ms());
    const std::string expected[] = {notification.object_id(), notification.message().message_id(),
                                    notification.title(),     notification.body(),
                                    "",                       user_id_};
    // The texts travel in base64 and are decoded one by one. Their order is thread, message,
    // title, body, an empty text and the recipient.
    for (size_t k = 0; k < 6; ++k) {
      std::string decoded;
      ASSERT_TRUE(DecodeBase64(calls[i].texts[k], &decoded));
      EXPECT_EQ(decoded, expected[k]) << k;
    }
  }
}

TEST_F(BridgeTest, UnsavedChangesAndLinkedAccountPushesCarryTheirData) {
  InitializeWithIndexes();
  UnsavedChanges unsaved;
  UnsavedChanges_UnsavedChange* change = unsaved.add_unsaved_changes();
  change->set_thread_id("ThrAEAAthr01");
  change->add_message_ids("MsgAEAAmsg01");
  bridge_.callbacks()->UpdateUnsavedChanges(unsaved);
  ASSERT_EQ(front_end_.calls().size(), 1u);
  const Call unsaved_call = front_end_.calls()[0];
  EXPECT_EQ(unsaved_call.kind, BridgeFrontEnd::UNSAVED_CHANGES);
  ASSERT_TRUE(unsaved_call.decoded);
  EXPECT_EQ(unsaved_call.push.op(), proto::bridge::ToJs::UPDATE_UNSAVED_CHANGES);
  // Serialized bytes are compared, so each field of the change has to arrive as it was sent.
  EXPECT_EQ(unsaved_call.push.update_unsaved_changes().unsaved_changes().SerializeAsString(),
            unsaved.SerializeAsString());
  EXPECT_EQ(unsaved_call.texts[1], user_id_);

  // The linked-account data: the account, now, and its unseen signals
  // unless cleared.
  AccountGenerator generator(13);
  Payload signal;
  Signal* unseen = signal.add_signals();
  unseen->set_id(generator.NewId(proto::id::SIGNAL));
  unseen->set_sequence(1);
  unseen->set_unseen_usec(timestamp());
  ASSERT_TRUE(UpdateFromWebsocket(Frame(signal), false));
  // The count must be 1 before the comparison below, or a result of 0 would pass whether or not
  // clearing works.
  ASSERT_EQ(bridge_.database()->local_indexes()->SignalsNumUnseen(), 1);
  for (bool clear : {false, true}) {
    // Taken before the message is built and compared with the time after it, so the time in the
    // message must fall between the two.
    const int64_t before = timestamp();
    std::string text;
    // Builds the message straight from the database; the front end is not called.
    ASSERT_TRUE(NativeBridge::GetLinkedAccountUpdateMessage(bridge_.database(), clear, &text));
    proto::bridge::ToJs push;
    ASSERT_TRUE(DecodePush(text, &push));
    EXPECT_EQ(push.op(), proto::bridge::ToJs::UPDATE_LINKED_ACCOUNT_DATA);
    const Payload& data = push.update_linked_account_data().changes().data();
    ASSERT_EQ(data.linked_account_data_size(), 1);
    const LinkedAccountData& linked = data.linked_account_data(0);
    EXPECT_EQ(linked.user_id(), user_id_);
    EXPECT_GE(linked.data_usec(), before);
    EXPECT_LE(linked.data_usec(), timestamp());
    EXPECT_EQ(linked.unseen_signals_count(),
              clear ? 0 : bridge_.database()->local_indexes()->SignalsNumUnseen());
  }
}

// A whole account's life: start, sync, a frame, an inbox update, stop and
// dispose, each on the thread the front end uses.
TEST_F(BridgeTest, FullLifecycleAgainstTheService) {
  InitializeWithIndexes();
  // Nothing has been synced yet, so this must hold before updating starts.
  EXPECT_TRUE(bridge_.DatabaseIsEmpty());
  OnBackgroundThread([&] { bridge_.StartUpdating(true); });
  // Checked right after StartUpdating returns, without waiting, so the first data must be stored
  // by then.
  EXPECT_FALSE(bridge_.DatabaseIsEmpty());
  EXPECT_TRUE(front_end_.WaitFor(
      [](const std::vector<Call>& calls) {
        for (const Call& call : calls) {
          // The push wanted is one that names changed objects. For another op
          // update_from_network() gives a default message with no ids, so it does not match.
          if (call.kind == BridgeFrontEnd::TO_JS && call.decoded &&
              call.push.update_from_network().changes().ids_size() > 0) {
            return true;
          }
        }
        return false;
      },
      kPatience));

  Payload thread;
  Thread* new_thread = thread.add_threads();
  new_thread->set_id(new_thread_id_);
  new_thread->set_sequence(1);
  new_thread->set_title("Arrived over the websocket");
  EXPECT_TRUE(UpdateFromWebsocket(Frame(thread), true));
  Thread stored;
  // Reads the thread back from the store: the frame must have been saved and not just pushed.
  EXPECT_TRUE(bridge_.database()->LoadObject(new_thread_id_, &stored, false));
  EXPECT_EQ(stored.title(), "Arrived over the websocket");

  bool updated = false;
  OnBackgroundThread([&] { updated = bridge_.UpdateInbox(); });
  EXPECT_TRUE(updated);
  // The start and the inbox update make at least one request apiece. They may use either endpoint,
  // so the two counts are added.
  EXPECT_GE(RequestsTo("partial") + RequestsTo("zero-partial"), 2u);

  // Captures from here on, so that the count of 0 covers the stop on the background thread.
  LogCapture log;
  OnBackgroundThread([&] { bridge_.StopUpdating(false, false); });
  EXPECT_EQ(log.Count(LOG_WARN, "StopUpdating called on the main thread."), 0);
  // On the main thread it warns and stops all the same.
  bridge_.StopUpdating(false, false);
  EXPECT_EQ(log.Count(LOG_WARN, "StopUpdating called on the main thread."), 1);
  for (const Call& call : front_end_.calls()) {
    // These kinds do not carry the user id in the second text; a notification, for one, has its
    // message id there.
    if (call.kind != BridgeFrontEnd::NOTIFICATION && call.kind != BridgeFrontEnd::SIGN_OUT &&
        call.kind != BridgeFrontEnd::WRITE_ERROR) {
      EXPECT_EQ(call.texts[1], user_id_);
    }
    EXPECT_NE(call.kind, BridgeFrontEnd::SIGN_OUT);
  }
  bridge_.Dispose();
  EXPECT_EQ(bridge_.application(), nullptr);
  EXPECT_EQ(bridge_.database(), nullptr);
  // The store is closed: it opens again.
  Database reopened;
  EXPECT_TRUE(reopened.Open(user_id_, directory_, ApplicationBridge::kProductionApiUrl, false,
                            false, true, nullptr, nullptr));
}

// A front end that disposes the bridge from within a callback would delete
// the application under the call that is still running; it is refused, and
// the account goes on until the front end disposes it on its own thread.
TEST_F(BridgeTest, DisposeFromACallbackIsRefused) {
  // Atomic, because the front end is called back from threads of the test and of the loops.
  std::atomic<int> refused_dispose{0};
  BridgeFrontEnd front_end;
  // Takes the place of the fixture's front end on the same bridge, and tries to dispose it from
  // within the calls.
  front_end.Attach(&bridge_, [&](const Call& call) {
    if (call.kind != BridgeFrontEnd::SIGN_OUT && call.kind != BridgeFrontEnd::TO_JS) return;
    bridge_.Dispose();
    // An application that is still there means that Dispose returned without doing anything.
    if (bridge_.application() != nullptr) ++refused_dispose;
  });
  InitializeWithIndexes();

  // On a thread of the front end, inside the sign-out the server asked for.
  service_.QueueReply(FakeService::EndpointPath("zero-partial"), Reply::TokenError(false));
  LogCapture log;
  // Starts as true, so the false checked below has to come from the call.
  bool updated = true;
  OnBackgroundThread([&] { updated = bridge_.UpdateInbox(); });
  EXPECT_FALSE(updated);
  EXPECT_EQ(refused_dispose.load(), 1);

  // On the loop threads, inside the change sets of the sync.
  OnBackgroundThread([&] { bridge_.StartUpdating(true); });
  // Waits for several calls, so that at least one change set has been pushed from the sync.
  EXPECT_TRUE(front_end.WaitFor([](const std::vector<Call>& calls) { return calls.size() > 3; },
                                kPatience));
  // Updating stops before the counts are compared, so no callback can raise one between the two
  // reads.
  OnBackgroundThread([&] { bridge_.StopUpdating(false, false); });
  EXPECT_GE(refused_dispose.load(), 2);
  // Each refused attempt leaves one error line, so the two counts must agree.
  EXPECT_EQ(log.Count(LOG_ERROR, "Destroy refused"), refused_dispose.load());
  ASSERT_NE(bridge_.application(), nullptr);
  bridge_.Dispose();
  EXPECT_EQ(bridge_.application(), nullptr);
}

// A front end that destroys the bridge in the first push of a websocket
// frame: the bridge leaves what it owns behind, and the frame's later
// pushes still go out (run under AddressSanitizer in its build: the frame's
// call reads nothing of the freed bridge).
TEST_F(BridgeTest, DestroyedInsideAFramesPushTheFrameStillEnds) {
  // Allocated with new because the callback deletes it; no owner may delete it a second time.
  auto* bridge = new ApplicationBridge;
  BridgeFrontEnd front_end;
  std::atomic<bool> destroyed{false};
  front_end.Attach(bridge, [&](const Call& call) {
    // The exchange lets the first push alone delete the bridge; later pushes find the flag set.
    if (call.kind == BridgeFrontEnd::TO_JS && !destroyed.exchange(true)) delete bridge;
  });
  ASSERT_EQ(Initialize(bridge, HostData(service_), user_id_), ApplicationBridge::OK);
  ASSERT_TRUE(bridge->InitializeIndexes());
  // What the destroyed bridge leaves behind, freed by the test at the end.
  std::unique_ptr<Application> application(bridge->application());
  std::unique_ptr<API> api(application->api());
  std::unique_ptr<Delegate> callbacks(bridge->callbacks());
  std::unique_ptr<Database> database(bridge->database());
  std::unique_ptr<const Host> host(bridge->host());

  // The payload has three parts that each give a push: a thread, transient sections and a session.
  Payload payload;
  Thread* thread = payload.add_threads();
  thread->set_id(new_thread_id_);
  thread->set_sequence(3);
  thread->set_title("Arrives as the bridge goes");
  payload.mutable_transient_sections()->set_document_id("DocAEAAdoc01");
  // Another user's sections; the account's own would give no push.
  payload.mutable_transient_sections()->set_user_id(kOtherUser);
  Session* session = payload.add_sessions();
  session->set_user_id(kOtherUser);
  session->set_session_id("their-window");
  LogCapture log;
  bool applied = false;
  OnBackgroundThread([&] { applied = bridge->UpdateFromWebsocket(Frame(payload), false); });
  EXPECT_TRUE(destroyed);
  EXPECT_TRUE(applied);
  // Going while the account runs is reported as an error, once.
  EXPECT_EQ(log.Count(LOG_ERROR, "leaves its account running"), 1);
  // The change set's push, in which the bridge went, then the frame's own.
  EXPECT_EQ(front_end.PushOps(), (std::vector<int>{70, 75, 70}));
  for (const Call& call : front_end.calls()) EXPECT_EQ(call.texts[1], user_id_);
  application.reset();  // in the order the bridge's Destroy keeps
  api.reset();
  callbacks.reset();
  // The host description goes after these, when its pointer leaves the scope.
  database.reset();
}

// Frames from several threads while the loops call back and the websocket
// drops; run under ThreadSanitizer in its build.
TEST_F(BridgeTest, FramesFromSeveralThreadsWhileUpdating) {
  InitializeWithIndexes();
  OnBackgroundThread([&] { bridge_.StartUpdating(true); });
  // Used on the test's own thread alone: a feeder's frames are complete before that feeder starts,
  // so the generator needs no lock.
  AccountGenerator generator(11);
  std::vector<std::thread> feeders;
  std::atomic<int> applied{0};
  for (int t = 0; t < 4; ++t) {
    std::vector<std::string> frames;
    for (int i = 0; i < 10; ++i) {
      Payload payload;
      Thread* thread = payload.add_threads();
      thread->set_id(generator.NewId(proto::id::THREAD));
      thread->set_sequence(1);
      thread->set_title("Thread " + std::to_string(t) + "/" + std::to_string(i));
      Session* session = payload.add_sessions();
      session->set_user_id(kOtherUser);
      session->set_session_id("window-" + std::to_string(t));
      session->set_thread_id(thread->id());
      frames.push_back(Frame(payload));
    }
    // Copies the frames into the thread, since the local list ends with each loop pass. Each
    // accepted frame adds 1 to the shared count.
    feeders.emplace_back([this, frames, &applied] {
      for (const std::string& frame : frames) applied += bridge_.UpdateFromWebsocket(frame, true);
    });
  }
  // Drops the sessions while the feeders add new ones, so that both sides touch the presence at
  // once.
  std::thread dropper([this] {
    for (int i = 0; i < 5; ++i) bridge_.WebsocketDisconnected();
  });
  for (std::thread& feeder : feeders) feeder.join();
  dropper.join();
  // Four feeders with ten frames each; none may be refused because of the others.
  EXPECT_EQ(applied.load(), 40);
  // Stops the loops before the calls are read, so the list no longer grows.
  OnBackgroundThread([&] { bridge_.StopUpdating(false, false); });
  // Every frame pushed its change set and its presence.
  int pushes = 0;
  for (const Call& call : front_end_.calls()) pushes += call.kind == BridgeFrontEnd::TO_JS;
  // Forty frames with two pushes each make 80. The sync and the disconnections may push as well,
  // so this is a lower bound.
  EXPECT_GE(pushes, 80);
}

// ---- Calling rules that end the process.

class BridgeDeathTest : public BridgeTest {
 protected:
  // In this style the child process runs the test again from its start instead of continuing a
  // fork, which matters because the fixture has threads running.
  BridgeDeathTest() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// A plain test, because the bridge fixture names the main thread in its constructor and these
// rules are about the time before that.
TEST(BridgeMainThreadDeathTest, RulesBeforeAndAroundSetMainThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(ApplicationBridge::IsMainThread(), "CHECK failed: main_thread_");
  ApplicationBridge bridge;
  // The bridge has no account either, yet the thread check comes first: the process ends where the
  // call would otherwise be refused.
  EXPECT_DEATH(OnBackgroundThread([&] { bridge.StartUpdating(true); }),
               "CHECK failed: main_thread_");
  // Both calls stand in one statement, so they run in the same child process. The first must
  // succeed for the second to break the rule.
  EXPECT_DEATH(
      {
        ApplicationBridge::SetMainThread();
        ApplicationBridge::SetMainThread();
      },
      "CHECK failed: !once");
}

TEST_F(BridgeDeathTest, ThreadRulesEndTheProcess) {
  // Runs before the real start-up. The attempt dies in the child process, so the bridge here is
  // still untouched when it is initialized below.
  EXPECT_DEATH(OnBackgroundThread([&] { Initialize(); }), "CHECK failed: IsMainThread\\(\\)");
  ASSERT_EQ(Initialize(), ApplicationBridge::OK);
  // These may wait for the network or the store, and so have to stay off the main thread. The
  // parentheses in the expected text are escaped because it is a regular expression.
  const struct {
    const char* name;
    std::function<void()> call;
  } kMainThreadCalls[] = {
      {"StartUpdating", [&] { bridge_.StartUpdating(true); }},
      {"StartBackgroundUpdating", [&] { bridge_.StartBackgroundUpdating(); }},
      {"UpdateInbox", [&] { bridge_.UpdateInbox(); }},
      {"UpdateFromWebsocket", [&] { bridge_.UpdateFromWebsocket("", false); }},
  };
  for (const auto& test : kMainThreadCalls) {
    SCOPED_TRACE(test.name);
    EXPECT_DEATH(test.call(), "CHECK failed: !IsMainThread\\(\\)");
  }
  // A bridge serves one start-up at a time: with a database already open, a second Initialize ends
  // the process instead of answering a status.
  EXPECT_DEATH(Initialize(), "CHECK failed: !database_");
}

}  // namespace
}  // namespace testing
}  // namespace syncer
