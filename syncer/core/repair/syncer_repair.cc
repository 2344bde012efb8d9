// syncer_repair: the store's repair in a process of its own.
//
//   syncer_repair FOLDER MAX_OPEN_FILES BLOOM_BITS_PER_KEY
//
// Rebuilds the store in FOLDER with the engine's repair, under the store's
// lock, and writes its answer to standard output: one byte for the kind of
// the status ('O' ok, 'N' not found, 'C' corruption, 'S' not supported, 'A'
// invalid argument, 'I' I/O error) and then the status text. A bloom value
// below 0 builds the tables without a filter. Exits 0 once the answer is
// written, 2 on a bad command line; the engine may end the process on some
// damage, and the caller reads a missing answer as a failed repair.
//
// The library starts this program (db::RepairDB) instead of repairing in
// its own process: the engine's repair can end its process, and a child
// forked from a threaded process may block for ever on a lock that another
// thread held at the fork.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "leveldb/db.h"
#include "leveldb/env.h"
#include "leveldb/filter_policy.h"
#include "leveldb/options.h"

namespace {

char StatusCode(const leveldb::Status& status) {
  if (status.ok()) return 'O';
  if (status.IsNotFound()) return 'N';
  if (status.IsCorruption()) return 'C';
  if (status.IsNotSupportedError()) return 'S';
  if (status.IsInvalidArgument()) return 'A';
  return 'I';
}

// The text of `status` without the kind prefix, which the code stands for.
std::string StatusMessage(const leveldb::Status& status) {
  const std::string text = status.ToString();
  const size_t colon = text.find(": ");
  return colon == std::string::npos ? text : text.substr(colon + 2);
}

bool ParseInt(const char* text, int* value) {
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || parsed < -1 || parsed > 1 << 20) return false;
  *value = static_cast<int>(parsed);
  return true;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int max_open_files = 0;
  int bloom_bits = 0;
  if (argc != 4 || !ParseInt(argv[2], &max_open_files) || !ParseInt(argv[3], &bloom_bits)) {
    std::fprintf(stderr, "usage: syncer_repair FOLDER MAX_OPEN_FILES BLOOM_BITS_PER_KEY\n");
    return 2;
  }
  const std::string path = argv[1];
  leveldb::Options options;
  options.max_open_files = max_open_files;
  std::unique_ptr<const leveldb::FilterPolicy> filter;
  if (bloom_bits >= 0) {
    filter.reset(leveldb::NewBloomFilterPolicy(bloom_bits));
    options.filter_policy = filter.get();
  }

  // A store that another process holds is left alone.
  leveldb::Env* env = leveldb::Env::Default();
  leveldb::FileLock* lock = nullptr;
  leveldb::Status status = env->LockFile(path + "/LOCK", &lock);
  if (status.ok()) {
    status = leveldb::RepairDB(path, options);
    env->UnlockFile(lock);
  }
  return WriteAll(STDOUT_FILENO, StatusCode(status) + StatusMessage(status)) ? 0 : 1;
}
