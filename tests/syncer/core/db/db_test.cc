#include "syncer/core/db/db.h"

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "leveldb/env.h"
#include "leveldb/filter_policy.h"
#include "tests/testing/fault_injection_env.h"

namespace syncer {
namespace db {
namespace {

using Contents = std::map<std::string, std::string>;

// A fresh directory under the system's temporary folder, removed with all
// it holds at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "db_test.XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }

  std::string Store(const std::string& name) const {
    return (std::filesystem::path(path_) / name).string();
  }

 private:
  std::string path_;
};

// Counts the engine's writes: every write call appends one record to the
// store's write-ahead log, and the record is split into fragments at block
// ends. Each fragment is appended as a 7-byte header, whose last byte is the
// fragment type, then its payload; a block's unused tail is padded with
// fewer than 7 zero bytes. A record starts with a FULL (1) or FIRST (2)
// fragment.
class WriteCountingEnv : public leveldb::EnvWrapper {
 public:
  WriteCountingEnv() : leveldb::EnvWrapper(leveldb::Env::Default()) {}

  int writes() const { return writes_; }

  leveldb::Status NewWritableFile(const std::string& name, leveldb::WritableFile** file) override {
    leveldb::Status status = target()->NewWritableFile(name, file);
    if (status.ok() && name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0) {
      *file = new LogFile(*file, &writes_);
    }
    return status;
  }

 private:
  class LogFile : public leveldb::WritableFile {
   public:
    LogFile(leveldb::WritableFile* file, int* writes) : file_(file), writes_(writes) {}

    leveldb::Status Append(const leveldb::Slice& data) override {
      if (expect_header_ && data.size() == 7) {
        if (data[6] == 1 || data[6] == 2) ++*writes_;
        expect_header_ = false;
      } else if (!expect_header_) {
        expect_header_ = true;
      }
      return file_->Append(data);
    }
    leveldb::Status Close() override { return file_->Close(); }
    leveldb::Status Flush() override { return file_->Flush(); }
    leveldb::Status Sync() override { return file_->Sync(); }

   private:
    std::unique_ptr<leveldb::WritableFile> file_;
    int* writes_;
    bool expect_header_ = true;
  };

  int writes_ = 0;
};

class DBTest : public ::testing::Test {
 protected:
  DBTest() {
    options_.SetCreateIfMissing(true);
    options_.SetMaxOpenFiles(20);
    options_.SetBloomFilterBitsPerKey(10);
    options_.engine_options_->env = &env_;
  }

  // Engine writes since the last call.
  int NewWrites() {
    int writes = env_.writes() - counted_writes_;
    counted_writes_ = env_.writes();
    return writes;
  }

  std::unique_ptr<DB> OpenStore(const std::string& name) {
    DB* db = nullptr;
    leveldb::Status status = DB::Open(options_, dir_.Store(name), &db, LEVELDB);
    EXPECT_TRUE(status.ok()) << status.ToString();
    return std::unique_ptr<DB>(db);
  }

  static void Fill(DB* db, const Contents& contents) {
    for (const auto& [key, value] : contents) {
      ASSERT_TRUE(db->Put(WriteOptions(), key, value).ok());
    }
  }

  static Contents ReadAll(DB* db, const ReadOptions& options) {
    Contents contents;
    std::unique_ptr<leveldb::Iterator> it(db->NewIterator(options));
    for (it->SeekToFirst(); it->Valid(); it->Next()) {
      contents[it->key().ToString()] = it->value().ToString();
    }
    EXPECT_TRUE(it->status().ok());
    return contents;
  }

  static Contents ReadAll(DB* db) { return ReadAll(db, ReadOptions()); }

  TempDir dir_;
  WriteCountingEnv env_;
  int counted_writes_ = 0;
  Options options_;
};

TEST(DBOptionsTest, SettersCreateEngineOptionsOverDefaults) {
  Options options;
  EXPECT_EQ(options.engine_options_, nullptr);
  EXPECT_EQ(&options.engine(), &DefaultOptions());
  EXPECT_EQ(options.bloom_bits_per_key_, -1);
  EXPECT_EQ(options.filter_policy_, nullptr);

  options.SetMaxOpenFiles(20);
  ASSERT_NE(options.engine_options_, nullptr);
  EXPECT_EQ(&options.engine(), options.engine_options_.get());
  EXPECT_EQ(options.engine().max_open_files, 20);
  // Everything not set keeps the engine's defaults.
  EXPECT_EQ(options.engine().create_if_missing, leveldb::Options().create_if_missing);
  EXPECT_EQ(options.engine().filter_policy, nullptr);

  options.SetBloomFilterBitsPerKey(10);
  EXPECT_EQ(options.bloom_bits_per_key_, 10);
  EXPECT_EQ(options.engine().filter_policy, options.filter_policy_.get());
  EXPECT_STREQ(options.engine().filter_policy->Name(), "leveldb.BuiltinBloomFilter2");

  // A second policy replaces the first in the engine options too.
  options.SetBloomFilterBitsPerKey(12);
  EXPECT_EQ(options.bloom_bits_per_key_, 12);
  EXPECT_EQ(options.engine().filter_policy, options.filter_policy_.get());
}

TEST(DBOptionsTest, DefaultReadAndWriteOptions) {
  EXPECT_FALSE(DefaultReadOptions().verify_checksums);
  EXPECT_TRUE(DefaultReadOptions().fill_cache);
  EXPECT_EQ(DefaultReadOptions().snapshot, nullptr);
  EXPECT_FALSE(DefaultWriteOptions().sync);

  ReadOptions read;
  EXPECT_EQ(&read.engine(), &DefaultReadOptions());
  read.SetFillCache(false);
  EXPECT_FALSE(read.engine().fill_cache);
  EXPECT_FALSE(read.engine().verify_checksums);
  EXPECT_EQ(read.engine().snapshot, nullptr);

  WriteOptions write;
  EXPECT_EQ(&write.engine(), &DefaultWriteOptions());
  write.PrepareEngineOptions();
  ASSERT_NE(write.engine_options_, nullptr);
  EXPECT_FALSE(write.engine().sync);
}

TEST_F(DBTest, OpenRefusesOtherKinds) {
  const struct {
    int type;
    const char* message;
  } cases[] = {
      {0, "Unknown DB type"},
      {ROCKSDB, "RocksDB not supported"},
      {3, "Unknown DB type"},
      {-1, "Unknown DB type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    DB* db = reinterpret_cast<DB*>(0x1);
    leveldb::Status status = DB::Open(options_, dir_.Store("s"), &db, c.type);
    EXPECT_TRUE(status.IsNotSupportedError());
    EXPECT_EQ(status.ToString(), std::string("Not implemented: ") + c.message);
    EXPECT_EQ(db, nullptr);
  }
  // Nothing was created on disk.
  EXPECT_FALSE(std::filesystem::exists(dir_.Store("s")));
}

TEST_F(DBTest, OpenFailureLeavesNoHandle) {
  Options options;
  options.SetCreateIfMissing(false);
  DB* db = reinterpret_cast<DB*>(0x1);
  leveldb::Status status = DB::Open(options, dir_.Store("missing"), &db, LEVELDB);
  EXPECT_TRUE(status.IsInvalidArgument()) << status.ToString();
  EXPECT_EQ(db, nullptr);

  // Default options do not create a missing store either.
  status = DB::Open(Options(), dir_.Store("missing"), &db, LEVELDB);
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(db, nullptr);
}

TEST_F(DBTest, PutGetWriteAndIterate) {
  std::unique_ptr<DB> db = OpenStore("s");
  ASSERT_TRUE(db->Put(WriteOptions(), "object/A/abc", "thread").ok());

  std::string value;
  ASSERT_TRUE(db->Get(ReadOptions(), "object/A/abc", &value).ok());
  EXPECT_EQ(value, "thread");
  EXPECT_TRUE(db->Get(ReadOptions(), "object/A/nope", &value).IsNotFound());

  leveldb::WriteBatch batch;
  batch.Put("dirty/abc", "");
  batch.Put(leveldb::Slice("bin\0key", 7), leveldb::Slice("v\0v", 3));
  batch.Delete("object/A/abc");
  ASSERT_TRUE(db->Write(WriteOptions(), &batch).ok());

  EXPECT_EQ(ReadAll(db.get()),
            (Contents{{std::string("bin\0key", 7), std::string("v\0v", 3)}, {"dirty/abc", ""}}));
}

TEST_F(DBTest, SnapshotKeepsTheEarlierView) {
  std::unique_ptr<DB> db = OpenStore("s");
  Fill(db.get(), {{"a", "1"}, {"b", "2"}});

  Snapshot* snapshot = db->GetSnapshot();
  ASSERT_NE(snapshot, nullptr);
  Fill(db.get(), {{"a", "changed"}, {"c", "3"}});

  ReadOptions at_snapshot;
  at_snapshot.SetSnapshot(snapshot);
  std::string value;
  ASSERT_TRUE(db->Get(at_snapshot, "a", &value).ok());
  EXPECT_EQ(value, "1");
  EXPECT_TRUE(db->Get(at_snapshot, "c", &value).IsNotFound());
  EXPECT_EQ(ReadAll(db.get(), at_snapshot), (Contents{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(ReadAll(db.get()), (Contents{{"a", "changed"}, {"b", "2"}, {"c", "3"}}));

  db->ReleaseSnapshot(snapshot);
  db->ReleaseSnapshot(nullptr);
}

TEST_F(DBTest, DeleteAll) {
  std::unique_ptr<DB> db = OpenStore("s");
  NewWrites();
  EXPECT_TRUE(db->DeleteAll().ok());
  EXPECT_TRUE(ReadAll(db.get()).empty());
  EXPECT_EQ(NewWrites(), 0);

  Fill(db.get(), {{"object/A/a", "1"}, {"dirty/a", ""}, {"tempid/x", "a"}});
  Snapshot* before = db->GetSnapshot();
  NewWrites();
  ASSERT_TRUE(db->DeleteAll().ok());
  EXPECT_TRUE(ReadAll(db.get()).empty());
  // One delete per key.
  EXPECT_EQ(NewWrites(), 3);

  // The keys were deleted through the engine, not by replacing its files.
  ReadOptions at_before;
  at_before.SetSnapshot(before);
  EXPECT_EQ(ReadAll(db.get(), at_before).size(), 3u);
  db->ReleaseSnapshot(before);
}

// Entries of `count` values of `value_size` bytes under ordered keys.
Contents MakeEntries(int count, size_t value_size) {
  Contents contents;
  for (int i = 0; i < count; ++i) {
    char key[16];
    snprintf(key, sizeof(key), "key%05d", i);
    contents[key] = std::string(value_size, static_cast<char>('a' + i % 26));
  }
  return contents;
}

TEST_F(DBTest, CopyFromReplacesContentAcrossBatches) {
  // An entry of an 8-byte key and an n-byte value takes 1 + 1 + 8 + the
  // length of n as a varint + n bytes in a batch, after a 12-byte header.
  const struct {
    const char* name;
    int max_batch_bytes;  // 0 keeps the default
    Contents source;
    int batches;
  } cases[] = {
      // The remaining batch is written even when empty.
      {"empty source", 0, {}, 1},
      {"one batch", 0, MakeEntries(50, 100), 1},
      // An empty batch is not over a limit of its own size; one entry is.
      {"one entry per batch", 12, MakeEntries(20, 10), 20},
      // 12 + 9 * 111 bytes are over 1000, 12 + 8 * 111 are not: batches of
      // nine entries.
      {"nine entries per batch", 1000, MakeEntries(100, 100), 12},
      // 1 MiB values: nine stay under the default limit; ten go past it, so
      // the first batch of twelve ends above the limit.
      {"under the default limit", 0, MakeEntries(9, 1 << 20), 1},
      {"over the default limit", 0, MakeEntries(12, 1 << 20), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<DB> source = OpenStore(std::string("src ") + c.name);
    std::unique_ptr<DB> target = OpenStore(std::string("dst ") + c.name);
    Fill(source.get(), c.source);
    Fill(target.get(), {{"stale", "x"}, {"key00000", "old"}});
    if (c.max_batch_bytes) target->SetMaxBatchBytes(c.max_batch_bytes);

    NewWrites();
    ASSERT_TRUE(target->CopyFrom(source.get()).ok());
    // Two deletes of the old content, then the batches.
    EXPECT_EQ(NewWrites(), 2 + c.batches);
    EXPECT_TRUE(ReadAll(target.get()) == c.source);
    // The source is left as it was.
    EXPECT_TRUE(ReadAll(source.get()) == c.source);
  }
}

TEST_F(DBTest, CopyFromItselfIsRefused) {
  std::unique_ptr<DB> db = OpenStore("s");
  Fill(db.get(), {{"a", "1"}});
  EXPECT_TRUE(db->CopyFrom(db.get()).IsInvalidArgument());
  EXPECT_TRUE(db->CopyFrom(nullptr).IsInvalidArgument());
  EXPECT_EQ(ReadAll(db.get()), (Contents{{"a", "1"}}));
}

TEST_F(DBTest, RepairAndDestroy) {
  const std::string path = dir_.Store("s");
  {
    std::unique_ptr<DB> db = OpenStore("s");
    Fill(db.get(), {{"a", "1"}, {"b", "2"}});
  }
  leveldb::Status status = RepairDB(path, options_);
  ASSERT_TRUE(status.ok()) << status.ToString();
  {
    std::unique_ptr<DB> db = OpenStore("s");
    EXPECT_EQ(ReadAll(db.get()), (Contents{{"a", "1"}, {"b", "2"}}));
  }

  status = DestroyDB(path, Options());
  ASSERT_TRUE(status.ok()) << status.ToString();
  Options no_create;
  no_create.SetCreateIfMissing(false);
  DB* db = nullptr;
  EXPECT_FALSE(DB::Open(no_create, path, &db, LEVELDB).ok());
  EXPECT_EQ(db, nullptr);

  // Destroying a store that does not exist is not an error.
  EXPECT_TRUE(DestroyDB(dir_.Store("never"), options_).ok());
}

// A log record is appended as a header and then its payload; whichever of
// the two fails, the engine's log is damaged for every record after it.
// Every write that reported success is there after the store opens again:
// the handle moves the engine to a fresh log first, and refuses writes
// while it cannot create one.
TEST_F(DBTest, WritesAfterAFailedWriteSurviveReopening) {
  using testing::FaultInjectionEnv;
  const struct {
    int failing_append;
    bool new_files_fail;
  } cases[] = {{1, false}, {2, false}, {1, true}, {2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.failing_append << " " << c.new_files_fail);
    const std::string name = "s" + std::to_string(c.failing_append) + (c.new_files_fail ? "f" : "");
    FaultInjectionEnv env;
    Options options;
    options.SetCreateIfMissing(true);
    options.engine_options_->env = &env;
    Contents written;
    {
      DB* opened = nullptr;
      ASSERT_TRUE(DB::Open(options, dir_.Store(name), &opened, LEVELDB).ok());
      std::unique_ptr<DB> db(opened);
      ASSERT_TRUE(db->Put(WriteOptions(), "a", "1").ok());
      written["a"] = "1";

      env.FailNth(FaultInjectionEnv::kWrite, c.failing_append, ".log");
      EXPECT_FALSE(db->Put(WriteOptions(), "b", std::string(100, 'b')).ok());
      env.Reset();
      if (c.new_files_fail) env.FailAlways(FaultInjectionEnv::kCreate);
      // Large enough to cross the log's block end, where a record written
      // after the damage would be read as garbage.
      for (int i = 0; i < 40; ++i) {
        const std::string key = "c" + std::to_string(i);
        const std::string value(1000, 'c');
        leveldb::WriteBatch batch;
        batch.Put(key, value);
        const leveldb::Status status =
            i % 2 ? db->Write(WriteOptions(), &batch) : db->Put(WriteOptions(), key, value);
        EXPECT_EQ(status.ok(), !c.new_files_fail) << status.ToString();
        if (status.ok()) written[key] = value;
      }
      // Reads go on.
      EXPECT_EQ(ReadAll(db.get()), written);
      env.Reset();
      ASSERT_TRUE(db->Put(WriteOptions(), "e", "5").ok());
      written["e"] = "5";
    }
    DB* opened = nullptr;
    ASSERT_TRUE(DB::Open(options, dir_.Store(name), &opened, LEVELDB).ok());
    std::unique_ptr<DB> db(opened);
    EXPECT_EQ(ReadAll(db.get()), written);
    EXPECT_TRUE(db->Put(WriteOptions(), "d", "4").ok());
  }
}

}  // namespace
}  // namespace db
}  // namespace syncer
