// The folders a repair leaves beside a store, and how an open finds its way
// back from any of them.
//
// A repair (RepairDB) works in a folder of its own beside the store,
// "<store>.repair-<suffix>" (six letters or digits), and puts it in the
// store's place only once the repaired copy is on the disk with its note
// (kRepairedNote), which names the suffix. Before the first rename it
// writes the swap record "<store>.swap" beside the store, through to the
// disk, naming the suffix; once the swap is done the record says so, and
// the first open of the new store removes it. Where the file system
// exchanges two folders in one step, the original then sits in the
// repair's folder; elsewhere it is first renamed to "<store>.old-<suffix>"
// and the copy renamed into the store's place. The original is kept until
// the repaired store has been opened once (FinishRepair). So at every
// moment one of these holds:
//   - the store's folder holds a store, and the other folders are a kept
//     original (named by the store's note) or leftovers;
//   - the store's folder is missing (or an empty folder made since) and the
//     swap record says a swap is in flight: the original is in
//     "<store>.old-<suffix>" and RestoreInterruptedRepair puts it back;
//     failing that, the repaired copy with its note is put there.
// Without a swap in flight nothing is put back: an empty store folder is an
// empty store. Earlier versions wrote no record; their "<store>.old"
// existed only while their swap was in flight and is put back the same
// way; their "<store>.repair" is a leftover.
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

// Writes the swap record of the store at `path`, naming the repair's
// suffix and whether the swap is done, through to the disk.
leveldb::Status WriteSwapRecord(const std::string& path, const std::string& suffix, bool done);
// Removes the swap record; true when none is left.
bool RemoveSwapRecord(const std::string& path);

// When the store's folder is missing or empty and the swap record says a
// swap is in flight (or an earlier version's "<store>.old" is there), puts
// the folder it names in the store's place (the original first, else the
// repaired copy with its note); *from gets its old path, empty when nothing
// was put back. A put-back that fails answers why and removes nothing.
// The caller holds the StoreLock; runs before anything else touches
// the folders beside a store.
leveldb::Status RestoreInterruptedRepair(const std::string& path, const Options& options,
                                         std::string* from);
// Removes the folders beside the store at `path` that earlier repairs left,
// but those whose suffix is in `keep` and those whose lock another process
// holds (a repair helper still running there).
void RemoveRepairLeftovers(leveldb::Env* env, const std::string& path,
                           const std::vector<std::string>& keep);
// For a wipe: removes the swap record and every folder beside the store
// that its repairs made; IOError naming the first that is left.
leveldb::Status RemoveRepairFolders(leveldb::Env* env, const std::string& path);
// After the store at `path` opened: removes the swap record, the originals
// its note kept and the other leftovers, then the note. *note gets the
// note (empty without one).
void FinishRepair(leveldb::Env* env, const std::string& path, const Options& options,
                  RepairNote* note);

}  // namespace db
}  // namespace syncer

#endif  // SYNCER_CORE_DB_DB_REPAIR_FOLDERS_H_
