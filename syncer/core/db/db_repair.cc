// The store's repair: the engine's repair, run by the repair helper
// (syncer_repair, see db_repair_helper.h) on a copy of the store's folder,
// which replaces the folder only once the repair succeeded and the copy is
// on the disk. The helper is a process of its own: the engine ends its
// process inside repair on some damage, and a child forked from this
// threaded process could block for ever on a lock another thread held at
// the fork. The copy keeps the folder as it was when the repair fails or is
// stopped half-way (the engine moves logs away and writes tables while it
// repairs); how the copy takes the folder's place, and how an open finds
// the store after a crash at any moment of that, is in db_repair_folders.h.

#include <fcntl.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "leveldb/env.h"
#include "syncer/core/base/log.h"
#include "syncer/core/db/db.h"
#include "syncer/core/db/db_repair_copy.h"
#include "syncer/core/db/db_repair_folders.h"
#include "syncer/core/db/db_repair_helper.h"
#include "syncer/core/db/db_store_lock.h"

namespace syncer {
namespace db {

namespace {

bool IsFolder(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

// The status of a helper's run, logged; records a repair that crashed in
// the engine, which would crash again.
leveldb::Status HelperStatus(leveldb::Env* env, const std::string& path, const std::string& helper,
                             const HelperRun& run, int64_t deadline_ms, int64_t store_bytes) {
  if (!run.started) {
    LOG(ERROR) << "SYNCER Repair of DB at " << path << " could not start " << helper << ": "
               << run.start_error;
    return leveldb::Status::IOError(path, "repair helper not started: " + run.start_error);
  }
  if (run.answered) {
    if (!run.answer.status.ok()) {
      LOG(ERROR) << "SYNCER Repair of DB at " << path
                 << " failed: " << run.answer.status.ToString();
    }
    return run.answer.status;
  }
  if (run.overran) {
    LOG(ERROR) << "SYNCER Repair of DB at " << path << " (" << store_bytes
               << " bytes) did not end within " << deadline_ms << " ms and was stopped after "
               << run.elapsed_ms << " ms; it is tried again at the next open";
    return leveldb::Status::Corruption(path, "repair did not end within " +
                                                 std::to_string(deadline_ms) + " ms (a store of " +
                                                 std::to_string(store_bytes) + " bytes)");
  }
  const int status = run.wait_status;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 2) {
    // A helper of another version: nothing was tried on the store.
    LOG(ERROR) << "SYNCER Repair of DB at " << path << ": " << helper << " refused its arguments";
    return leveldb::Status::IOError(path, "repair helper refused its arguments");
  }
  if (WIFEXITED(status) && (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127)) {
    // The loader or the system could not run it: the engine never ran.
    LOG(ERROR) << "SYNCER Repair of DB at " << path << ": " << helper << " could not be run (exit "
               << WEXITSTATUS(status) << ")";
    return leveldb::Status::IOError(
        path, "repair helper could not be run (exit " + std::to_string(WEXITSTATUS(status)) + ")");
  }
  if (EngineCrashed(status)) {
    const int signal_number = WTERMSIG(status);
    LOG(ERROR) << "SYNCER Repair of DB at " << path << " ended by signal " << signal_number;
    const leveldb::Status failed = leveldb::Status::Corruption(
        path, "repair ended by signal " + std::to_string(signal_number));
    MarkRepairFailed(env, path, failed.ToString());
    return failed;
  }
  if (WIFSIGNALED(status)) {
    // Ended from outside (a logout, the out-of-memory killer, a signal to
    // a process group it was in): not the engine's failure.
    const int signal_number = WTERMSIG(status);
    LOG(ERROR) << "SYNCER Repair of DB at " << path << " was ended by signal " << signal_number
               << "; it is tried again at the next open";
    return leveldb::Status::IOError(
        path, "repair ended by signal " + std::to_string(signal_number) + " from outside");
  }
  LOG(ERROR) << "SYNCER Repair of DB at " << path << " ended without an answer";
  return leveldb::Status::Corruption(path, "repair ended without an answer");
}

// Puts the repaired copy `folder` in the place of the store at `path`.
leveldb::Status Swap(const std::string& path, const std::string& folder, const std::string& suffix,
                     const Options& options) {
  if (RepairStepAllowed(options, RepairStep::kExchange, folder)) {
    if (renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
      return leveldb::Status::OK();
    }
    if (errno != EINVAL && errno != ENOSYS) {
      return leveldb::Status::IOError(
          path, std::string("repaired store not swapped in: ") + std::strerror(errno));
    }
  }
  // Two renames. Between them the store's folder is missing, and the next
  // open puts the original back (RestoreInterruptedRepair).
  const std::string aside = MovedAsidePath(path, suffix);
  if (!RepairStepAllowed(options, RepairStep::kMoveAside, folder))
    errno = EIO;
  else if (rename(path.c_str(), aside.c_str()) == 0) {
    if (!RepairStepAllowed(options, RepairStep::kMoveIn, folder))
      errno = EIO;
    else if (rename(folder.c_str(), path.c_str()) == 0)
      return leveldb::Status::OK();
    const std::string error = std::strerror(errno);
    if (rename(aside.c_str(), path.c_str()) != 0) {
      return leveldb::Status::IOError(path, "repaired store not swapped in (" + error +
                                                ") and the store left in " + aside +
                                                ", where the next open finds it");
    }
    return leveldb::Status::IOError(path, "repaired store not swapped in: " + error);
  }
  return leveldb::Status::IOError(
      path, std::string("repaired store not swapped in: ") + std::strerror(errno));
}

}  // namespace

leveldb::Status RepairDB(const std::string& given_path, const Options& options) {
  const std::string path = StorePath(given_path);
  {
    StoreLock store_lock(path, options.store_lock_wait_ms_);
    if (!store_lock.status().ok()) return store_lock.status();
    std::string restored;
    bool empty = false;
    const leveldb::Status status = RestoreInterruptedRepair(path, options, &restored, &empty);
    if (!status.ok()) return status;
    if (!restored.empty()) {
      LOG(ERROR) << "SYNCER DB at " << path << " was missing after an interrupted repair; "
                 << restored << " was put back";
    }
  }
  const std::string helper = FindRepairHelper(options);
  if (helper.empty()) {
    LOG(ERROR) << "SYNCER Repair of DB at " << path << " impossible: no syncer_repair program";
    return leveldb::Status::IOError(path, "no repair helper syncer_repair");
  }
  leveldb::Env* env =
      options.engine().env != nullptr ? options.engine().env : leveldb::Env::Default();
  // The store's lock is held from the copy to the swap, so a store another
  // process holds is left alone.
  leveldb::FileLock* lock = nullptr;
  leveldb::Status status = env->LockFile(path + "/LOCK", &lock);
  if (!status.ok()) return status;

  // A store repaired before and not opened since keeps its originals and
  // its count of dropped records.
  RepairNote note;
  ReadRepairNote(path, &note);
  RemoveStoppedRepairCopies(env, path, &note);

  int64_t log_bytes = 0;
  const int64_t store_bytes = StoreBytes(path, &log_bytes);
  status = CheckRoomForRepair(ParentFolder(path), store_bytes, log_bytes);
  std::string folder;
  std::string suffix;
  if (status.ok()) status = NewRepairFolder(path, &folder, &suffix);
  // The record names the copy before anything is in it: an open after a
  // crash knows it for the copy of a repair that stopped.
  bool recorded = false;
  if (status.ok()) {
    StoreLock store_lock(path, options.store_lock_wait_ms_);
    status = store_lock.status();
    if (status.ok()) status = WriteSwapRecord(path, suffix, SwapState::kCopying);
    recorded = status.ok();
  }
  if (status.ok() && !RepairStepAllowed(options, RepairStep::kCopy, folder)) {
    status = leveldb::Status::IOError(folder, "copy refused");
  }
  if (status.ok()) status = CopyStoreFiles(path, folder, {"LOCK", kDamageMarker, kRepairedNote});
  if (!status.ok()) {
    LOG(ERROR) << "SYNCER Repair of DB at " << path
               << " could not copy the store: " << status.ToString();
  }
  if (status.ok() && !RepairStepAllowed(options, RepairStep::kHelper, folder)) {
    status = leveldb::Status::IOError(folder, "helper refused");
  }
  if (status.ok()) {
    const int64_t deadline_ms =
        options.repair_deadline_ms_ + store_bytes * options.repair_ms_per_mib_ / (1 << 20);
    const HelperRun run = RunRepairHelper(helper, folder, options, deadline_ms);
    status = HelperStatus(env, path, helper, run, deadline_ms, store_bytes);
    note.dropped_log_bytes += run.answer.dropped_log_bytes;
    note.lost_tables += run.answer.lost_tables;
  }
  // The repaired copy on the disk, and its note, before the original goes
  // anywhere.
  if (status.ok()) status = SyncFolderFiles(folder);
  if (status.ok()) {
    note.kept.push_back(suffix);
    if (!RepairStepAllowed(options, RepairStep::kNote, folder)) {
      status = leveldb::Status::IOError(folder, "note refused");
    } else {
      status = WriteRepairNote(folder, note);
    }
    if (status.ok()) status = SyncFolder(ParentFolder(path));
  }
  if (status.ok()) {
    // No opener looks at the store's place while it is swapped, and the
    // record says what is in flight before the first rename.
    StoreLock store_lock(path, options.store_lock_wait_ms_);
    status = store_lock.status();
    if (status.ok()) status = WriteSwapRecord(path, suffix, SwapState::kMoving);
    if (status.ok()) {
      status = Swap(path, folder, suffix, options);
      // The swap itself on the disk. Failing that, the store is still
      // found after a crash: the record and the folders say where it is.
      if (status.ok() && RepairStepAllowed(options, RepairStep::kSyncParent, folder)) {
        SyncFolder(ParentFolder(path));
        WriteSwapRecord(path, suffix, SwapState::kDone);
      }
    }
  }
  env->UnlockFile(lock);
  if (!status.ok() && !folder.empty()) {
    // The failed copy; the original stays where it is.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    // A repair undone has nothing in flight; a swap that left the store
    // aside keeps the record that finds it.
    StoreLock store_lock(path, options.store_lock_wait_ms_);
    if (recorded && IsFolder(path)) RemoveSwapRecord(path);
  }
  return status;
}

}  // namespace db
}  // namespace syncer
