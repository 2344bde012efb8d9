/*
 * Names, finds, restores and deletes the folders that a store's repair leaves beside it. The
 * folder listing is the shared base: it matches names next to the store and sorts them by
 * modification time, and both the restore and the cleanup work from it. A small text note inside a
 * repaired copy carries the dropped byte count and the kept suffixes from the repair to the next
 * open. The restore has to come before the cleanup, since the cleanup deletes the very folders a
 * restore would choose from.
 */
#include "syncer/core/db_repair_folders.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "syncer/core/db_repair_copy.h"
#include "syncer/core/log.h"

namespace syncer {
namespace db {

// The header's extern declaration gives this constant external linkage; a namespace-scope const
// would otherwise be private to this file.
const char kRepairedNote[] = "REPAIRED";

namespace {

// Folders already on disk are recognised by these two infixes, so changing one would leave
// existing folders unfound.
constexpr char kCopyInfix[] = ".repair";
constexpr char kAsideInfix[] = ".old";

// A folder beside a store that a repair left.
struct Leftover {
  std::string path;
  // Empty for a folder that has the plain name without "-".
  std::string suffix;
  bool original = false;  // renamed aside ("<store>.old...")
};

// `path` without a trailing separator.
std::filesystem::path StoreName(const std::string& path) {
  std::filesystem::path name(path);
  // For "data/db/" the file name is empty, so the parent "data/db" is taken; otherwise the base
  // name to match would be empty.
  return name.has_filename() ? name : name.parent_path();
}

bool IsFolder(const std::string& path) {
  struct stat info;
  // lstat does not follow links, so a symbolic link to a folder does not count as one.
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool MissingOrEmpty(const std::string& path) {
  struct stat info;
  // Only a confirmed absence counts as missing; another error, such as a denied access, must not
  // lead to a restore over a store that may exist.
  if (lstat(path.c_str(), &info) != 0) return errno == ENOENT;
  if (!S_ISDIR(info.st_mode)) return false;
  std::error_code error;
  return std::filesystem::is_empty(path, error) && !error;
}

// Whether `name` is the store's name, `infix`, and then nothing (an
// earlier version's folder) or "-" and a suffix.
bool Named(const std::string& name, const std::string& base, const char* infix,
           std::string* suffix) {
  // With base "db" and infix ".repair", "db.repair" gives an empty suffix and "db.repair-a1B2c3"
  // gives "a1B2c3", while "db.repair-" and "db.repairs" are refused.
  const std::string start = base + infix;
  if (name == start) {
    suffix->clear();
    return true;
  }
  if (name.size() <= start.size() + 1 || name.compare(0, start.size(), start) != 0 ||
      name[start.size()] != '-') {
    return false;
  }
  *suffix = name.substr(start.size() + 1);
  return true;
}

std::vector<Leftover> Leftovers(const std::string& path) {
  std::vector<Leftover> leftovers;
  const std::string base = StoreName(path).filename().string();
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(ParentFolder(path), error)) {
    const std::string name = entry.path().filename().string();
    Leftover leftover;
    if (Named(name, base, kAsideInfix, &leftover.suffix)) {
      leftover.original = true;
    } else if (!Named(name, base, kCopyInfix, &leftover.suffix)) {
      continue;
    }
    leftover.path = entry.path().string();
    if (IsFolder(leftover.path)) leftovers.push_back(leftover);
  }
  // The newest last.
  std::sort(leftovers.begin(), leftovers.end(), [](const Leftover& a, const Leftover& b) {
    struct stat a_info, b_info;
    if (lstat(a.path.c_str(), &a_info) != 0 || lstat(b.path.c_str(), &b_info) != 0) {
      return a.path < b.path;
    }
    return a_info.st_mtim.tv_sec < b_info.st_mtim.tv_sec ||
           (a_info.st_mtim.tv_sec == b_info.st_mtim.tv_sec &&
            a_info.st_mtim.tv_nsec < b_info.st_mtim.tv_nsec);
  });
  return leftovers;
}

}  // namespace

leveldb::Status NewRepairFolder(const std::string& path, std::string* folder, std::string* suffix) {
  // mkdtemp creates the folder and overwrites the six X in place, so the last six characters are
  // the unique suffix.
  std::string pattern = path + kCopyInfix + "-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) {
    return leveldb::Status::IOError(pattern, std::strerror(errno));
  }
  *folder = pattern;
  *suffix = pattern.substr(pattern.size() - 6);
  return leveldb::Status::OK();
}

std::string ParentFolder(const std::string& path) {
  const std::string parent = StoreName(path).parent_path().string();
  // A bare relative name such as "db" has no parent part; "." keeps the result usable as a folder
  // to list.
  return parent.empty() ? "." : parent;
}

std::string MovedAsidePath(const std::string& path, const std::string& suffix) {
  return path + kAsideInfix + "-" + suffix;
}

leveldb::Status WriteRepairNote(const std::string& folder, const RepairNote& note) {
  // The text reads like "dropped 12" and "kept a1B2c3" on separate lines. ReadRepairNote splits at
  // whitespace, so a suffix must contain none.
  std::string text = "dropped " + std::to_string(note.dropped_log_bytes) + "\n";
  for (const std::string& kept : note.kept) text += "kept " + kept + "\n";
  const std::string file = folder + "/" + kRepairedNote;
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return leveldb::Status::IOError(file, std::strerror(errno));
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                       fsync(fd) == 0;
  // The status is built before close, which could change errno.
  const leveldb::Status status =
      written ? leveldb::Status::OK() : leveldb::Status::IOError(file, std::strerror(errno));
  close(fd);
  // fsync covers the file's contents but not its entry in the folder, so the folder is synced as
  // well.
  return status.ok() ? SyncFolder(folder) : status;
}

bool ReadRepairNote(const std::string& folder, RepairNote* note) {
  std::ifstream in(folder + "/" + kRepairedNote, std::ios::binary);
  if (!in) return false;
  *note = RepairNote();
  std::string word;
  // Unknown words are skipped. A count that does not parse ends the loop, yet the result stays
  // true: the file's presence alone marks a repaired store.
  while (in >> word) {
    if (word == "dropped") {
      in >> note->dropped_log_bytes;
    } else if (word == "kept") {
      std::string suffix;
      if (in >> suffix) note->kept.push_back(suffix);
    }
  }
  return true;
}

bool RestoreInterruptedRepair(const std::string& path, std::string* from) {
  if (!MissingOrEmpty(path)) return false;
  const std::vector<Leftover> leftovers = Leftovers(path);
  const Leftover* chosen = nullptr;
  // The newest original, else the newest repaired copy with its note.
  for (const Leftover& leftover : leftovers) {
    // The list runs from oldest to newest, so the last match wins.
    if (leftover.original) chosen = &leftover;
  }
  if (chosen == nullptr) {
    RepairNote note;
    for (const Leftover& leftover : leftovers) {
      // Only the note's presence matters here; a copy without one is never put in the store's
      // place.
      if (!leftover.original && ReadRepairNote(leftover.path, &note)) chosen = &leftover;
    }
  }
  if (chosen == nullptr) return false;
  // rename() puts a folder in the place of an empty one.
  if (rename(chosen->path.c_str(), path.c_str()) != 0) {
    LOG(ERROR) << "SYNCER Could not put " << chosen->path << " back in the place of " << path
               << ": " << std::strerror(errno);
    return false;
  }
  SyncFolder(ParentFolder(path));
  *from = chosen->path;
  return true;
}

void RemoveRepairLeftovers(leveldb::Env* env, const std::string& path,
                           const std::vector<std::string>& keep) {
  for (const Leftover& leftover : Leftovers(path)) {
    // A folder with an empty suffix cannot be protected by `keep`.
    if (!leftover.suffix.empty() &&
        std::find(keep.begin(), keep.end(), leftover.suffix) != keep.end()) {
      continue;
    }
    // A helper that still runs holds the lock of its folder.
    leveldb::FileLock* lock = nullptr;
    if (!env->LockFile(leftover.path + "/LOCK", &lock).ok()) continue;
    // The lock only probes for a running holder and is released before its file is deleted with
    // the folder.
    env->UnlockFile(lock);
    std::error_code error;
    std::filesystem::remove_all(leftover.path, error);
    if (error) {
      LOG(ERROR) << "SYNCER Could not remove " << leftover.path << ": " << error.message();
    }
  }
}

void FinishRepair(leveldb::Env* env, const std::string& path, const Options& options,
                  int64_t* dropped_log_bytes) {
  RepairNote note;
  const bool repaired = ReadRepairNote(path, &note);
  *dropped_log_bytes = repaired ? note.dropped_log_bytes : 0;
  // Stopping here leaves the originals and the note, so a later call reports the same count again.
  if (!RepairStepAllowed(options, RepairStep::kRemoveKept, path)) return;
  RemoveRepairLeftovers(env, path, {});
  if (!repaired) return;
  SyncFolder(ParentFolder(path));
  if (!RepairStepAllowed(options, RepairStep::kRemoveNote, path)) return;
  // The note goes last: if the process ends earlier, the next call still finds it and repeats the
  // cleanup.
  std::remove((path + "/" + kRepairedNote).c_str());
  SyncFolder(path);
}

}  // namespace db
}  // namespace syncer
