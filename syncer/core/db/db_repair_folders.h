// The folders a repair leaves beside a store, and how an open finds its way
// back from any of them.
//
// A repair (RepairDB) works in a folder of its own beside the store,
// "<store>.repair-<suffix>" (six letters or digits), and puts it in the
// store's place only once the repaired copy is on the disk with its note
// (kRepairedNote), which names the suffix. The swap record "<store>.swap"
// beside the store, written through to the disk, names the suffix and the
// repair's state: "copying" once the folder is made, "moving" before the
// first rename, "done" once the swap is done; the first open of the new
// store removes it. Where the file system exchanges two folders in one
// step, the original then sits in the repair's folder; elsewhere it is
// first renamed to "<store>.old-<suffix>" and the copy renamed into the
// store's place. The original is kept until the repaired store has been
// opened once (FinishRepair). So at every moment one of these holds:
//   - the store's folder holds a store; a folder beside it that the store's
//     note names is an original kept for the first open, and the repair's
//     folder that the record names and the note does not is the copy of a
//     repair that stopped before its swap;
//   - the store's folder is missing (or an empty folder made since) and the
//     swap record says a swap is in flight: the original is in
//     "<store>.old-<suffix>" and RestoreInterruptedRepair puts it back;
//     failing that, the repaired copy with its note is put there.
// Earlier versions wrote no record: with none, the newest original
// ("<store>.old-<suffix>", or the older "<store>.old") is put back in a
// missing or empty store's place, else the newest repaired copy with its
// note, as those versions did.
//
// An open removes only what a record explains: the originals the note
// names and the copy of a stopped repair. Every other folder beside the
// store is kept and logged; only a wipe removes it.
//
// Only the names above, exactly, are the store's: another account's store
// folder ends in its version, never in such a suffix.

#ifndef SYNCER_CORE_DB_DB_REPAIR_FOLDERS_H_
#define SYNCER_CORE_DB_DB_REPAIR_FOLDERS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "leveldb/env.h"
#include "leveldb/status.h"
#include "syncer/core/db/db_options.h"

namespace syncer {
namespace db {

// The file in a repaired store that says it has not been opened since.
extern const char kRepairedNote[];

// What a repaired store's note records.
struct RepairNote {
  // Log records the repair dropped; the first open reports them.
  int64_t dropped_log_bytes = 0;
  // Tables the repair could not read whole (set aside in "lost/").
  int64_t lost_tables = 0;
  // The suffixes of the originals kept until the first open.
  std::vector<std::string> kept;
  // The suffixes of copies of repairs that stopped before their swap,
  // which a helper still held when this repair began: the first open
  // removes them too.
  std::vector<std::string> stopped;
};

// `path` without trailing separators: the one form of a store's path that
// the names beside it are made from.
std::string StorePath(const std::string& path);

// Makes the new, empty repair folder of the store at `path`; *folder gets
// its path and *suffix what follows "<store>.repair-".
leveldb::Status NewRepairFolder(const std::string& path, std::string* folder, std::string* suffix);
// The folder that holds the store's folder `path`.
std::string ParentFolder(const std::string& path);
// The path the original is renamed to when the swap takes two renames.
std::string MovedAsidePath(const std::string& path, const std::string& suffix);

// Writes the note into `folder`, through to the disk.
leveldb::Status WriteRepairNote(const std::string& folder, const RepairNote& note);
// Whether `folder` holds a note; *note receives it.
bool ReadRepairNote(const std::string& folder, RepairNote* note);

// The states of a repair that the swap record names.
// kWiped: a wipe that could not remove everything beside the store; what
// it left is never put back, and the next open removes it.
enum class SwapState { kCopying, kMoving, kDone, kWiped };

// Writes the swap record of the store at `path`, naming the repair's
// suffix (none for kWiped) and its state, through to the disk.
leveldb::Status WriteSwapRecord(const std::string& path, const std::string& suffix,
                                SwapState state);
// Removes the swap record; true when none is left.
bool RemoveSwapRecord(const std::string& path);

// When the store's folder is missing or empty, puts the folder that the
// swap record names in the store's place (the original first, else the
// repaired copy with its note) while it says a swap is in flight, or
// without a record the folder an earlier version would have put back;
// *from gets its old path, empty when nothing was put back. *empty says
// whether the store's place is still missing or empty. A put-back that
// fails answers why and removes nothing. The caller holds the StoreLock;
// runs before anything else touches the folders beside a store.
leveldb::Status RestoreInterruptedRepair(const std::string& path, const Options& options,
                                         std::string* from, bool* empty);
// Before a repair of the store at `path`, whose note is *note: removes the
// copies of earlier repairs that stopped before their swap, which the swap
// record or the note names; those a helper still holds are named in
// note->stopped. Everything else beside the store is kept.
void RemoveStoppedRepairCopies(leveldb::Env* env, const std::string& path, RepairNote* note);
// For a wipe: removes every folder beside the store that its repairs made,
// then the swap record; IOError naming the first that is left, which the
// record then marks as the wipe's (SwapState::kWiped).
leveldb::Status RemoveRepairFolders(leveldb::Env* env, const std::string& path);
// After the store at `path` opened: removes the originals its note kept
// and the copies of stopped repairs, then the swap record (which names a
// stopped copy that a helper still holds instead) and the note, and logs
// what it removed and what it kept. A store this open made in an
// empty place (`made_empty`) removes nothing beside it. *note gets the
// note (empty without one).
void FinishRepair(leveldb::Env* env, const std::string& path, const Options& options,
                  bool made_empty, RepairNote* note);

}  // namespace db
}  // namespace syncer

#endif  // SYNCER_CORE_DB_DB_REPAIR_FOLDERS_H_
