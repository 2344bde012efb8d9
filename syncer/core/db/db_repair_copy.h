// The repair's copy of a store: the files copied into the repair's own
// folder and written through to the disk, and the check that the file
// system has room for the copy and for what the repair writes beside it.
// Errors name the file that failed and the system's reason.

#ifndef SYNCER_CORE_DB_DB_REPAIR_COPY_H_
#define SYNCER_CORE_DB_DB_REPAIR_COPY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "leveldb/status.h"

namespace syncer {
namespace db {

// The bytes of the store's files at `path` (*log_bytes: of its logs).
int64_t StoreBytes(const std::string& path, int64_t* log_bytes);
// OK when the file system holding `folder` has room for a repair of a
// store of `store_bytes` bytes, `log_bytes` of them in logs: the copy, and
// a table for every log.
leveldb::Status CheckRoomForRepair(const std::string& folder, int64_t store_bytes,
                                   int64_t log_bytes);
// Copies the files of the store at `from` into the empty folder `to`, all
// but those named in `skip`, each synced, and then the folder.
leveldb::Status CopyStoreFiles(const std::string& from, const std::string& to,
                               const std::vector<std::string>& skip);
// Writes every file of `folder` and the folder itself through to the disk.
leveldb::Status SyncFolderFiles(const std::string& folder);
// Writes the entries of the folder `folder` through to the disk.
leveldb::Status SyncFolder(const std::string& folder);

}  // namespace db
}  // namespace syncer

#endif  // SYNCER_CORE_DB_DB_REPAIR_COPY_H_
