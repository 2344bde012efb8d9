// The lock of one store: the file "<store>.lock" beside the store's folder,
// held while an open decides whether a store must be put back in the
// store's place and opens it, while a repair swaps a copy in, and while a
// wipe removes the store and what its repairs left. Another open, repair or
// wipe of the same store (in another process or thread) waits for it, so
// that it never sees the store's place between two renames, nor opens an
// empty store in a place another opener is about to fill. Each store has a
// lock of its own: a holder of one store never holds up another's.
//
// The wait has a bound: a holder stopped inside (a debugger, a hung
// network file system) makes the others fail "busy" rather than hang. The
// lock is the file system's lock of the open file, so it goes with the
// process that held it. The holder removes the file as it lets the lock
// go, so an idle store has no such file; a waiter that then finds its lock
// on a removed file takes the lock again on the file now there.

#ifndef SYNCER_CORE_DB_DB_STORE_LOCK_H_
#define SYNCER_CORE_DB_DB_STORE_LOCK_H_

#include <cstdint>
#include <string>

#include "leveldb/status.h"

namespace syncer {
namespace db {

class StoreLock {
 public:
  // Waits at most `wait_ms` for the lock of the store at `path`.
  StoreLock(const std::string& path, int64_t wait_ms);
  ~StoreLock();
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

  // OK when the lock is held. OK also, with the lock unheld, where there
  // is nothing to lock (the folder meant to hold the store does not exist)
  // or the file system has no such locks (logged). IOError "busy" when
  // another holder kept it for the whole wait.
  const leveldb::Status& status() const { return status_; }

 private:
  const std::string file_;
  int fd_ = -1;
  leveldb::Status status_;
};

}  // namespace db
}  // namespace syncer

#endif  // SYNCER_CORE_DB_DB_STORE_LOCK_H_
