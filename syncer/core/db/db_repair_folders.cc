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
  SwapState state = SwapState::kMoving;
};

const char* StateWord(SwapState state) {
  switch (state) {
    case SwapState::kCopying:
      return "copying";
    case SwapState::kMoving:
      return "moving";
    case SwapState::kDone:
      return "done";
    case SwapState::kWiped:
      return "wiped";
  }
  return "moving";
}

bool ReadSwapRecord(const std::string& path, SwapRecord* record) {
  std::ifstream in(SwapRecordPath(path), std::ios::binary);
  std::string state;
  if (!(in >> record->suffix)) return false;
  if (record->suffix == StateWord(SwapState::kWiped)) {
    record->suffix.clear();
    record->state = SwapState::kWiped;
    return true;
  }
  if (!(in >> state) || !IsSuffix(record->suffix)) return false;
  // A word this version does not know is a swap in flight.
  record->state = state == "done"      ? SwapState::kDone
                  : state == "copying" ? SwapState::kCopying
                                       : SwapState::kMoving;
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
  for (const std::string& stopped : note.stopped) text += "stopped " + stopped + "\n";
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
    } else if (word == "stopped") {
      std::string suffix;
      if (in >> suffix) note->stopped.push_back(suffix);
    }
  }
  return true;
}

leveldb::Status WriteSwapRecord(const std::string& path, const std::string& suffix,
                                SwapState state) {
  const std::string record = SwapRecordPath(path);
  const std::string temporary = record + ".tmp";
  const std::string text = state == SwapState::kWiped ? std::string(StateWord(state)) + "\n"
                                                      : suffix + " " + StateWord(state) + "\n";
  leveldb::Status status = WriteSynced(temporary, text);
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
                                         std::string* from, bool* empty) {
  from->clear();
  *empty = MissingOrEmpty(path);
  if (!*empty) return leveldb::Status::OK();
  const std::vector<Leftover> leftovers = Leftovers(path);
  auto find = [&](const std::string& suffix, bool original) -> const Leftover* {
    for (const Leftover& leftover : leftovers) {
      if (leftover.suffix == suffix && leftover.original == original) return &leftover;
    }
    return nullptr;
  };
  RepairNote note;
  const Leftover* chosen = nullptr;
  SwapRecord record;
  if (ReadSwapRecord(path, &record)) {
    if (record.state == SwapState::kCopying || record.state == SwapState::kMoving) {
      // The original first, else the repaired copy with its note.
      chosen = find(record.suffix, true);
      const Leftover* copy = find(record.suffix, false);
      if (chosen == nullptr && copy != nullptr && ReadRepairNote(copy->path, &note)) chosen = copy;
    }
  } else {
    // An earlier version's swap, which wrote no record: the newest
    // original, else the newest repaired copy with its note.
    for (const Leftover& leftover : leftovers) {
      if (leftover.original) chosen = &leftover;
    }
    for (size_t i = leftovers.size(); chosen == nullptr && i > 0; --i) {
      if (!leftovers[i - 1].original && ReadRepairNote(leftovers[i - 1].path, &note)) {
        chosen = &leftovers[i - 1];
      }
    }
  }
  if (chosen == nullptr) return leveldb::Status::OK();
  // rename() puts a folder in the place of an empty one.
  if (!RepairStepAllowed(options, RepairStep::kPutBack, chosen->path)) {
    errno = EIO;
  } else if (rename(chosen->path.c_str(), path.c_str()) == 0) {
    SyncFolder(ParentFolder(path));
    *from = chosen->path;
    *empty = false;
    return leveldb::Status::OK();
  }
  const std::string error = std::strerror(errno);
  LOG(ERROR) << "SYNCER Could not put " << chosen->path << " back in the place of " << path << ": "
             << error;
  return leveldb::Status::IOError(path, "store not put back from " + chosen->path + ": " + error);
}

namespace {

// Removes the folder `leftover` unless a helper that still runs holds its
// lock; true when it is gone.
bool RemoveLeftover(leveldb::Env* env, const Leftover& leftover) {
  leveldb::FileLock* lock = nullptr;
  if (!env->LockFile(leftover.path + "/LOCK", &lock).ok()) return false;
  env->UnlockFile(lock);
  std::error_code error;
  std::filesystem::remove_all(leftover.path, error);
  if (error) {
    LOG(ERROR) << "SYNCER Could not remove " << leftover.path << ": " << error.message();
    return false;
  }
  return true;
}

// The bytes of the files in `folder` and below.
int64_t FolderBytes(const std::string& folder) {
  int64_t bytes = 0;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    std::error_code size_error;
    if (it->is_regular_file(size_error)) {
      const uintmax_t size = it->file_size(size_error);
      if (!size_error) bytes += static_cast<int64_t>(size);
    }
  }
  return bytes;
}

// What a record says of the folder `leftover` beside the store.
enum class Explained {
  kNothing,
  kKeptOriginal,  // the store's note names it: kept until the first open
  kStoppedCopy,   // the repair the record names stopped before its swap
  kEmpty,         // nothing in it
  kWiped,         // a wipe left it
};

Explained Explain(const Leftover& leftover, const RepairNote& note, const SwapRecord* record) {
  // A folder that holds nothing loses nothing (a repair stopped before it
  // wrote its record).
  std::error_code error;
  if (std::filesystem::is_empty(leftover.path, error) && !error) return Explained::kEmpty;
  if (record != nullptr && record->state == SwapState::kWiped) return Explained::kWiped;
  if (leftover.suffix.empty()) return Explained::kNothing;
  auto names = [&](const std::vector<std::string>& suffixes) {
    return std::find(suffixes.begin(), suffixes.end(), leftover.suffix) != suffixes.end();
  };
  if (names(note.kept)) return Explained::kKeptOriginal;
  if (leftover.original) return Explained::kNothing;
  const bool in_flight = record != nullptr && (record->state == SwapState::kCopying ||
                                               record->state == SwapState::kMoving);
  if (names(note.stopped) || (in_flight && leftover.suffix == record->suffix)) {
    return Explained::kStoppedCopy;
  }
  return Explained::kNothing;
}

// Removes the folders beside the store at `path` that a record explains,
// the kept originals only when `originals`, and logs the others. Answers
// the suffixes of the stopped copies that a helper still holds.
std::vector<std::string> RemoveExplainedFolders(leveldb::Env* env, const std::string& path,
                                                const RepairNote& note, bool originals) {
  std::vector<std::string> held;
  SwapRecord record;
  const bool recorded = ReadSwapRecord(path, &record);
  for (const Leftover& leftover : Leftovers(path)) {
    const Explained explained = Explain(leftover, note, recorded ? &record : nullptr);
    if (explained == Explained::kNothing) {
      LOG(WARN) << "SYNCER DB at " << path << ": " << leftover.path
                << " is kept: no record of a repair names it";
      continue;
    }
    if (explained == Explained::kKeptOriginal && !originals) continue;
    const int64_t bytes = FolderBytes(leftover.path);
    if (!RemoveLeftover(env, leftover)) {
      LOG(WARN) << "SYNCER DB at " << path << ": " << leftover.path << " is kept: not removed";
      if (explained == Explained::kStoppedCopy) held.push_back(leftover.suffix);
      continue;
    }
    if (explained == Explained::kEmpty) {
      LOG(INFO) << "SYNCER DB at " << path << ": removed the empty " << leftover.path;
    } else if (explained == Explained::kWiped) {
      LOG(INFO) << "SYNCER DB at " << path << ": removed " << leftover.path
                << ", which a wipe of the store left";
    } else if (explained == Explained::kStoppedCopy) {
      LOG(INFO) << "SYNCER DB at " << path << ": removed " << leftover.path
                << ", the copy of a repair that stopped before its swap";
    } else if (bytes > 0) {
      // The repaired store holds what the repair could read of it.
      LOG(ERROR) << "SYNCER DB at " << path << ": removed " << leftover.path << " (" << bytes
                 << " bytes), the original its repair kept until this first open of the "
                    "repaired store";
    } else {
      LOG(INFO) << "SYNCER DB at " << path << ": removed " << leftover.path
                << ", the empty original its repair kept";
    }
  }
  return held;
}

// Removes every folder beside the store at `path` that its repairs made,
// but those a helper that still runs holds.
void RemoveRepairLeftovers(leveldb::Env* env, const std::string& path) {
  for (const Leftover& leftover : Leftovers(path)) RemoveLeftover(env, leftover);
}

}  // namespace

void RemoveStoppedRepairCopies(leveldb::Env* env, const std::string& path, RepairNote* note) {
  note->stopped = RemoveExplainedFolders(env, path, *note, false);
}

leveldb::Status RemoveRepairFolders(leveldb::Env* env, const std::string& path) {
  // The record first: a leftover that stays is then never put back, and
  // the next open removes it.
  if (!Leftovers(path).empty()) {
    const leveldb::Status status = WriteSwapRecord(path, std::string(), SwapState::kWiped);
    if (!status.ok()) return status;
  }
  RemoveRepairLeftovers(env, path);
  const std::vector<Leftover> left = Leftovers(path);
  if (!left.empty()) return leveldb::Status::IOError(left.front().path, "not removed");
  if (!RemoveSwapRecord(path)) {
    return leveldb::Status::IOError(SwapRecordPath(path), std::strerror(errno));
  }
  return leveldb::Status::OK();
}

void FinishRepair(leveldb::Env* env, const std::string& path, const Options& options,
                  bool made_empty, RepairNote* note) {
  const bool repaired = ReadRepairNote(path, note);
  if (!repaired) *note = RepairNote();
  SwapRecord record;
  const bool wiped = ReadSwapRecord(path, &record) && record.state == SwapState::kWiped;
  if (made_empty && !wiped) {
    // Whatever lies beside a store made empty may be all that is left of
    // it: nothing goes. The record, which spoke of another store in this
    // place, explains nothing any more.
    for (const Leftover& leftover : Leftovers(path)) {
      LOG(WARN) << "SYNCER DB at " << path << " was made empty by this open; " << leftover.path
                << " is kept";
    }
    RemoveSwapRecord(path);
    return;
  }
  if (!RepairStepAllowed(options, RepairStep::kRemoveKept, path)) return;
  // The folders go before the record and the note that explain them, so
  // that a removal cut short is finished by the next open.
  const std::vector<std::string> held = RemoveExplainedFolders(env, path, *note, true);
  if (wiped) {
    // The record stays while anything the wipe left does.
    if (Leftovers(path).empty()) RemoveSwapRecord(path);
  } else if (held.empty()) {
    RemoveSwapRecord(path);
  } else {
    WriteSwapRecord(path, held.front(), SwapState::kCopying);
  }
  if (!repaired) return;
  SyncFolder(ParentFolder(path));
  if (!RepairStepAllowed(options, RepairStep::kRemoveNote, path)) return;
  std::remove((path + "/" + kRepairedNote).c_str());
  SyncFolder(path);
}

}  // namespace db
}  // namespace syncer
