/*
 * Saves edited objects together with their index entries, parcels, dirty markers and checksums in
 * one database batch, then brings memory in line with it. Under the store's lock, each object is
 * checked, moved to its real id if a temporary one was replaced, stripped of its old entries and
 * put into the batch. Local indexes, the change set and the upload schedule follow only after the
 * write has succeeded. A WriteState spans the operation: it collects released parcels and wake-up
 * requests, and passes on the wake-ups when it is destroyed.
 */
#include "syncer/core/store/storage.h"

#include <google/protobuf/message.h>

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include "leveldb/write_batch.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/timestamp.h"
#include "syncer/core/db/db.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/indexes.h"
#include "syncer/core/store/keys.h"
#include "syncer/core/store/network_delegate.h"
#include "syncer/core/store/parcel_type.h"
#include "syncer/core/store/presence.h"
#include "syncer/core/store/storage_iterator.h"
#include "syncer/core/store/type.h"
#include "syncer/core/store/types.h"

namespace syncer {

namespace {

// Section fields whose edits are plain content edits (type, content,
// status, merged_state, modified, local_sequence): a burst of them is sent
// in one paced save.
bool IsContentField(int number) {
  switch (number) {
    case 9:
    case 12:
    case 15:
    case 18:
    case 19:
    case 20:
      return true;
    default:
      return false;
  }
}

bool HasOnlyContentEdits(const Section& section) {
  // An empty dirty list passes as content only. Dirty fields {9, 20} pass; {9, 3} do not.
  for (int number : section.dirty()) {
    if (!IsContentField(number)) return false;
  }
  return true;
}

// Without a waiting save answer, edits are sent at once; after one, plain
// section edits wait until this long after it.
constexpr double kSavePacingSeconds = 10;
// The same while another user is active in one of the edited threads.
constexpr double kSharedSavePacingSeconds = 3;

}  // namespace

// ---- WriteState

Storage::WriteState::WriteState(Storage* storage) : storage_(storage) {
  // At most one WriteState exists per store. Operations find it through `write_state_`, so nesting
  // a second one would mix up their parcels and wake-ups.
  CHECK(storage_->write_state_ == NULL);
  storage_->write_state_ = this;
}

// The owning operation still holds the store's lock here; the analysis
// cannot see it through `storage_`.
Storage::WriteState::~WriteState() NO_THREAD_SAFETY_ANALYSIS {
  CHECK(storage_->write_state_ == this);
  // DeleteDereferencedParcels empties this set. Anything left was released after that call, or the
  // operation ended before reaching it, and its records were not deleted.
  if (!dereferenced_parcels_.empty()) {
    LOG(ERROR) << dereferenced_parcels_.size()
               << " dereferenced parcels remaining in WriteState object when deleted.";
  }
  NetworkDelegate* delegate = storage_->network_delegate_;
  // Wake-ups wait until here so that they follow the write rather than precede it. They are sent
  // after a failed write too, if the flags were set, and the delegate is called with the store's
  // lock held.
  if (wake_parcels_loop_ && delegate != nullptr) delegate->WakeParcelsLoop();
  if (wake_pending_parcels_loop_ && delegate != nullptr) delegate->WakePendingParcelsLoop();
  storage_->write_state_ = nullptr;
}

// ---- Construction

Storage::Storage(db::DB* db, Checksum* checksum, LocalIndexes* local_indexes, Presence* presence)
    : Storage(db, checksum, local_indexes, presence, kDefaultSnapshotCapacity) {}

Storage::Storage(db::DB* db, Checksum* checksum, LocalIndexes* local_indexes, Presence* presence,
                 int64_t snapshot_capacity)
    : db_(db),
      checksum_(checksum),
      local_indexes_(local_indexes),
      presence_(presence),
      snapshot_capacity_(snapshot_capacity),
      clock_(&timestamp) {}

// Null is allowed: uses of the delegate test for it, and saves then schedule no upload.
void Storage::SetNetworkDelegate(NetworkDelegate* delegate) { network_delegate_ = delegate; }

// ---- Write check

bool Storage::CheckWriteStatus(const leveldb::Status& status, Changes* changes,
                               NetworkDelegate* delegate) {
  if (status.ok()) return true;
  const std::string text = status.ToString();
  LOG(ERROR) << "DB write error: " << text;
  if (delegate != nullptr) delegate->RecordMetric("leveldb_write_error", {{"error_message", text}});
  if (changes != nullptr) changes->set_leveldb_write_error();
  return false;
}

bool Storage::CheckWriteStatus(const leveldb::Status& status, Changes* changes) {
  // A successful write to a damaged database still flags the change set, while the return value
  // stays true.
  if (status.ok() && changes != nullptr && db_->damaged()) changes->set_leveldb_write_error();
  return CheckWriteStatus(status, changes, network_delegate_);
}

// ---- Root memo

Storage::RootMemoScope::RootMemoScope(Storage* storage)
    : checksum_(storage->read_every_copy_ ? nullptr : storage->checksum_) {
  // The pointer is chosen once in the constructor, so start and stop stay paired even if
  // `read_every_copy_` changes in between. With that flag set, or without a checksum, the scope
  // does nothing.
  if (checksum_ != nullptr) checksum_->StartRootMemo();
}

Storage::RootMemoScope::~RootMemoScope() {
  if (checksum_ != nullptr) checksum_->StopRootMemo();
}

bool Storage::WriteNotingRoots(leveldb::WriteBatch* batch, Changes* changes) {
  // Counts attempts, failed ones included.
  ++object_writes_;
  const bool written = CheckWriteStatus(db_->Write(db::WriteOptions(), batch), changes);
  // Told of failure as well as success, since the checksum needs the outcome of the batch.
  if (checksum_ != nullptr) checksum_->RootRecordsWritten(batch, written);
  return written;
}

// ---- Write primitives

bool Storage::StorableKey(const std::string& id, std::string* key) {
  if (ID::Type(id) == proto::id::CELL_SECTION) {
    LOG(WARN) << "Did not save write to cell: " << id;
    return false;
  }
  // Ids come from the editor and the server: one that names no stored kind
  // is refused instead of reaching the key builder's check.
  if (!ID::IsValid(id) || !ObjectKey(id, key)) {
    LOG(ERROR) << "Did not save object with invalid id '" << id << "'";
    return false;
  }
  return true;
}

// Adds the object's record and everything derived from it to `batch`; nothing reaches the database
// here. When a stored copy exists, OverwriteExisting must have filled the same batch first,
// because its deletes would otherwise remove the entries put here.
bool Storage::WriteObject(const Type& type, const google::protobuf::Message& object,
                          leveldb::WriteBatch* batch, Changes* changes, Source_Type source,
                          bool reindex) {
  const std::string id = type.id(object);
  std::string key;
  if (!StorableKey(id, &key)) return false;
  batch->Put(key, object.SerializePartialAsString());

  if (reindex) {
    Indexes indexes(db_);
    type.UpdateIndexes(batch, this, &indexes, local_indexes_, object, /*remove=*/false, changes);
    type.UpdateParcels(batch, this, object, /*remove=*/false, changes);
  }

  const bool unsent = type.is_dirty(object) || type.is_pending(object);
  if (unsent) {
    // The marker has an empty value; the key alone says that the object is unsent.
    batch->Put(DirtyKey(id), leveldb::Slice());
  } else {
    // A clean copy clears the marker that an earlier edit may have left.
    batch->Delete(DirtyKey(id));
  }
  // The server only knows objects it sent or acknowledged.
  if (!unsent && !ID::IsTempId(id)) type.UpdateChecksum(batch, object, checksum_, source);
  return true;
}

// Called after the batch is written, so that local indexes and the change set do not show an
// object the database lacks.
void Storage::RecordWrittenObject(const Type& type, const google::protobuf::Message& object,
                                  Changes* changes) {
  type.UpdateLocalIndexes(object, this, local_indexes_, changes);
  if (changes != nullptr) changes->AddObject(type, object, /*add_changed_indexes=*/false);
}

void Storage::OverwriteExisting(const Type& type, const google::protobuf::Message& object,
                                const google::protobuf::Message& existing,
                                leveldb::WriteBatch* batch, Changes* changes) {
  const std::string new_id = type.id(object);
  const std::string old_id = type.id(existing);
  if (ID::Type(new_id) == proto::id::CELL_SECTION) {
    LOG(WARN) << "Did not overwrite cell: " << new_id;
    return;
  }
  // The stored copy's entries may have other sort values than the new ones.
  Indexes indexes(db_);
  // Removal works from the stored copy, since only that one knows the old sort values. A batch
  // applies its operations in order, so an entry that both copies share is deleted here and put
  // back by WriteObject.
  type.UpdateIndexes(batch, this, &indexes, local_indexes_, existing, /*remove=*/true, changes);
  type.UpdateParcels(batch, this, object, /*remove=*/true, changes);
  // With an unchanged id, the put in WriteObject replaces the record and its dirty marker is
  // settled there too.
  if (new_id == old_id) return;
  // A temporary id replaced by the real one: readers follow the mapping.
  std::string old_key;
  if (ObjectKey(old_id, &old_key)) batch->Delete(old_key);
  batch->Delete(DirtyKey(old_id));
  if (ID::IsTempId(old_id)) batch->Put(TempIdKey(old_id), new_id);
}

// ---- Local write path

bool Storage::SaveObject(const google::protobuf::Message& object, Changes* changes) {
  return SaveObjects({&object}, changes);
}

void Storage::set_before_save_for_testing(std::function<void()> hook) {
  Lock lock(&hook_lock_);
  before_save_ = std::move(hook);
  has_hook_ = before_save_ != nullptr;
}

void Storage::RunBeforeSaveHook() {
  if (!has_hook_) return;
  std::function<void()> hook;
  {
    // The hook is swapped out, so it runs once, and it is called after hook_lock_ is released,
    // which lets it install another hook.
    Lock lock(&hook_lock_);
    hook.swap(before_save_);
    has_hook_ = false;
  }
  if (hook) hook();
}

bool Storage::SaveObjects(const std::vector<const google::protobuf::Message*>& objects,
                          Changes* changes) {
  // Runs before lock_ is taken, so the hook can itself write to the store.
  RunBeforeSaveHook();
  leveldb::WriteBatch batch;
  Lock lock(&lock_);
  return SaveObjectsLocked(objects, &batch, changes);
}

bool Storage::SaveObjectsLocked(const std::vector<const google::protobuf::Message*>& objects,
                                const std::vector<const CellChunk*>& chunks,
                                leveldb::WriteBatch* batch, Changes* changes) {
  WriteState write_state(this);
  bool wrote_dirty = false;
  bool content_only = true;
  bool refused = false;
  std::set<proto::id::Type> kinds;
  std::set<std::string> root_ids;
  // The objects put into the batch, whose in-memory effects follow a
  // successful write.
  std::vector<std::pair<std::unique_ptr<Type>, const google::protobuf::Message*>> written;
  written.reserve(objects.size());
  // Without a change set the source counts as unknown, not local.
  const Source_Type source = changes != nullptr && changes->source() == Changes::SOURCE_LOCAL
                                 ? Source_Type_LOCAL
                                 : Source_Type_UNKNOWN;

  // Edits moved from a replaced temporary id to the real one.
  std::vector<std::unique_ptr<google::protobuf::Message>> moved_edits;

  for (const google::protobuf::Message* object : objects) {
    std::unique_ptr<Type> type(Type::ForMessage(*object));
    std::string id = type->id(*object);
    std::string key;
    if (!StorableKey(id, &key)) {
      refused = true;
      continue;
    }
    std::unique_ptr<google::protobuf::Message> moved;
    // Asks whether the id is a temporary one that has since been replaced. If so, `moved` receives
    // the edit under the real id; if the real copy cannot be read, the edit is refused.
    const ReadResult replaced = EditUnderRealId(*object, id, &moved);
    if (replaced == ReadResult::kUnreadable) {
      LOG(ERROR) << "Did not save " << id << ": its real id cannot be read";
      refused = true;
      continue;
    }
    // From here on `object` and `id` mean the moved copy. `moved_edits` owns it because `written`
    // keeps a plain pointer that is used after the loop.
    if (moved != nullptr) {
      object = moved.get();
      moved_edits.push_back(std::move(moved));
      id = type->id(*object);
    }
    std::unique_ptr<google::protobuf::Message> stored(object->New());
    // The id has been resolved already, so the mapping is not followed a second time.
    const ReadResult found = ReadObject(id, stored.get(), /*follow_temp_id=*/false);
    if (found == ReadResult::kUnreadable) {
      // Writing over a copy that cannot be read would leave its index
      // entries behind.
      LOG(ERROR) << "Did not save " << id << ": its stored copy cannot be read";
      refused = true;
      continue;
    }
    if (found == ReadResult::kFound) OverwriteExisting(*type, *object, *stored, batch, changes);
    if (!WriteObject(*type, *object, batch, changes, source)) {
      refused = true;
      continue;
    }
    kinds.insert(ID::Type(id));
    if (type->is_dirty(*object)) {
      // Once an edit other than section content is seen, `content_only` stays false and root ids
      // are no longer collected: SaveDelay then returns 0 without looking at them.
      wrote_dirty = true;
      if (content_only) {
        const Section* section = google::protobuf::DynamicCastToGenerated<Section>(object);
        if (type->type() != proto::id::SECTION || section == nullptr) {
          content_only = false;
        } else {
          if (!HasOnlyContentEdits(*section)) content_only = false;
          root_ids.insert(type->root_id(*object));
        }
      }
    }
    written.emplace_back(std::move(type), object);
  }
  std::vector<const CellChunk*> written_chunks;
  if (!WriteCellChunks(chunks, batch, &wrote_dirty, &content_only, &root_ids, &written_chunks)) {
    refused = true;
  }

  // Must follow the loops that release parcels and precede the write, so that the parcel deletes
  // land in the same batch as the objects that gave them up.
  DeleteDereferencedParcels(batch);
  // On failure the function leaves before the in-memory updates and before an upload is scheduled.
  if (!CheckWriteStatus(db_->Write(db::WriteOptions(), batch), changes)) return false;

  for (const auto& entry : written) RecordWrittenObject(*entry.first, *entry.second, changes);
  RecordWrittenChunks(written_chunks, changes);
  RebuildLocalIndexes(kinds, changes);
  if (wrote_dirty && network_delegate_ != nullptr) {
    network_delegate_->ScheduleSavePayloads(SaveDelay(content_only, root_ids));
  }
  // A refused object does not hold back the others: of three objects with one invalid id, two are
  // written and the result is still false.
  return !refused;
}

// Gives the seconds to wait before uploading. With plain content edits 1 s after the last save
// answer, the wait is 9 s, or 2 s when a root is shared; after 4 s it is 6 s, or 0 when shared.
double Storage::SaveDelay(bool content_only, const std::set<std::string>& root_ids) {
  if (!content_only) return 0;
  // A clock set back since the last save answer counts as no time passed,
  // so the save waits at most one pacing interval.
  const double elapsed = std::max<double>(0, (clock_() - last_save_payloads_usec_) / 1000000.0);
  if (elapsed >= kSavePacingSeconds) return 0;
  double pacing = kSavePacingSeconds;
  if (presence_ != nullptr) {
    for (const std::string& root_id : root_ids) {
      // Takes the presence lock while the store's lock is held, so code running under the presence
      // lock must not enter the store.
      if (presence_->HasOtherActiveSession(root_id)) {
        pacing = kSharedSavePacingSeconds;
        break;
      }
    }
  }
  return std::max(0.0, pacing - elapsed);
}

bool Storage::AnyCellSection(const CellChunk& chunk,
                             const std::function<bool(const Section&)>& predicate) {
  // Stops at the first match; a chunk without cells gives false.
  for (const CellChunk_Row& row : chunk.rows()) {
    for (const CellChunk_Cell& cell : row.cells()) {
      if (predicate(cell.cell_section())) return true;
    }
  }
  return false;
}

bool Storage::HasDirtyCells(const CellChunk& chunk) {
  types::CellSection type;
  return AnyCellSection(chunk, [&type](const Section& section) {
    // The same test by which WriteObject decides that an object is unsent.
    return type.is_dirty(section) || type.is_pending(section);
  });
}

// ---- Released parcels

void Storage::DereferenceParcel(Parcel_Type type, const std::string& key) {
  // Valid only during an operation that has a WriteState. Releasing the same parcel twice leaves
  // one entry.
  CHECK(write_state_ != NULL);
  write_state_->dereferenced_parcels_.emplace(type, key);
}

void Storage::DeleteDereferencedParcels(leveldb::WriteBatch* batch) {
  CHECK(write_state_ != NULL);
  std::set<std::pair<Parcel_Type, std::string>> parcels;
  // Swapping leaves the set empty, which is what the WriteState destructor checks for.
  parcels.swap(write_state_->dereferenced_parcels_);
  for (const auto& parcel : parcels) {
    batch->Delete(ParcelKey(parcel.first, parcel.second));
    // The empty version lifts the version limit on the download requests to delete.
    DeleteParcelDownloads(batch, parcel.first, parcel.second, std::string());
  }
}

void Storage::DeleteParcelDownloads(leveldb::WriteBatch* batch, Parcel_Type type,
                                    const std::string& key, const std::string& version) {
  std::unique_ptr<ParcelType> order(ParcelType::ForType(type));
  // Types without a version order are left alone.
  if (!order) return;
  // Reads the database, not `batch`, so requests queued earlier in the same batch are not found.
  internal::SnapshotIterator it(db_, /*fill_cache=*/true);
  for (it.Seek(ParcelDownloadKey(type, key, std::string())); it.Valid(); it.Next()) {
    Parcel parcel;
    parcel.ParsePartialFromArray(it.value().data(), static_cast<int>(it.value().size()));
    // Requests for versions up to the given one go; newer ones stay.
    if (version.empty() || !order->IsOlderVersion(version, parcel.version())) {
      batch->Delete(it.key());
    }
  }
}

}  // namespace syncer
