// Server payloads: every object, cell, fragment and parcel the server sends
// enters the replica here. A server copy replaces the stored one only when
// it is newer and the stored one holds no unsent edits.

#include <google/protobuf/message.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "leveldb/write_batch.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/db/db.h"
#include "syncer/core/db/db_options.h"
#include "syncer/core/store/cell_chunk.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/keys.h"
#include "syncer/core/store/overwritten_deletes.h"
#include "syncer/core/store/payload_visitor.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/type.h"

namespace syncer {

namespace {

// Kinds 0-61 have a character of their own in ids; only they can have been
// stored under a temporary id.
constexpr int kFirstKindWithoutChar = 62;

// The copies looked up to judge whether a payload's key walk pays.
constexpr size_t kWalkSample = 32;

// Whether the server copy `server` replaces the stored copy `stored`: a
// higher sequence, or the same sequence with another modality or a higher
// overlay sequence, and no unsent local edits in the stored copy.
bool ServerCopyWins(const Type& type, const google::protobuf::Message& stored,
                    const google::protobuf::Message& server) {
  const int64_t stored_sequence = type.sequence(stored);
  const int64_t server_sequence = type.sequence(server);
  if (stored_sequence > server_sequence) return false;
  if (stored_sequence == server_sequence && type.modality(stored) == type.modality(server) &&
      type.overlay_sequence(stored) >= type.overlay_sequence(server)) {
    return false;
  }
  return !type.is_dirty(stored) && !type.is_pending(stored);
}

// Whether the server asks for the root to be opened without a check: the
// force_root_id_safe_to_open flag of a thread or a folder.
bool ForcesSafeToOpen(const Type& type, const google::protobuf::Message& server) {
  if (type.type() == proto::id::THREAD) {
    const Thread* thread = google::protobuf::DynamicCastToGenerated<Thread>(&server);
    return thread != nullptr && thread->force_root_id_safe_to_open();
  }
  if (type.type() == proto::id::FOLDER) {
    const Folder* folder = google::protobuf::DynamicCastToGenerated<Folder>(&server);
    return folder != nullptr && folder->force_root_id_safe_to_open();
  }
  return false;
}

// Copies a batch without the deletes that cannot meet a key when the store
// has never held a copy of object `id`: its dirty marker and its own index
// entries (keys ending in "#" + id). Both are put and removed only in the
// same write as a stored copy of the object. Reply-chain entries name the
// replied-to message but are put by its replies, so they are kept.
class UnstoredObjectFilter : public leveldb::WriteBatch::Handler {
 public:
  UnstoredObjectFilter(const std::string& id, leveldb::WriteBatch* kept)
      : dirty_key_(DirtyKey(id)), entry_tail_("#" + id), kept_(kept) {}

  void Put(const leveldb::Slice& key, const leveldb::Slice& value) override {
    kept_->Put(key, value);
  }
  void Delete(const leveldb::Slice& key) override {
    if (key == dirty_key_) return;
    if (key.starts_with(kIndexPrefix) && !key.starts_with(kReplyChainPrefix) &&
        key.size() > entry_tail_.size() &&
        leveldb::Slice(key.data() + key.size() - entry_tail_.size(), entry_tail_.size()) ==
            entry_tail_) {
      return;
    }
    kept_->Delete(key);
  }

 private:
  static constexpr char kReplyChainPrefix[] = "index/Message/reply-chain/";

  const std::string dirty_key_;
  const std::string entry_tail_;
  leveldb::WriteBatch* const kept_;
};

void DropDeletesOfUnstoredObject(const std::string& id, leveldb::WriteBatch* batch) {
  leveldb::WriteBatch kept;
  UnstoredObjectFilter filter(id, &kept);
  if (batch->Iterate(&filter).ok()) std::swap(*batch, kept);
}

// Which of a payload's object keys the store held when its apply began,
// from one walk of a snapshot in key order: a copy that was absent then,
// and that nothing but this apply's own object writes touched since, need
// not be read. The store handle's write mark, checked before each object,
// tells whether any other write ran (any key, any thread, another save or
// apply between two groups included); one ends the view.
class StoredKeys {
 public:
  enum State : uint8_t { kUnknown, kAbsent, kPresent };

  // Looks up every non-empty key of `keys`; a key that occurs twice stays
  // unknown, since its first apply may write it.
  StoredKeys(db::DB* db, const std::vector<std::string>& keys) : states_(keys.size(), kUnknown) {
    std::vector<size_t> order;
    order.reserve(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
      if (!keys[i].empty()) order.push_back(i);
    }
    if (order.empty()) return;
    std::sort(order.begin(), order.end(),
              [&keys](size_t a, size_t b) { return keys[a] < keys[b]; });
    const uint64_t mark = db->WriteMark();
    db::Snapshot* snapshot = db->GetSnapshot();
    if (mark == 0 || db->WriteMark() != mark) {
      db->ReleaseSnapshot(snapshot);
      return;
    }
    db::ReadOptions options;
    options.SetSnapshot(snapshot);
    options.SetFillCache(false);
    std::unique_ptr<leveldb::Iterator> it(db->NewIterator(options));
    bool ok = it != nullptr;
    if (ok) {
      it->Seek(keys[order.front()]);
      for (size_t n = 0; n < order.size(); ++n) {
        const leveldb::Slice key(keys[order[n]]);
        // Stored keys close behind are reached by steps; a seek otherwise.
        for (int steps = 0; it->Valid() && it->key().compare(key) < 0; ++steps) {
          if (steps == kSteps) {
            it->Seek(key);
            break;
          }
          it->Next();
        }
        const bool present = it->Valid() && it->key() == key;
        const bool repeated = (n > 0 && keys[order[n - 1]] == keys[order[n]]) ||
                              (n + 1 < order.size() && keys[order[n + 1]] == keys[order[n]]);
        states_[order[n]] = repeated ? kUnknown : present ? kPresent : kAbsent;
      }
      ok = it->status().ok();
    }
    it.reset();
    db->ReleaseSnapshot(snapshot);
    if (!ok) {
      std::fill(states_.begin(), states_.end(), kUnknown);
      return;
    }
    valid_ = true;
    mark_ = mark;
  }

  // Counts `writes` engine writes of this apply.
  void AddOwnWrites(uint64_t writes) { own_writes_ += writes; }
  // Under the store lock, before an object: whether the view still holds,
  // that is whether the writes since the walk are this apply's own.
  void Check(db::DB* db) {
    if (valid_ && db->WriteMark() != mark_ + own_writes_) valid_ = false;
  }
  bool absent(size_t i) const { return valid_ && states_[i] == kAbsent; }

  // Whether the store holds most of `sample`: then each copy is read anyway
  // and a walk would only add to the reads.
  static bool MostlyStored(db::DB* db, const std::vector<std::string>& sample) {
    db::ReadOptions options;
    options.SetFillCache(false);
    std::unique_ptr<leveldb::Iterator> it(db->NewIterator(options));
    if (it == nullptr) return true;
    size_t found = 0;
    for (const std::string& key : sample) {
      it->Seek(key);
      found += it->Valid() && it->key() == leveldb::Slice(key);
    }
    return 2 * found > sample.size();
  }

 private:
  static constexpr int kSteps = 8;

  std::vector<State> states_;
  bool valid_ = false;
  // The write mark at the walk, and the apply's engine writes since.
  uint64_t mark_ = 0;
  uint64_t own_writes_ = 0;
};

}  // namespace

bool Storage::ApplyPayload(const Payload& payload, Changes* changes, Source_Type source) {
  const bool no_objects = types::ForEachPayloadObject(
      payload,
      [](const std::string&, const Type&, const google::protobuf::Message&) { return false; });
  if (no_objects && payload.document_cell_sections_size() == 0 && payload.parcels_size() == 0 &&
      payload.fragment_collections_size() == 0) {
    return true;
  }

  // Objects, grouped by root id in byte order; the stable sort keeps the
  // visit order of equal roots. Ids and objects point into the payload.
  struct Entry {
    std::string root_id;
    const std::string* id;
    const google::protobuf::Message* object;
  };
  std::vector<Entry> entries;
  types::ForEachPayloadObject(payload, [&entries](const std::string& id, const Type& type,
                                                  const google::protobuf::Message& object) {
    // The kind's behaviour comes from the id; an id of another kind than
    // its list would reach that kind's hooks with a message of the wrong
    // class.
    if (ID::Type(id) != type.type()) {
      LOG(WARN) << "Skipped server object with invalid id '" << id << "'";
      return true;
    }
    entries.push_back({type.root_id(object), &id, &object});
    return true;
  });
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.root_id < b.root_id; });
  if (changes != nullptr) changes->ReserveObjects(entries.size());
  // Kinds are stateless: one object of each serves the whole payload.
  std::map<proto::id::Type, std::unique_ptr<Type>> kinds;
  const auto kind_of = [&kinds](const std::string& id) -> const Type& {
    std::unique_ptr<Type>& type = kinds[ID::Type(id)];
    if (!type) type.reset(Type::Get(id));
    return *type;
  };
  // Two keys per entry: its object key and the object key of the
  // temporary id that ApplyObject would read (empty when none).
  std::unique_ptr<StoredKeys> stored_keys;
  bool walk = !read_every_copy_ && !entries.empty();
  if (walk) {
    std::vector<std::string> sample;
    for (size_t n = 0; n < kWalkSample; ++n) {
      const std::string& id = *entries[n * entries.size() / kWalkSample].id;
      std::string key;
      if (ID::IsValid(id) && ObjectKey(id, &key)) sample.push_back(std::move(key));
    }
    walk = !StoredKeys::MostlyStored(db_, sample);
  }
  if (walk) {
    std::vector<std::string> keys(2 * entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      const std::string& id = *entries[i].id;
      if (!ID::IsValid(id) || ID::IsCellSectionId(id) || !ObjectKey(id, &keys[2 * i])) continue;
      const std::string temp_id = kind_of(id).temp_id(*entries[i].object);
      if (ID::IsTempId(temp_id) && static_cast<int>(ID::Type(temp_id)) < kFirstKindWithoutChar &&
          ID::IsValid(temp_id) && !ID::IsCellSectionId(temp_id)) {
        ObjectKey(temp_id, &keys[2 * i + 1]);
      }
    }
    Lock lock(&lock_);
    stored_keys = std::make_unique<StoredKeys>(db_, keys);
  }
  for (auto group = entries.begin(); group != entries.end();) {
    const std::string& root_id = group->root_id;
    Lock lock(&lock_);
    WriteState write_state(this);
    RootMemoScope root_memo(this);
    std::set<proto::id::Type> changed_kinds;
    for (; group != entries.end() && group->root_id == root_id; ++group) {
      const std::string& id = *group->id;
      KnownAbsent absent;
      if (stored_keys) {
        stored_keys->Check(db_);
        const size_t index = 2 * static_cast<size_t>(group - entries.begin());
        absent.id = stored_keys->absent(index);
        absent.temp_id = stored_keys->absent(index + 1);
      }
      // Only this thread writes objects while it holds the lock.
      const uint64_t writes_before = object_writes_;
      if (!ApplyObject(id, kind_of(id), *group->object, absent, &changed_kinds, changes, source)) {
        return false;
      }
      if (stored_keys) stored_keys->AddOwnWrites(object_writes_ - writes_before);
    }
    RebuildLocalIndexes(changed_kinds, changes);
  }

  // Cells, row by row. A cell whose row or column section is not stored
  // (yet) is kept as well: the sections may come in a later payload, and
  // the checkpoint of this one moves past its cells.
  for (const Payload_DocumentCellSections& entry : payload.document_cell_sections()) {
    if (entry.thread_id().empty()) {
      LOG(WARN) << "Ignored " << entry.cell_sections_size() << " cell sections without a thread id";
      continue;
    }
    std::map<std::string, std::vector<const Section*>> rows;
    for (const Section& cell : entry.cell_sections()) {
      std::string row_id = GetCellRowId(cell);
      if (row_id.empty() || GetCellColId(cell).empty()) {
        LOG(WARN) << "Ignored cell section '" << cell.id() << "' without a row or column";
        continue;
      }
      rows[std::move(row_id)].push_back(&cell);
    }
    Lock lock(&lock_);
    WriteState write_state(this);
    for (const auto& row : rows) {
      if (!ApplyCellRow(entry.thread_id(), entry.document_id(), entry.spreadsheet_id(), row.first,
                        row.second, changes)) {
        return false;
      }
    }
  }

  if (payload.fragment_collections_size() != 0) {
    {
      Lock lock(&lock_);
      WriteState write_state(this);
      leveldb::WriteBatch batch;
      if (!WriteFragmentCollections(payload.fragment_collections(), &batch)) return false;
      if (!CheckWriteStatus(db_->Write(db::WriteOptions(), &batch), changes)) return false;
    }
    Lock lock(&lock_);
    WriteState write_state(this);
    leveldb::WriteBatch batch;
    for (const proto::fragments::FragmentCollection& collection : payload.fragment_collections()) {
      if (collection.deleted() || collection.tombstone_usec() > 0) {
        DeleteFragments(collection, &batch);
      }
    }
    if (!CheckWriteStatus(db_->Write(db::WriteOptions(), &batch), changes)) return false;
  }

  if (payload.parcels_size() != 0) {
    Lock lock(&lock_);
    WriteState write_state(this);
    leveldb::WriteBatch batch;
    std::vector<const Parcel*> stored;
    for (const Parcel& parcel : payload.parcels()) {
      DeleteParcelDownloads(&batch, parcel.type(), parcel.key(), parcel.version());
      if (parcel.data().empty()) continue;
      if (parcel.type() == Parcel_Type_ELEMENT_RESOURCE_MANIFEST) {
        if (AddPendingParcel(parcel, &batch) && changes != nullptr) {
          changes->AddPendingParcel(parcel.type());
        }
        write_state.wake_pending_parcels_loop_ = true;
        continue;
      }
      // Type and key are the record's key; the value keeps the rest.
      Parcel record(parcel);
      record.clear_type();
      record.clear_key();
      batch.Put(ParcelKey(parcel.type(), parcel.key()), record.SerializePartialAsString());
      stored.push_back(&parcel);
    }
    if (!CheckWriteStatus(db_->Write(db::WriteOptions(), &batch), changes)) return false;
    if (changes != nullptr) {
      for (const Parcel* parcel : stored) changes->AddParcel(*parcel);
    }
  }
  return true;
}

bool Storage::ApplyObject(const std::string& id, const Type& type,
                          const google::protobuf::Message& server,
                          std::set<proto::id::Type>* changed_kinds, Changes* changes,
                          Source_Type source) {
  return ApplyObject(id, type, server, KnownAbsent(), changed_kinds, changes, source);
}

bool Storage::ApplyObject(const std::string& id, const Type& type,
                          const google::protobuf::Message& server, KnownAbsent absent,
                          std::set<proto::id::Type>* changed_kinds, Changes* changes,
                          Source_Type source) {
  // Ids come from the server: one of no stored kind (or a cell section,
  // which lives in its row's chunk) is skipped, the rest of the payload
  // goes on.
  std::string key;
  if (!ID::IsValid(id) || ID::IsCellSectionId(id) || !ObjectKey(id, &key)) {
    LOG(WARN) << "Skipped server object with invalid id '" << id << "'";
    return true;
  }

  std::unique_ptr<google::protobuf::Message> stored(server.New());
  const ReadResult found =
      absent.id ? ReadResult::kAbsent : ReadObject(id, stored.get(), /*follow_temp_id=*/false);
  if (found == ReadResult::kUnreadable) {
    // The stored copy may hold unsent edits; the object comes again once
    // the store reads.
    LOG(ERROR) << "Did not apply server object " << id << ": its stored copy cannot be read";
    return false;
  }

  leveldb::WriteBatch batch;
  if (found == ReadResult::kFound) {
    if (!ServerCopyWins(type, *stored, server)) {
      if (ForcesSafeToOpen(type, server) && checksum_ != nullptr &&
          !checksum_->MarkRootIdSafeToOpen(id)) {
        LOG(ERROR) << "Could not mark " << id << " safe to open";
        if (changes != nullptr) changes->set_leveldb_write_error();
        return false;
      }
      return true;
    }
    OverwriteExisting(type, server, *stored, &batch, changes);
  } else {
    // A server object not yet under its real id whose temporary copy has
    // unsent edits waits for the save answer of those edits.
    const std::string temp_id = type.temp_id(server);
    if (ID::IsTempId(temp_id) && static_cast<int>(ID::Type(temp_id)) < kFirstKindWithoutChar &&
        !absent.temp_id) {
      stored->Clear();
      const ReadResult temp_found = ReadObject(temp_id, stored.get(), /*follow_temp_id=*/false);
      if (temp_found == ReadResult::kUnreadable) {
        LOG(ERROR) << "Did not apply server object " << id << ": its temporary copy " << temp_id
                   << " cannot be read";
        return false;
      }
      if (temp_found == ReadResult::kFound &&
          (type.is_dirty(*stored) || type.is_pending(*stored))) {
        return true;
      }
    }
  }

  if (!WriteObject(type, server, &batch, changes, source)) return true;
  DeleteDereferencedParcels(&batch);
  if (found == ReadResult::kFound) {
    DropOverwrittenDeletes(&batch);
  } else {
    DropDeletesOfUnstoredObject(id, &batch);
  }
  changed_kinds->insert(ID::Type(id));
  if (!WriteNotingRoots(&batch, changes)) return false;
  RecordWrittenObject(type, server, changes);
  return true;
}

bool Storage::ApplyCellRow(const std::string& thread_id, const std::string& document_id,
                           const std::string& spreadsheet_id, const std::string& row_id,
                           const std::vector<const Section*>& cells, Changes* changes) {
  leveldb::WriteBatch batch;
  bool changed = false;
  std::unique_ptr<Type> cell_type(Type::ForIdType(proto::id::CELL_SECTION));
  const auto merge_cell = [&](const Section& server, Section* cell) {
    const int64_t stored_sequence = cell_type->sequence(*cell);
    const int64_t server_sequence = cell_type->sequence(server);
    if (stored_sequence > server_sequence) return;
    if (stored_sequence == server_sequence &&
        cell_type->modality(*cell) == cell_type->modality(server)) {
      return;
    }
    if (cell_type->is_dirty(*cell) || cell_type->is_pending(*cell)) return;
    changed = true;
    cell->CopyFrom(server);
  };
  const auto add_cell = [&](const Section& server, Section* cell) {
    changed = true;
    cell->CopyFrom(server);
  };
  // The row goes into the change set once its chunk is stored.
  CellChunk written;
  // Runs inside UpdateCellChunk, under the caller's lock.
  const auto finish = [&](CellChunk* chunk) NO_THREAD_SAFETY_ANALYSIS {
    if (!changed) return;
    WriteChunk(thread_id, row_id, *chunk, &batch, nullptr);
    written.Swap(chunk);
  };
  if (!UpdateCellChunk(thread_id, document_id, spreadsheet_id, row_id, cells,
                       /*follow_temp_ids=*/false, merge_cell, add_cell, finish)) {
    // An unreadable chunk stops the payload, so that the cells come again;
    // a chunk that holds another row is left as it is (the update logged
    // it) and the payload goes on.
    CellChunk chunk;
    return ReadCellChunk(thread_id, row_id, &chunk, /*follow_temp_id=*/false) !=
           ReadResult::kUnreadable;
  }
  if (!changed) return true;
  if (!CheckWriteStatus(db_->Write(db::WriteOptions(), &batch), changes)) return false;
  RecordWrittenChunks({&written}, changes);
  return true;
}

}  // namespace syncer
