#include "syncer/core/db/db_repair_helper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "syncer/core/db/db.h"

extern char** environ;

namespace syncer {
namespace db {

namespace {

constexpr char kHelperName[] = "syncer_repair";
// How long a helper that answered may take to exit before it is ended.
constexpr int64_t kAnswerGraceMs = 1500;

int64_t NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool Executable(const std::string& path) {
  return !path.empty() && access(path.c_str(), X_OK) == 0;
}

// The folder of the running program, or empty.
std::string ProgramFolder() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : program.parent_path().string();
}

// Waits for `child` until `deadline` (ms); false when it still runs then.
bool Reap(pid_t child, int64_t deadline, int* wait_status) {
  for (;;) {
    const pid_t done = waitpid(child, wait_status, WNOHANG);
    if (done == child || (done < 0 && errno != EINTR)) return true;
    if (NowMs() >= deadline) return false;
    usleep(5000);
  }
}

}  // namespace

std::string FindRepairHelper(const Options& options) {
  if (!options.repair_helper_.empty()) {
    return Executable(options.repair_helper_) ? options.repair_helper_ : std::string();
  }
  std::vector<std::string> places;
  const std::string program_folder = ProgramFolder();
  if (!program_folder.empty()) {
    places.push_back(program_folder + "/" + kHelperName);
#ifdef SYNCER_REPAIR_FROM_PROGRAM
    // The install's layout: the helper in the library folder of the
    // prefix that holds the program's folder.
    places.push_back(program_folder + "/" + SYNCER_REPAIR_FROM_PROGRAM);
#endif
  }
  if (&kBuildTreeRepairHelper != nullptr) places.push_back(kBuildTreeRepairHelper);
  for (const std::string& place : places) {
    if (Executable(place)) return place;
  }
  return std::string();
}

bool EngineCrashed(int wait_status) {
  if (!WIFSIGNALED(wait_status)) return false;
  switch (WTERMSIG(wait_status)) {
    case SIGABRT:
    case SIGSEGV:
    case SIGBUS:
    case SIGILL:
    case SIGFPE:
    case SIGTRAP:
    case SIGSYS:
      return true;
    default:
      return false;
  }
}

HelperRun RunRepairHelper(const std::string& helper, const std::string& folder,
                          const Options& options, int64_t deadline_ms) {
  HelperRun run;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    run.start_error = std::string("no pipe: ") + std::strerror(errno);
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  // Nothing else of this process: descriptors that others made without
  // close-on-exec (a library's socket pair, a saved standard error) would
  // stay open for as long as the helper runs.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // The helper starts with no blocked and no ignored signals, whatever this
  // process set, in a process group of its own.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  sigfillset(&signals);
  sigdelset(&signals, SIGKILL);
  sigdelset(&signals, SIGSTOP);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  const leveldb::Options& engine = options.engine();
  const std::string max_open_files = std::to_string(engine.max_open_files);
  const std::string bloom_bits =
      std::to_string(engine.filter_policy != nullptr ? options.bloom_bits_per_key_ : -1);
  const std::string parent = std::to_string(getpid());
  std::vector<char*> argv = {
      const_cast<char*>(helper.c_str()),         const_cast<char*>(folder.c_str()),
      const_cast<char*>(max_open_files.c_str()), const_cast<char*>(bloom_bits.c_str()),
      const_cast<char*>(parent.c_str()),         nullptr};
  const int64_t start = NowMs();
  pid_t child = -1;
  const int spawned =
      posix_spawn(&child, helper.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    run.start_error = std::strerror(spawned);
    return run;
  }
  run.started = true;
  RepairStepAllowed(options, RepairStep::kHelperRunning, folder, child);

  // Once the answer is in, the helper has a short grace to exit.
  int64_t deadline = start + deadline_ms;
  std::string output;
  for (;;) {
    const int64_t left = deadline - NowMs();
    if (left <= 0) break;
    pollfd readable = {fds[0], POLLIN, 0};
    const int ready = poll(&readable, 1, static_cast<int>(std::min<int64_t>(left, 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    char buffer[512];
    const ssize_t n = read(fds[0], buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buffer, static_cast<size_t>(n));
    // The answer comes once the repair is done; how the helper ends after
    // it (a sanitizer's report at exit, say) changes nothing.
    if (!run.answered) {
      run.answered = DecodeRepairAnswer(output, &run.answer);
      if (run.answered) deadline = std::min(deadline, NowMs() + kAnswerGraceMs);
    }
  }
  close(fds[0]);
  // The helper closes its end as it exits; one that closed it earlier still
  // has the rest of the deadline.
  if (!Reap(child, deadline, &run.wait_status)) {
    run.overran = !run.answered;
    // The whole group: a helper's own children go with it.
    kill(-child, SIGKILL);
    kill(child, SIGKILL);
    while (waitpid(child, &run.wait_status, 0) < 0 && errno == EINTR) {
    }
  }
  run.elapsed_ms = NowMs() - start;
  return run;
}

}  // namespace db
}  // namespace syncer
