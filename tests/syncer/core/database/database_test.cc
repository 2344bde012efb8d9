/*
 * Runs Database against real stores in temporary folders, from choosing and opening the store
 * folder to applying server responses. The storage tests share one pattern: open, save a message,
 * close by resetting the pointer, damage or rearrange the files on disk, then open or wipe again
 * and look at what survived. Closing first matters because an open store holds its lock, and a
 * second open is refused while it does. The response tests build a SyncerResponse, pass it through
 * Apply, and read the result back through storage, preferences and raw keys. Faults injected below
 * the store show which of those results a failed write must hold back.
 */
#include "syncer/core/database/database.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api.pb.h"
#include "gtest/gtest.h"
#include "leveldb/db.h"
#include "leveldb/iterator.h"
#include "rollouts.pb.h"
#include "syncer/core/autocomplete/autocomplete.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/mutex.h"
#include "syncer/core/database/preferences.h"
#include "syncer/core/db/db.h"
#include "syncer/core/db/db_options.h"
#include "syncer/core/store/cell_chunk.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/keys.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/payload_visitor.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/type.h"
#include "tests/testing/account_generator.h"
#include "tests/testing/fault_injection_env.h"
#include "tests/testing/lock_holder.h"
#include "tests/testing/log_capture.h"
#include "tests/testing/test_store.h"

namespace syncer {
namespace {

using testing::FaultInjectionEnv;
using testing::LogCapture;
using testing::TempDir;

const char kUser[] = "UsrAEAAbcde";
// A production address adds no ".local" to the folder name, which is why StorePath() can leave
// that part out.
const char kProduction[] = "https://api.example.com/";
const char kThread[] = "aaaAAthread";

// Any failure of stat counts as absent, so an unreadable parent folder looks the same as a missing
// file.
bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// Every key and value of the database's store.
std::map<std::string, std::string> Contents(Database* database) {
  std::map<std::string, std::string> contents;
  // A LevelDB iterator starts unpositioned, hence the SeekToFirst below, and it has to be gone
  // before its database closes; the unique_ptr ends it when this function returns.
  std::unique_ptr<leveldb::Iterator> it(database->db()->NewIterator(db::ReadOptions()));
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    contents[it->key().ToString()] = it->value().ToString();
  }
  return contents;
}

// Thread and root are both kThread, so messages made here fall under a group tombstone for that
// root and under the checksum record the tests read with RootChecksumKey(kThread).
syncer::Message MakeMessage(const std::string& id, int64_t sequence) {
  syncer::Message message;
  message.set_id(id);
  message.set_thread_id(kThread);
  message.set_root_id(kThread);
  message.set_sequence(sequence);
  return message;
}

// Owns the test folder and at most one open store in it. Tests that touch the files directly reset
// `database_` first, which closes the store and gives up its lock.
class DatabaseTest : public ::testing::Test {
 protected:
  // Opens `database_` (a new one) on the test folder under `kProduction`.
  bool Open(FaultInjectionEnv* env = nullptr) {
    // The assignment destroys an earlier Database before the new one is opened below, so calling
    // this twice does not run into the fixture's own lock.
    database_ = std::make_unique<Database>();
    // The environment has to be in place before Open, since the store's files are opened there.
    if (env != nullptr) database_->set_env_for_testing(env);
    // The first flag wipes the store before opening and the second allows creating a missing one,
    // so this keeps existing data and also works on an empty folder.
    return database_->Open(kUser, dir_.path(), kProduction, false, true, true, nullptr, nullptr);
  }
  // Has to agree with what StoreFolder builds for `kProduction`: user "u" in folder "D" gives
  // "D/u.2.0".
  std::string StorePath() const { return dir_.path() + "/" + kUser + ".2.0"; }
  bool Apply(const proto::api::SyncerResponse& response, Source_Type source,
             Changes* changes = nullptr) {
    // Stands in when the caller does not care about the reported changes; it is dropped on return,
    // so only the stored effects remain to be checked.
    Changes own(Changes::SOURCE_NETWORK);
    return database_->ApplySyncerResponse(response, changes != nullptr ? changes : &own, source);
  }
  std::string Preference(const std::string& name) { return database_->preferences()->Read(name); }

  // Declared before `database_` and so destroyed after it: the store is closed by the time its
  // folder goes away.
  TempDir dir_;
  std::unique_ptr<Database> database_;
};

TEST(DatabaseFolderTest, DevelopmentHosts) {
  const struct {
    std::string url;
    bool development;
  } cases[] = {
      {"https://api.example.com/", false},
      {"http://localhost:8080/", true},
      {"https://LOCALHOST", true},
      {"https://localhost.example.com/", false},
      {"https://example.com/?next=localhost", false},
      {"https://user@localhost/", true},
      {"http://10.0.0.7:3000/", true},
      {"https://10.0.0.7", true},
      {"https://10.0.0.7/api", false},
      {std::string("https://") + kQaHost + "/", true},
      {std::string("https://api.") + kDevelopmentDomain, true},
      {std::string("https://not") + kDevelopmentDomain, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsDevelopmentHost(c.url), c.development) << c.url;
  }
}

TEST(DatabaseFolderTest, FolderNamesAndUnsafeUserIds) {
  std::string path;
  // The data folder is joined as given, without tidying: "D/" yields a double slash in the next
  // case. A development host puts ".local" between the user id and the version.
  ASSERT_TRUE(Database::StoreFolder("u", "D", kProduction, "2.0", &path));
  EXPECT_EQ(path, "D/u.2.0");
  ASSERT_TRUE(Database::StoreFolder("u", "D/", "http://localhost:8080", "2.1", &path));
  EXPECT_EQ(path, "D//u.local.2.1");
  ASSERT_TRUE(Database::StoreFolder("u", "D", "https://192.168.1.2:9/", "2.0", &path));
  EXPECT_EQ(path, "D/u.local.2.0");

  // The explicit length 3 keeps the zero byte inside the id; built from the literal alone, the
  // string would end at "a" and test nothing special.
  for (const std::string& id :
       {std::string(), std::string("../x"), std::string(".."), std::string("a/b"),
        std::string("a\\b"), std::string(".hidden"), std::string("a..b"), std::string("a\0b", 3),
        // A dot could name what a repair leaves beside another account's
        // store folder.
        std::string("user.name-1"), std::string("UsrA.2.0.old-x"), std::string("UsrA.")}) {
    // Both entry points are checked, because StoreFolder has to refuse by itself and not rely on
    // its callers to ask IsSafeUserId first.
    EXPECT_FALSE(Database::IsSafeUserId(id)) << id;
    EXPECT_FALSE(Database::StoreFolder(id, "D", kProduction, "2.0", &path)) << id;
  }
  EXPECT_TRUE(Database::IsSafeUserId("UsrAEAAbcde"));
  EXPECT_TRUE(Database::IsSafeUserId("user_name-1"));
}

// A user id that climbs out of the data folder opens and wipes nothing.
TEST_F(DatabaseTest, HostileUserIdsStayInsideTheDataFolder) {
  TempDir outside;
  const std::string data = outside.path() + "/data";
  // This is where "../x" would lead: data + "/" + "../x" + ".2.0" resolves to x.2.0 beside the
  // data folder.
  const std::string victim = outside.path() + "/x.2.0";
  {
    // A genuine store is needed here, so that a wipe which did follow the path would have
    // something to destroy.
    db::Options options;
    options.SetCreateIfMissing(true);
    db::DB* db = nullptr;
    ASSERT_TRUE(db::DB::Open(options, victim, &db, db::LEVELDB).ok());
    // Closing releases the lock. Left open, the victim could survive because it was locked, and
    // the test would prove nothing about user ids.
    delete db;
  }
  ASSERT_TRUE(Exists(victim + "/CURRENT"));

  for (const char* id : {"../x", "..", "a/../../x", "/tmp"}) {
    Database database;
    // The wipe flag is set, so a path that slipped through would lose its data before the open
    // even began.
    EXPECT_FALSE(database.Open(id, data, kProduction, true, true, true, nullptr, nullptr)) << id;
    EXPECT_EQ(database.db(), nullptr);
    EXPECT_FALSE(Database::WipeDatabase(id, data, kProduction)) << id;
  }
  EXPECT_TRUE(Exists(victim + "/CURRENT"));
  // The refusal comes before any folder is made: not even the data folder appears.
  EXPECT_FALSE(Exists(data));
}

TEST_F(DatabaseTest, OpenCreatesAPrivateStoreAndBuildsItsParts) {
  // This folder does not exist yet, so Open has to create two levels, and both are checked for
  // private access below.
  const std::string data = dir_.path() + "/data";
  Database database;
  ASSERT_TRUE(database.Open(kUser, data, kProduction, false, true, true, nullptr, nullptr));
  EXPECT_EQ(database.path(), data + "/" + kUser + ".2.0");
  EXPECT_EQ(database.user_id(), kUser);
  for (const std::string& folder : {data, database.path()}) {
    struct stat info;
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions: full access for
    // the owner, none for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
  }
  EXPECT_NE(database.storage(), nullptr);
  EXPECT_NE(database.checksum(), nullptr);
  EXPECT_NE(database.indexes(), nullptr);
  EXPECT_NE(database.presence(), nullptr);
  EXPECT_NE(database.preferences(), nullptr);
  ASSERT_NE(database.local_indexes(), nullptr);
  EXPECT_TRUE(database.Empty());
}

TEST(DatabaseDomainTest, OwnDomainFromTheApiAddress) {
  // A leading "api." is dropped and a host without it is taken as it is. A port, a path, capitals
  // or localhost give the default domain instead of a partly parsed one.
  const struct {
    const char* url;
    const char* domain;
  } cases[] = {
      {"https://api.example.com/", "example.com"},
      {"http://example.org", "example.org"},
      {"https://api.example.com:443/", kDefaultDomain},
      {"https://api.example.com/v1", kDefaultDomain},
      {"https://API.Example.com/", kDefaultDomain},
      {"http://localhost/", kDefaultDomain},
  };
  for (const auto& c : cases) {
    // A fresh folder for each address keeps a domain or store from the previous row out of the
    // result.
    TempDir dir;
    Database database;
    ASSERT_TRUE(database.Open(kUser, dir.path(), c.url, false, true, true, nullptr, nullptr));
    Autocomplete* autocomplete = database.local_indexes()->autocomplete();
    // The domain is read under the autocomplete's own mutex. Declared last, the lock is released
    // before the Database it belongs to is destroyed.
    Lock lock(autocomplete->mutex());
    EXPECT_EQ(autocomplete->own_domain(), c.domain) << c.url;
  }
}

TEST_F(DatabaseTest, CorruptStoreIsRepaired) {
  ASSERT_TRUE(Open());
  Changes changes(Changes::SOURCE_LOCAL);
  ASSERT_TRUE(database_->storage()->SaveObject(MakeMessage("aaaADmsg001", 1), &changes));
  // Closes the store, so that the next open has to read CURRENT from disk again.
  database_.reset();
  {
    // CURRENT names the manifest LevelDB starts from. Without a valid name the open fails as
    // corruption, although the tables and logs holding the message are intact.
    std::ofstream current(StorePath() + "/CURRENT", std::ios::trunc);
    current << "garbage";
  }

  LogCapture log;
  database_ = std::make_unique<Database>();
  leveldb::Status open_status;
  leveldb::Status repair_status;
  ASSERT_TRUE(database_->Open(kUser, dir_.path(), kProduction, false, true, true, &open_status,
                              &repair_status));
  // Open succeeds as a whole, yet the first status still tells of the failed first attempt; the
  // repair has its own status.
  EXPECT_TRUE(open_status.IsCorruption()) << open_status.ToString();
  EXPECT_TRUE(repair_status.ok());
  EXPECT_EQ(log.Count(LOG_INFO, "SYNCER Repaired DB at " + StorePath()), 1);
  syncer::Message message;
  // The repair has to recover the data, not merely produce a store that opens.
  EXPECT_TRUE(database_->storage()->Read("aaaADmsg001", &message, false));
}

// A store another process (or another open) holds is refused, never
// repaired.
TEST_F(DatabaseTest, LockedStoreIsRefused) {
  ASSERT_TRUE(Open());
  LogCapture log;
  // Uses the same user and folder as `database_`, which stays open throughout and holds the lock.
  Database second;
  leveldb::Status open_status;
  leveldb::Status repair_status;
  EXPECT_FALSE(second.Open(kUser, dir_.path(), kProduction, false, true, true, &open_status,
                           &repair_status));
  EXPECT_FALSE(open_status.ok());
  // Corruption is what leads to a repair, so a lock failure must not be reported as such:
  // repairing would rewrite files the first open is using.
  EXPECT_FALSE(open_status.IsCorruption());
  EXPECT_TRUE(repair_status.ok());  // untouched: no repair ran
  EXPECT_EQ(log.Count(LOG_INFO, "SYNCER Repaired DB at "), 0);
  EXPECT_EQ(second.db(), nullptr);
  // The first open still works.
  Changes changes(Changes::SOURCE_LOCAL);
  EXPECT_TRUE(database_->storage()->SaveObject(MakeMessage("aaaADmsg001", 1), &changes));
}

TEST_F(DatabaseTest, MissingStoreWithoutCreateIsAnError) {
  Database database;
  // With the create flag off, a missing folder has to fail instead of yielding a new empty store
  // that looks like lost data.
  EXPECT_FALSE(
      database.Open(kUser, dir_.path(), kProduction, false, false, true, nullptr, nullptr));
  EXPECT_EQ(database.db(), nullptr);
}

TEST_F(DatabaseTest, WipeFirstAndAccountWipe) {
  ASSERT_TRUE(Open());
  Changes changes(Changes::SOURCE_LOCAL);
  ASSERT_TRUE(database_->storage()->SaveObject(MakeMessage("aaaADmsg001", 1), &changes));
  database_.reset();

  database_ = std::make_unique<Database>();
  // The wipe flag is on this time. Contents must then be empty, which also shows that opening
  // writes no keys of its own.
  ASSERT_TRUE(database_->Open(kUser, dir_.path(), kProduction, true, true, true, nullptr, nullptr));
  EXPECT_TRUE(Contents(database_.get()).empty());
  // The store is closed before WipeDatabase, which works on the files by path and not through this
  // object.
  database_.reset();

  EXPECT_TRUE(Database::WipeDatabase(kUser, dir_.path(), kProduction));
  EXPECT_FALSE(Exists(StorePath() + "/CURRENT"));
  // Nothing to wipe is not a failure.
  EXPECT_TRUE(Database::WipeDatabase("nobody", dir_.path(), "http://localhost/"));
}

// The names in a test folder, sorted, but the folder's own mark.
std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // The mark belongs to the test folder and not to the store, so counting it would make an
    // emptied folder look occupied.
    if (name != ".owner") names.push_back(name);
  }
  // Directory iteration has no defined order; sorting makes the result comparable with a fixed
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

// A wipe removes everything the store and its repairs made: the engine's
// folder of what a repair set aside, and a repair's kept original, note and
// swap record before the first open. The data folder is empty afterwards.
TEST_F(DatabaseTest, WipeAfterRepairsLeavesNothing) {
  ASSERT_TRUE(Open());
  Changes changes(Changes::SOURCE_LOCAL);
  ASSERT_TRUE(database_->storage()->SaveObject(MakeMessage("aaaADmsg001", 1), &changes));
  database_.reset();
  // Repaired and opened: the store keeps the engine's "lost" folder.
  std::ofstream(StorePath() + "/" + db::kDamageMarker) << "damaged";
  // The marker file written above makes this open run a repair first, although nothing in the
  // store is really damaged.
  ASSERT_TRUE(Open());
  database_.reset();
  ASSERT_TRUE(Exists(StorePath() + "/lost"));
  // Repaired again, not opened since: the original, the note and the
  // record wait beside the store.
  db::Options options;
  options.SetMaxOpenFiles(20);
  // The hook answers false at kExchange and true at the other steps. RepairDB still reports ok and
  // leaves its files beside the store, which is the state the wipe has to cope with.
  options.repair_step_hook_ = [](const db::RepairProgress& progress) {
    return progress.step != db::RepairStep::kExchange;
  };
  ASSERT_TRUE(db::RepairDB(StorePath(), options).ok());
  // More than the store's own folder must be present, or the wipe below would have no leftovers to
  // prove itself on.
  ASSERT_GT(Listing(dir_.path()).size(), 1u);

  EXPECT_TRUE(Database::WipeDatabase(kUser, dir_.path(), kProduction));
  EXPECT_EQ(Listing(dir_.path()), std::vector<std::string>());
}

// A wipe that leaves something says so, with the path: a file of the
// store's folder it does not know, or a swap's original that a running
// repair helper holds. Such an original is not put back by a later open,
// which removes it once nothing holds it.
TEST_F(DatabaseTest, WipeThatLeavesSomethingFails) {
  ASSERT_TRUE(Open());
  database_.reset();
  // An entry the wipe does not recognise must be kept and reported, not deleted along with the
  // store.
  std::filesystem::create_directory(StorePath() + "/kept-by-someone");
  {
    LogCapture log;
    EXPECT_FALSE(Database::WipeDatabase(kUser, dir_.path(), kProduction));
    EXPECT_EQ(log.Count(LOG_ERROR, "Failed to destroy the database: IO error: " + StorePath()), 1);
  }
  // Clears the first half by hand, so the failure in the second half can come only from the held
  // original.
  std::filesystem::remove_all(StorePath());

  // A swap cut short: the store's folder missing, its original aside and
  // held, the record saying so.
  const std::string aside = StorePath() + ".old-Held01";
  ASSERT_TRUE(Open());
  Changes changes(Changes::SOURCE_LOCAL);
  ASSERT_TRUE(database_->storage()->SaveObject(MakeMessage("aaaADmsg001", 1), &changes));
  database_.reset();
  std::filesystem::rename(StorePath(), aside);
  // The temporary stream is closed at the end of the statement, so the record is complete on disk
  // before the wipe reads it.
  std::ofstream(StorePath() + ".swap") << "Held01 moving\n";
  testing::LockHolder holder(aside + "/LOCK");
  ASSERT_TRUE(holder.held());
  {
    LogCapture log;
    EXPECT_FALSE(Database::WipeDatabase(kUser, dir_.path(), kProduction));
    // The logged path is now that of the folder set aside, not the store's, so the message names
    // what actually remained.
    EXPECT_EQ(log.Count(LOG_ERROR, "Failed to destroy the database: IO error: " + aside), 1);
  }
  // Until the lock is given up, the original cannot be removed; after this, the next open can
  // finish the job.
  holder.Release();
  ASSERT_TRUE(Open());
  syncer::Message message;
  // The message was in the original. Finding it here would mean that the open had undone the wipe
  // by putting the old store back.
  EXPECT_FALSE(database_->storage()->Read("aaaADmsg001", &message, false));
  EXPECT_FALSE(std::filesystem::exists(aside));
}

// A table the repair cannot read (a damaged footer) is set aside whole:
// the open after the repair says that edits may be lost, at ERROR.
TEST_F(DatabaseTest, TableLostToTheRepairIsReported) {
  {
    // Plain LevelDB writes the store here, which gives direct control over when table files are
    // made.
    leveldb::Options options;
    options.create_if_missing = true;
    leveldb::DB* engine = nullptr;
    ASSERT_TRUE(leveldb::DB::Open(options, StorePath(), &engine).ok());
    for (int i = 0; i < 1000; ++i) {
      ASSERT_TRUE(
          engine->Put(leveldb::WriteOptions(), "key" + std::to_string(i), std::string(100, 'v'))
              .ok());
    }
    // Compacting the whole range moves the entries out of the log and memory into .ldb files.
    // Without it there might be no table to damage.
    engine->CompactRange(nullptr, nullptr);
    delete engine;
  }
  for (const auto& entry : std::filesystem::directory_iterator(StorePath())) {
    if (entry.path().extension() != ".ldb") continue;
    std::fstream table(entry.path(), std::ios::in | std::ios::out | std::ios::binary);
    // A LevelDB table ends in a 48-byte footer that locates its index. Overwriting exactly that
    // leaves the data blocks in place but unreachable. Opening the stream for both reading and
    // writing keeps the rest of the file from being truncated.
    table.seekp(-48, std::ios::end);
    table << std::string(48, 'x');
  }
  std::ofstream(StorePath() + "/" + db::kDamageMarker) << "damaged";
  LogCapture log;
  ASSERT_TRUE(Open());
  // Open still succeeds after such a loss, so this flag and the log entry are how a caller learns
  // of it.
  EXPECT_TRUE(database_->recent_edits_may_be_lost());
  EXPECT_EQ(log.Count(LOG_ERROR, "damaged tables to its repair: recent edits may be lost"), 1);
}

// A user id with a dot is refused with a status that says why.
TEST_F(DatabaseTest, UserIdWithADotIsRefused) {
  Database database;
  leveldb::Status open_status;
  EXPECT_FALSE(database.Open("UsrA.2.0.old-x", dir_.path(), kProduction, false, true, true,
                             &open_status, nullptr));
  EXPECT_TRUE(open_status.IsInvalidArgument()) << open_status.ToString();
  EXPECT_NE(open_status.ToString().find("'.'"), std::string::npos) << open_status.ToString();
  // The refusal leaves nothing behind, neither a data folder nor a store under the odd name.
  EXPECT_EQ(Listing(dir_.path()), std::vector<std::string>());
}

TEST_F(DatabaseTest, DestroyedAfterAFailedOpen) {
  ASSERT_TRUE(Open());
  // `database_` holds the lock, so this open fails. The test then checks that destroying a
  // Database works both after a failed open and without one.
  auto failed = std::make_unique<Database>();
  EXPECT_FALSE(failed->Open(kUser, dir_.path(), kProduction, false, true, true, nullptr, nullptr));
  failed.reset();
  Database never_opened;
}

// The rollout state a response carries is stored, cached, handed to the
// change set and read back after a reopen; its migration flag then only
// logs that the transfer is not done.
TEST_F(DatabaseTest, RolloutStateSetCachedAndReadBack) {
  ASSERT_TRUE(Open());
  proto::api::SyncerResponse response;
  response.mutable_payloads()->mutable_rollout_state()->set_syncer_db_migration(true);
  Changes changes(Changes::SOURCE_NETWORK);
  ASSERT_TRUE(Apply(response, Source_Type_PARTIAL, &changes));
  proto::rollouts::RolloutState state;
  database_->preferences()->GetRolloutState(&state);
  EXPECT_TRUE(state.syncer_db_migration());
  // The rollout state has to be in the serialized change set as well, since storing it does not by
  // itself inform whoever receives the changes.
  ChangesData data;
  changes.Serialize(&data);
  EXPECT_TRUE(data.data().rollout_state().syncer_db_migration());
  database_.reset();

  // Capturing starts before the reopen because the message about the transfer is logged during
  // Open itself.
  LogCapture log;
  ASSERT_TRUE(Open());
  // Clearing first makes sure the flag below comes from the reopened store and not from the
  // earlier read.
  state.Clear();
  database_->preferences()->GetRolloutState(&state);
  EXPECT_TRUE(state.syncer_db_migration());
  EXPECT_EQ(log.Count(LOG_ERROR, "DB transfer failed: "), 1);
}

class DatabaseResponseTest : public DatabaseTest {
 protected:
  // Opens the store over `env_`, so that a test can make a chosen file operation fail in the
  // middle of a response.
  void SetUp() override { ASSERT_TRUE(Open(&env_)); }

  // A generated account with every section a response can carry.
  proto::api::SyncerResponse FullResponse() {
    testing::AccountGenerator generator(18);
    Payload payload;
    generator.Fill(testing::AccountSize::Small(), &payload);
    Session* session = payload.add_sessions();
    session->set_user_id("UsrAEAAother");
    session->set_session_id("s1");
    session->set_active(true);
    session->set_thread_id(kThread);
    payload.mutable_rollout_state()->set_syncer_db_migration(false);
    proto::fragments::FragmentCollection* collection = payload.add_fragment_collections();
    collection->set_id("K");
    collection->add_fragments()->set_id("f1");
    payload.set_min_updated_usec(100);
    payload.set_update_checkpoint_usec(200);
    payload.set_backlog_updated_usec(300);
    proto::api::SyncerResponse response = testing::AccountGenerator::MakeSyncerResponse(payload);
    // Receipts and roots to destroy sit on the response itself, beside the payload, so they are
    // added after the payload has been wrapped. The root to destroy differs from kThread, whose
    // receipt is checked later.
    proto::api::RootData* root = response.add_group_marker_updates();
    root->set_root_id(kThread);
    root->mutable_receipt()->set_version(7);
    response.add_root_ids_to_destroy("aaaAAgone01");
    return response;
  }

  FaultInjectionEnv env_;
};

TEST_F(DatabaseResponseTest, EveryPartIsStoredAndASecondApplyChangesNothing) {
  const proto::api::SyncerResponse response = FullResponse();
  const Payload& payload = response.payloads();
  // These two guards keep the loops over cells and parcels from passing merely because the
  // generator produced none.
  ASSERT_GT(payload.document_cell_sections_size(), 0);
  ASSERT_GT(payload.parcels_size(), 0);
  Changes changes(Changes::SOURCE_NETWORK);
  ASSERT_TRUE(Apply(response, Source_Type_ZERO_PARTIAL, &changes));
  EXPECT_FALSE(changes.empty());
  EXPECT_FALSE(changes.leveldb_write_error());

  Storage* storage = database_->storage();
  int objects = 0;
  types::ForEachPayloadObject(payload, [&](const std::string& id, const Type& type,
                                           const google::protobuf::Message& object) {
    // New() on the visited object gives an empty message of the same concrete type, so one
    // callback can read back every kind of object and compare its sequence.
    std::unique_ptr<google::protobuf::Message> stored(object.New());
    EXPECT_TRUE(storage->Read(id, stored.get(), false)) << id;
    EXPECT_EQ(type.sequence(*stored), type.sequence(object)) << id;
    ++objects;
    return true;
  });
  EXPECT_GT(objects, 50);
  for (const Payload_DocumentCellSections& entry : payload.document_cell_sections()) {
    for (const Section& cell : entry.cell_sections()) {
      CellChunk chunk;
      EXPECT_TRUE(storage->ReadChunk(entry.thread_id(), GetCellRowId(cell), &chunk, false))
          << cell.id();
    }
  }
  for (const Parcel& parcel : payload.parcels()) {
    // Parcels without data are left out of the check. Manifests are looked up among the pending
    // parcels, the others in their regular place.
    if (parcel.data().empty()) continue;
    Parcel stored;
    const bool found = parcel.type() == Parcel_Type_ELEMENT_RESOURCE_MANIFEST
                           ? storage->ReadPendingParcel(parcel.type(), parcel.key(), &stored)
                           : storage->ReadParcel(parcel.type(), &stored, parcel.key());
    EXPECT_TRUE(found) << parcel.key();
  }
  std::map<std::string, proto::fragments::Fragment> fragments;
  storage->ReadFragments(&fragments);
  EXPECT_EQ(fragments.size(), 1u);
  EXPECT_EQ(Preference("min_updated_usec"), "100");
  EXPECT_EQ(Preference("update_checkpoint_usec"), "200");
  EXPECT_EQ(Preference("backlog_updated_usec"), "300");
  // The response carries no such field; applying it as ZERO_PARTIAL sets the value. It is kept to
  // show that the second apply does not move it.
  const std::string zero_partial = Preference("zero_partial_usec");
  EXPECT_FALSE(zero_partial.empty());
  ChecksumValue root;
  std::string value;
  // Read by raw key to show that the receipt reached the root's stored record and not just an
  // object in memory.
  ASSERT_TRUE(database_->db()->Get(db::ReadOptions(), RootChecksumKey(kThread), &value).ok());
  ASSERT_TRUE(root.ParseFromString(value));
  EXPECT_EQ(root.receipt().version(), 7);
  EXPECT_FALSE(database_->Empty());

  // The same answer again: the replica stays as it is (the zero-partial time
  // too) and only presence is reported.
  const std::map<std::string, std::string> before = Contents(database_.get());
  Changes again(Changes::SOURCE_NETWORK);
  ASSERT_TRUE(Apply(response, Source_Type_ZERO_PARTIAL, &again));
  // Compares the whole store key by key, so even a rewritten timestamp or counter would show up.
  EXPECT_EQ(Contents(database_.get()), before);
  EXPECT_TRUE(again.empty_ignoring_presence());
  EXPECT_EQ(Preference("zero_partial_usec"), zero_partial);
}

TEST_F(DatabaseResponseTest, TombstonesRunBeforeTheObjectsOfTheirResponse) {
  proto::api::SyncerResponse first;
  *first.mutable_payloads()->add_messages() = MakeMessage("aaaADmsg001", 1);
  ASSERT_TRUE(Apply(first, Source_Type_PARTIAL));

  // A later answer drops the old message and brings a new one of the root.
  proto::api::SyncerResponse second;
  proto::id::GroupTombstone* tombstone = second.add_group_tombstones();
  tombstone->set_root_id(kThread);
  tombstone->set_group_id_type(proto::id::MESSAGE);
  tombstone->set_tombstone_type(proto::id::GroupTombstone_TombstoneType_ALL);
  *second.mutable_payloads()->add_messages() = MakeMessage("aaaADmsg002", 2);
  // The tombstone covers the messages of kThread, and the new message belongs to that root too.
  // Run after the payload, it would delete aaaADmsg002 as well; run before, it removes just
  // aaaADmsg001.
  ASSERT_TRUE(Apply(second, Source_Type_PARTIAL));
  syncer::Message message;
  EXPECT_FALSE(database_->storage()->Read("aaaADmsg001", &message, false));
  EXPECT_TRUE(database_->storage()->Read("aaaADmsg002", &message, false));
}

TEST_F(DatabaseResponseTest, CheckpointsOfAnEmptyDatabaseWaitForALoad) {
  proto::api::SyncerResponse response;
  response.mutable_payloads()->set_min_updated_usec(10);
  response.mutable_payloads()->set_update_checkpoint_usec(20);
  ASSERT_TRUE(Apply(response, Source_Type_BACKLOG));
  // A checkpoint stored now would claim that data up to it is present, while the database holds
  // nothing. The unset preference reads as an empty string.
  EXPECT_EQ(Preference("min_updated_usec"), "");
  EXPECT_EQ(Preference("update_checkpoint_usec"), "");

  // The same response counts as a load under PARTIAL, and its checkpoints are kept even though it
  // carries no objects.
  ASSERT_TRUE(Apply(response, Source_Type_PARTIAL));
  EXPECT_EQ(Preference("min_updated_usec"), "10");
  // The new value replaces the old even though it is lower, 10 becoming -30, so the stored
  // checkpoint is not a maximum.
  response.mutable_payloads()->set_min_updated_usec(-30);
  ASSERT_TRUE(Apply(response, Source_Type_BACKLOG));
  EXPECT_EQ(Preference("min_updated_usec"), "-30");
  EXPECT_EQ(Preference("update_checkpoint_usec"), "20");
}

TEST_F(DatabaseResponseTest, DestroySetFollowsTheResponse) {
  proto::api::SyncerResponse receipts;
  for (const char* root : {"aaaAAroot001", "aaaAAroot002"}) {
    proto::api::RootData* data = receipts.add_group_marker_updates();
    data->set_root_id(root);
    data->mutable_receipt()->set_version(1);
  }
  // The receipts give both roots a checksum record, so there is something to destroy.
  ASSERT_TRUE(Apply(receipts, Source_Type_CHECKSUM));
  proto::api::SyncerResponse response;
  response.add_root_ids_to_destroy("aaaAAroot001");
  response.add_root_ids_to_destroy("aaaAAroot002");
  // The second root is named in both lists. Being listed for sync wins, and so only aaaAAroot001
  // disappears.
  response.add_root_ids_to_sync("aaaAAroot002");
  ASSERT_TRUE(Apply(response, Source_Type_CHECKSUM));
  std::set<std::string> roots;
  database_->checksum()->ForEachRoot(
      [&roots](const std::string& root_id, const ChecksumValue&) { roots.insert(root_id); });
  EXPECT_EQ(roots, std::set<std::string>{"aaaAAroot002"});
}

// A response whose payload or tombstone was not stored leaves every
// checkpoint where it was, so the next fetch brings it again.
TEST_F(DatabaseResponseTest, FailedWritesKeepTheCheckpoints) {
  // Gives the database an object and both checkpoints the value 1; without them, a later BACKLOG
  // answer could be held back for being applied to an empty database.
  proto::api::SyncerResponse first;
  *first.mutable_payloads()->add_messages() = MakeMessage("aaaADmsg001", 1);
  first.mutable_payloads()->set_min_updated_usec(1);
  first.mutable_payloads()->set_backlog_updated_usec(1);
  ASSERT_TRUE(Apply(first, Source_Type_PARTIAL));

  // The payload's one write fails.
  proto::api::SyncerResponse payload_fails;
  *payload_fails.mutable_payloads()->add_messages() = MakeMessage("aaaADmsg002", 1);
  payload_fails.mutable_payloads()->set_min_updated_usec(2);
  payload_fails.mutable_payloads()->set_backlog_updated_usec(2);
  proto::api::RootData* root = payload_fails.add_group_marker_updates();
  root->set_root_id(kThread);
  root->mutable_receipt()->set_version(2);
  // LevelDB appends a batch to its .log file before applying it. Arming the fault right before
  // Apply makes the first such write the payload's.
  env_.FailNth(FaultInjectionEnv::kWrite, 1, ".log");
  Changes changes(Changes::SOURCE_NETWORK);
  EXPECT_FALSE(Apply(payload_fails, Source_Type_BACKLOG, &changes));
  EXPECT_TRUE(changes.leveldb_write_error());
  EXPECT_EQ(Preference("min_updated_usec"), "1");
  EXPECT_EQ(Preference("backlog_updated_usec"), "1");
  std::string value;
  // The root's receipt travels in the same response but must not be recorded either: with version
  // 2 stored, the root would seem up to date while its message is missing.
  database_->db()->Get(db::ReadOptions(), RootChecksumKey(kThread), &value);
  ChecksumValue record;
  ASSERT_TRUE(record.ParseFromString(value));
  EXPECT_FALSE(record.has_receipt());

  // The tombstone's write fails; the payload after it is still stored.
  proto::api::SyncerResponse tombstone_fails;
  proto::id::GroupTombstone* tombstone = tombstone_fails.add_group_tombstones();
  tombstone->set_root_id(kThread);
  tombstone->set_group_id_type(proto::id::MESSAGE);
  tombstone->set_tombstone_type(proto::id::GroupTombstone_TombstoneType_ALL);
  *tombstone_fails.mutable_payloads()->add_threads() = [] {
    // A thread outside kThread, so the tombstone cannot affect it and its presence shows that the
    // payload was handled on its own.
    Thread thread;
    thread.set_id("aaaAAother1");
    thread.set_sequence(1);
    return thread;
  }();
  tombstone_fails.mutable_payloads()->set_min_updated_usec(3);
  tombstone_fails.mutable_payloads()->set_backlog_updated_usec(3);
  // Tombstones go first, so the first log write now belongs to the tombstone. The fault is used up
  // there and the payload's write goes through.
  env_.FailNth(FaultInjectionEnv::kWrite, 1, ".log");
  EXPECT_FALSE(Apply(tombstone_fails, Source_Type_BACKLOG));
  EXPECT_EQ(Preference("min_updated_usec"), "1");
  EXPECT_EQ(Preference("backlog_updated_usec"), "1");
  Thread thread;
  EXPECT_TRUE(database_->storage()->Read("aaaAAother1", &thread, false));

  // Applied again without faults, the answer moves the checkpoints.
  EXPECT_TRUE(Apply(tombstone_fails, Source_Type_BACKLOG));
  EXPECT_EQ(Preference("min_updated_usec"), "3");
  EXPECT_EQ(Preference("backlog_updated_usec"), "3");
  syncer::Message message;
  EXPECT_FALSE(database_->storage()->Read("aaaADmsg001", &message, false));
}

}  // namespace
}  // namespace syncer
