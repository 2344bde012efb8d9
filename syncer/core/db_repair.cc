// The engine's repair, run by the repair helper (syncer_repair) on a copy of
// the store's folder. The helper is a process of its own: the engine ends
// its process inside repair on some damage, and a child forked from this
// threaded process could block for ever on a lock another thread held at
// the fork. A spawned program starts clean. The copy keeps the folder as it
// was when the repair fails or is killed half-way (the engine moves logs
// away and writes tables while it repairs); it replaces the folder only
// once the repair succeeded.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "leveldb/db.h"
#include "leveldb/env.h"
#include "syncer/core/db.h"
#include "syncer/core/log.h"

extern char** environ;

namespace syncer {
namespace db {

namespace {

constexpr char kHelperName[] = "syncer_repair";

leveldb::Status StatusFromCode(char code, const std::string& message) {
  switch (code) {
    case 'O':
      return leveldb::Status::OK();
    case 'N':
      return leveldb::Status::NotFound(message);
    case 'C':
      return leveldb::Status::Corruption(message);
    case 'S':
      return leveldb::Status::NotSupported(message);
    case 'A':
      return leveldb::Status::InvalidArgument(message);
    default:
      return leveldb::Status::IOError(message);
  }
}

int64_t NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool Executable(const std::string& path) { return !path.empty() && access(path.c_str(), X_OK) == 0; }

// The folder of the running program, or empty.
std::string ProgramFolder() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : program.parent_path().string();
}

// How the helper ended.
struct HelperResult {
  bool started = false;
  std::string start_error;
  bool overran = false;
  int wait_status = 0;
  std::string answer;
};

// Runs the helper on `folder` and waits at most `deadline_ms` for it; a
// helper still running then is killed.
HelperResult RunHelper(const std::string& helper, const std::string& folder,
                       const Options& options) {
  HelperResult result;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    result.start_error = std::string("no pipe: ") + std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  // The helper starts with no blocked and no ignored signals, whatever this
  // process set.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  sigfillset(&signals);
  sigdelset(&signals, SIGKILL);
  sigdelset(&signals, SIGSTOP);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const leveldb::Options& engine = options.engine();
  const std::string max_open_files = std::to_string(engine.max_open_files);
  const std::string bloom_bits =
      std::to_string(engine.filter_policy != nullptr ? options.bloom_bits_per_key_ : -1);
  std::vector<char*> argv = {const_cast<char*>(helper.c_str()), const_cast<char*>(folder.c_str()),
                             const_cast<char*>(max_open_files.c_str()),
                             const_cast<char*>(bloom_bits.c_str()), nullptr};
  pid_t child = -1;
  const int spawned =
      posix_spawn(&child, helper.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    result.start_error = std::strerror(spawned);
    return result;
  }
  result.started = true;

  const int64_t deadline = NowMs() + options.repair_deadline_ms_;
  for (;;) {
    const int64_t left = deadline - NowMs();
    if (left <= 0) {
      result.overran = true;
      break;
    }
    pollfd readable = {fds[0], POLLIN, 0};
    const int ready = poll(&readable, 1, static_cast<int>(std::min<int64_t>(left, 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    char buffer[512];
    const ssize_t n = read(fds[0], buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.answer.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  // The helper closes its end as it exits; one that closed it earlier still
  // has the rest of the deadline.
  while (!result.overran) {
    const pid_t done = waitpid(child, &result.wait_status, WNOHANG);
    if (done == child) return result;
    if (done < 0 && errno != EINTR) return result;
    if (NowMs() >= deadline) {
      result.overran = true;
      break;
    }
    usleep(5000);
  }
  kill(child, SIGKILL);
  while (waitpid(child, &result.wait_status, 0) < 0 && errno == EINTR) {
  }
  return result;
}

// Copies the store's files from `from` into the new folder `to`, all but
// the lock and the damage marker. The store's folder holds no subfolders
// that the engine reads.
leveldb::Status CopyStore(const std::string& from, const std::string& to) {
  if (mkdir(to.c_str(), 0700) != 0) {
    return leveldb::Status::IOError(to, std::strerror(errno));
  }
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(from, error)) {
    const std::string name = entry.path().filename().string();
    if (name == "LOCK" || name == kDamageMarker || !entry.is_regular_file(error)) continue;
    std::filesystem::copy_file(entry.path(), to + "/" + name, error);
    if (error) return leveldb::Status::IOError(entry.path().string(), error.message());
  }
  if (error) return leveldb::Status::IOError(from, error.message());
  return leveldb::Status::OK();
}

// Puts the folder `repaired` in the place of `path`, and the old folder in
// the place of `repaired`. One atomic exchange where the file system has
// it; else two renames, which a crash between them could leave half done
// (the store then sits in `repaired`, which the next repair removes).
bool SwapFolders(const std::string& path, const std::string& repaired) {
  if (renameat2(AT_FDCWD, repaired.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  const std::string old = path + ".old";
  std::error_code error;
  std::filesystem::remove_all(old, error);
  if (rename(path.c_str(), old.c_str()) != 0) return false;
  if (rename(repaired.c_str(), path.c_str()) != 0) {
    rename(old.c_str(), path.c_str());
    return false;
  }
  return rename(old.c_str(), repaired.c_str()) == 0;
}

}  // namespace

std::string FindRepairHelper(const Options& options) {
  if (!options.repair_helper_.empty()) {
    return Executable(options.repair_helper_) ? options.repair_helper_ : std::string();
  }
  std::vector<std::string> places;
  const std::string program_folder = ProgramFolder();
  if (!program_folder.empty()) places.push_back(program_folder + "/" + kHelperName);
#ifdef SYNCER_REPAIR_INSTALLED
  places.push_back(SYNCER_REPAIR_INSTALLED);
#endif
#ifdef SYNCER_REPAIR_BUILT
  places.push_back(SYNCER_REPAIR_BUILT);
#endif
  for (const std::string& place : places) {
    if (Executable(place)) return place;
  }
  return std::string();
}

leveldb::Status RepairDB(const std::string& path, const Options& options) {
  const std::string helper = FindRepairHelper(options);
  if (helper.empty()) {
    LOG(ERROR) << "SYNCER Repair of DB at " << path << " impossible: no " << kHelperName
               << " program";
    return leveldb::Status::IOError(path, std::string("no repair helper ") + kHelperName);
  }
  leveldb::Env* env = options.engine().env != nullptr ? options.engine().env
                                                      : leveldb::Env::Default();
  // The store's lock is held from the copy to the swap, so a store another
  // process holds is left alone.
  leveldb::FileLock* lock = nullptr;
  leveldb::Status status = env->LockFile(path + "/LOCK", &lock);
  if (!status.ok()) return status;

  const std::string copy = path + ".repair";
  std::error_code ignored;
  std::filesystem::remove_all(copy, ignored);
  status = CopyStore(path, copy);
  HelperResult result;
  if (status.ok()) {
    result = RunHelper(helper, copy, options);
    if (!result.started) {
      LOG(ERROR) << "SYNCER Repair of DB at " << path << " could not start " << helper << ": "
                 << result.start_error;
      status = leveldb::Status::IOError(path, "repair helper not started: " + result.start_error);
    } else if (result.overran) {
      LOG(ERROR) << "SYNCER Repair of DB at " << path << " did not end within "
                 << options.repair_deadline_ms_ << " ms and was stopped";
      status = leveldb::Status::Corruption(path, "repair did not end within " +
                                                     std::to_string(options.repair_deadline_ms_) +
                                                     " ms");
    } else if (!result.answer.empty()) {
      // The answer comes once the repair is done; how the helper ends after
      // it (a sanitizer's report at exit, say) changes nothing.
      status = StatusFromCode(result.answer[0], result.answer.substr(1));
    } else if (WIFEXITED(result.wait_status) && WEXITSTATUS(result.wait_status) == 2) {
      // A helper of another version: nothing was tried on the store.
      LOG(ERROR) << "SYNCER Repair of DB at " << path << ": " << helper
                 << " refused its arguments";
      status = leveldb::Status::IOError(path, "repair helper refused its arguments");
    } else if (WIFSIGNALED(result.wait_status)) {
      const int signal_number = WTERMSIG(result.wait_status);
      LOG(ERROR) << "SYNCER Repair of DB at " << path << " ended by signal " << signal_number;
      status = leveldb::Status::Corruption(
          path, "repair ended by signal " + std::to_string(signal_number));
      MarkRepairFailed(env, path, status.ToString());
    } else {
      LOG(ERROR) << "SYNCER Repair of DB at " << path << " ended without an answer";
      status = leveldb::Status::Corruption(path, "repair ended without an answer");
      MarkRepairFailed(env, path, status.ToString());
    }
  }
  if (status.ok() && !SwapFolders(path, copy)) {
    status = leveldb::Status::IOError(path, std::string("repaired store not swapped in: ") +
                                                std::strerror(errno));
  }
  env->UnlockFile(lock);
  // The failed copy, or the old store after the swap.
  std::filesystem::remove_all(copy, ignored);
  return status;
}

}  // namespace db
}  // namespace syncer
