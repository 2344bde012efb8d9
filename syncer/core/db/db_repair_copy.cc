/*
 * Sizes a store, compares that with the free disk space, and copies the store's files so that they
 * survive a power loss. The byte counts from StoreBytes are what CheckRoomForRepair takes, so the
 * check belongs before CopyStoreFiles starts writing. Listing goes through FileNames throughout,
 * so subfolders are neither counted, copied nor synced. Files are synced first and their folder
 * last, and the copy and sync paths stop at the first error.
 */
#include "syncer/core/db/db_repair_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "syncer/core/db/db.h"

namespace syncer {
namespace db {

namespace {

// Room left free beside a repair, for the engine's manifest, info log and
// what else the disk holds.
constexpr int64_t kRoomToSpare = 1 << 20;

// Reads errno, so call it right after the failed call, before a close() or other call can change
// it.
leveldb::Status Errno(const std::string& path) {
  return leveldb::Status::IOError(path, std::strerror(errno));
}

// The regular files of `folder`, by name.
std::vector<std::string> FileNames(const std::string& folder, std::error_code* error) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder, *error)) {
    std::error_code type_error;
    // An entry whose type can't be read counts as not regular and is left out, without setting
    // *error.
    if (entry.is_regular_file(type_error)) names.push_back(entry.path().filename().string());
  }
  return names;
}

bool WriteAll(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno; EIO gives the caller's Errno a reason to report.
      if (n == 0) errno = EIO;
      return false;
    }
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

leveldb::Status CopyFile(const std::string& from, const std::string& to) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Errno(from);
  // O_EXCL fails on an existing file, so a copy never overwrites one.
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    const leveldb::Status status = Errno(to);
    close(in);
    return status;
  }
  leveldb::Status status;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      status = Errno(from);
      break;
    }
    if (n == 0) break;
    if (!WriteAll(out, buffer.data(), static_cast<size_t>(n))) {
      status = Errno(to);
      break;
    }
  }
  if (status.ok() && fsync(out) != 0) status = Errno(to);
  // Closes even after a failure, but the first error is the one reported.
  if (close(out) != 0 && status.ok()) status = Errno(to);
  close(in);
  return status;
}

leveldb::Status SyncPath(const std::string& path, int flags) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return Errno(path);
  leveldb::Status status;
  if (fsync(fd) != 0) status = Errno(path);
  close(fd);
  return status;
}

}  // namespace

int64_t StoreBytes(const std::string& path, int64_t* log_bytes) {
  *log_bytes = 0;
  int64_t bytes = 0;
  std::error_code error;
  for (const std::string& name : FileNames(path, &error)) {
    struct stat info;
    // A file gone since the listing is skipped; a folder that can't be opened counts as 0 bytes.
    if (stat((path + "/" + name).c_str(), &info) != 0) continue;
    bytes += info.st_size;
    uint64_t number = 0;
    if (NumberedFile(name, ".log", &number)) *log_bytes += info.st_size;
  }
  return bytes;
}

leveldb::Status CheckRoomForRepair(const std::string& folder, int64_t store_bytes,
                                   int64_t log_bytes) {
  struct statvfs disk;
  if (statvfs(folder.c_str(), &disk) != 0) return Errno(folder);
  const int64_t free_bytes = static_cast<int64_t>(disk.f_bavail) * disk.f_frsize;
  // Logs count twice, since store_bytes already includes them: 10 MiB with 4 MiB of logs needs 10
  // + 4 + 1 = 15 MiB.
  const int64_t needed = store_bytes + log_bytes + kRoomToSpare;
  if (free_bytes >= needed) return leveldb::Status::OK();
  return leveldb::Status::IOError(folder, "no room for a repair: it needs " +
                                              std::to_string(needed) + " bytes, " +
                                              std::to_string(free_bytes) + " are free");
}

leveldb::Status CopyStoreFiles(const std::string& from, const std::string& to,
                               const std::vector<std::string>& skip) {
  std::error_code error;
  const std::vector<std::string> names = FileNames(from, &error);
  // Without this check an unreadable store would pass for an empty one and the copy would answer
  // OK.
  if (error) return leveldb::Status::IOError(from, error.message());
  for (const std::string& name : names) {
    if (std::find(skip.begin(), skip.end(), name) != skip.end()) continue;
    const leveldb::Status status = CopyFile(from + "/" + name, to + "/" + name);
    // Files copied so far stay in `to`; the caller must clear them.
    if (!status.ok()) return status;
  }
  return SyncFolder(to);
}

leveldb::Status SyncFolderFiles(const std::string& folder) {
  std::error_code error;
  const std::vector<std::string> names = FileNames(folder, &error);
  if (error) return leveldb::Status::IOError(folder, error.message());
  for (const std::string& name : names) {
    // A read-only descriptor is enough: fsync flushes the file's data whichever descriptor wrote
    // it.
    const leveldb::Status status = SyncPath(folder + "/" + name, O_RDONLY);
    if (!status.ok()) return status;
  }
  return SyncFolder(folder);
}

leveldb::Status SyncFolder(const std::string& folder) {
  // O_DIRECTORY makes the open fail when the path is not a folder.
  return SyncPath(folder, O_RDONLY | O_DIRECTORY);
}

}  // namespace db
}  // namespace syncer
