#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "leveldb/db.h"
#include "leveldb/iterator.h"
#include "leveldb/write_batch.h"
#include "syncer/core/autocomplete/autocomplete.h"
#include "syncer/core/base/id.h"
#include "syncer/core/database/database.h"
#include "syncer/core/database/preferences.h"
#include "syncer/core/db/db.h"
#include "syncer/core/db/db_options.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/indexes.h"
#include "syncer/core/store/keys.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/type.h"
#include "syncer/core/store/types.h"
#include "tests/syncer/core/autocomplete/autocomplete_test_peer.h"
#include "tests/testing/account_generator.h"
#include "tests/testing/fault_injection_env.h"
#include "tests/testing/search_results.h"
#include "tests/testing/store_records.h"
#include "tests/testing/test_store.h"

namespace syncer {
namespace {

using testing::ExpectSameRecords;
using testing::FaultInjectionEnv;
using testing::RecordingNetworkDelegate;
using testing::StoreRecords;
using testing::TempDir;

const char kUser[] = "UsrAEAAbcde";
const char kProduction[] = "https://api.example.com/";

// Every one-time marker a complete first start leaves on a new store.
const std::set<std::string> kFreshStoreMarkers = {
    "perform_index_upgrade_THREAD_11",
    "perform_index_upgrade_FOLDER_8",
    "perform_index_upgrade_FOLDER_OBJECT_7",
    "perform_index_upgrade_CONTACT_6",
    "perform_index_upgrade_COMPANY_3",
    "perform_index_upgrade_WORKGROUP_12",
    "perform_index_upgrade_COMPANY_MEMBER_2",
    "perform_index_upgrade_WORKGROUP_MEMBER_9",
    "perform_index_upgrade_INVITED_COMPANY_MEMBER_2",
    "upgrade_companies_intercept_public_sharing2",
    "user_requests",
    "resync_folder_members",
    "resync_wg_members",
    "resync_folders_for_company_stub",
    "resync_threads_3",
    "resync_thread_members3",
    "resync_robot_thread_members",
    "local_document_snapshots_prelaunch_purge",
    "resource_manifest_parcels",
    "installed_usec",
    "parcels_initialized",
};

class DatabaseStartupTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Open()); }

  // Opens a new database on the test folder, as every start does.
  bool Open() {
    database_.reset();
    database_ = std::make_unique<Database>();
    database_->set_env_for_testing(&env_);
    return database_->Open(kUser, dir_.path(), kProduction, false, true, true, nullptr, nullptr);
  }
  // The host's start-up sequence after Open.
  bool Start(Payload* primed) {
    database_->EnableThumbnailParcels();
    return database_->InitializeObjects(primed);
  }
  std::map<std::string, std::string> Preferences() {
    std::map<std::string, std::string> all;
    database_->preferences()->ReadAll(&all);
    return all;
  }
  void Save(const google::protobuf::Message& object) {
    Changes changes(Changes::SOURCE_NETWORK);
    ASSERT_TRUE(database_->SaveObject(object, &changes));
  }
  void SetMarker(const std::string& name) {
    ASSERT_TRUE(database_->preferences()->Write(name, "1"));
  }
  template <typename T>
  T Read(const std::string& id) {
    T object;
    EXPECT_TRUE(database_->storage()->Read(id, &object, false)) << id;
    return object;
  }

  TempDir dir_;
  FaultInjectionEnv env_;
  std::unique_ptr<Database> database_;
};

TEST_F(DatabaseStartupTest, FreshStoreHoldsExactlyTheMarkersAndRunsNothingAgain) {
  Payload primed;
  ASSERT_TRUE(Start(&primed));
  EXPECT_EQ(primed.ByteSizeLong(), 0u);
  const std::map<std::string, std::string> first = Preferences();
  std::set<std::string> names;
  for (const auto& [name, value] : first) {
    names.insert(name);
    // The time of the step's success in decimal microseconds.
    EXPECT_GT(std::stoll(value), 1600000000000000LL) << name;
  }
  EXPECT_EQ(names, kFreshStoreMarkers);

  // The next start skips every step and rewrites nothing.
  ASSERT_TRUE(Open());
  Payload again;
  ASSERT_TRUE(Start(&again));
  EXPECT_EQ(Preferences(), first);
}

TEST_F(DatabaseStartupTest, StoreWithCheckpointsGetsNoInstallTime) {
  database_->preferences()->Write("min_updated_usec", "12");
  Payload primed;
  ASSERT_TRUE(Start(&primed));
  EXPECT_EQ(Preferences().count("installed_usec"), 0u);
}

TEST_F(DatabaseStartupTest, FailedStepStopsTheUpgradesAndRunsAgainAtTheNextStart) {
  // The index rebuilds are done: the first step that writes is the
  // company resync.
  for (const char* name :
       {"perform_index_upgrade_THREAD_11", "perform_index_upgrade_FOLDER_8",
        "perform_index_upgrade_FOLDER_OBJECT_7", "perform_index_upgrade_CONTACT_6",
        "perform_index_upgrade_COMPANY_3", "perform_index_upgrade_WORKGROUP_12",
        "perform_index_upgrade_COMPANY_MEMBER_2", "perform_index_upgrade_WORKGROUP_MEMBER_9",
        "perform_index_upgrade_INVITED_COMPANY_MEMBER_2"}) {
    SetMarker(name);
  }
  Company company;
  company.set_id(ID::NewId(proto::id::COMPANY, "cmpA"));
  company.set_sequence(3);
  Save(company);
  const std::map<std::string, std::string> before = Preferences();

  env_.FailAlways(FaultInjectionEnv::kWrite);
  Payload primed;
  EXPECT_FALSE(database_->InitializeObjects(&primed));
  env_.Reset();
  EXPECT_EQ(Preferences(), before);  // no later marker, no install time
  EXPECT_EQ(primed.companies_size(), 0);

  ASSERT_TRUE(Open());
  Payload retry;
  ASSERT_TRUE(Start(&retry));
  EXPECT_EQ(Preferences().count("upgrade_companies_intercept_public_sharing2"), 1u);
  EXPECT_EQ(Read<Company>(company.id()).part_checksum(), kResyncChecksum);
  ASSERT_EQ(retry.companies_size(), 1);
}

// The full member resync covers the robots' too; a store that already had
// the full one gets only the robots' members marked.
TEST_F(DatabaseStartupTest, ThreadMemberResyncs) {
  ThreadMember robot;
  robot.set_id(ID::NewId(proto::id::THREAD_MEMBER, "robA"));
  robot.set_thread_id("aaaAAthread");
  robot.set_root_id("aaaAAthread");
  robot.set_sequence(2);
  robot.set_robot(true);
  ThreadMember person = robot;
  person.set_id(ID::NewId(proto::id::THREAD_MEMBER, "perA"));
  person.set_robot(false);
  Save(robot);
  Save(person);
  SetMarker("resync_thread_members3");

  Payload primed;
  ASSERT_TRUE(Start(&primed));
  EXPECT_EQ(Read<ThreadMember>(robot.id()).part_checksum(), kResyncChecksum);
  EXPECT_NE(Read<ThreadMember>(person.id()).part_checksum(), kResyncChecksum);
  EXPECT_EQ(Preferences().count("resync_robot_thread_members"), 1u);
  // Marker THREAD_MEMBER 1 was never written, so the second rebuild never
  // runs.
  EXPECT_EQ(Preferences().count(Database::IndexUpgradeKey(proto::id::THREAD_MEMBER, 2)), 0u);
}

TEST_F(DatabaseStartupTest, SecondThreadMemberIndexRebuildNeedsTheFirst) {
  SetMarker(Database::IndexUpgradeKey(proto::id::THREAD_MEMBER, 1));
  Payload primed;
  ASSERT_TRUE(Start(&primed));
  EXPECT_EQ(Preferences().count("perform_index_upgrade_THREAD_MEMBER_2"), 1u);
}

// A queueing of the thumbnails that was not stored runs again at the next
// start instead of being marked done.
TEST_F(DatabaseStartupTest, ThumbnailQueueingMarkedOnlyWhenStored) {
  env_.FailAlways(FaultInjectionEnv::kWrite);
  database_->EnableThumbnailParcels();
  env_.Reset();
  EXPECT_TRUE(database_->storage()->thumbnail_parcels_enabled());
  EXPECT_EQ(Preferences().count("parcels_initialized"), 0u);

  database_->EnableThumbnailParcels();
  const std::string marker = database_->preferences()->Read("parcels_initialized");
  EXPECT_FALSE(marker.empty());
  database_->EnableThumbnailParcels();
  EXPECT_EQ(database_->preferences()->Read("parcels_initialized"), marker);
}

TEST_F(DatabaseStartupTest, IndexRebuildReplacesTheKindsEntries) {
  Folder folder;
  folder.set_id(ID::NewId(proto::id::FOLDER, "fldA"));
  folder.set_sequence(1);
  folder.set_title("Plans");
  Save(folder);
  // A stale entry of the kind goes; another kind's stays.
  leveldb::WriteBatch batch;
  batch.Put(Indexes::Key("Folder/stale", "x", "gone"), "");
  batch.Put(Indexes::Key("Thread/keep", "x", "kept"), "");
  ASSERT_TRUE(database_->db()->Write(db::WriteOptions(), &batch).ok());
  std::vector<std::string> before;
  database_->indexes()->ReadIds("Folder/stale", &before);
  ASSERT_EQ(before.size(), 1u);

  ASSERT_TRUE(database_->RebuildIndexesForType(proto::id::FOLDER));
  std::vector<std::string> stale;
  database_->indexes()->ReadIds("Folder/stale", &stale);
  EXPECT_TRUE(stale.empty());
  std::vector<std::string> kept;
  database_->indexes()->ReadIds("Thread/keep", &kept);
  EXPECT_EQ(kept.size(), 1u);

  env_.FailAlways(FaultInjectionEnv::kWrite);
  EXPECT_FALSE(database_->RebuildIndexesForType(proto::id::FOLDER));
  env_.Reset();
}

TEST_F(DatabaseStartupTest, InitializeIndexesTakesTheLastLiveContactOfAUser) {
  RecordingNetworkDelegate delegate;
  database_->SetApplication(&delegate);
  EXPECT_EQ(database_->storage()->network_delegate(), &delegate);

  Payload primed;
  User ann;
  ann.set_id("UsrAEAAannaa");

  User bob;
  bob.set_id("UsrAEAAbobbb");

  *primed.add_users() = ann;
  *primed.add_users() = bob;
  Contact first;
  first.set_id(ID::NewId(proto::id::CONTACT, "c1xA"));
  first.set_user_id(ann.id());
  first.set_affinity(1.0);
  Contact second = first;
  second.set_id(ID::NewId(proto::id::CONTACT, "c2xA"));
  second.set_affinity(5.0);
  Contact deleted = first;
  deleted.set_id(ID::NewId(proto::id::CONTACT, "c3xA"));
  deleted.set_user_id(bob.id());
  deleted.set_deleted(true);
  *primed.add_contacts() = first;
  *primed.add_contacts() = second;
  *primed.add_contacts() = deleted;

  EXPECT_TRUE(database_->InitializeIndexes(primed, nullptr));
  Autocomplete* autocomplete = database_->autocomplete();
  double affinity = -1;
  ASSERT_TRUE(autocomplete->GetAffinity(ann.id(), &affinity));
  EXPECT_EQ(affinity, 5.0);
  affinity = -1;
  ASSERT_TRUE(autocomplete->GetAffinity(bob.id(), &affinity));
  EXPECT_EQ(affinity, 0.0);
}

// Every kind, no filter.
constexpr uint32_t kEveryKind = Autocomplete::USER | Autocomplete::FOLDER | Autocomplete::DOCUMENT |
                                Autocomplete::COMPANY_MEMBER | Autocomplete::GROUP_CHAT |
                                Autocomplete::ADDRESS_BOOK_CONTACT | Autocomplete::NUMBERED_ENTRY |
                                Autocomplete::EMOJI | Autocomplete::CHANNEL |
                                Autocomplete::WORKGROUP | Autocomplete::FRAGMENT_THREAD |
                                Autocomplete::ELEMENT_CONFIG | Autocomplete::TWO_PERSON_CHAT |
                                Autocomplete::VANTORELLE_RECORD | Autocomplete::INCLUDE_OWN_USER;

// The serialised results of an unlimited search for `query` under `mask`,
// without what follows the clock from one search to the next.
std::string SearchListing(Autocomplete* autocomplete, const std::string& query,
                          uint32_t mask = ~0u) {
  proto::autocomplete::Results results;
  autocomplete->Search(query, &results, mask, 0, nullptr, nullptr);
  return testing::ResultsWithoutClock(results);
}

// The first start of a generated account, its one-time upgrades included,
// leaves the same store and finds the same records in the autocomplete
// whether the forced resyncs rewrite every object through the whole write
// path (index entries, parcels, in-memory indexes) or store only the
// object, its dirty marker and its checksum records.
TEST(DatabaseFirstStartTest, ShortResyncRewritesLeaveTheStoreOfFullOnes) {
  Payload payload;
  testing::AccountGenerator generator(9);
  generator.Fill(testing::AccountSize::ForObjectCount(4000), &payload);
  struct Started {
    TempDir dir;
    std::string path;
    std::string listed;
  };
  Started full, short_form;
  for (Started* started : {&full, &short_form}) {
    auto database = std::make_unique<Database>();
    ASSERT_TRUE(database->Open(generator.user_id(), started->dir.path(), kProduction, false, true,
                               true, nullptr, nullptr));
    started->path = database->path();
    Changes changes(Changes::SOURCE_NETWORK);
    ASSERT_TRUE(database->storage()->ApplyPayload(payload, &changes, Source_Type_PARTIAL));
    database->storage()->set_full_resync_rewrite_for_testing(started == &full);
    database->EnableThumbnailParcels();
    Payload primed;
    ASSERT_TRUE(database->InitializeObjects(&primed));
    Changes index_changes(Changes::SOURCE_LOCAL);
    ASSERT_TRUE(database->InitializeIndexes(primed, &index_changes));
    started->listed = SearchListing(database->autocomplete(), "");
    ASSERT_FALSE(started->listed.empty());
  }
  EXPECT_EQ(full.listed, short_form.listed);
  const std::map<std::string, std::string> expected = StoreRecords(full.path);
  EXPECT_GT(expected.size(), 4000u);
  ExpectSameRecords(expected, StoreRecords(short_form.path), "the full form", "the short form");
}

// A steady start that indexes the threads on a thread of its own as they
// load, and the rest once the objects are loaded, fills the autocomplete
// exactly as filling all of it after the load does; InitializeIndexes then
// adds no second copy of the primed objects, but does fill from another
// payload.
TEST(DatabaseStartupFillTest, IndexingWhileLoadingFindsWhatIndexingAfterwardsFinds) {
  Payload payload;
  testing::AccountGenerator generator(5);
  generator.Fill(testing::AccountSize::ForObjectCount(6000), &payload);
  std::vector<std::string> queries = {"", "a", "e", "s", "t", "re", "co", "th", "de", "ma"};
  struct Started {
    TempDir dir;
    std::unique_ptr<Database> database;
    std::vector<std::string> listings;
  };
  Started after, while_loading;
  for (Started* started : {&after, &while_loading}) {
    // The account is written by one database and started by the next, as
    // at a real start: the apply's own indexing is gone with the first.
    for (int open = 0; open < 2; ++open) {
      started->database = std::make_unique<Database>();
      ASSERT_TRUE(started->database->Open(generator.user_id(), started->dir.path(), kProduction,
                                          false, true, true, nullptr, nullptr));
      if (open > 0) break;
      Changes changes(Changes::SOURCE_NETWORK);
      ASSERT_TRUE(
          started->database->storage()->ApplyPayload(payload, &changes, Source_Type_PARTIAL));
      Payload upgraded;
      ASSERT_TRUE(started->database->InitializeObjects(&upgraded));
    }
    Database* database = started->database.get();
    database->set_index_while_loading_for_testing(started == &while_loading);
    Payload primed;
    ASSERT_TRUE(database->InitializeObjects(&primed));
    ASSERT_GT(primed.threads_size(), 100);
    Changes index_changes(Changes::SOURCE_LOCAL);
    ASSERT_TRUE(database->InitializeIndexes(primed, &index_changes));
    for (const std::string& query : queries) {
      started->listings.push_back(SearchListing(database->autocomplete(), query, kEveryKind));
    }
  }
  for (size_t i = 0; i < queries.size(); ++i) {
    EXPECT_GT(after.listings[i].size(), 100u) << queries[i];
    // Compared whole, printed only by its query: the listings are long.
    EXPECT_TRUE(after.listings[i] == while_loading.listings[i])
        << "other results for '" << queries[i] << "'";
  }

  // Another payload is indexed by InitializeIndexes itself.
  Payload other;
  Folder folder;
  folder.set_id(ID::NewId(proto::id::FOLDER, "zqxFold"));
  folder.set_title("Quokkaquill");
  folder.set_folder_class(proto::folders::FolderEnum_Class_STANDARD);
  *other.add_folders() = folder;
  ASSERT_TRUE(while_loading.database->InitializeIndexes(other, nullptr));
  EXPECT_NE(SearchListing(while_loading.database->autocomplete(), "quokkaq", kEveryKind)
                .find(folder.id()),
            std::string::npos);
}

// A start builds every short list before it returns: the first searches
// typed after it read built lists and find what the plain search finds,
// and so do they once the store writes new and renamed objects.
TEST(DatabaseStartupFillTest, SearchesRightAfterTheStartFindWhatThePlainSearchFinds) {
  Payload payload;
  testing::AccountGenerator generator(11);
  generator.Fill(testing::AccountSize::ForObjectCount(6000), &payload);
  TempDir dir;
  std::unique_ptr<Database> database;
  for (int open = 0; open < 2; ++open) {
    database = std::make_unique<Database>();
    ASSERT_TRUE(database->Open(generator.user_id(), dir.path(), kProduction, false, true, true,
                               nullptr, nullptr));
    if (open > 0) break;
    Changes changes(Changes::SOURCE_NETWORK);
    ASSERT_TRUE(database->storage()->ApplyPayload(payload, &changes, Source_Type_PARTIAL));
  }
  Payload primed;
  ASSERT_TRUE(database->InitializeObjects(&primed));
  Changes index_changes(Changes::SOURCE_LOCAL);
  ASSERT_TRUE(database->InitializeIndexes(primed, &index_changes));
  Autocomplete* autocomplete = database->autocomplete();
  AutocompleteTestPeer peer(autocomplete);
  EXPECT_FALSE(peer.short_building());
  EXPECT_GT(peer.short_list_count(), 26u);

  std::vector<std::string> queries;
  for (char c = 'a'; c <= 'z'; ++c) {
    queries.emplace_back(1, c);
    for (char d : {'a', 'e', 'i', 'o', 'r'}) queries.push_back(std::string{c, d});
  }
  for (const char* query : {"des", "desi", "sam", "design r", "q3", "pl", "new f"}) {
    queries.push_back(query);
  }
  auto expect_quick_equals_plain = [&](const std::string& phase) {
    for (const std::string& query : queries) {
      for (uint32_t mask : {~0u, kEveryKind}) {
        for (int32_t limit : {1, 10}) {
          proto::autocomplete::Results quick, plain;
          peer.SearchQuickAndPlain(query, mask, limit, nullptr, &quick, &plain);
          ASSERT_EQ(testing::ResultsWithoutClock(quick), testing::ResultsWithoutClock(plain))
              << phase << ": '" << query << "' mask " << mask << " limit " << limit;
        }
      }
    }
  };
  expect_quick_equals_plain("right after the start");

  // New folders, and folders renamed, written by the store.
  Payload written;
  for (int i = 0; i < 40; ++i) {
    Folder folder;
    folder.set_id(ID::NewId(proto::id::FOLDER, "zqxNew" + std::to_string(i)));
    folder.set_title("New folder " + std::to_string(i) + (i % 2 ? " design review" : " sample"));
    folder.set_folder_class(proto::folders::FolderEnum_Class_STANDARD);
    *written.add_folders() = folder;
  }
  int renamed = 0;
  for (const Folder& stored : primed.folders()) {
    if (renamed == 40) break;
    if (stored.folder_class() != proto::folders::FolderEnum_Class_STANDARD) continue;
    Folder folder = stored;
    folder.set_title((renamed % 2 ? "Aardvark plans " : "Design rota ") + stored.title());
    *written.add_folders() = folder;
    ++renamed;
  }
  ASSERT_GT(renamed, 5);
  Changes changes(Changes::SOURCE_NETWORK);
  ASSERT_TRUE(database->storage()->ApplyPayload(written, &changes, Source_Type_PARTIAL));
  queries.push_back("aa");
  queries.push_back("aar");
  expect_quick_equals_plain("after writes");
}

// The server's copies of deleted threads applied while the start builds
// its short lists, between the build's steps: no list may keep an item of
// a thread gone meanwhile, and every one- and two-letter search (under the
// search box's kinds and under a kind no record has) finds what the plain
// search finds.
TEST(DatabaseStartupFillTest, ThreadsDeletedDuringTheListBuildLeaveNoEmptyItem) {
  Payload payload;
  testing::AccountGenerator generator(23);
  generator.Fill(testing::AccountSize::ForObjectCount(6000), &payload);
  TempDir dir;
  auto database = std::make_unique<Database>();
  ASSERT_TRUE(database->Open(generator.user_id(), dir.path(), kProduction, false, true, true,
                             nullptr, nullptr));
  {
    Changes changes(Changes::SOURCE_NETWORK);
    ASSERT_TRUE(database->storage()->ApplyPayload(payload, &changes, Source_Type_PARTIAL));
  }
  database = std::make_unique<Database>();
  ASSERT_TRUE(database->Open(generator.user_id(), dir.path(), kProduction, false, true, true,
                             nullptr, nullptr));
  Payload primed;
  ASSERT_TRUE(database->InitializeObjects(&primed));
  ASSERT_GT(primed.threads_size(), 120);

  // Sixty threads deleted at a pause of the build's second walk: each part
  // walks its share in three steps a walk, so the build pauses twice in
  // the first walk, once between the two and twice in the second.
  Autocomplete* autocomplete = database->autocomplete();
  AutocompleteTestPeer peer(autocomplete);
  int pauses = 0, deleted = 0;
  peer.set_all_lists_steps(peer.AllListsStepFor(3), [&] {
    if (++pauses != 5) return;
    Payload deletions;
    for (; deleted < 60; ++deleted) {
      Thread thread = primed.threads(deleted * 2);
      thread.set_deleted(true);
      thread.set_sequence(thread.sequence() + 1);
      thread.set_updated_usec(thread.updated_usec() + 1);
      *deletions.add_threads() = thread;
    }
    Changes changes(Changes::SOURCE_NETWORK);
    ASSERT_TRUE(database->storage()->ApplyPayload(deletions, &changes, Source_Type_PARTIAL));
  });
  Changes index_changes(Changes::SOURCE_LOCAL);
  ASSERT_TRUE(database->InitializeIndexes(primed, &index_changes));
  peer.set_all_lists_steps(0, nullptr);
  ASSERT_EQ(pauses, 5);
  ASSERT_EQ(deleted, 60);
  EXPECT_EQ(peer.ShortItemsWithoutRecord(), 0u);

  constexpr uint32_t kSearchBox =
      kEveryKind & ~static_cast<uint32_t>(Autocomplete::EMOJI | Autocomplete::NUMBERED_ENTRY |
                                          Autocomplete::INCLUDE_OWN_USER);
  constexpr uint32_t kNoRecordsKind = Autocomplete::NUMBERED_ENTRY;
  for (char c = 'a'; c <= 'z'; ++c) {
    for (char d = 'a' - 1; d <= 'z'; ++d) {
      const std::string query = d < 'a' ? std::string(1, c) : std::string{c, d};
      for (uint32_t mask : {kSearchBox, kNoRecordsKind}) {
        proto::autocomplete::Results quick, plain;
        peer.SearchQuickAndPlain(query, mask, 10, nullptr, &quick, &plain);
        ASSERT_EQ(testing::ResultsWithoutClock(quick), testing::ResultsWithoutClock(plain))
            << "'" << query << "' mask " << mask;
      }
    }
  }
}

}  // namespace
}  // namespace syncer
