// The repair helper out of memory: under an address-space limit, and with
// one allocation failed at every point of a run. Running out of memory is
// never the store's damage: the helper answers "out of memory", which is
// not recorded as a failed repair, and the store keeps every byte. The
// helper here is the one built without the build's sanitizers, whose
// allocators keep to no address-space limit.

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "leveldb/db.h"
#include "leveldb/env.h"
#include "syncer/core/db/db.h"
#include "syncer/core/db/db_options.h"
#include "syncer/core/db/db_repair_answer.h"
#include "tests/testing/folder_files.h"
#include "tests/testing/test_store.h"

extern char** environ;

namespace syncer {
namespace db {
namespace {

using testing::Files;
using testing::FolderFiles;

class DBRepairMemoryTest : public ::testing::Test {
 protected:
  std::string Store() const { return dir_.path() + "/store"; }

  // A closed store of `keys` keys of `value_bytes` random bytes each, the
  // first `in_tables` of them in tables and the rest in one log, whose
  // record at `damage_at` (a fraction of the log) has one byte flipped.
  void MakeStore(const std::string& path, int keys, size_t value_bytes, int in_tables,
                 double damage_at) {
    leveldb::Options options;
    options.create_if_missing = true;
    // The whole log stays a log.
    options.write_buffer_size = 256 << 20;
    leveldb::DB* engine = nullptr;
    ASSERT_TRUE(leveldb::DB::Open(options, path, &engine).ok());
    uint64_t random = 88172645463325252ull;
    std::string value(value_bytes, '\0');
    for (int i = 0; i < keys; ++i) {
      for (char& c : value) {
        random ^= random << 13;
        random ^= random >> 7;
        random ^= random << 17;
        c = static_cast<char>(random);
      }
      char key[16];
      std::snprintf(key, sizeof(key), "key%06d", i);
      ASSERT_TRUE(engine->Put(leveldb::WriteOptions(), key, value).ok());
      if (i + 1 == in_tables) engine->CompactRange(nullptr, nullptr);
    }
    delete engine;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
      if (entry.path().extension() != ".log" || entry.file_size() == 0) continue;
      std::fstream log(entry.path(), std::ios::in | std::ios::out | std::ios::binary);
      log.seekg(static_cast<std::streamoff>(entry.file_size() * damage_at));
      const char byte = static_cast<char>(log.get() ^ 0x5a);
      log.seekp(static_cast<std::streamoff>(entry.file_size() * damage_at));
      log.put(byte);
    }
  }

  int CountKeys() {
    leveldb::DB* engine = nullptr;
    if (!leveldb::DB::Open(leveldb::Options(), Store(), &engine).ok()) return -1;
    std::unique_ptr<leveldb::DB> owned(engine);
    std::unique_ptr<leveldb::Iterator> it(engine->NewIterator(leveldb::ReadOptions()));
    int keys = 0;
    for (it->SeekToFirst(); it->Valid(); it->Next()) ++keys;
    return keys;
  }

  // The names in the test's folder that belong to the store.
  std::vector<std::string> Siblings() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("store", 0) == 0) names.push_back(name);
    }
    return names;
  }

  // A stand-in helper: a shell script that runs the plain helper after
  // `setup`.
  std::string Wrapper(const std::string& setup) {
    const std::string path = dir_.path() + "/limited";
    std::ofstream(path) << "#!/bin/sh\n"
                        << setup << "\nexec " << SYNCER_PLAIN_REPAIR_HELPER << " \"$@\"\n";
    chmod(path.c_str(), 0700);
    return path;
  }

  testing::TempDir dir_;
};

// A store whose log is many times the size of a record, under a limit of
// the address space that the engine's repair fits in: the helper's checks
// of the log hold a block and a record, not the log, so the repair
// succeeds; under a limit the engine's repair does not fit in, the answer
// is "out of memory", nothing records a failed repair and the store keeps
// every byte for a later repair.
TEST_F(DBRepairMemoryTest, RepairUnderAnAddressSpaceLimit) {
  constexpr int kKeys = 4000;
  constexpr size_t kValueBytes = 4000;  // a log of about 16 MiB
  struct Case {
    const char* name;
    int limit_mib;
    bool repaired;
  };
  const Case cases[] = {
      {"the engine's repair fits", 52, true},
      {"the engine's repair does not fit", 24, false},
  };
  leveldb::Env* env = leveldb::Env::Default();
  Options options;
  options.SetMaxOpenFiles(20);
  options.SetBloomFilterBitsPerKey(10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& name : Siblings())
      std::filesystem::remove_all(dir_.path() + "/" + name);
    MakeStore(Store(), kKeys, kValueBytes, 0, 0.5);
    const Files before = FolderFiles(Store());
    options.repair_helper_ = Wrapper("ulimit -v " + std::to_string(c.limit_mib << 10));
    const leveldb::Status status = RepairDB(Store(), options);
    std::string reason;
    EXPECT_FALSE(RepairFailed(env, Store(), &reason)) << reason;
    if (c.repaired) {
      ASSERT_TRUE(status.ok()) << status.ToString();
      // The damaged record and the rest of its block are gone.
      const int keys = CountKeys();
      EXPECT_LT(keys, kKeys);
      EXPECT_GE(keys, kKeys - 16);
      continue;
    }
    EXPECT_TRUE(status.IsIOError()) << status.ToString();
    EXPECT_NE(status.ToString().find("out of memory"), std::string::npos) << status.ToString();
    EXPECT_EQ(FolderFiles(Store()), before);
    EXPECT_EQ(Siblings(), std::vector<std::string>{"store"});
    // Without the limit the same store is repaired.
    options.repair_helper_ = SYNCER_PLAIN_REPAIR_HELPER;
    EXPECT_TRUE(RepairDB(Store(), options).ok());
  }
}

// The helper run on a copy of a small store (tables, a log with a damaged
// record: every step of the repair runs) with its Nth allocation failed,
// for every N up to the run's count: each run answers "out of memory" and
// exits; none ends by a signal, which would be taken for the engine's
// crash.
TEST_F(DBRepairMemoryTest, FailedAllocationAnywhereAnswersOutOfMemory) {
  const std::string pristine = dir_.path() + "/pristine";
  MakeStore(pristine, 120, 300, 60, 0.3);
  const std::string count_file = dir_.path() + "/allocations";
  // The runs' copies on a memory file system where there is one: the
  // engine syncs what it writes, and a disk's syncs would make the many
  // runs slow.
  struct Scratch {
    std::string path = "/dev/shm/syncer_alloc.XXXXXX";
    ~Scratch() { std::filesystem::remove_all(path); }
  } scratch;
  if (mkdtemp(&scratch.path[0]) == nullptr) {
    scratch.path = dir_.path() + "/runs";
    std::filesystem::create_directory(scratch.path);
  }
  const std::string copy = scratch.path + "/store";
  // The helper's exit status and its output, with allocation `at` failed
  // (0: none).
  auto run = [&](long at, std::string* output) {
    std::filesystem::remove_all(copy);
    std::filesystem::copy(pristine, copy);
    const std::string answer = dir_.path() + "/answer";
    std::vector<std::string> args = {SYNCER_PLAIN_REPAIR_HELPER, copy, "20", "10",
                                     std::to_string(getpid())};
    std::vector<std::string> vars = {std::string("LD_PRELOAD=") + SYNCER_FAILING_NEW,
                                     "SYNCER_FAILING_NEW_AT=" + std::to_string(at),
                                     "SYNCER_FAILING_NEW_COUNT=" + count_file};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& var : vars) envp.push_back(&var[0]);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, answer.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    std::ifstream in(answer, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    *output = bytes.str();
    return status;
  };
  std::string output;
  const int status = run(0, &output);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  RepairAnswer answer;
  ASSERT_TRUE(DecodeRepairAnswer(output, &answer)) << output;
  ASSERT_TRUE(answer.status.ok()) << answer.status.ToString();
  EXPECT_GT(answer.dropped_log_bytes, 0);
  long allocations = 0;
  std::ifstream(count_file) >> allocations;
  ASSERT_GT(allocations, 100);
  int failed = 0;
  for (long at = 1; at <= allocations; ++at) {
    const int status = run(at, &output);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && output == kOutOfMemoryAnswer) continue;
    if (++failed <= 5) {
      ADD_FAILURE() << "allocation " << at << " of " << allocations << " failed: wait status "
                    << status << ", answer \"" << output << "\"";
    }
  }
  EXPECT_EQ(failed, 0);
}

}  // namespace
}  // namespace db
}  // namespace syncer
