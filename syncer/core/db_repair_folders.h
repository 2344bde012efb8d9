// The folders a repair leaves beside a store, and how an open finds its way
// back from any of them.
//
// A repair (RepairDB) works in a folder of its own beside the store,
// "<store>.repair-<suffix>", and puts it in the store's place only once the
// repaired copy is on the disk with its note (kRepairedNote), which names
// the suffix. Where the file system exchanges two folders in one step, the
// original then sits in the repair's folder; elsewhere it is first renamed
// to "<store>.old-<suffix>" and the copy renamed into the store's place.
// The original is kept until the repaired store has been opened once
// (FinishRepair). So at every moment one of these holds:
//   - the store's folder holds a store, and the other folders are a kept
//     original (named by the store's note) or leftovers;
//   - the store's folder is missing (or an empty folder made since): the
//     original is in "<store>.old-<suffix>" and RestoreInterruptedRepair puts
//     it back; failing that, a repaired copy with its note is put there.
// The folders "<store>.old" and "<store>.repair" of earlier versions are
// read the same way.

#ifndef SYNCER_CORE_DB_REPAIR_FOLDERS_H_
#define SYNCER_CORE_DB_REPAIR_FOLDERS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "leveldb/env.h"
#include "leveldb/status.h"
#include "syncer/core/db_options.h"

namespace syncer {
namespace db {

// The file in a repaired store that says it has not been opened since.
extern const char kRepairedNote[];

// What a repaired store's note records.
struct RepairNote {
  // Log records the repair dropped; the first open reports them.
  int64_t dropped_log_bytes = 0;
  // The suffixes of the originals kept until the first open.
  std::vector<std::string> kept;
};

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

// When the store's folder is missing or empty and a folder beside it holds
// the store (the original first, else a repaired copy with its note), puts
// that folder in the store's place; true when it did, with *from its old
// path. Runs before anything else touches the folders beside a store.
bool RestoreInterruptedRepair(const std::string& path, std::string* from);
// Removes the folders beside the store at `path` that earlier repairs left,
// but those whose suffix is in `keep` and those whose lock another process
// holds (a repair helper still running there).
void RemoveRepairLeftovers(leveldb::Env* env, const std::string& path,
                           const std::vector<std::string>& keep);
// After the store at `path` opened: removes the originals its note kept and
// the other leftovers, then the note. *dropped_log_bytes gets the note's
// count (0 without a note).
void FinishRepair(leveldb::Env* env, const std::string& path, const Options& options,
                  int64_t* dropped_log_bytes);

}  // namespace db
}  // namespace syncer

#endif  // SYNCER_CORE_DB_REPAIR_FOLDERS_H_
