// Repairs stopped from outside the repairing process: a child process (the
// suite DBRepairChild, which ctest does not list; the tests here start it)
// runs one repair of a store and crashes, is killed or is sent a signal at
// a chosen step. The next open through Database::Open must find every key.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "leveldb/db.h"
#include "leveldb/env.h"
#include "syncer/core/database/database.h"
#include "syncer/core/db/db.h"
#include "syncer/core/db/db_options.h"
#include "tests/testing/test_store.h"

extern char** environ;

namespace syncer {
namespace db {
namespace {

constexpr char kUser[] = "UsrAEAAbcde";
constexpr char kProduction[] = "https://api.example.com/";
constexpr int kKeys = 300;

// What the child is told, through its environment.
constexpr char kStoreVar[] = "SYNCER_REPAIR_CHILD_STORE";
constexpr char kActionVar[] = "SYNCER_REPAIR_CHILD_ACTION";
constexpr char kStepVar[] = "SYNCER_REPAIR_CHILD_STEP";
constexpr char kExchangeVar[] = "SYNCER_REPAIR_CHILD_EXCHANGE";
constexpr char kPidFileVar[] = "SYNCER_REPAIR_CHILD_PID_FILE";
// The child's exit status when it stopped itself at its step.
constexpr int kCrashed = 42;

std::string Var(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// One repair of the store in kStoreVar. Actions: "crash" ends the process
// at once before the step kStepVar (none: the repair and the first open run
// through); "repair" ends it after the repair, before any open; "orphan" makes the copy's logs
// FIFOs (the helper blocks on them) and kills this process once the helper runs; "interrupt" puts
// this process in a group of its own that ignores SIGINT, as a terminal's front end that catches
// Ctrl-C, and sends SIGINT to the group once the helper runs. kExchangeVar "0" makes the swap take
// two renames. A crash at kHelperRunning leaves a helper blocked as "orphan"'s, whose id goes to
// kPidFileVar as for every helper.
TEST(DBRepairChild, Repair) {
  const std::string store = Var(kStoreVar);
  if (store.empty()) GTEST_SKIP() << "started by DBRepairProcessTest";
  const std::string action = Var(kActionVar);
  const int step = Var(kStepVar).empty() ? -1 : std::atoi(Var(kStepVar).c_str());
  const bool exchange = Var(kExchangeVar) != "0";
  const std::string pid_file = Var(kPidFileVar);
  if (action == "interrupt") {
    setpgid(0, 0);
    signal(SIGINT, SIG_IGN);
  }
  Options options;
  options.SetMaxOpenFiles(20);
  options.SetBloomFilterBitsPerKey(10);
  options.repair_step_hook_ = [&](const RepairProgress& progress) {
    // The helper's id first: a crash at kHelperRunning leaves it for the
    // test to watch.
    if (progress.step == RepairStep::kHelperRunning && !pid_file.empty()) {
      std::ofstream(pid_file) << progress.helper;
    }
    if (static_cast<int>(progress.step) == step) _exit(kCrashed);
    if (progress.step == RepairStep::kExchange && !exchange) return false;
    // A helper that would block for ever: only its caller's end stops it.
    const bool blocked = action == "orphan" || step == static_cast<int>(RepairStep::kHelperRunning);
    if (progress.step == RepairStep::kHelper && blocked) {
      for (const auto& entry : std::filesystem::directory_iterator(progress.copy)) {
        if (entry.path().extension() != ".log") continue;
        std::filesystem::remove(entry.path());
        mkfifo(entry.path().c_str(), 0600);
      }
    }
    if (progress.step == RepairStep::kHelperRunning) {
      if (action == "orphan") raise(SIGKILL);
      if (action == "interrupt") kill(0, SIGINT);
    }
    return true;
  };
  const leveldb::Status status = RepairDB(store, options);
  if (!status.ok()) {
    std::fprintf(stderr, "repair: %s\n", status.ToString().c_str());
    _exit(1);
  }
  if (action == "repair") _exit(0);
  DB* db = nullptr;
  if (!DB::Open(options, store, &db, LEVELDB).ok()) _exit(1);
  delete db;
  _exit(0);
}

class DBRepairProcessTest : public ::testing::Test {
 protected:
  std::string Store() const { return dir_.path() + "/" + kUser + ".2.0"; }
  std::string PidFile() const { return dir_.path() + "/helper.pid"; }

  // A closed store of kKeys keys, some in tables and the rest in the log,
  // marked damaged: the next open repairs it.
  void MakeStore() {
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      std::filesystem::remove_all(entry.path());
    }
    leveldb::Options options;
    options.create_if_missing = true;
    leveldb::DB* engine = nullptr;
    ASSERT_TRUE(leveldb::DB::Open(options, Store(), &engine).ok());
    for (int i = 0; i < kKeys; ++i) {
      char key[16];
      std::snprintf(key, sizeof(key), "key%04d", i);
      ASSERT_TRUE(engine->Put(leveldb::WriteOptions(), key, std::string(100, 'a' + i % 26)).ok());
      if (i == kKeys / 2) engine->CompactRange(nullptr, nullptr);
    }
    delete engine;
    std::ofstream(Store() + "/" + kDamageMarker) << "damaged";
  }

  // Runs the child with `action` (see DBRepairChild), behind the program
  // and arguments of `prefix`; its wait status.
  int RunChild(const std::string& action, int step, bool exchange,
               const std::vector<std::string>& prefix = {}) {
    std::vector<std::string> args = prefix;
    args.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
    args.push_back("--gtest_filter=DBRepairChild.Repair");
    std::vector<std::string> env = {std::string(kStoreVar) + "=" + Store(),
                                    std::string(kActionVar) + "=" + action,
                                    std::string(kStepVar) + "=" + std::to_string(step),
                                    std::string(kExchangeVar) + "=" + (exchange ? "1" : "0"),
                                    std::string(kPidFileVar) + "=" + PidFile()};
    for (char** var = environ; *var != nullptr; ++var) {
      if (std::string(*var).rfind("SYNCER_REPAIR_CHILD_", 0) != 0) env.push_back(*var);
    }
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& var : env) envp.push_back(&var[0]);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
  }

  // The helper whose id the child wrote, once it has ended (its parent
  // gone, nobody may reap it: a zombie has ended); false when it still
  // runs after a generous wait.
  static bool HelperEnds(pid_t pid) {
    for (int i = 0; i < 1000; ++i) {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      if (!std::getline(stat, line)) return true;
      const size_t paren = line.rfind(')');
      if (paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z') {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Whether the helper ended by itself; one that did not is killed, so
  // that no test leaves it running.
  static bool HelperEndsOrIsKilled(pid_t pid) {
    if (HelperEnds(pid)) return true;
    kill(pid, SIGKILL);
    HelperEnds(pid);
    return false;
  }

  pid_t HelperPid() {
    pid_t pid = -1;
    std::ifstream(PidFile()) >> pid;
    return pid;
  }

  // Opens the store as a start does; the number of its keys, or -1 when
  // the open fails.
  int OpenAndCount() {
    Database database;
    leveldb::Status open_status;
    leveldb::Status repair_status;
    if (!database.Open(kUser, dir_.path(), kProduction, false, true, true, &open_status,
                       &repair_status)) {
      ADD_FAILURE() << "open: " << open_status.ToString()
                    << ", repair: " << repair_status.ToString();
      return -1;
    }
    ReadOptions options;
    std::unique_ptr<leveldb::Iterator> it(database.db()->NewIterator(options));
    int keys = 0;
    for (it->Seek("key"); it->Valid() && it->key().starts_with("key"); it->Next()) ++keys;
    return keys;
  }

  // The names of the store's folder and of those beside it, sorted.
  std::vector<std::string> Siblings() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(kUser, 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempDir dir_;
};

// A crash between any two steps of a repair, or of the first open after
// it, leaves the store where the next open finds all of it, and that open
// leaves nothing beside it; with the one-step exchange and with two
// renames.
TEST_F(DBRepairProcessTest, CrashAtEveryStepLeavesTheStoreForTheNextOpen) {
  struct Mode {
    const char* name;
    bool exchange;
    std::vector<RepairStep> steps;
  };
  const Mode modes[] = {
      {"exchange",
       true,
       {RepairStep::kCopy, RepairStep::kHelper, RepairStep::kHelperRunning, RepairStep::kNote,
        RepairStep::kExchange, RepairStep::kSyncParent, RepairStep::kRemoveKept,
        RepairStep::kRemoveNote}},
      {"two renames",
       false,
       {RepairStep::kCopy, RepairStep::kHelper, RepairStep::kHelperRunning, RepairStep::kNote,
        RepairStep::kMoveAside, RepairStep::kMoveIn, RepairStep::kSyncParent,
        RepairStep::kRemoveKept, RepairStep::kRemoveNote}},
  };
  for (const Mode& mode : modes) {
    for (const RepairStep step : mode.steps) {
      SCOPED_TRACE(std::string(mode.name) + ", before step " +
                   std::to_string(static_cast<int>(step)));
      MakeStore();
      std::filesystem::remove(PidFile());
      const int status = RunChild("crash", static_cast<int>(step), mode.exchange);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kCrashed) << status;
      if (step == RepairStep::kHelperRunning) {
        const pid_t helper = HelperPid();
        ASSERT_GT(helper, 0);
        EXPECT_TRUE(HelperEndsOrIsKilled(helper));
      }
      EXPECT_EQ(OpenAndCount(), kKeys);
      EXPECT_EQ(Siblings(), std::vector<std::string>{std::string(kUser) + ".2.0"});
    }
  }
}

// After a crash between the two renames of a swap, the store sits beside
// its folder. A put-back the file system refuses fails the open and removes
// nothing, and a later open puts it back; with the original lost, the
// repaired copy with its note is put back; two openers at once put it back
// once, and neither uses the store put back before it is repaired.
TEST_F(DBRepairProcessTest, CutShortSwapIsPutBackOnceAndRepaired) {
  const auto crash_between_the_renames = [this]() {
    MakeStore();
    const int status = RunChild("crash", static_cast<int>(RepairStep::kMoveIn), false);
    return WIFEXITED(status) && WEXITSTATUS(status) == kCrashed;
  };
  const std::vector<std::string> alone = {std::string(kUser) + ".2.0"};
  {
    SCOPED_TRACE("put-back refused");
    ASSERT_TRUE(crash_between_the_renames());
    // The crash left the store's lock file, which the open removes as it
    // lets the lock go; everything else stays.
    std::vector<std::string> after_crash = Siblings();
    after_crash.erase(
        std::remove(after_crash.begin(), after_crash.end(), std::string(kUser) + ".2.0.lock"),
        after_crash.end());
    Options options;
    options.repair_step_hook_ = [](const RepairProgress& progress) {
      return progress.step != RepairStep::kPutBack;
    };
    options.SetCreateIfMissing(true);
    DB* db = nullptr;
    const leveldb::Status status = DB::Open(options, Store(), &db, LEVELDB);
    delete db;
    EXPECT_TRUE(status.IsIOError()) << status.ToString();
    EXPECT_EQ(Siblings(), after_crash);
    EXPECT_EQ(OpenAndCount(), kKeys);
    EXPECT_EQ(Siblings(), alone);
  }
  {
    SCOPED_TRACE("the original lost");
    ASSERT_TRUE(crash_between_the_renames());
    for (const std::string& name : Siblings()) {
      if (name.find(".old-") != std::string::npos) {
        std::filesystem::remove_all(dir_.path() + "/" + name);
      }
    }
    EXPECT_EQ(OpenAndCount(), kKeys);
    EXPECT_EQ(Siblings(), alone);
  }
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("two openers at once, round " + std::to_string(round));
    ASSERT_TRUE(crash_between_the_renames());
    Database databases[2];
    bool opened[2] = {false, false};
    bool damaged_while_open[2] = {false, false};
    {
      std::vector<std::thread> openers;
      for (int i = 0; i < 2; ++i) {
        openers.emplace_back([&, i]() {
          opened[i] = databases[i].Open(kUser, dir_.path(), kProduction, false, true, true, nullptr,
                                        nullptr);
          damaged_while_open[i] =
              opened[i] && std::filesystem::exists(Store() + "/" + kDamageMarker);
        });
      }
      for (std::thread& opener : openers) opener.join();
    }
    EXPECT_EQ(opened[0] + opened[1], 1);
    for (int i = 0; i < 2; ++i) {
      EXPECT_FALSE(damaged_while_open[i]) << "opener " << i << " uses a store marked damaged";
      if (!opened[i]) continue;
      ReadOptions options;
      std::unique_ptr<leveldb::Iterator> it(databases[i].db()->NewIterator(options));
      int keys = 0;
      for (it->Seek("key"); it->Valid() && it->key().starts_with("key"); it->Next()) ++keys;
      EXPECT_EQ(keys, kKeys);
    }
  }
}

// A signal to the caller's process group (a terminal's Ctrl-C, which the
// front end catches) does not reach the helper: the repair completes and
// nothing records it as failed.
TEST_F(DBRepairProcessTest, InterruptToTheCallersGroupDoesNotEndTheRepair) {
  MakeStore();
  const int status = RunChild("interrupt", -1, true);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::string reason;
  EXPECT_FALSE(RepairFailed(leveldb::Env::Default(), Store(), &reason)) << reason;
  EXPECT_EQ(OpenAndCount(), kKeys);
}

// A caller killed mid-repair takes its helper with it, however long the
// helper would have run: no orphan goes on writing beside the store while
// the next start repairs it.
TEST_F(DBRepairProcessTest, HelperEndsWithItsCaller) {
  MakeStore();
  const int status = RunChild("orphan", -1, true);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  const pid_t helper = HelperPid();
  ASSERT_GT(helper, 0);
  EXPECT_TRUE(HelperEndsOrIsKilled(helper));
  EXPECT_EQ(OpenAndCount(), kKeys);
  EXPECT_EQ(Siblings(), std::vector<std::string>{std::string(kUser) + ".2.0"});
}

// Every file of the repaired copy, and the copy's folder, reach the disk
// before the original leaves its place, and the folder holding both right
// after (seen through the system calls, with strace); the original stays
// beside the store until the store's first open.
TEST_F(DBRepairProcessTest, RepairedCopyIsOnTheDiskBeforeTheOriginalGoes) {
  const std::string strace = "/usr/bin/strace";
  if (access(strace.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << strace << " to watch the syncs";
  for (const bool exchange : {true, false}) {
    SCOPED_TRACE(exchange ? "exchange" : "two renames");
    MakeStore();
    const std::string trace = dir_.path() + "/trace";
    const int status = RunChild("repair", -1, exchange,
                                {strace, "-f", "-qq", "-y", "-o", trace, "-e",
                                 "trace=fsync,fdatasync,rename,renameat,renameat2"});
    if (!std::filesystem::exists(trace)) GTEST_SKIP() << "strace could not run here";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    std::vector<std::string> lines;
    {
      std::ifstream in(trace);
      std::string line;
      while (std::getline(in, line)) lines.push_back(line);
    }
    // The swap: the original leaves the store's place.
    const std::string quoted_store = "\"" + Store() + "\"";
    size_t swap = lines.size();
    std::string copy;
    for (size_t i = 0; i < lines.size() && swap == lines.size(); ++i) {
      const std::string& line = lines[i];
      if (line.find("rename") == std::string::npos ||
          line.find(quoted_store) == std::string::npos || line.find(") = 0") == std::string::npos) {
        continue;
      }
      for (const char* infix : {".repair-", ".old-"}) {
        const size_t at = line.find(Store() + infix);
        if (at == std::string::npos) continue;
        swap = i;
        copy = Store() + ".repair-" + line.substr(at + Store().size() + strlen(infix), 6);
      }
    }
    ASSERT_LT(swap, lines.size()) << "no swap in the trace";
    auto synced = [&](const std::string& path, size_t from, size_t to) {
      for (size_t i = from; i < to; ++i) {
        if ((lines[i].find("fsync(") != std::string::npos ||
             lines[i].find("fdatasync(") != std::string::npos) &&
            lines[i].find("<" + path + ">)") != std::string::npos &&
            lines[i].find(") = 0") != std::string::npos) {
          return true;
        }
      }
      return false;
    };
    for (const auto& entry : std::filesystem::directory_iterator(Store())) {
      const std::string name = entry.path().filename().string();
      // The engine's info log and lock, and the folder of what it dropped,
      // hold no data.
      if (name == "LOCK" || name.rfind("LOG", 0) == 0 || !entry.is_regular_file()) continue;
      EXPECT_TRUE(synced(copy + "/" + name, 0, swap)) << name << " not synced before the swap";
    }
    EXPECT_TRUE(synced(copy, 0, swap)) << "the copy's folder not synced before the swap";
    EXPECT_TRUE(synced(dir_.path(), swap, lines.size())) << "the parent not synced after it";

    // The swap record, which says what is in flight, too.
    EXPECT_TRUE(synced(Store() + ".swap.tmp", 0, swap)) << "the swap record not synced before it";

    // The original, with its log, waits beside the store for its first
    // open, and the record of the swap with it.
    const std::vector<std::string> beside = Siblings();
    ASSERT_EQ(beside, (std::vector<std::string>{std::string(kUser) + ".2.0", beside[1],
                                                std::string(kUser) + ".2.0.swap"}));
    bool log_kept = false;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path() + "/" + beside[1])) {
      log_kept |= entry.path().extension() == ".log";
    }
    EXPECT_TRUE(log_kept);
    EXPECT_EQ(OpenAndCount(), kKeys);
    EXPECT_EQ(Siblings(), std::vector<std::string>{std::string(kUser) + ".2.0"});
  }
}

}  // namespace
}  // namespace db
}  // namespace syncer
