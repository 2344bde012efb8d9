/*
 * Holds an exclusive flock on a store's parent folder from constructor to destructor. On failure
 * fd_ stays -1, which tells the destructor there is nothing to close.
 */
#include "syncer/core/db/db_store_folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "syncer/core/base/log.h"
#include "syncer/core/db/db_repair_folders.h"

namespace syncer {
namespace db {

StoreFolderLock::StoreFolderLock(const std::string& path) {
  const std::string parent = ParentFolder(path);
  fd_ = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int locked = fd_ < 0 ? -1 : 0;
  if (fd_ >= 0) {
    // A signal can interrupt the blocking wait; EINTR asks again, any other error ends the loop.
    while ((locked = flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
    }
  }
  if (locked != 0) {
    LOG(ERROR) << "SYNCER Could not lock " << parent << " for the store at " << path << ": "
               << std::strerror(errno);
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
}

StoreFolderLock::~StoreFolderLock() {
  // Closing the descriptor releases the lock.
  if (fd_ >= 0) close(fd_);
}

}  // namespace db
}  // namespace syncer
