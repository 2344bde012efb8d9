#include "tests/testing/owned_temp_folder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

namespace syncer {
namespace testing {

namespace {

// The descriptors that hold the locks of this process's folders.
struct Locks {
  std::mutex mutex;
  std::map<std::string, int> by_folder;
};

Locks& HeldLocks() {
  static Locks* const locks = new Locks;
  return *locks;
}

}  // namespace

std::string TempFolderBase() {
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  return error ? std::string("/tmp") : base.string();
}

std::string MakeOwnedTempFolder(const std::string& prefix) {
  std::string pattern = TempFolderBase() + "/" + prefix + "XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return std::string();
  // The lock file appears under its name only once it is locked, so that
  // no other process ever finds it unlocked while this one lives.
  const std::string unlocked = pattern + "/" + kOwnerLockFile + ".new";
  const int fd = open(unlocked.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return pattern;
  if (flock(fd, LOCK_EX) != 0 || rename(unlocked.c_str(), (pattern + "/" + kOwnerLockFile).c_str()) != 0) {
    unlink(unlocked.c_str());
    close(fd);
    return pattern;
  }
  Locks& locks = HeldLocks();
  std::lock_guard<std::mutex> lock(locks.mutex);
  locks.by_folder[pattern] = fd;
  return pattern;
}

void ReleaseTempFolder(const std::string& dir) {
  Locks& locks = HeldLocks();
  std::lock_guard<std::mutex> lock(locks.mutex);
  const auto held = locks.by_folder.find(dir);
  if (held == locks.by_folder.end()) return;
  close(held->second);
  locks.by_folder.erase(held);
}

void DisownTempFolder(const std::string& dir) {
  unlink((dir + "/" + kOwnerLockFile).c_str());
  ReleaseTempFolder(dir);
}

void RemoveAbandonedTempFolders(const std::string& prefix) {
  // The candidates first: nothing is removed while the folder is listed.
  std::vector<std::string> candidates;
  std::error_code error;
  for (std::filesystem::directory_iterator it(TempFolderBase(), error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::error_code status_error;
    if (name.compare(0, prefix.size(), prefix) == 0 && !it->is_symlink(status_error) &&
        it->is_directory(status_error)) {
      candidates.push_back(it->path().string());
    }
  }
  for (const std::string& dir : candidates) {
    const int fd = open((dir + "/" + kOwnerLockFile).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    // Held by a live process (this one included, through another
    // descriptor): not abandoned.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
    close(fd);
  }
}

}  // namespace testing
}  // namespace syncer
