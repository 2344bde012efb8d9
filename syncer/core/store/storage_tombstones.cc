// Group tombstones: the server removes every object of one kind in one root
// (or those below a sequence), and with cell sections every cell chunk of a
// spreadsheet's thread.

#include <google/protobuf/message.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "leveldb/write_batch.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/timestamp.h"
#include "syncer/core/db/db.h"
#include "syncer/core/db/db_options.h"
#include "syncer/core/db/prefix_scan.h"
#include "syncer/core/store/cell_chunk.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/indexes.h"
#include "syncer/core/store/keys.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/type.h"

namespace syncer {

bool Storage::Tombstone(const proto::id::GroupTombstone& tombstone, Changes* changes) {
  Lock lock(&lock_);
  WriteState write_state(this);
  if (tombstone.group_id_type() == proto::id::CELL_SECTION) {
    return TombstoneCellSections(tombstone, changes);
  }
  const int kind = tombstone.group_id_type();
  if (tombstone.root_id().empty()) {
    LOG(WARN) << "Ignored group tombstone without a root id";
    return true;
  }
  std::unique_ptr<Type> type(Type::ForIdType(tombstone.group_id_type()));
  std::unique_ptr<google::protobuf::Message> object(type->NewMessage());
  if (!HasObjectKey(kind) || !object) {
    // The server named a kind that is never stored as objects: there is
    // nothing of it to remove.
    LOG(WARN) << "Ignored group tombstone of unstored kind " << kind << " for "
              << tombstone.root_id();
    return true;
  }

  const int64_t start_usec = timestamp();
  const std::string root_prefix = tombstone.root_id().substr(0, 3);
  std::vector<std::string> prefixes = {ObjectKey(kind, root_prefix)};
  // Sections created locally that have no real id yet.
  if (kind == proto::id::SECTION) prefixes.push_back(ObjectKey(kind, "temp:C:" + root_prefix));

  std::vector<std::string> removed;
  bool ok = true;
  Indexes indexes(db_);
  for (size_t i = 0; ok && i < prefixes.size(); ++i) {
    PrefixScan scan(db_, prefixes[i], false);
    for (; ok && scan.Valid(); scan.Next()) {
      object->Clear();
      object->ParsePartialFromArray(scan.value().data(), static_cast<int>(scan.value().size()));
      ok = TombstoneObject(tombstone, *type, *object, &removed, &indexes, changes);
    }
    if (ok && !scan.status().ok()) {
      // Objects after the failure were not examined: the tombstone is not
      // done.
      LOG(ERROR) << "Tombstone scan of " << tombstone.root_id()
                 << " failed: " << scan.status().ToString();
      ok = false;
    }
  }
  if (!removed.empty()) {
    changes->AddTombstonedIds(removed);
    std::string range = removed.front();
    if (removed.size() > 1) range += "..." + removed.back();
    LOG(DATA) << "TOMBSTONE " << removed.size() << " (" << range << ")"
              << " in " << (timestamp() - start_usec) / 1000.0 << "ms";
  }
  return ok;
}

bool Storage::TombstoneObject(const proto::id::GroupTombstone& tombstone, const Type& type,
                              const google::protobuf::Message& object,
                              std::vector<std::string>* removed, Indexes* indexes,
                              Changes* changes) {
  if (type.root_id(object) != tombstone.root_id()) return true;
  if (tombstone.tombstone_type() == proto::id::GroupTombstone_TombstoneType_MAX_SEQUENCE &&
      type.sequence(object) >= tombstone.sequence()) {
    return true;
  }
  const std::string id = type.id(object);
  // A temporary object has no checksum record; the check refuses such ids.
  if (id.empty() || ID::IsTempId(id)) return true;
  if (type.is_dirty(object) || type.is_pending(object)) {
    // The object has edits that the server has not seen yet. It stays, with
    // its marker, so that the next save sends them; the save answer then
    // settles it, and a later tombstone removes it once it is clean.
    LOG(INFO) << "Kept tombstoned object with unsent edits: " << id;
    return true;
  }
  leveldb::WriteBatch batch;
  if (checksum_ == nullptr || !checksum_->Tombstone(&batch, type, object)) return true;
  type.UpdateIndexes(&batch, this, indexes, local_indexes_, object, true, changes);
  type.UpdateParcels(&batch, this, object, true, changes);
  DeleteDereferencedParcels(&batch);
  batch.Delete(ObjectKey(type.type(), id));
  batch.Delete(DirtyKey(id));
  if (!CheckWriteStatus(db_->Write(db::WriteOptions(), &batch), changes)) return false;
  removed->push_back(id);
  return true;
}

bool Storage::TombstoneCellSections(const proto::id::GroupTombstone& tombstone, Changes* changes) {
  if (tombstone.tombstone_type() != proto::id::GroupTombstone_TombstoneType_ALL) {
    LOG(ERROR) << "Received non-ALL GroupTombstone for cell sections";
    return true;
  }
  const std::string& container = tombstone.root_id();
  leveldb::WriteBatch batch;
  std::set<std::string> removed;
  int count = 0;
  PrefixScan scan(db_, ChunkPrefix(container), false);
  for (; scan.Valid(); scan.Next()) {
    const std::string chunk = scan.tail().ToString();
    CellChunk record;
    record.ParsePartialFromArray(scan.value().data(), static_cast<int>(scan.value().size()));
    if (HasDirtyCells(record)) {
      // As with objects: cells with unsent edits stay until their save is
      // answered.
      LOG(INFO) << "Kept tombstoned cell row with unsent edits: " << container << "/" << chunk;
      continue;
    }
    removed.insert(chunk);
    batch.Delete(ChunkKey(container, chunk));
    batch.Delete(DirtyChunkKey(container, chunk));
    ++count;
  }
  if (!scan.status().ok()) {
    LOG(ERROR) << "Tombstone scan of the cell rows of " << container
               << " failed: " << scan.status().ToString();
    return false;
  }
  if (!CheckWriteStatus(db_->Write(db::WriteOptions(), &batch), changes)) return false;
  changes->AddTombstonedIds(removed);
  if (count > 0) LOG(DATA) << "TOMBSTONE " << count << " ROWS  (" << container << ")";
  return true;
}

}  // namespace syncer
