// Stores damaged on disk, opened through Database::Open. Every case runs in
// a child process (a death test that must exit normally), since the
// engine's repair used to end the process on some damage: each case either
// opens to a working store, keeping what repair could keep, or fails with a
// status that says why, and logs what happened.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "gtest/gtest.h"
#include "leveldb/db.h"
#include "leveldb/env.h"
#include "leveldb/options.h"
#include "syncer/core/base/log.h"
#include "syncer/core/database/database.h"
#include "syncer/core/db/db.h"
#include "syncer/core/db/db_options.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/storage.h"
#include "tests/testing/test_store.h"

namespace syncer {
namespace {

using testing::TempDir;

const char kUser[] = "UsrAEAAbcde";
const char kProduction[] = "https://api.example.com/";
const char kThread[] = "aaaAAthread";
constexpr int kObjects = 1500;
// Of which the last ones stay in the log.
constexpr int kInLog = 60;

std::string MessageId(int i) {
  char id[16];
  std::snprintf(id, sizeof(id), "aaaAD%06d", i);
  return id;
}

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

std::vector<std::string> FilesOf(const std::string& folder, const std::string& suffix) {
  std::vector<std::string> children;
  leveldb::Env::Default()->GetChildren(folder, &children);
  std::vector<std::string> files;
  for (const std::string& child : children) {
    if (child.size() > suffix.size() &&
        child.compare(child.size() - suffix.size(), suffix.size(), suffix) == 0) {
      files.push_back(folder + "/" + child);
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Overwrites `count` bytes at `offset` (clipped to the file) with garbage.
void Garble(const std::string& path, size_t offset, size_t count) {
  std::string bytes = ReadFile(path);
  for (size_t i = offset; i < offset + count && i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>(bytes[i] ^ (0x5A + i * 31));
  }
  WriteFile(path, bytes);
}

// The largest table of the store.
std::string LargestTable(const std::string& folder) {
  std::string largest;
  size_t largest_size = 0;
  for (const std::string& table : FilesOf(folder, ".ldb")) {
    const size_t size = ReadFile(table).size();
    if (size > largest_size) {
      largest = table;
      largest_size = size;
    }
  }
  return largest;
}

// How many of the messages read back; each read goes through the engine.
int Kept(Database* database) {
  int kept = 0;
  for (int i = 0; i < kObjects; ++i) {
    Message message;
    if (database->storage()->Read(MessageId(i), &message, false)) ++kept;
  }
  return kept;
}

// What is wrong with an open database: empty when it reads and writes.
std::string Works(Database* database) {
  Message message;
  message.set_id("aaaADfresh1");
  message.set_thread_id(kThread);
  message.set_root_id(kThread);
  message.set_sequence(1);
  Changes changes(Changes::SOURCE_LOCAL);
  if (!database->storage()->SaveObject(message, &changes)) return "a save failed";
  if (changes.leveldb_write_error()) return "a save reported a write error";
  Message read;
  if (!database->storage()->Read("aaaADfresh1", &read, false)) return "a save did not read back";
  return std::string();
}

class DatabaseDamageTest : public ::testing::Test {
 protected:
  void SetUp() override { ::testing::FLAGS_gtest_death_test_style = "threadsafe"; }

  // The folder of the account's store: dir_, or the folder given to
  // SetDirectory.
  const std::string& Directory() const { return directory_.empty() ? dir_.path() : directory_; }
  void SetDirectory(const std::string& directory) {
    directory_ = directory;
    std::filesystem::create_directories(directory_);
  }
  std::string StorePath() const { return Directory() + "/" + kUser + ".2.0"; }

  std::unique_ptr<Database> NewDatabase() { return std::make_unique<Database>(); }

  // A store of kObjects messages, closed: the first ones in tables, the
  // last kInLog only in the log. `many_tables` keeps the many small tables
  // of small memtables, and the compactions the close cut short.
  void Fill(bool many_tables) {
    if (many_tables) {
      Save(0, kObjects, 32 * 1024);
      return;
    }
    Save(0, kObjects - kInLog);
    // The tables are compacted to their final set, so that no compaction
    // the close cut short leaves an unused table behind to be damaged.
    {
      leveldb::Options options;
      options.max_file_size = 16 * 1024;  // several tables
      leveldb::DB* engine = nullptr;
      ASSERT_TRUE(leveldb::DB::Open(options, StorePath(), &engine).ok());
      engine->CompactRange(nullptr, nullptr);
      delete engine;
    }
    Save(kObjects - kInLog, kObjects);
    ASSERT_FALSE(FilesOf(StorePath(), ".ldb").empty());
    ASSERT_FALSE(FilesOf(StorePath(), ".log").empty());
  }

  // Saves the messages [from, to) through a database over the store, with
  // memtables of `write_buffer` bytes when given.
  void Save(int from, int to, size_t write_buffer = 0) {
    std::unique_ptr<Database> database = NewDatabase();
    if (write_buffer != 0) database->set_write_buffer_size_for_testing(write_buffer);
    ASSERT_TRUE(
        database->Open(kUser, Directory(), kProduction, false, true, true, nullptr, nullptr));
    for (int i = from; i < to; ++i) {
      Message message;
      message.set_id(MessageId(i));
      message.set_thread_id(kThread);
      message.set_root_id(kThread);
      message.set_sequence(1);
      message.set_part_checksum(7);
      message.set_text(std::string(120, static_cast<char>('a' + i % 26)));
      Changes changes(Changes::SOURCE_NETWORK);
      ASSERT_TRUE(database->storage()->SaveObject(message, &changes));
    }
  }

  TempDir dir_;
  std::string directory_;
};

// Every message, however many: a case logs more than the log keeps.
class RecordingChannel : public Log::Channel {
 public:
  void AddMessage(const LogMessage& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    texts_.push_back(message.message());
  }
  bool Has(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& logged : texts_) {
      if (logged.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> texts_;
};

enum class Outcome {
  kOpensKeepingAll,   // opens at once, every object there
  kOpensKeepingSome,  // opens (at once or at the next start), some kept
  kRefused,           // Open fails with a status that is not corruption
  kOpensOrCorrupt,    // opens to a working store, or fails with corruption
};

struct DamageCase {
  const char* name;
  std::function<void(const std::string& store)> damage;
  Outcome outcome;
  const char* log;           // a text the log must hold
  bool many_tables = false;  // see DatabaseDamageTest::Fill
};

// Runs one case in this (child) process; the text of what went wrong.
std::string RunCase(const DamageCase& c, const std::string& store,
                    const std::function<std::unique_ptr<Database>()>& make,
                    const std::string& directory) {
  auto log = std::make_shared<RecordingChannel>();
  Log::instance()->AddChannel(log);
  c.damage(store);
  std::unique_ptr<Database> database = make();
  leveldb::Status open_status;
  leveldb::Status repair_status;
  const bool opened = database->Open(kUser, directory, kProduction, false, true, true, &open_status,
                                     &repair_status);
  std::string problems;
  auto logged = [&log](const std::string& text) { return log->Has(text); };
  switch (c.outcome) {
    case Outcome::kOpensKeepingAll:
      if (!opened) return "did not open: " + open_status.ToString();
      if (Kept(database.get()) != kObjects) problems += "objects lost; ";
      problems += Works(database.get());
      break;
    case Outcome::kOpensKeepingSome: {
      if (!opened) return "did not open: " + open_status.ToString();
      // Damage found by the reads is repaired at the next start.
      int kept = Kept(database.get());
      if (database->db()->damaged()) {
        Changes changes(Changes::SOURCE_LOCAL);
        Message message;
        message.set_id("aaaADflag01");
        message.set_thread_id(kThread);
        database->storage()->SaveObject(message, &changes);
        if (!changes.leveldb_write_error()) problems += "damage not flagged to the front end; ";
        if (!Exists(store + "/" + db::kDamageMarker)) problems += "damage not marked; ";
        database = make();
        if (!database->Open(kUser, directory, kProduction, false, true, true, nullptr, nullptr)) {
          return problems + "did not open after the damage was found";
        }
        if (!logged("SYNCER Repaired DB at ")) problems += "no repair at the next start; ";
        if (Exists(store + "/" + db::kDamageMarker)) problems += "marker left; ";
        kept = Kept(database.get());
        if (database->db()->damaged()) problems += "still damaged after repair; ";
      }
      if (kept == 0) problems += "nothing kept; ";
      problems += Works(database.get());
      break;
    }
    case Outcome::kRefused:
      if (opened) return "opened";
      if (open_status.ok() || open_status.IsCorruption()) {
        problems += "open status " + open_status.ToString() + "; ";
      }
      if (logged("SYNCER Repaired DB at ")) problems += "repaired; ";
      if (!Exists(store)) problems += "what held the store's name is gone; ";
      break;
    case Outcome::kOpensOrCorrupt:
      if (opened) {
        problems += Works(database.get());
      } else if (!open_status.IsCorruption()) {
        problems += "open status " + open_status.ToString() + "; ";
      }
      break;
  }
  if (!logged(c.log)) problems += std::string("no log line with '") + c.log + "'; ";
  return problems;
}

TEST_F(DatabaseDamageTest, EveryDamageOpensOrFailsWithoutEndingTheProcess) {
  // A second process that holds the store until the pipe closes.
  pid_t holder = -1;
  const DamageCase cases[] = {
      {"bytes damaged in every file",
       [](const std::string& store) {
         std::vector<std::string> children;
         leveldb::Env::Default()->GetChildren(store, &children);
         for (const std::string& child : children) {
           if (child == "." || child == ".." || child == "LOCK" || child.rfind("LOG", 0) == 0) {
             continue;
           }
           const std::string path = store + "/" + child;
           const size_t size = ReadFile(path).size();
           for (size_t at : {size / 5, size / 2, size * 4 / 5}) Garble(path, at, 6);
         }
       },
       Outcome::kOpensOrCorrupt, "DB at ", /*many_tables=*/true},
      {"CURRENT deleted with tables present",
       [](const std::string& store) { std::remove((store + "/CURRENT").c_str()); },
       Outcome::kOpensKeepingAll, "CURRENT is missing"},
      {"damaged table footer",
       [](const std::string& store) {
         const std::string table = LargestTable(store);
         Garble(table, ReadFile(table).size() - 48, 48);
       },
       Outcome::kOpensKeepingSome, "SYNCER Damage found in DB at "},
      {"emptied table", [](const std::string& store) { WriteFile(LargestTable(store), ""); },
       Outcome::kOpensKeepingSome, "SYNCER Damage found in DB at "},
      {"garbage block inside a table",
       [](const std::string& store) {
         const std::string table = LargestTable(store);
         Garble(table, ReadFile(table).size() / 2, 4096);
       },
       Outcome::kOpensKeepingSome, "SYNCER Damage found in DB at "},
      {"truncated log",
       [](const std::string& store) {
         for (const std::string& log : FilesOf(store, ".log")) {
           const std::string bytes = ReadFile(log);
           WriteFile(log, bytes.substr(0, bytes.size() / 2));
         }
       },
       Outcome::kOpensKeepingSome, "SYNCER Opened DB at "},
      {"a folder that is a file",
       [](const std::string& store) {
         leveldb::DestroyDB(store, leveldb::Options());
         std::remove(store.c_str());
         WriteFile(store, "not a store");
       },
       Outcome::kRefused, "Could not open "},
      {"store held by another process",
       [&holder](const std::string& store) {
         int ready[2];
         if (pipe(ready) != 0) std::abort();
         holder = fork();
         if (holder == 0) {
           close(ready[0]);
           db::Options options;
           db::DB* db = nullptr;
           if (!db::DB::Open(options, store, &db, db::LEVELDB).ok()) _exit(1);
           if (write(ready[1], "r", 1) != 1) _exit(1);
           for (;;) pause();  // until killed
         }
         close(ready[1]);
         char byte;
         if (read(ready[0], &byte, 1) != 1) std::abort();
         close(ready[0]);
       },
       Outcome::kRefused, "Could not open "},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          // Runs in a fresh process of its own: dir_ holds no other case.
          Fill(c.many_tables);
          const std::string problems = RunCase(
              c, StorePath(), [this] { return NewDatabase(); }, dir_.path());
          if (holder > 0) kill(holder, SIGKILL);
          // _Exit skips the folder's destructor.
          std::error_code ignored;
          std::filesystem::remove_all(dir_.path(), ignored);
          std::cerr << "PROBLEMS: " << problems << std::endl;
          std::_Exit(problems.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// Log records the engine drops while it replays the log at open (it skips
// damaged ones and says nothing of a last record cut off) are reported: an
// ERROR with the bytes dropped, and the flag the front end reads. A sound
// log reports nothing. The same when the records are dropped by a repair
// that the open runs first (the store marked damaged; the repaired store
// has no log left to count from), and when the engine's line that reports
// them is long (a data folder of a long path).
TEST_F(DatabaseDamageTest, DroppedLogRecordsAreReported) {
  enum Loss { kLost, kNone };
  struct LogDamage {
    const char* name;
    std::function<void(const std::string& log)> damage;
    Loss loss;
    bool repair_first = false;
    bool long_path = false;
  };
  const auto garble = [](const std::string& log) { Garble(log, ReadFile(log).size() / 2, 64); };
  // The records here are all of one size: half the log would end at a
  // record's end and leave a sound log, with no trace of the loss.
  const auto cut = [](const std::string& log) {
    const std::string bytes = ReadFile(log);
    WriteFile(log, bytes.substr(0, bytes.size() / 2 + 20));
  };
  const auto sound = [](const std::string&) {};
  const LogDamage cases[] = {
      {"64 garbage bytes in the middle", garble, kLost},
      {"cut in half, inside a record", cut, kLost},
      {"sound", sound, kNone},
      // The repair checks each record's checksum before the engine reads
      // the log, which it does without: a damaged record is never kept.
      {"repaired, 64 garbage bytes in the middle", garble, kLost, true},
      {"repaired, 4 garbage bytes inside the first record",
       [](const std::string& log) { Garble(log, 30, 4); }, kLost, true},
      {"repaired, cut in half inside a record", cut, kLost, true},
      {"repaired, sound", sound, kNone, true},
      // Headers intact, so only the engine's line tells of the loss.
      {"long path, 4 garbage bytes inside the first record",
       [](const std::string& log) { Garble(log, 30, 4); }, kLost, false, true},
  };
  for (const LogDamage& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          if (c.long_path) {
            SetDirectory(dir_.path() + "/" + std::string(200, 'd') + "/" + std::string(200, 'e') +
                         "/" + std::string(100, 'f'));
          }
          Fill(false);
          for (const std::string& log : FilesOf(StorePath(), ".log")) c.damage(log);
          if (c.repair_first) WriteFile(StorePath() + "/" + db::kDamageMarker, "damaged");
          auto log = std::make_shared<RecordingChannel>();
          Log::instance()->AddChannel(log);
          std::string problems;
          Database database;
          if (!database.Open(kUser, Directory(), kProduction, false, true, true, nullptr,
                             nullptr)) {
            problems += "did not open; ";
          } else {
            const int kept = Kept(&database);
            const bool lost = kept < kObjects;
            if (lost != (c.loss == kLost)) {
              problems += std::to_string(kept) + " kept; ";
            }
            if (database.recent_edits_may_be_lost() != lost) problems += "flag wrong; ";
            if (log->Has("bytes of damaged log records at open") != lost) {
              problems += "log line wrong; ";
            }
            if (log->Has("SYNCER Repaired DB at ") != c.repair_first) problems += "repair wrong; ";
          }
          std::error_code ignored;
          std::filesystem::remove_all(dir_.path(), ignored);
          std::cerr << "PROBLEMS: " << problems << std::endl;
          std::_Exit(problems.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// Each file of a folder and its bytes.
using FolderBytes = std::map<std::string, std::string>;

// A repair whose helper dies is recorded in the store's damage marker: the
// open fails as corrupt, and later starts neither repair again nor touch the
// folder (each repair used to add a table) until the store is wiped.
TEST_F(DatabaseDamageTest, RepairThatDiesIsRecordedAndNotRerun) {
  EXPECT_EXIT(
      {
        Fill(false);
        std::remove((StorePath() + "/CURRENT").c_str());
        const std::string dying = dir_.path() + "/dying_repair";
        std::ofstream(dying) << "#!/bin/sh\nkill -ABRT $$\n";
        chmod(dying.c_str(), 0700);
        auto log = std::make_shared<RecordingChannel>();
        Log::instance()->AddChannel(log);
        std::string problems;
        FolderBytes files;
        for (int start = 0; start < 3; ++start) {
          Database database;
          // After the first start a repair would find a working helper.
          if (start == 0) database.set_repair_helper(dying);
          leveldb::Status open_status;
          leveldb::Status repair_status;
          if (database.Open(kUser, dir_.path(), kProduction, false, true, true, &open_status,
                            &repair_status)) {
            problems += "opened; ";
          }
          if (!open_status.IsCorruption()) problems += "open status " + open_status.ToString();
          if (!repair_status.IsCorruption()) {
            problems += "repair status " + repair_status.ToString() + "; ";
          }
          if (database.db() != nullptr) problems += "a store is open; ";
          FolderBytes now;
          for (const auto& entry : std::filesystem::directory_iterator(StorePath())) {
            now[entry.path().filename().string()] = ReadFile(entry.path().string());
          }
          if (start == 0) {
            if (!log->Has("SYNCER Unable to repair DB at ")) problems += "no failure logged; ";
            if (now.count(db::kDamageMarker) == 0) problems += "no record; ";
            files = now;
          } else {
            if (!log->Has("was tried and failed, it is not tried again")) {
              problems += "no log line of the earlier failure; ";
            }
            if (log->Has("SYNCER Repaired DB at ")) problems += "repaired again; ";
            if (now != files) problems += "the folder changed; ";
          }
        }
        // A wipe starts afresh.
        Database fresh;
        if (!fresh.Open(kUser, dir_.path(), kProduction, true, true, true, nullptr, nullptr)) {
          problems += "no fresh store after a wipe; ";
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir_.path(), ignored);
        std::cerr << "PROBLEMS: " << problems << std::endl;
        std::_Exit(problems.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace syncer
