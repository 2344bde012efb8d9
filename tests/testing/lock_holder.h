// LockHolder: a child process that holds the write lock of a file (the
// record lock the engine takes on a store's LOCK), as a store opened by
// another process or a repair helper still running does, until it is
// ended. The tests of what may be removed beside a store use it.

#ifndef TESTS_TESTING_LOCK_HOLDER_H_
#define TESTS_TESTING_LOCK_HOLDER_H_

#include <sys/types.h>

#include <string>

namespace syncer {
namespace testing {

class LockHolder {
 public:
  // Starts the child, which makes `path` when it is missing and locks it;
  // returns once the lock is held, or the child failed (held() false).
  explicit LockHolder(const std::string& path);
  // Ends the child if it still runs and waits for it.
  ~LockHolder();

  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool held() const { return held_; }
  // Ends the child (SIGKILL) and waits for it: the lock goes with it.
  void Release();

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

}  // namespace testing
}  // namespace syncer

#endif  // TESTS_TESTING_LOCK_HOLDER_H_
