// The lock of the folder that holds a store: held while an open decides
// whether a store must be put back in its place and opens it, while a
// repair swaps a copy in, and while a wipe removes the store and what its
// repairs left. A second process (or thread) that asks for it waits, so
// that it never sees the store's place between two renames, nor opens an
// empty store in a place another opener is about to fill.

#ifndef SYNCER_CORE_DB_DB_STORE_FOLDER_LOCK_H_
#define SYNCER_CORE_DB_DB_STORE_FOLDER_LOCK_H_

#include <string>

namespace syncer {
namespace db {

class StoreFolderLock {
 public:
  // Waits for the lock of the folder that holds the store at `path`. A
  // file system without such locks leaves the lock unheld (logged).
  explicit StoreFolderLock(const std::string& path);
  ~StoreFolderLock();
  StoreFolderLock(const StoreFolderLock&) = delete;
  StoreFolderLock& operator=(const StoreFolderLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace db
}  // namespace syncer

#endif  // SYNCER_CORE_DB_DB_STORE_FOLDER_LOCK_H_
