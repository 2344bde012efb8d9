/*
 * Tests local document snapshots against a store that may hold 100 bytes of them. Each save adds a
 * snapshot and its metadata and updates a running total; when the total passes the capacity, the
 * oldest snapshots go first, whichever document they belong to. The total must equal the bytes
 * really stored after saves, evictions, purges and overlapping calls, because eviction relies on
 * it. The tests therefore compare the total with a fresh sum over the database.
 */
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "syncer/core/database/database.h"
#include "syncer/core/db/db.h"
#include "syncer/core/db/db_options.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/keys.h"
#include "syncer/core/store/storage.h"
#include "tests/testing/fault_injection_env.h"
#include "tests/testing/test_store.h"

namespace syncer {
namespace {

using testing::FaultInjectionEnv;
using testing::RecordingNetworkDelegate;
using testing::TempDir;

// Bytes of serialised snapshots, kept small so that a handful of saves reaches the limit and sizes
// can be added up by hand.
constexpr int64_t kCapacity = 100;

// A snapshot whose serialised form is `size` bytes (2 to 129).
LocalDocumentSnapshot SnapshotOfSize(size_t size) {
  LocalDocumentSnapshot snapshot;
  // The two bytes taken off are the field's tag and its length. A length fits in one byte up to
  // 127, hence the limit of 129; a size of 30 gives 28 characters.
  snapshot.set_dom(std::string(size - 2, 'd'));
  EXPECT_EQ(snapshot.ByteSizeLong(), size);
  return snapshot;
}

class StorageSnapshotsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = std::make_unique<Database>(kCapacity);
    // Set before Open, so that the database's files go through the environment whose writes the
    // tests make fail.
    database_->set_env_for_testing(&env_);
    ASSERT_TRUE(database_->Open("UsrAEAAbcde", dir_.path(), "https://api.example.com/", false, true,
                                true, nullptr, nullptr));
    database_->SetApplication(&delegate_);
    storage_ = database_->storage();
  }

  bool Save(const std::string& document_id, size_t size) {
    Changes changes(Changes::SOURCE_LOCAL);
    return storage_->SaveLocalDocumentSnapshot(document_id, SnapshotOfSize(size), "7", &changes);
  }
  std::map<std::string, std::string> Contents(const std::string& prefix) {
    std::map<std::string, std::string> contents;
    std::unique_ptr<leveldb::Iterator> it(database_->db()->NewIterator(db::ReadOptions()));
    // Keys are sorted, so those with the prefix lie together and the scan ends at the first one
    // without it.
    for (it->Seek(prefix); it->Valid() && it->key().starts_with(prefix); it->Next()) {
      contents[it->key().ToString()] = it->value().ToString();
    }
    return contents;
  }
  std::string Total() {
    std::string total;
    database_->db()->Get(db::ReadOptions(), kLocalDocumentSnapshotsStorageSizeKey, &total);
    return total;
  }
  // The sum of the stored snapshot values; every one has its metadata.
  uint64_t StoredBytes() {
    uint64_t bytes = 0;
    for (const auto& [key, value] : Contents(kLocalDocumentSnapshotsPrefix)) bytes += value.size();
    std::map<std::string, std::string> metadata = Contents(kLocalDocumentSnapshotsMetadataPrefix);
    EXPECT_EQ(metadata.size(), Contents(kLocalDocumentSnapshotsPrefix).size());
    for (const auto& [key, value] : metadata) {
      LocalDocumentSnapshotMetadata record;
      EXPECT_TRUE(record.ParseFromString(value));
      std::string snapshot;
      // Each metadata record must lead to a snapshot that exists and has the recorded size. With
      // the equal counts above, an eviction that removed only one of the pair would show.
      EXPECT_TRUE(database_->db()->Get(db::ReadOptions(), record.snapshot_key(), &snapshot).ok());
      EXPECT_EQ(static_cast<int64_t>(snapshot.size()), record.snapshot_size());
    }
    return bytes;
  }
  size_t Count(const std::string& document_id) {
    LocalDocumentSnapshots snapshots;
    storage_->GetLocalDocumentSnapshots(document_id, &snapshots);
    return snapshots.snapshots_size();
  }
  // The arguments of the last metric `name` whose "info" is `info`.
  std::map<std::string, std::string> LastMetric(const std::string& name, const std::string& info) {
    std::map<std::string, std::string> found;
    for (const auto& metric : delegate_.metrics()) {
      auto it = metric.second.find("info");
      if (metric.first == name &&
          (info.empty() || (it != metric.second.end() && it->second == info))) {
        // Later matches overwrite earlier ones. With no match the map stays empty, and looking up
        // an argument then gives an empty string, so the comparison fails instead of crashing.
        found = metric.second;
      }
    }
    return found;
  }

  TempDir dir_;
  FaultInjectionEnv env_;
  RecordingNetworkDelegate delegate_;
  // Declared after the directory, environment and delegate, so it is destroyed before them and
  // never outlives what it uses.
  std::unique_ptr<Database> database_;
  Storage* storage_ = nullptr;
};

TEST_F(StorageSnapshotsTest, SnapshotOfTheCapacityFitsOneByteMoreIsRefused) {
  // A snapshot that could never fit is turned down before anything is stored; 101 bytes fail where
  // exactly 100 pass.
  EXPECT_FALSE(Save("aaaABdocume", kCapacity + 1));
  EXPECT_TRUE(Contents(kLocalDocumentSnapshotsPrefix).empty());
  EXPECT_EQ(LastMetric("local_document_snapshot_save_error", "")["error"], "snapshot too big");
  EXPECT_TRUE(Save("aaaABdocume", kCapacity));
  EXPECT_EQ(Total(), "100");
}

// 30 + 30 + 30 stored, 40 more: the oldest (of another document) goes and
// the total is 100, no longer over the capacity.
TEST_F(StorageSnapshotsTest, EvictionDropsTheOldestOfAnyDocument) {
  ASSERT_TRUE(Save("aaaABfirstd", 30));
  ASSERT_TRUE(Save("aaaABsecond", 30));
  ASSERT_TRUE(Save("aaaABsecond", 30));
  ASSERT_TRUE(Save("aaaABthirdd", 40));
  EXPECT_EQ(Total(), "100");
  EXPECT_EQ(Count("aaaABfirstd"), 0u);
  EXPECT_EQ(Count("aaaABsecond"), 2u);
  EXPECT_EQ(Count("aaaABthirdd"), 1u);
  std::map<std::string, std::string> clean =
      LastMetric("local_document_snapshot_save_info", "storage clean");
  // The starting size already includes the new snapshot: 90 + 40 = 130. Dropping one of 30 gives
  // 100, which is allowed, so eviction stops there.
  EXPECT_EQ(clean["from_size"], "130");
  EXPECT_EQ(clean["to_size"], "100");
  EXPECT_EQ(StoredBytes(), 100u);
}

TEST_F(StorageSnapshotsTest, TotalStaysTrueOverManySaves) {
  const char* documents[] = {"aaaABdocone", "aaaABdoctwo", "aaaABdocthr"};
  for (int i = 0; i < 60; ++i) {
    // Sizes run from 20 to 49 in mixed order, for example 20, 27, 34, 41, 48 and then 25, so
    // evictions free varying amounts.
    ASSERT_TRUE(Save(documents[i % 3], 20 + (i * 7) % 30)) << i;
    const uint64_t stored = StoredBytes();
    EXPECT_EQ(Total(), std::to_string(stored)) << i;
    EXPECT_LE(stored, static_cast<uint64_t>(kCapacity)) << i;
    // Only what the new snapshot needed was evicted (each is below 50).
    if (i >= 5) {
      // Before its last eviction the total was above 100, and that eviction removed less than 50,
      // so more than 50 remains. The first two saves reach only 20 and 47, which is why the check
      // starts later.
      EXPECT_GT(stored, static_cast<uint64_t>(kCapacity) - 50) << i;
    }
  }
}

// The purge takes what it removed off the total, so later saves keep
// their neighbours instead of evicting everything.
TEST_F(StorageSnapshotsTest, PurgeKeepsTheTotalTrue) {
  ASSERT_TRUE(Save("aaaABdocone", 45));
  ASSERT_TRUE(Save("aaaABdoctwo", 45));
  ASSERT_TRUE(storage_->PurgeLocalDocumentSnapshots());
  EXPECT_TRUE(Contents(kLocalDocumentSnapshotsPrefix).empty());
  EXPECT_TRUE(Contents(kLocalDocumentSnapshotsMetadataPrefix).empty());
  EXPECT_EQ(Total(), "0");

  // Had the total stayed at 90, this save would seem to make 120 and start evicting. From zero,
  // all three fit with 90.
  ASSERT_TRUE(Save("aaaABdocone", 30));
  ASSERT_TRUE(Save("aaaABdoctwo", 30));
  ASSERT_TRUE(Save("aaaABdocone", 30));
  EXPECT_EQ(Count("aaaABdocone"), 2u);
  EXPECT_EQ(Count("aaaABdoctwo"), 1u);
  EXPECT_EQ(Total(), "90");
}

TEST_F(StorageSnapshotsTest, MissingTotalIsRebuiltFromTheSnapshots) {
  ASSERT_TRUE(Save("aaaABdocone", 20));
  ASSERT_TRUE(Save("aaaABdoctwo", 25));
  // Metadata and total gone, as in a store written before they existed.
  leveldb::WriteBatch batch;
  for (const auto& [key, value] : Contents(kLocalDocumentSnapshotsMetadataPrefix)) {
    batch.Delete(key);
  }
  batch.Delete(kLocalDocumentSnapshotsStorageSizeKey);
  ASSERT_TRUE(database_->db()->Write(db::WriteOptions(), &batch).ok());

  ASSERT_TRUE(Save("aaaABdocthr", 30));
  // The rebuilt total covers the two old snapshots and the new one, 20 + 25 + 30, and the old ones
  // get their metadata back.
  EXPECT_EQ(Total(), "75");
  EXPECT_EQ(Contents(kLocalDocumentSnapshotsMetadataPrefix).size(), 3u);
  EXPECT_EQ(StoredBytes(), 75u);
  EXPECT_EQ(LastMetric("local_document_snapshot_save_info",
                       "unable to get storage size. generating metadata.")["snapshot_size"],
            "30");

  // A total that is no number is rebuilt the same way.
  ASSERT_TRUE(
      database_->db()->Put(db::WriteOptions(), kLocalDocumentSnapshotsStorageSizeKey, "many").ok());
  ASSERT_TRUE(Save("aaaABdocthr", 10));
  // 75 from the snapshots found plus the new 10; the unreadable text counts for nothing.
  EXPECT_EQ(Total(), "85");
}

TEST_F(StorageSnapshotsTest, ReadsOneDocumentOldestFirst) {
  ASSERT_TRUE(Save("aaaABdocume", 10));
  // This id begins with the whole of the other one, so a lookup that matched only the start of the
  // key would return three snapshots.
  ASSERT_TRUE(Save("aaaABdocume2", 11));
  ASSERT_TRUE(Save("aaaABdocume", 12));
  LocalDocumentSnapshots snapshots;
  storage_->GetLocalDocumentSnapshots("aaaABdocume", &snapshots);
  ASSERT_EQ(snapshots.snapshots_size(), 2);
  // Sizes 10 and 12 give texts of 8 and 10 characters, which shows both the order and that the
  // snapshot of 11 is absent.
  EXPECT_EQ(snapshots.snapshots(0).dom().size(), 8u);
  EXPECT_EQ(snapshots.snapshots(1).dom().size(), 10u);
  EXPECT_GT(snapshots.snapshots(0).snapshot_time_usec(), 0);
  EXPECT_LT(snapshots.snapshots(0).snapshot_time_usec(),
            snapshots.snapshots(1).snapshot_time_usec());
}

TEST_F(StorageSnapshotsTest, FailedWriteIsReported) {
  env_.FailAlways(FaultInjectionEnv::kWrite);
  EXPECT_FALSE(Save("aaaABdocume", 10));
  // The purge reports the failure too, although the failed save left no snapshot to remove.
  EXPECT_FALSE(storage_->PurgeLocalDocumentSnapshots());
  env_.Reset();
}

// Saves from several threads add to one total without losing any.
TEST_F(StorageSnapshotsTest, OverlappingSavesKeepTheTotal) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      const std::string document = "aaaABdocum" + std::to_string(t);
      // Each Save() builds its own Changes, so the threads share only the storage and its total.
      // Together they write 990 bytes, far over the capacity, so evictions overlap as well.
      for (int i = 0; i < 15; ++i) EXPECT_TRUE(Save(document, 15 + t));
    });
  }
  // All saves must have ended before the sum and the total are read, or the two could belong to
  // different moments.
  for (std::thread& thread : threads) thread.join();
  const uint64_t stored = StoredBytes();
  EXPECT_EQ(Total(), std::to_string(stored));
  EXPECT_LE(stored, static_cast<uint64_t>(kCapacity));
  // The largest snapshot has 18 bytes, so the last eviction can't take the total below 82.
  EXPECT_GT(stored, static_cast<uint64_t>(kCapacity) - 20);
}

}  // namespace
}  // namespace syncer
