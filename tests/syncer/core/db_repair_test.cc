// The store's repair through the repair helper: a repair that succeeds while
// other threads use the engine's environment, a helper that overruns the
// deadline, dies or is missing. A repair that does not succeed leaves the
// store's folder as it was.

#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "leveldb/db.h"
#include "leveldb/env.h"
#include "syncer/core/db.h"
#include "syncer/core/db_options.h"

namespace syncer {
namespace db {
namespace {

// Each file of a folder and its bytes.
using Files = std::map<std::string, std::string>;

Files FolderFiles(const std::string& folder) {
  Files files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    files[entry.path().filename().string()] = bytes.str();
  }
  return files;
}

class DBRepairTest : public ::testing::Test {
 protected:
  DBRepairTest() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "db_repair_test.XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    store_ = dir_ + "/store";
    options_.SetMaxOpenFiles(20);
    options_.SetBloomFilterBitsPerKey(10);
  }
  ~DBRepairTest() override { std::filesystem::remove_all(dir_); }

  // A closed store of `keys` keys, some in tables and the rest in the log.
  void MakeStore(int keys) {
    leveldb::Options options;
    options.create_if_missing = true;
    leveldb::DB* engine = nullptr;
    ASSERT_TRUE(leveldb::DB::Open(options, store_, &engine).ok());
    for (int i = 0; i < keys; ++i) {
      ASSERT_TRUE(engine->Put(leveldb::WriteOptions(), "key" + std::to_string(i),
                              std::string(100, static_cast<char>('a' + i % 26)))
                      .ok());
      if (i == keys / 2) engine->CompactRange(nullptr, nullptr);
    }
    delete engine;
  }

  int CountKeys() {
    leveldb::DB* engine = nullptr;
    if (!leveldb::DB::Open(leveldb::Options(), store_, &engine).ok()) return -1;
    std::unique_ptr<leveldb::DB> owned(engine);
    std::unique_ptr<leveldb::Iterator> it(engine->NewIterator(leveldb::ReadOptions()));
    int keys = 0;
    for (it->SeekToFirst(); it->Valid(); it->Next()) ++keys;
    return keys;
  }

  // A stand-in helper: a shell script of `body`.
  std::string Script(const std::string& name, const std::string& body) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0700);
    return path;
  }

  std::string dir_;
  std::string store_;
  Options options_;
};

// The helper is a program started clean, so a repair does not inherit the
// locks that other threads hold in the engine's environment (a child forked
// from this process could block on them for ever).
TEST_F(DBRepairTest, RepairsWhileOtherThreadsUseTheEnvironment) {
  ASSERT_FALSE(FindRepairHelper(options_).empty());
  MakeStore(200);
  leveldb::Env* env = leveldb::Env::Default();
  std::atomic<bool> stop{false};
  // Calls handed to the environment's own thread, and those it ran.
  std::atomic<int> posted{0};
  std::atomic<int> ran{0};
  std::vector<std::thread> users;
  for (int t = 0; t < 6; ++t) {
    users.emplace_back([&, t] {
      const std::string file = dir_ + "/busy" + std::to_string(t);
      while (!stop.load()) {
        for (int i = 0; i < 20; ++i) {
          leveldb::FileLock* lock = nullptr;
          if (env->LockFile(file + ".lock", &lock).ok()) env->UnlockFile(lock);
        }
        leveldb::WritableFile* writable = nullptr;
        if (env->NewWritableFile(file, &writable).ok()) {
          writable->Append("bytes");
          writable->Close();
          delete writable;
        }
        std::vector<std::string> children;
        env->GetChildren(dir_, &children);
        ++posted;
        env->Schedule([](void* count) { ++*static_cast<std::atomic<int>*>(count); }, &ran);
      }
    });
  }
  for (int i = 0; i < 100; ++i) {
    const leveldb::Status status = RepairDB(store_, options_);
    ASSERT_TRUE(status.ok()) << "repair " << i << ": " << status.ToString();
  }
  stop = true;
  for (std::thread& user : users) user.join();
  while (ran.load() != posted.load()) std::this_thread::yield();
  EXPECT_EQ(CountKeys(), 200);
  EXPECT_FALSE(std::filesystem::exists(store_ + ".repair"));
}

// Helpers that do not repair: the folder keeps every byte, and only a
// helper that died is recorded as a failed repair.
TEST_F(DBRepairTest, FailedHelpersLeaveTheFolderAsItWas) {
  struct Case {
    const char* name;
    std::string helper;
    const char* status_text;
    bool corruption;
    bool recorded;
  };
  const Case cases[] = {
      {"overruns the deadline", Script("slow", "exec sleep 60"), "repair did not end within 300 ms",
       true, false},
      {"dies", Script("dying", "kill -ABRT $$"), "repair ended by signal 6", true, true},
      {"answers nothing", Script("silent", "exit 0"), "repair ended without an answer", true,
       true},
      {"is missing", dir_ + "/no-such-helper", "no repair helper", false, false},
      {"refuses its arguments", Script("other", "exit 2"), "repair helper refused its arguments",
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(store_);
    MakeStore(50);
    // A half-done copy of an earlier repair is removed once a helper is
    // found.
    std::filesystem::create_directory(store_ + ".repair");
    const Files before = FolderFiles(store_);
    options_.repair_helper_ = c.helper;
    options_.repair_deadline_ms_ = 300;
    const auto start = std::chrono::steady_clock::now();
    const leveldb::Status status = RepairDB(store_, options_);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(status.IsCorruption(), c.corruption) << status.ToString();
    EXPECT_EQ(status.IsIOError(), !c.corruption) << status.ToString();
    EXPECT_NE(status.ToString().find(c.status_text), std::string::npos) << status.ToString();
    std::string reason;
    EXPECT_EQ(RepairFailed(leveldb::Env::Default(), store_, &reason), c.recorded);
    Files after = FolderFiles(store_);
    if (c.recorded) {
      EXPECT_NE(after[kDamageMarker].find(c.status_text), std::string::npos);
      after.erase(kDamageMarker);
    }
    EXPECT_EQ(after, before);
    EXPECT_EQ(std::filesystem::exists(store_ + ".repair"), c.helper == dir_ + "/no-such-helper");
  }
  // The real helper repairs the same store.
  options_.repair_helper_.clear();
  ClearDamageMarker(leveldb::Env::Default(), store_);
  EXPECT_TRUE(RepairDB(store_, options_).ok());
  EXPECT_EQ(CountKeys(), 50);
}

}  // namespace
}  // namespace db
}  // namespace syncer
