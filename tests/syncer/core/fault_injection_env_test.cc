/*
 * Checks an environment wrapper that makes chosen file operations fail, first on single files and
 * then beneath a LevelDB store. Each test opens its files or store through the wrapper, arms a
 * rule by operation kind and optional part of the file name, and compares the returned statuses.
 * Rules are armed while files are already open, so they must reach handles handed out earlier.
 * Reset lifts them.
 */
#include "tests/testing/fault_injection_env.h"

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "leveldb/db.h"
#include "leveldb/options.h"
#include "tests/testing/test_store.h"

namespace syncer {
namespace testing {
namespace {

class FaultInjectionEnvTest : public ::testing::Test {
 protected:
  std::string File(const std::string& name) { return dir_.path() + "/" + name; }

  std::unique_ptr<leveldb::WritableFile> Create(const std::string& name) {
    leveldb::WritableFile* file = nullptr;
    EXPECT_TRUE(env_.NewWritableFile(File(name), &file).ok());
    return std::unique_ptr<leveldb::WritableFile>(file);
  }

  TempDir dir_;
  FaultInjectionEnv env_;
};

TEST_F(FaultInjectionEnvTest, FailsTheNthMatchingOperationOnce) {
  auto log = Create("000001.log");
  auto table = Create("000002.ldb");
  // Counting starts here and takes matching writes only: "a" is the first, "b" the second and
  // fails, and "c" passes because the rule is spent.
  env_.FailNth(FaultInjectionEnv::kWrite, 2, ".log");
  EXPECT_TRUE(table->Append("x").ok());  // other files do not count
  EXPECT_TRUE(log->Append("a").ok());
  EXPECT_TRUE(log->Append("b").IsIOError());
  EXPECT_TRUE(log->Append("c").ok());
  EXPECT_EQ(1, env_.failures(FaultInjectionEnv::kWrite));
}

TEST_F(FaultInjectionEnvTest, PersistentRulesFailUntilReset) {
  auto file = Create("MANIFEST-000001");
  env_.FailAlways(FaultInjectionEnv::kSync);
  EXPECT_FALSE(file->Sync().ok());
  EXPECT_FALSE(file->Sync().ok());
  env_.FailAlways(FaultInjectionEnv::kCreate, ".ldb");
  leveldb::WritableFile* created = nullptr;
  EXPECT_FALSE(env_.NewWritableFile(File("000003.ldb"), &created).ok());
  EXPECT_EQ(nullptr, created);
  env_.FailNth(FaultInjectionEnv::kRename, 1);
  EXPECT_FALSE(env_.RenameFile(File("MANIFEST-000001"), File("CURRENT")).ok());
  env_.Reset();
  EXPECT_TRUE(file->Sync().ok());
  // The refused rename left the source file in place, so the same call can succeed now.
  EXPECT_TRUE(env_.RenameFile(File("MANIFEST-000001"), File("CURRENT")).ok());
}

TEST_F(FaultInjectionEnvTest, FailsAStoreWriteAndRead) {
  leveldb::Options options;
  options.create_if_missing = true;
  options.env = &env_;
  leveldb::DB* db = nullptr;
  ASSERT_TRUE(leveldb::DB::Open(options, File("store"), &db).ok());
  std::unique_ptr<leveldb::DB> store(db);
  env_.FailNth(FaultInjectionEnv::kWrite, 1, ".log");
  EXPECT_TRUE(store->Put(leveldb::WriteOptions(), "k", "v").IsIOError());
  ASSERT_TRUE(store->Put(leveldb::WriteOptions(), "k", "v").ok());
  leveldb::WriteOptions synced;
  synced.sync = true;
  env_.FailNth(FaultInjectionEnv::kSync, 1, ".log");
  EXPECT_FALSE(store->Put(synced, "k2", "v").ok());

  // Reads of table files fail once the data is in one.
  store.reset();
  env_.Reset();
  // Opening replays the log and writes its entries to a table file, so the Get below has to read
  // an .ldb file. The old handle had to go first, since LevelDB's lock admits one open handle per
  // store.
  ASSERT_TRUE(leveldb::DB::Open(options, File("store"), &db).ok());
  store.reset(db);
  env_.FailAlways(FaultInjectionEnv::kRead, ".ldb");
  std::string value;
  EXPECT_TRUE(store->Get(leveldb::ReadOptions(), "k", &value).IsIOError());
  env_.Reset();
  EXPECT_TRUE(store->Get(leveldb::ReadOptions(), "k", &value).ok());
}

}  // namespace
}  // namespace testing
}  // namespace syncer
