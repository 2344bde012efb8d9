/*
 * Forks a child that takes the lock and reports over a pipe; killing it drops the lock.
 */
#include "tests/testing/lock_holder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace syncer {
namespace testing {

LockHolder::LockHolder(const std::string& path) {
  int ready[2];
  if (pipe(ready) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    // Only calls that are safe after a fork.
    close(ready[0]);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fd < 0 || fcntl(fd, F_SETLK, &lock) != 0 || write(ready[1], "r", 1) != 1) _exit(1);
    for (;;) pause();
  }
  // Closed before the read: if the child exits without writing, read() then returns 0 instead of
  // blocking forever.
  close(ready[1]);
  char byte;
  held_ = pid_ > 0 && read(ready[0], &byte, 1) == 1;
  close(ready[0]);
}

LockHolder::~LockHolder() { Release(); }

void LockHolder::Release() {
  // Makes the destructor's call after Release() a no-op and keeps -1 from kill(), which would
  // signal many processes.
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  held_ = false;
}

}  // namespace testing
}  // namespace syncer
