// The store's repair through the repair helper: a repair that succeeds while
// other threads use the engine's environment, a helper that overruns the
// deadline, dies or is missing. A repair that does not succeed leaves the
// store's folder as it was.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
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
#include "syncer/core/db/db.h"
#include "syncer/core/db/db_options.h"
#include "tests/testing/folder_files.h"
#include "tests/testing/gate.h"
#include "tests/testing/lock_holder.h"
#include "tests/testing/log_capture.h"

namespace syncer {
namespace db {
namespace {

using testing::Files;
using testing::FolderFiles;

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
  // Values of `value_bytes` random bytes do not compress.
  void MakeStore(int keys, size_t value_bytes = 0) {
    leveldb::Options options;
    options.create_if_missing = true;
    leveldb::DB* engine = nullptr;
    ASSERT_TRUE(leveldb::DB::Open(options, store_, &engine).ok());
    uint64_t random = 88172645463325252ull;
    for (int i = 0; i < keys; ++i) {
      std::string value(100, static_cast<char>('a' + i % 26));
      if (value_bytes > 0) {
        value.resize(value_bytes);
        for (char& c : value) {
          random ^= random << 13;
          random ^= random >> 7;
          random ^= random << 17;
          c = static_cast<char>(random);
        }
      }
      ASSERT_TRUE(engine->Put(leveldb::WriteOptions(), "key" + std::to_string(i), value).ok());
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

  // The names beside store_ that belong to the store: its folder and those
  // beside it, sorted.
  std::vector<std::string> Siblings() {
    std::vector<std::string> names;
    const std::filesystem::path folder = std::filesystem::path(store_).parent_path();
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("store", 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Opens the store through the wrapper once, as the first open after a
  // repair.
  void OpenAndClose() {
    DB* db = nullptr;
    const leveldb::Status status = DB::Open(options_, store_, &db, LEVELDB);
    EXPECT_TRUE(status.ok()) << status.ToString();
    delete db;
  }

  // A store of 50 keys repaired with two renames, not opened since; the
  // name of its original, kept beside it as "store.old-<suffix>", or empty.
  std::string RepairWithTwoRenames() {
    MakeStore(50);
    options_.repair_step_hook_ = [](const RepairProgress& progress) {
      return progress.step != RepairStep::kExchange;
    };
    const leveldb::Status status = RepairDB(store_, options_);
    options_.repair_step_hook_ = nullptr;
    if (!status.ok()) return std::string();
    for (const std::string& name : Siblings()) {
      if (name.rfind("store.old-", 0) == 0) return name;
    }
    return std::string();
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
  // The originals kept for the first open, which removes them.
  EXPECT_FALSE(Siblings().empty());
  OpenAndClose();
  EXPECT_EQ(Siblings(), std::vector<std::string>{"store"});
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
       false},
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
    std::filesystem::create_directory(store_ + ".repair-Earlr1");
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
    // No copy is left, and the earlier one only when no helper was found.
    std::vector<std::string> expected = {"store"};
    if (c.helper == dir_ + "/no-such-helper") expected.push_back("store.repair-Earlr1");
    EXPECT_EQ(Siblings(), expected);
  }
  // The real helper repairs the same store.
  options_.repair_helper_.clear();
  ClearDamageMarker(leveldb::Env::Default(), store_);
  EXPECT_TRUE(RepairDB(store_, options_).ok());
  EXPECT_EQ(CountKeys(), 50);
}

// How a helper ended decides whether the repair is recorded as failed: only
// a crash of the engine itself would come again. A signal from outside (a
// terminal's Ctrl-C, a logout, the out-of-memory killer) or a helper that
// never ran leaves the store to be repaired at the next open.
TEST_F(DBRepairTest, OnlyAnEngineCrashIsRecordedAsAFailedRepair) {
  struct Case {
    const char* body;
    const char* status_text;
    bool recorded;
  };
  const Case cases[] = {
      {"kill -KILL $$", "repair ended by signal 9", false},
      {"kill -TERM $$", "repair ended by signal 15", false},
      {"kill -INT $$", "repair ended by signal 2", false},
      {"kill -HUP $$", "repair ended by signal 1", false},
      {"exit 127", "could not be run (exit 127)", false},
      {"exit 126", "could not be run (exit 126)", false},
      {"kill -SEGV $$", "repair ended by signal 11", true},
      {"kill -BUS $$", "repair ended by signal 7", true},
      {"kill -ABRT $$", "repair ended by signal 6", true},
  };
  leveldb::Env* env = leveldb::Env::Default();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::filesystem::remove_all(store_);
    MakeStore(50);
    options_.repair_helper_ = Script("ended", c.body);
    const leveldb::Status status = RepairDB(store_, options_);
    EXPECT_FALSE(status.ok());
    EXPECT_NE(status.ToString().find(c.status_text), std::string::npos) << status.ToString();
    std::string reason;
    EXPECT_EQ(RepairFailed(env, store_, &reason), c.recorded) << reason;
    ClearDamageMarker(env, store_);
  }
  options_.repair_helper_.clear();
  EXPECT_TRUE(RepairDB(store_, options_).ok());
  EXPECT_EQ(CountKeys(), 50);
}

// The helper inherits no descriptor of this process but its standard
// input, output (the answer's pipe) and error: not a library's socket pair
// made without close-on-exec, not a saved standard error.
TEST_F(DBRepairTest, HelperGetsOnlyItsStandardDescriptors) {
  MakeStore(20);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const int saved = dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  const std::string listing = dir_ + "/descriptors";
  // The stand-in becomes a program that lists what it was given; its
  // answer is that list, which fails the repair.
  options_.repair_helper_ = Script("lister", "exec ls -l /proc/self/fd > " + listing);
  const leveldb::Status status = RepairDB(store_, options_);
  close(pair[0]);
  close(pair[1]);
  close(saved);
  EXPECT_FALSE(status.ok());

  // "... <fd> -> <target>" per descriptor; the lister holds its own
  // folder of /proc open.
  std::ifstream in(listing);
  std::string line;
  std::vector<std::string> others;
  int standard = 0;
  while (std::getline(in, line)) {
    const size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const std::string target = line.substr(arrow + 4);
    const size_t number_start = line.rfind(' ', arrow - 1) + 1;
    const int fd = std::stoi(line.substr(number_start, arrow - number_start));
    if (fd == 0) {
      EXPECT_EQ(target, "/dev/null");
      ++standard;
    } else if (fd == 1 || fd == 2) {
      ++standard;
    } else if (target.rfind("/proc/", 0) != 0) {
      others.push_back(line);
    }
  }
  EXPECT_EQ(standard, 3);
  EXPECT_TRUE(others.empty()) << others.front();
  // The real helper repairs the same store.
  options_.repair_helper_.clear();
  EXPECT_TRUE(RepairDB(store_, options_).ok());
  EXPECT_EQ(CountKeys(), 20);
}

// The answer wins over how the helper ends after it, and the deadline
// grows with the store: a repair that takes longer than the fixed part on
// a large store still finishes.
TEST_F(DBRepairTest, AnswerBeforeTheDeadlineIsKeptAndTheDeadlineScalesWithTheStore) {
  MakeStore(2000, 1000);  // about 2 MiB
  const std::string helper = FindRepairHelper(options_);
  ASSERT_FALSE(helper.empty());
  options_.repair_deadline_ms_ = 300;

  // Answers, then hangs (a report at exit, a stuck exit handler): the
  // answer is kept, and the helper is ended soon after it, long before the
  // deadline.
  options_.repair_helper_ = Script("hangs", "printf 'O0,0 \\n'\nexec sleep 60");
  leveldb::Status status = RepairDB(store_, options_);
  EXPECT_TRUE(status.ok()) << status.ToString();
  EXPECT_EQ(CountKeys(), 2000);
  options_.repair_deadline_ms_ = 50 * 1000;
  const auto start = std::chrono::steady_clock::now();
  status = RepairDB(store_, options_);
  EXPECT_TRUE(status.ok()) << status.ToString();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // reaped: no child left
  EXPECT_EQ(CountKeys(), 2000);
  options_.repair_deadline_ms_ = 300;

  // Slower than the fixed part of the deadline.
  options_.repair_helper_ = Script("slow", "sleep 1\nexec " + helper + " \"$@\"");
  options_.repair_ms_per_mib_ = 60 * 1000;
  status = RepairDB(store_, options_);
  EXPECT_TRUE(status.ok()) << status.ToString();
  EXPECT_EQ(CountKeys(), 2000);

  // The deadline that is hit says how large the store is.
  options_.repair_ms_per_mib_ = 0;
  status = RepairDB(store_, options_);
  EXPECT_TRUE(status.IsCorruption()) << status.ToString();
  EXPECT_NE(status.ToString().find("repair did not end within 300 ms (a store of "),
            std::string::npos)
      << status.ToString();
  std::string reason;
  EXPECT_FALSE(RepairFailed(leveldb::Env::Default(), store_, &reason));
  EXPECT_EQ(CountKeys(), 2000);
}

// A copy that an earlier repair left while its helper still runs (the
// caller killed at once) is neither reused nor removed: the new repair
// works in a folder of its own, and the copy, which the swap record names,
// goes once nothing holds it. An earlier version's copy, which no record
// names, stays.
TEST_F(DBRepairTest, LeftoverCopyIsRemovedOnlyOnceNothingHoldsIt) {
  MakeStore(50);
  for (const std::string& name :
       {std::string("store.repair"), std::string("store.repair-orphan")}) {
    SCOPED_TRACE(name);
    const std::string held = dir_ + "/" + name;
    const bool recorded = name != "store.repair";
    std::filesystem::create_directory(held);
    std::ofstream(held + "/000099.ldb") << "the orphan's table";
    if (recorded) std::ofstream(store_ + ".swap") << "orphan copying\n";
    syncer::testing::LockHolder holder(held + "/LOCK");
    ASSERT_TRUE(holder.held());

    const leveldb::Status status = RepairDB(store_, options_);
    EXPECT_TRUE(status.ok()) << status.ToString();
    EXPECT_TRUE(std::filesystem::exists(held + "/000099.ldb"));
    EXPECT_FALSE(std::filesystem::exists(store_ + "/000099.ldb"));
    OpenAndClose();
    EXPECT_TRUE(std::filesystem::exists(held));

    holder.Release();
    OpenAndClose();
    EXPECT_EQ(std::filesystem::exists(held), !recorded);
    EXPECT_EQ(CountKeys(), 50);
    std::filesystem::remove_all(held);
  }
}

// A repair on a nearly full disk (a small tmpfs) fails and keeps the store
// as it was, with an error that names the cause, whether the copy and the
// repair's tables do not fit or the helper's engine runs out of room while
// it turns the log into a table; with room again, the repair keeps every
// record, the log's included.
TEST_F(DBRepairTest, FullDiskFailsTheRepairAndKeepsTheStore) {
  const std::string disk = dir_ + "/disk";
  ASSERT_EQ(mkdir(disk.c_str(), 0700), 0);
  if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=10m,mode=0700") != 0) {
    GTEST_SKIP() << "no small tmpfs can be mounted here (it needs root): " << std::strerror(errno);
  }
  struct Unmount {
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    std::string path;
  } unmount{disk};
  store_ = disk + "/store";
  // About 4.5 MB, half of it in the log: the copy fits, the copy and a
  // table for the log do not.
  MakeStore(4500, 1000);
  const Files before = FolderFiles(store_);
  const std::string helper = FindRepairHelper(options_);
  ASSERT_FALSE(helper.empty());

  struct Case {
    const char* name;
    const char* size;
    std::string helper;
    const char* status_text;
  };
  const Case cases[] = {
      {"no room for the copy and its tables", "size=10m", helper, "no room for a repair"},
      // The check passes; the disk then fills while the helper runs.
      {"the disk fills during the repair", "size=16m",
       Script("filler",
              "head -c 6291456 /dev/zero > " + disk + "/filler\nexec " + helper + " \"$@\""),
       "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(mount("tmpfs", disk.c_str(), "tmpfs", MS_REMOUNT, c.size), 0) << std::strerror(errno);
    options_.repair_helper_ = c.helper;
    const leveldb::Status status = RepairDB(store_, options_);
    EXPECT_TRUE(status.IsIOError()) << status.ToString();
    EXPECT_NE(status.ToString().find(c.status_text), std::string::npos) << status.ToString();
    EXPECT_EQ(FolderFiles(store_), before);
    std::string reason;
    EXPECT_FALSE(RepairFailed(leveldb::Env::Default(), store_, &reason));
    std::filesystem::remove(disk + "/filler");
  }
  EXPECT_EQ(Siblings(), std::vector<std::string>{"store"});

  options_.repair_helper_.clear();
  const leveldb::Status status = RepairDB(store_, options_);
  EXPECT_TRUE(status.ok()) << status.ToString();
  EXPECT_EQ(CountKeys(), 4500);
}

// A swap step that the file system refuses leaves the store in its place
// and says so; with two renames, a refused second one puts the original
// back.
TEST_F(DBRepairTest, RefusedSwapLeavesTheStoreInPlace) {
  struct Case {
    const char* name;
    std::vector<RepairStep> refused;
  };
  const Case cases[] = {
      {"the first rename", {RepairStep::kExchange, RepairStep::kMoveAside}},
      {"the second rename", {RepairStep::kExchange, RepairStep::kMoveIn}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(store_);
    MakeStore(50);
    const Files before = FolderFiles(store_);
    options_.repair_step_hook_ = [&c](const RepairProgress& progress) {
      return std::find(c.refused.begin(), c.refused.end(), progress.step) == c.refused.end();
    };
    const leveldb::Status status = RepairDB(store_, options_);
    EXPECT_TRUE(status.IsIOError()) << status.ToString();
    EXPECT_NE(status.ToString().find("repaired store not swapped in"), std::string::npos)
        << status.ToString();
    EXPECT_EQ(FolderFiles(store_), before);
    EXPECT_EQ(Siblings(), std::vector<std::string>{"store"});
  }
}

// The keys of the store at `path` through the wrapper (which creates a
// missing store), or -1 when it does not open.
// The number of keys of the open store `db`.
int CountKeysOf(DB* db) {
  std::unique_ptr<leveldb::Iterator> it(db->NewIterator(ReadOptions()));
  int keys = 0;
  for (it->SeekToFirst(); it->Valid(); it->Next()) ++keys;
  return keys;
}

int KeysThroughTheWrapper(Options* options, const std::string& path) {
  options->SetCreateIfMissing(true);
  DB* db = nullptr;
  if (!DB::Open(*options, path, &db, LEVELDB).ok()) return -1;
  std::unique_ptr<DB> owned(db);
  return CountKeysOf(db);
}

// Only a swap in flight is undone. A store folder emptied or removed after
// a completed swap, before the first open, opens as the empty store it is:
// the original kept beside it is not put back. An earlier version's
// "<store>.old", which existed only while its swap was in flight, is put
// back.
TEST_F(DBRepairTest, OnlyASwapInFlightIsPutBack) {
  for (const bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "store folder removed" : "store folder emptied");
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    MakeStore(50);
    options_.repair_step_hook_ = [](const RepairProgress& progress) {
      return progress.step != RepairStep::kExchange;  // two renames
    };
    ASSERT_TRUE(RepairDB(store_, options_).ok());
    std::filesystem::remove_all(store_);
    if (!removed) std::filesystem::create_directory(store_);
    EXPECT_EQ(KeysThroughTheWrapper(&options_, store_), 0);
  }
  options_.repair_step_hook_ = nullptr;
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directory(dir_);
  MakeStore(50);
  std::filesystem::rename(store_, store_ + ".old");
  EXPECT_EQ(KeysThroughTheWrapper(&options_, store_), 50);
  EXPECT_EQ(Siblings(), std::vector<std::string>{"store"});
}

// Folders beside the store whose names merely start like what its repairs
// leave (another account's store folder, from before user ids lost their
// dots) are neither moved into the store's place nor removed.
TEST_F(DBRepairTest, OtherAccountsFoldersAreNotLeftovers) {
  const std::string own = dir_ + "/UsrA.2.0";
  const std::vector<std::string> others = {own + ".old-x.2.0", own + ".repair-x.2.0",
                                           own + ".old-abcdef.2.0", own + ".repair-abcdefg"};
  for (const std::string& other : others) {
    store_ = other;
    MakeStore(20);
  }
  // The first open of the new account, then a repair of its store and the
  // first open after it.
  EXPECT_EQ(KeysThroughTheWrapper(&options_, own), 0);
  store_ = own;
  MakeStore(30);
  EXPECT_TRUE(RepairDB(own, options_).ok());
  EXPECT_EQ(KeysThroughTheWrapper(&options_, own), 30);
  for (const std::string& other : others) {
    SCOPED_TRACE(other);
    store_ = other;
    EXPECT_EQ(CountKeys(), 20);
  }
}

// A store path with a trailing separator names the same store and the
// same folders beside it: the repair swaps with two renames, the open
// finishes it and the wipe removes all of it.
TEST_F(DBRepairTest, TrailingSeparatorNamesTheSameStore) {
  MakeStore(50);
  options_.repair_step_hook_ = [](const RepairProgress& progress) {
    return progress.step != RepairStep::kExchange;
  };
  const leveldb::Status status = RepairDB(store_ + "/", options_);
  EXPECT_TRUE(status.ok()) << status.ToString();
  EXPECT_EQ(Siblings().size(), 3u);  // the store, the original and the swap record
  EXPECT_EQ(KeysThroughTheWrapper(&options_, store_ + "//"), 50);
  EXPECT_EQ(Siblings(), std::vector<std::string>{"store"});
  for (const auto& entry : std::filesystem::directory_iterator(store_)) {
    EXPECT_FALSE(entry.is_directory() && entry.path().filename() != "lost") << entry.path();
  }
  EXPECT_TRUE(DestroyDB(store_ + "/", options_).ok());
  EXPECT_TRUE(Siblings().empty());
}

// Each store has a lock of its own. While one store's swap is held up
// (a hook stopped inside it, as a debugger or a hung disk would), another
// store opens at once, and an open or a wipe of the held store fails
// "busy" at the end of its bounded wait instead of waiting for the swap.
TEST_F(DBRepairTest, AHeldStoreHoldsUpItselfAloneAndNotForEver) {
  MakeStore(100);
  testing::Gate held;
  testing::Gate release;
  std::atomic<bool> resumed{false};
  options_.repair_step_hook_ = [&](const RepairProgress& progress) {
    if (progress.step == RepairStep::kExchange) {
      held.Open();
      release.Wait(std::chrono::seconds(20));
      resumed = true;
    }
    return true;
  };
  leveldb::Status repaired;
  std::thread repair([&] { repaired = RepairDB(store_, options_); });
  ASSERT_TRUE(held.Wait(std::chrono::seconds(60)));

  Options other;
  other.SetCreateIfMissing(true);
  DB* db = nullptr;
  const auto start = std::chrono::steady_clock::now();
  leveldb::Status status = DB::Open(other, dir_ + "/other", &db, LEVELDB);
  const auto took = std::chrono::steady_clock::now() - start;
  delete db;
  EXPECT_TRUE(status.ok()) << status.ToString();
  EXPECT_FALSE(resumed) << "the other store waited for the swap";
  EXPECT_LT(took, std::chrono::seconds(5));

  Options same;
  same.store_lock_wait_ms_ = 300;
  status = DB::Open(same, store_, &db, LEVELDB);
  delete db;
  EXPECT_TRUE(status.IsIOError()) << status.ToString();
  EXPECT_NE(status.ToString().find("store busy"), std::string::npos) << status.ToString();
  status = DestroyDB(store_, same);
  EXPECT_NE(status.ToString().find("store busy"), std::string::npos) << status.ToString();
  EXPECT_FALSE(resumed) << "the same store's open and wipe waited for the swap";

  release.Open();
  repair.join();
  EXPECT_TRUE(repaired.ok()) << repaired.ToString();
  status = DB::Open(options_, store_, &db, LEVELDB);
  ASSERT_TRUE(status.ok()) << status.ToString();
  EXPECT_EQ(CountKeysOf(db), 100);
  delete db;
  EXPECT_EQ(Siblings(), std::vector<std::string>{"store"});
}

// An open that meets a swap between its two renames, the store's folder
// missing, waits for the swap to end and opens the repaired store: it does
// not take the store's place for a store put back or made empty.
TEST_F(DBRepairTest, AnOpenWaitsForTheSwapItMeets) {
  MakeStore(100);
  testing::Gate between;
  options_.repair_step_hook_ = [&](const RepairProgress& progress) {
    if (progress.step == RepairStep::kExchange) return false;
    if (progress.step == RepairStep::kMoveIn) {
      between.Open();
      // Long enough for the opener to reach the store's place.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return true;
  };
  leveldb::Status repaired;
  std::thread repair([&] { repaired = RepairDB(store_, options_); });
  ASSERT_TRUE(between.Wait(std::chrono::seconds(60)));
  Options opener;
  opener.SetCreateIfMissing(true);
  DB* db = nullptr;
  const leveldb::Status status = DB::Open(opener, store_, &db, LEVELDB);
  repair.join();
  EXPECT_TRUE(repaired.ok()) << repaired.ToString();
  ASSERT_TRUE(status.ok()) << status.ToString();
  EXPECT_EQ(CountKeysOf(db), 100);
  delete db;
  EXPECT_EQ(Siblings(), std::vector<std::string>{"store"});
}

// A store repaired with two renames (the original kept in
// "store.old-<suffix>"), then left as an earlier version, which wrote no
// swap record, left it when it stopped between the renames: the repaired
// copy with its note back in "store.repair-<suffix>" and the store's place
// empty. The original alone holds the key "edit". An open puts back the
// newest original, else the copy, and removes nothing beside the store.
TEST_F(DBRepairTest, EarlierVersionsCutShortSwapIsPutBackAndNothingRemoved) {
  for (const bool original_lost : {false, true}) {
    SCOPED_TRACE(original_lost ? "the original lost" : "the original there");
    for (const std::string& name : Siblings()) std::filesystem::remove_all(dir_ + "/" + name);
    const std::string original = RepairWithTwoRenames();
    ASSERT_FALSE(original.empty());
    const std::string copy = "store.repair-" + original.substr(std::string("store.old-").size());
    {
      leveldb::DB* engine = nullptr;
      ASSERT_TRUE(leveldb::DB::Open(leveldb::Options(), dir_ + "/" + original, &engine).ok());
      ASSERT_TRUE(engine->Put(leveldb::WriteOptions(), "edit", "unsent").ok());
      delete engine;
    }
    std::filesystem::rename(store_, dir_ + "/" + copy);
    std::filesystem::remove(store_ + ".swap");
    if (original_lost) std::filesystem::remove_all(dir_ + "/" + original);

    testing::LogCapture log;
    options_.SetCreateIfMissing(true);
    DB* db = nullptr;
    const leveldb::Status status = DB::Open(options_, store_, &db, LEVELDB);
    ASSERT_TRUE(status.ok()) << status.ToString();
    std::string value;
    EXPECT_EQ(db->Get(ReadOptions(), "edit", &value).ok(), !original_lost);
    EXPECT_EQ(CountKeysOf(db), original_lost ? 50 : 51);
    delete db;
    const std::string put_back = original_lost ? copy : original;
    EXPECT_EQ(log.Count(LOG_ERROR, put_back + " was put back"), 1);
    if (original_lost) {
      EXPECT_EQ(Siblings(), std::vector<std::string>{"store"});
    } else {
      EXPECT_EQ(Siblings(), (std::vector<std::string>{"store", copy}));
      EXPECT_EQ(log.Count(LOG_WARN, copy + " is kept"), 1);
    }
  }
}

// After a repair's swap, marked done, the first open removes the original
// that the repaired store's note names, saying so at ERROR with its size,
// and an empty folder; it keeps, and names at WARN, every folder that no
// record names: another repair's original or copy, an earlier version's
// "store.old".
TEST_F(DBRepairTest, AnOpenRemovesOnlyWhatARecordNames) {
  const std::string original = RepairWithTwoRenames();
  ASSERT_FALSE(original.empty());
  const std::vector<std::string> unnamed = {"store.old", "store.old-Days01", "store.repair-Other1"};
  for (const std::string& name : unnamed) {
    std::filesystem::create_directory(dir_ + "/" + name);
    std::ofstream(dir_ + "/" + name + "/000005.ldb") << "a table";
  }
  std::filesystem::create_directory(dir_ + "/store.repair-Empty1");

  testing::LogCapture log;
  OpenAndClose();
  std::vector<std::string> expected = {"store"};
  expected.insert(expected.end(), unnamed.begin(), unnamed.end());
  EXPECT_EQ(Siblings(), expected);
  EXPECT_EQ(log.Count(LOG_ERROR, "removed " + dir_ + "/" + original + " ("), 1);
  for (const std::string& name : unnamed) {
    EXPECT_EQ(log.Count(LOG_WARN, dir_ + "/" + name + " is kept"), 1) << name;
  }
  EXPECT_EQ(CountKeys(), 50);
}

}  // namespace
}  // namespace db
}  // namespace syncer
