// syncer_repair: the store's repair in a process of its own.
//
//   syncer_repair FOLDER MAX_OPEN_FILES BLOOM_BITS_PER_KEY PARENT_PID
//
// Rebuilds the store in FOLDER with the engine's repair, under the store's
// lock, and writes its answer to standard output (db_repair_answer.h): the
// status, the bytes of log records the repair dropped and the tables it
// could not read whole. A repair that ran out of memory anywhere answers
// an I/O error "out of memory". A bloom value below 0 builds the tables
// without a filter. A repair in which the engine
// could not write what it rebuilt (a full disk: the engine then goes on
// without the records of that file) answers an I/O error naming the cause.
// The helper ends when the process PARENT_PID, which started it, is gone.
// Exits 0 once the answer is written, 2 on a bad command line, 3 when its
// parent is already gone; the engine may end the process on some damage,
// and the caller reads a missing answer as a failed repair.
//
// The library starts this program (db::RepairDB) instead of repairing in
// its own process: the engine's repair can end its process, and a child
// forked from a threaded process may block for ever on a lock that another
// thread held at the fork.

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "leveldb/db.h"
#include "leveldb/env.h"
#include "leveldb/filter_policy.h"
#include "leveldb/options.h"
#include "syncer/core/db/db.h"
#include "syncer/core/db/db_log_damage.h"
#include "syncer/core/db/db_repair_answer.h"
#include "syncer/core/db/repair/write_failure_env.h"

namespace {

bool ParseInt(const char* text, long min, long max, long* value) {
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || parsed < min || parsed > max) return false;
  *value = parsed;
  return true;
}

// The tables in the folder where the engine's repair sets aside what it
// could not read whole.
int64_t SetAsideTables(leveldb::Env* env, const std::string& path) {
  std::vector<std::string> children;
  if (!env->GetChildren(path + "/lost", &children).ok()) return 0;
  int64_t tables = 0;
  for (const std::string& child : children) {
    uint64_t number = 0;
    if (syncer::db::NumberedFile(child, ".ldb", &number) ||
        syncer::db::NumberedFile(child, ".sst", &number)) {
      ++tables;
    }
  }
  return tables;
}

bool WriteAll(int fd, const char* bytes, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The repair of the store at `path`, whose lock the caller holds.
void Repair(syncer::repair::WriteFailureEnv* env, const std::string& path,
            leveldb::Options* options, syncer::db::RepairAnswer* answer) {
  // The engine says nothing of a last log record cut off, and the repair
  // moves the logs away: counted first. A table it could not read whole
  // it sets aside, having kept what it could read of it.
  const int64_t cut_off = syncer::db::IncompleteLogTailBytes(env, path);
  const int64_t set_aside = SetAsideTables(env, path);
  // The engine's repair reads the logs without checksums: a damaged
  // record would be kept as data. Such records go first, as the store's
  // own recovery drops them.
  int64_t failed_checksum = 0;
  const leveldb::Status checked =
      syncer::db::DropRecordsFailingChecksum(env, path, &failed_checksum);
  syncer::db::DroppedLogBytesLogger logger(env, path);
  options->info_log = &logger;
  answer->status = checked.ok() ? leveldb::RepairDB(path, *options) : checked;
  answer->dropped_log_bytes = cut_off + failed_checksum + logger.dropped_bytes();
  answer->lost_tables = SetAsideTables(env, path) - set_aside;
  if (env->out_of_memory()) {
    answer->status = leveldb::Status::IOError("out of memory");
    return;
  }
  if (answer->status.ok() && !env->failure().ok()) {
    answer->status =
        leveldb::Status::IOError("the repair could not write its files", env->failure().ToString());
  }
  if (answer->status.ok() && !logger.conversion_error().empty()) {
    answer->status = leveldb::Status::IOError("the repair could not keep a log's records",
                                              logger.conversion_error());
  }
}

// The answer's line for a repair of the store in `path`, made under the
// store's lock; a store that another process holds is left alone.
std::string RepairFolder(const std::string& path, int max_open_files, int bloom_bits) {
  syncer::repair::WriteFailureEnv env(leveldb::Env::Default());
  leveldb::Options options;
  options.env = &env;
  options.max_open_files = max_open_files;
  std::unique_ptr<const leveldb::FilterPolicy> filter;
  if (bloom_bits >= 0) {
    filter.reset(leveldb::NewBloomFilterPolicy(bloom_bits));
    options.filter_policy = filter.get();
  }
  syncer::db::RepairAnswer answer;
  leveldb::FileLock* lock = nullptr;
  answer.status = env.LockFile(path + "/LOCK", &lock);
  if (!answer.status.ok()) return syncer::db::EncodeRepairAnswer(answer);
  // The lock is given back however the repair ends, a failed allocation
  // included.
  struct Unlock {
    leveldb::Env* env;
    leveldb::FileLock* lock;
    ~Unlock() { env->UnlockFile(lock); }
  } unlock{&env, lock};
  Repair(&env, path, &options, &answer);
  return syncer::db::EncodeRepairAnswer(answer);
}

int Run(int argc, char** argv) {
  long max_open_files = 0;
  long bloom_bits = 0;
  long parent = 0;
  if (argc != 5 || !ParseInt(argv[2], -1, 1 << 20, &max_open_files) ||
      !ParseInt(argv[3], -1, 1 << 20, &bloom_bits) || !ParseInt(argv[4], 1, 1L << 30, &parent)) {
    std::fprintf(stderr,
                 "usage: syncer_repair FOLDER MAX_OPEN_FILES BLOOM_BITS_PER_KEY PARENT_PID\n");
    return 2;
  }
  // Never outlive the caller: a start made after it died repairs the store
  // again, and must not meet this process still writing.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != static_cast<pid_t>(parent)) return 3;

  const std::string line =
      RepairFolder(argv[1], static_cast<int>(max_open_files), static_cast<int>(bloom_bits));
  return WriteAll(STDOUT_FILENO, line.data(), line.size()) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // A memory limit met anywhere, in the engine's repair or in the checks
  // around it, is not damage: the repair may succeed another time. That
  // answer needs no memory of its own.
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    return WriteAll(STDOUT_FILENO, syncer::db::kOutOfMemoryAnswer,
                    std::strlen(syncer::db::kOutOfMemoryAnswer))
               ? 0
               : 1;
  }
}
