#include "syncer/core/db/db_store_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "syncer/core/base/log.h"

namespace syncer {
namespace db {

namespace {

int64_t NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Whether `fd` is the file now at `file`.
bool IsFileAt(int fd, const std::string& file) {
  struct stat held;
  struct stat there;
  return fstat(fd, &held) == 0 && stat(file.c_str(), &there) == 0 && held.st_dev == there.st_dev &&
         held.st_ino == there.st_ino;
}

}  // namespace

StoreLock::StoreLock(const std::string& path, int64_t wait_ms) : file_(path + ".lock") {
  const int64_t deadline = NowMs() + std::max<int64_t>(wait_ms, 0);
  int64_t pause_ms = 1;
  for (;;) {
    const int fd = open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
      // No folder to hold the store: there is nothing to guard.
      if (errno != ENOENT) {
        LOG(ERROR) << "SYNCER Could not lock the store at " << path << ": " << file_ << ": "
                   << std::strerror(errno);
      }
      return;
    }
    int locked;
    while ((locked = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked == 0) {
      // A holder that let the lock go removed the file this one opened.
      if (IsFileAt(fd, file_)) {
        fd_ = fd;
        return;
      }
      close(fd);
      continue;
    }
    const int error = errno;
    close(fd);
    if (error != EWOULDBLOCK) {
      LOG(ERROR) << "SYNCER Could not lock the store at " << path << ": " << file_ << ": "
                 << std::strerror(error);
      return;
    }
    const int64_t left = deadline - NowMs();
    if (left <= 0) {
      status_ =
          leveldb::Status::IOError(path, "store busy: another open, repair or wipe of it held " +
                                             file_ + " for " + std::to_string(wait_ms) + " ms");
      return;
    }
    usleep(static_cast<useconds_t>(std::min(pause_ms, left) * 1000));
    pause_ms = std::min<int64_t>(pause_ms * 2, 50);
  }
}

StoreLock::~StoreLock() {
  if (fd_ < 0) return;
  // The file goes first, while the lock is held; closing the descriptor
  // lets the lock go.
  unlink(file_.c_str());
  close(fd_);
}

}  // namespace db
}  // namespace syncer
