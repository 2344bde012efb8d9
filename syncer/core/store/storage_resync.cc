// The store's two maintenance passes: the forced resync of one kind and the
// rebuild of the in-memory index lists after a write.

#include <google/protobuf/message.h>

#include <memory>

#include "leveldb/write_batch.h"
#include "syncer/core/autocomplete/autocomplete.h"
#include "syncer/core/base/log.h"
#include "syncer/core/db/db.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/keys.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/storage_iterator.h"
#include "syncer/core/store/type.h"

namespace syncer {

bool Storage::ForceResyncForType(proto::id::Type kind) {
  return ForceResyncForType(kind, ResyncFilter());
}

bool Storage::ForceResyncForType(proto::id::Type kind, ResyncFilter filter) {
  // The pass opens no write state, which the document kind's parcel hook
  // needs.
  if (kind == proto::id::DOCUMENT) {
    LOG(ERROR) << "Forced resync refused for DOCUMENT objects";
    return false;
  }
  std::string prefix;
  if (kind == proto::id::CELL_SECTION || !ObjectKey(kind, std::string(), &prefix)) {
    LOG(ERROR) << "Forced resync refused for kind " << kind << ": it has no stored objects";
    return false;
  }
  Lock lock(&lock_);
  std::unique_ptr<Type> type(Type::ForIdType(kind));
  std::unique_ptr<google::protobuf::Message> message(type->NewMessage());
  if (!message) return true;
  bool failed = false;
  internal::SnapshotIterator it(db_, /*fill_cache=*/false);
  for (it.Seek(prefix); it.Valid(); it.Next()) {
    message->Clear();
    message->ParsePartialFromArray(it.value().data(), static_cast<int>(it.value().size()));
    if (filter && !filter(*message)) continue;
    type->MarkForResync(message.get());
    // What a rewrite records reaches neither the caller nor the editor, and
    // no later rewrite reads it: one change set per object keeps the pass's
    // memory flat instead of growing with the kind.
    Changes changes(Changes::SOURCE_LOCAL);
    leveldb::WriteBatch batch;
    if (!WriteObject(*type, *message, &batch, &changes, Source_Type_UNKNOWN,
                     /*reindex=*/full_resync_rewrite_)) {
      failed = true;
      continue;
    }
    if (!CheckWriteStatus(db_->Write(db::WriteOptions(), &batch), &changes)) {
      failed = true;
      continue;
    }
    if (full_resync_rewrite_) RecordWrittenObject(*type, *message, &changes);
  }
  return !failed;
}

void Storage::RebuildLocalIndexes(const std::set<proto::id::Type>& kinds, Changes* changes) {
  for (proto::id::Type kind : kinds) {
    std::unique_ptr<Type> type(Type::ForIdType(kind));
    type->RebuildLocalIndexes(this, local_indexes_, changes);
  }
  // Objects that received their real ids in this change set are indexed
  // under the real ids from now on.
  if (local_indexes_ != nullptr && changes != nullptr) {
    local_indexes_->autocomplete()->Remove(changes->temp_ids());
  }
}

}  // namespace syncer
