#include "syncer/core/db/db_repair_folders.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "syncer/core/base/log.h"
#include "syncer/core/db/db_repair_copy.h"

namespace syncer {
namespace db {

const char kRepairedNote[] = "REPAIRED";

namespace {

// The suffix NewRepairFolder makes: six letters or digits.
constexpr size_t kSuffixLength = 6;

bool IsSuffix(const std::string& suffix) {
  if (suffix.size() != kSuffixLength) return false;
  for (const char c : suffix) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

constexpr char kCopyInfix[] = ".repair";
constexpr char kAsideInfix[] = ".old";
constexpr char kSwapRecordSuffix[] = ".swap";

std::string SwapRecordPath(const std::string& path) { return path + kSwapRecordSuffix; }

// What the swap record says.
struct SwapRecord {
  std::string suffix;
  bool done = false;
};

bool ReadSwapRecord(const std::string& path, SwapRecord* record) {
  std::ifstream in(SwapRecordPath(path), std::ios::binary);
  std::string state;
  if (!(in >> record->suffix >> state) || !IsSuffix(record->suffix)) return false;
  record->done = state == "done";
  return true;
}

// A folder beside a store that a repair left.
struct Leftover {
  std::string path;
  std::string suffix;
  bool original = false;  // renamed aside ("<store>.old...")
};

std::filesystem::path StoreName(const std::string& path) {
  return std::filesystem::path(StorePath(path));
}

bool IsFolder(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool MissingOrEmpty(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return errno == ENOENT;
  if (!S_ISDIR(info.st_mode)) return false;
  std::error_code error;
  return std::filesystem::is_empty(path, error) && !error;
}

// Whether `name` is the store's name, `infix`, and then nothing (an
// earlier version's folder) or "-" and a suffix NewRepairFolder makes.
bool Named(const std::string& name, const std::string& base, const char* infix,
           std::string* suffix) {
  const std::string start = base + infix;
  if (name == start) {
    suffix->clear();
    return true;
  }
  if (name.size() != start.size() + 1 + kSuffixLength ||
      name.compare(0, start.size(), start) != 0 || name[start.size()] != '-' ||
      !IsSuffix(name.substr(start.size() + 1))) {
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

std::string StorePath(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  return path.substr(0, end);
}

leveldb::Status NewRepairFolder(const std::string& path, std::string* folder, std::string* suffix) {
  std::string pattern = StorePath(path) + kCopyInfix + "-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) {
    return leveldb::Status::IOError(pattern, std::strerror(errno));
  }
  *folder = pattern;
  *suffix = pattern.substr(pattern.size() - kSuffixLength);
  return leveldb::Status::OK();
}

std::string ParentFolder(const std::string& path) {
  const std::string parent = StoreName(path).parent_path().string();
  return parent.empty() ? "." : parent;
}

std::string MovedAsidePath(const std::string& path, const std::string& suffix) {
  return StorePath(path) + kAsideInfix + "-" + suffix;
}

namespace {

// Writes `text` to the file `file`, through to the disk.
leveldb::Status WriteSynced(const std::string& file, const std::string& text) {
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return leveldb::Status::IOError(file, std::strerror(errno));
  const bool written =
      write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
  const leveldb::Status status =
      written ? leveldb::Status::OK() : leveldb::Status::IOError(file, std::strerror(errno));
  close(fd);
  return status;
}

}  // namespace

leveldb::Status WriteRepairNote(const std::string& folder, const RepairNote& note) {
  std::string text = "dropped " + std::to_string(note.dropped_log_bytes) + "\n";
  text += "tables " + std::to_string(note.lost_tables) + "\n";
  for (const std::string& kept : note.kept) text += "kept " + kept + "\n";
  const leveldb::Status status = WriteSynced(folder + "/" + kRepairedNote, text);
  return status.ok() ? SyncFolder(folder) : status;
}

bool ReadRepairNote(const std::string& folder, RepairNote* note) {
  std::ifstream in(folder + "/" + kRepairedNote, std::ios::binary);
  if (!in) return false;
  *note = RepairNote();
  std::string word;
  while (in >> word) {
    if (word == "dropped") {
      in >> note->dropped_log_bytes;
    } else if (word == "tables") {
      in >> note->lost_tables;
    } else if (word == "kept") {
      std::string suffix;
      if (in >> suffix) note->kept.push_back(suffix);
    }
  }
  return true;
}

leveldb::Status WriteSwapRecord(const std::string& path, const std::string& suffix, bool done) {
  const std::string record = SwapRecordPath(path);
  const std::string temporary = record + ".tmp";
  leveldb::Status status = WriteSynced(temporary, suffix + (done ? " done\n" : " moving\n"));
  if (status.ok() && rename(temporary.c_str(), record.c_str()) != 0) {
    status = leveldb::Status::IOError(record, std::strerror(errno));
  }
  if (!status.ok()) {
    std::remove(temporary.c_str());
    return status;
  }
  return SyncFolder(ParentFolder(path));
}

bool RemoveSwapRecord(const std::string& path) {
  const std::string record = SwapRecordPath(path);
  std::remove((record + ".tmp").c_str());
  if (std::remove(record.c_str()) != 0) return errno == ENOENT;
  SyncFolder(ParentFolder(path));
  return true;
}

leveldb::Status RestoreInterruptedRepair(const std::string& path, const Options& options,
                                         std::string* from) {
  from->clear();
  if (!MissingOrEmpty(path)) return leveldb::Status::OK();
  const std::vector<Leftover> leftovers = Leftovers(path);
  auto find = [&](const std::string& suffix, bool original) -> const Leftover* {
    for (const Leftover& leftover : leftovers) {
      if (leftover.suffix == suffix && leftover.original == original) return &leftover;
    }
    return nullptr;
  };
  const Leftover* chosen = nullptr;
  SwapRecord record;
  if (ReadSwapRecord(path, &record)) {
    if (!record.done) {
      // The original first, else the repaired copy with its note.
      chosen = find(record.suffix, true);
      RepairNote note;
      const Leftover* copy = find(record.suffix, false);
      if (chosen == nullptr && copy != nullptr && ReadRepairNote(copy->path, &note)) chosen = copy;
    }
  } else {
    // An earlier version's swap, which wrote no record.
    chosen = find(std::string(), true);
  }
  if (chosen == nullptr) {
    for (const Leftover& leftover : leftovers) {
      LOG(WARN) << "SYNCER DB at " << path << " is empty with no swap in flight; " << leftover.path
                << " is left alone";
    }
    return leveldb::Status::OK();
  }
  // rename() puts a folder in the place of an empty one.
  if (!RepairStepAllowed(options, RepairStep::kPutBack, chosen->path)) {
    errno = EIO;
  } else if (rename(chosen->path.c_str(), path.c_str()) == 0) {
    SyncFolder(ParentFolder(path));
    *from = chosen->path;
    return leveldb::Status::OK();
  }
  const std::string error = std::strerror(errno);
  LOG(ERROR) << "SYNCER Could not put " << chosen->path << " back in the place of " << path << ": "
             << error;
  return leveldb::Status::IOError(path, "store not put back from " + chosen->path + ": " + error);
}

void RemoveRepairLeftovers(leveldb::Env* env, const std::string& path,
                           const std::vector<std::string>& keep) {
  for (const Leftover& leftover : Leftovers(path)) {
    if (!leftover.suffix.empty() &&
        std::find(keep.begin(), keep.end(), leftover.suffix) != keep.end()) {
      continue;
    }
    // A helper that still runs holds the lock of its folder.
    leveldb::FileLock* lock = nullptr;
    if (!env->LockFile(leftover.path + "/LOCK", &lock).ok()) continue;
    env->UnlockFile(lock);
    std::error_code error;
    std::filesystem::remove_all(leftover.path, error);
    if (error) {
      LOG(ERROR) << "SYNCER Could not remove " << leftover.path << ": " << error.message();
    }
  }
}

leveldb::Status RemoveRepairFolders(leveldb::Env* env, const std::string& path) {
  // The record first: a leftover that stays is then never put back.
  if (!RemoveSwapRecord(path)) {
    return leveldb::Status::IOError(SwapRecordPath(path), std::strerror(errno));
  }
  RemoveRepairLeftovers(env, path, {});
  const std::vector<Leftover> left = Leftovers(path);
  if (!left.empty()) return leveldb::Status::IOError(left.front().path, "not removed");
  return leveldb::Status::OK();
}

void FinishRepair(leveldb::Env* env, const std::string& path, const Options& options,
                  RepairNote* note) {
  const bool repaired = ReadRepairNote(path, note);
  if (!repaired) *note = RepairNote();
  if (!RepairStepAllowed(options, RepairStep::kRemoveKept, path)) return;
  // The new store is open: nothing is put back any more.
  RemoveSwapRecord(path);
  RemoveRepairLeftovers(env, path, {});
  if (!repaired) return;
  SyncFolder(ParentFolder(path));
  if (!RepairStepAllowed(options, RepairStep::kRemoveNote, path)) return;
  std::remove((path + "/" + kRepairedNote).c_str());
  SyncFolder(path);
}

}  // namespace db
}  // namespace syncer
