// A child process makes local edits and runs claims and save answers on one
// store; it is killed with SIGKILL at random points, and after every kill
// the store must open and hold every edit the child saw acknowledged, as an
// unsent, pending or saved edit.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "syncer/core/base/id.h"
#include "syncer/core/database/database.h"
#include "syncer/core/db/db.h"
#include "syncer/core/db/db_options.h"
#include "syncer/core/store/keys.h"
#include "syncer/core/store/storage.h"
#include "tests/testing/test_store.h"

extern char** environ;

namespace syncer {
namespace {

const char kUser[] = "UsrAEAAbcde";
const char kApi[] = "https://api.syncer.internal/";
constexpr int kKills = 100;

// Starts the child with its output on a pipe; answers its pid and the read
// end.
bool Spawn(const std::string& directory, int run, unsigned seed, pid_t* pid, int* output) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  const std::string run_text = std::to_string(run);
  const std::string seed_text = std::to_string(seed);
  std::vector<char*> argv = {
      const_cast<char*>(SYNCER_SAVE_CRASH_CHILD), const_cast<char*>(directory.c_str()),
      const_cast<char*>(run_text.c_str()), const_cast<char*>(seed_text.c_str()), nullptr};
  const int spawned = posix_spawn(pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return false;
  }
  *output = fds[0];
  return true;
}

// Reads complete lines from `fd` into `lines` until `count` lines came or
// the pipe closed; a partial last line stays in `partial`.
void ReadLines(int fd, size_t count, std::vector<std::string>* lines, std::string* partial) {
  char buffer[4096];
  while (lines->size() < count) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n <= 0) return;
    partial->append(buffer, static_cast<size_t>(n));
    size_t end;
    while ((end = partial->find('\n')) != std::string::npos) {
      lines->push_back(partial->substr(0, end));
      partial->erase(0, end + 1);
    }
  }
}

// The edited field's value of the object stored under `id` (temporary ids
// followed), or false when it is not stored; `unsent` tells whether it is
// dirty or pending, `marked` whether its marker is stored, `deleted` whether
// it is marked deleted.
bool ReadValue(Database* database, const std::string& id, std::string* value, bool* unsent,
               bool* marked, bool* deleted) {
  Storage* storage = database->storage();
  std::string real_id;
  if (ID::Type(id) == proto::id::THREAD) {
    Thread thread;
    if (!storage->Read(id, &thread, /*follow_temp_id=*/true)) return false;
    *value = thread.title();
    *unsent = thread.dirty_size() != 0 || thread.pending_size() != 0;
    *deleted = thread.deleted();
    real_id = thread.id();
  } else {
    Message message;
    if (!storage->Read(id, &message, /*follow_temp_id=*/true)) return false;
    *value = message.version_after();
    *unsent = message.dirty_size() != 0 || message.pending_size() != 0;
    *deleted = message.deleted();
    real_id = message.id();
  }
  std::string ignored;
  *marked = database->db()->Get(db::ReadOptions(), DirtyKey(real_id), &ignored).ok();
  return true;
}

// The (run, step) of a value "r<run>s<step>"; (-1, -1) for anything else.
std::pair<int, int> Order(const std::string& value) {
  int run = -1;
  int step = -1;
  if (std::sscanf(value.c_str(), "r%ds%d", &run, &step) != 2) return {-1, -1};
  return {run, step};
}

TEST(SaveCrashTest, EveryAcknowledgedEditSurvivesAKill) {
  testing::TempDir dir;
  std::mt19937 random(20261227);
  // The last acknowledged value of every edited object, by the id it was
  // made under.
  std::map<std::string, std::string> expected;
  int saved_edits = 0;
  for (int run = 0; run < kKills; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    pid_t pid = 0;
    int output = -1;
    ASSERT_TRUE(Spawn(dir.path(), run, random(), &pid, &output));
    std::vector<std::string> lines;
    std::string partial;
    // Kill it somewhere in its work: after a random number of lines, at
    // once or after a short pause.
    ReadLines(output, 1 + random() % 25, &lines, &partial);
    if (random() % 2 == 0) usleep(random() % 3000);
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Lines written before the kill are acknowledged edits too.
    ReadLines(output, static_cast<size_t>(-1), &lines, &partial);
    close(output);
    ASSERT_FALSE(lines.empty());
    ASSERT_EQ(lines[0], "OPEN");
    for (size_t i = 1; i < lines.size(); ++i) {
      std::istringstream line(lines[i]);
      std::string tag, id, value;
      line >> tag >> id >> value;
      ASSERT_EQ(tag, "E") << lines[i];
      expected[id] = value;
    }

    Database database;
    ASSERT_TRUE(database.Open(kUser, dir.path(), kApi, false, false, false, nullptr, nullptr));
    for (const auto& edit : expected) {
      std::string value;
      bool unsent = false;
      bool marked = false;
      bool deleted = false;
      ASSERT_TRUE(ReadValue(&database, edit.first, &value, &unsent, &marked, &deleted))
          << edit.first;
      EXPECT_FALSE(deleted) << edit.first;
      // An edit stored just before the kill may not have been printed yet:
      // the value is the acknowledged one or a later one.
      EXPECT_GE(Order(value), Order(edit.second)) << edit.first << ": " << value;
      // An unsent edit keeps its marker, or no claim would ever send it.
      if (unsent) {
        EXPECT_TRUE(marked) << edit.first;
      } else {
        ++saved_edits;
      }
    }
    if (HasFatalFailure() || HasFailure()) return;
  }
  // The runs got as far as saving edits, not only making them.
  EXPECT_GT(saved_edits, 0);
}

}  // namespace
}  // namespace syncer
