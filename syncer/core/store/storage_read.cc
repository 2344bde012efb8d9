// The object reads of the store: one object, one cell chunk, temporary-id
// existence, whole kinds, id prefixes and the elements of one root. None
// takes the store's lock.

#include <google/protobuf/message.h>

#include <memory>

#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/db/db.h"
#include "syncer/core/store/keys.h"
#include "syncer/core/store/payload_visitor.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/storage_iterator.h"
#include "syncer/core/store/type.h"
#include "syncer/core/store/types.h"

namespace syncer {

namespace {

// Replaces whatever *message held. Missing required fields do not fail a partial parse; malformed
// bytes return false, with the fields read so far left in place. Only ForEachObject acts on the
// result.
bool Parse(const leveldb::Slice& bytes, google::protobuf::Message* message) {
  return message->ParsePartialFromArray(bytes.data(), static_cast<int>(bytes.size()));
}

// One point read: the value into *value, and what the read found. A store
// error is logged once here.
Storage::ReadResult Get(db::DB* db, const std::string& key, std::string* value) {
  const leveldb::Status status = db->Get(db::ReadOptions(), key, value);
  if (status.ok()) return Storage::ReadResult::kFound;
  // Absence is kept apart from a failed read because callers treat them differently: SavePayloads
  // stores an absent object as new, but gives up on an unreadable one, whose stored edits it might
  // overwrite.
  if (status.IsNotFound()) return Storage::ReadResult::kAbsent;
  LOG(ERROR) << "Store read error for " << key << ": " << status.ToString();
  return Storage::ReadResult::kUnreadable;
}

// The key of an object id, or false for an id without one (logged).
bool ReadableKey(const std::string& id, std::string* key) {
  if (!ID::IsValid(id) || !ObjectKey(id, key)) {
    LOG(ERROR) << "Attempt to read an invalid object ID '" << id << "'";
    return false;
  }
  return true;
}

}  // namespace

// Looks under the id itself first, then, for a temporary id with follow_temp_id set, under the
// real id recorded for it. Only one step is followed. *object is written only on kFound.
// SavePayloads and EditUnderRealId pass false, as they look up each of the two ids themselves.
Storage::ReadResult Storage::ReadObject(const leveldb::Slice& id_slice,
                                        google::protobuf::Message* object, bool follow_temp_id) {
  const std::string id = id_slice.ToString();
  // Navigation objects are never stored.
  if (id_slice.starts_with("navigation:")) return ReadResult::kAbsent;
  // Cells have no record of their own; they sit inside the chunk records that ReadCellChunk reads.
  if (ID::Type(id) == proto::id::CELL_SECTION) {
    LOG(WARN) << "Cell " << id << " should not be read directly.";
    return ReadResult::kAbsent;
  }
  std::string key;
  if (!ReadableKey(id, &key)) return ReadResult::kAbsent;

  std::string bytes;
  ReadResult result = Get(db_, key, &bytes);
  if (result == ReadResult::kFound) {
    // A value that does not parse completely is used as far as it parsed.
    Parse(bytes, object);
    return result;
  }
  // Only a definite absence leads on to the recorded real id. After a store error the object may
  // still exist under its own key, so the error is returned as it is.
  if (result == ReadResult::kUnreadable || !follow_temp_id || !ID::IsTempId(id)) return result;

  std::string real_id;
  result = Get(db_, TempIdKey(id), &real_id);
  if (result != ReadResult::kFound) return result;
  if (!ReadableKey(real_id, &key)) return ReadResult::kAbsent;
  result = Get(db_, key, &bytes);
  if (result == ReadResult::kFound) Parse(bytes, object);
  return result;
}

// False covers both an absent object and a store error; a caller that would write on absence needs
// ReadObject to tell them apart.
bool Storage::Read(const leveldb::Slice& id, google::protobuf::Message* object,
                   bool follow_temp_id) {
  return ReadObject(id, object, follow_temp_id) == ReadResult::kFound;
}

// Tries up to three keys and stops at the first hit. With container T and chunk R both temporary
// and recorded as T2 and R2, the order is T/R, T2/R2, T2/R. If only the chunk is temporary, it is
// T/R, then T/R2.
Storage::ReadResult Storage::ReadCellChunk(const std::string& container, const std::string& chunk,
                                           CellChunk* out, bool follow_temp_id) {
  std::string bytes;
  ReadResult result = Get(db_, ChunkKey(container, chunk), &bytes);
  if (result == ReadResult::kFound) {
    Parse(bytes, out);
    return result;
  }
  if (result == ReadResult::kUnreadable || !follow_temp_id) return result;

  // A temporary container must have been replaced; a temporary chunk may
  // not have been yet.
  std::string real_container;
  const bool container_resolved = ID::IsTempId(container);
  if (container_resolved) {
    result = Get(db_, TempIdKey(container), &real_container);
    // A temporary container with no recorded real id ends the read here as absent, even if the
    // chunk has one.
    if (result != ReadResult::kFound) return result;
  }
  std::string real_chunk;
  bool chunk_resolved = false;
  if (ID::IsTempId(chunk)) {
    result = Get(db_, TempIdKey(chunk), &real_chunk);
    if (result == ReadResult::kUnreadable) return result;
    chunk_resolved = result == ReadResult::kFound;
  }
  if (chunk_resolved) {
    result =
        Get(db_, ChunkKey(container_resolved ? real_container : container, real_chunk), &bytes);
    if (result == ReadResult::kFound) {
      Parse(bytes, out);
      return result;
    }
    // Going on after an error could end in kAbsent for a chunk that is in fact stored.
    if (result == ReadResult::kUnreadable) return result;
  }
  // MoveChunks rewrites a thread's records under the real thread id but keeps the rest of the key,
  // so a chunk may still be stored there under its temporary id.
  if (container_resolved) {
    result = Get(db_, ChunkKey(real_container, chunk), &bytes);
    if (result == ReadResult::kFound) {
      Parse(bytes, out);
      return result;
    }
    if (result == ReadResult::kUnreadable) return result;
  }
  return ReadResult::kAbsent;
}

bool Storage::ReadChunk(const std::string& container, const std::string& chunk, CellChunk* out,
                        bool follow_temp_id) {
  return ReadCellChunk(container, chunk, out, follow_temp_id) == ReadResult::kFound;
}

// Checks the key alone, without parsing the value or following the id to a real one. A real id
// returns false even if it is stored.
bool Storage::TempObjectExists(const std::string& id) {
  if (!ID::IsTempId(id)) return false;
  const int kind = ID::Type(id);
  // This ObjectKey overload returns the key itself and has no bool to refuse a kind, so the range
  // is checked first: 0 and 61 pass, -1 and 62 do not.
  if (kind < 0 || kind > 61) return false;
  const std::string key = ObjectKey(kind, id);
  internal::SnapshotIterator it(db_, /*fill_cache=*/true);
  it.Seek(key);
  // Seek can stop at a longer key that merely begins with this one, such as an id ending in 12
  // when 1 was asked for, so the whole key is compared.
  return it.Valid() && it.key() == leveldb::Slice(key);
}

void Storage::ReadType(proto::id::Type kind, const ReadTypeCallback& callback) {
  if (kind == proto::id::CELL_SECTION) {
    LOG(WARN) << "Not implemented for cell sections";
    return;
  }
  std::string prefix;
  // An empty id yields the part of the key that all objects of the kind share, which serves as the
  // scan prefix.
  if (!ObjectKey(kind, std::string(), &prefix)) return;
  std::unique_ptr<Type> type(Type::ForIdType(kind));
  std::unique_ptr<google::protobuf::Message> message(type->NewMessage());
  if (!message) return;
  // A scan of a whole kind would push the blocks that point reads use out of the cache, so it does
  // not fill it.
  internal::SnapshotIterator it(db_, /*fill_cache=*/false);
  for (it.Seek(prefix); it.Valid(); it.Next()) {
    message->Clear();
    Parse(it.value(), message.get());
    // One message is reused for all objects: the callback must copy what it wants to keep. A value
    // that parsed only in part is passed on too.
    callback(it.rest(), *message);
  }
}

void Storage::LoadType(proto::id::Type kind, Payload* payload,
                       const std::function<void(const google::protobuf::Message&)>& loaded) {
  if (kind == proto::id::CELL_SECTION) {
    LOG(WARN) << "Not implemented for cell sections";
    return;
  }
  std::string prefix;
  if (!ObjectKey(kind, std::string(), &prefix)) return;
  internal::SnapshotIterator it(db_, /*fill_cache=*/false);
  for (it.Seek(prefix); it.Valid(); it.Next()) {
    // The object is added before its value is parsed, so it stays in the payload even if the parse
    // fails partway. Unlike in ReadType, each object has its own message there.
    google::protobuf::Message* object = types::AddPayloadObjectForId(payload, it.rest());
    if (object == nullptr) continue;
    Parse(it.value(), object);
    if (loaded) loaded(*object);
  }
}

// Visits stored objects first, then the cells inside chunks. Each pass has its own iterator, so a
// write made between them can show up in the second alone.
void Storage::ForEachObject(const ForEachObjectCallback& callback, const std::string& id_prefix) {
  {
    internal::SnapshotIterator it(db_, /*fill_cache=*/false);
    for (it.Seek(kObjectPrefix); it.Valid(); it.Next()) {
      // "object/" T "/" id with a one-character type part; the CRM kinds'
      // longer parts yield no valid id here and are not visited.
      leveldb::Slice rest = it.rest();
      if (rest.size() < 2) continue;
      // Drops the type character and the slash, so "T/abc" becomes "abc". The size check above
      // keeps this from running past a shorter key.
      rest.remove_prefix(2);
      if (!rest.starts_with(id_prefix)) continue;
      const std::string id = rest.ToString();
      std::unique_ptr<Type> type(Type::Get(id));
      std::unique_ptr<google::protobuf::Message> message(type->NewMessage());
      // Here a value that does not parse is skipped, not passed on in part as in ReadType.
      if (!message || !Parse(it.value(), message.get())) continue;
      callback(*type, id, *message);
    }
  }
  types::CellSection cell_type;
  internal::SnapshotIterator it(db_, /*fill_cache=*/false);
  // For cells, id_prefix is matched against the container id that follows kChunkPrefix, not
  // against the cell's own id.
  for (it.Seek(kChunkPrefix + id_prefix); it.Valid(); it.Next()) {
    leveldb::Slice tail = it.key();
    // sizeof counts the terminating null of the array, hence the minus one.
    tail.remove_prefix(sizeof(kChunkPrefix) - 1);
    const int separator = FindChunkSeparatorIndex(tail);
    const std::string container(tail.data(), separator);
    CellChunk chunk;
    Parse(it.value(), &chunk);
    for (CellChunk_Row& row : *chunk.mutable_rows()) {
      for (CellChunk_Cell& cell : *row.mutable_cells()) {
        Section* section = cell.mutable_cell_section();
        // The thread id comes from the record's key, whatever the cell itself holds. Only this
        // parsed copy changes; nothing is written back.
        section->set_thread_id(container);
        callback(cell_type, section->id(), *section);
      }
    }
  }
}

// Appends to *root without clearing it. Elements come in scan order, kind by kind, with cells
// last; each carries its sequence for a caller that needs another order.
void Storage::ReadRoot(const std::string& root_id, Root* root) {
  // Three characters only narrow the scan: roots "ABCx" and "ABCy" share the prefix "ABC", and the
  // full root id comparison in add_elements separates them.
  const std::string short_id = root_id.substr(0, 3);
  auto add_elements = [this, root, &root_id](const Type& type, google::protobuf::Message* message,
                                             const std::string& prefix) {
    internal::SnapshotIterator it(db_, /*fill_cache=*/false);
    for (it.Seek(prefix); it.Valid(); it.Next()) {
      message->Clear();
      Parse(it.value(), message);
      if (type.root_id(*message) != root_id) continue;
      Root_Element* element = root->add_elements();
      element->set_id(type.id(*message));
      element->set_id_type(type.type());
      element->set_sequence(type.sequence(*message));
    }
  };
  for (proto::id::Type kind : ID::TypesInRoot(root_id)) {
    std::string prefix;
    if (!ObjectKey(kind, short_id, &prefix)) continue;
    std::unique_ptr<Type> type(Type::ForIdType(kind));
    std::unique_ptr<google::protobuf::Message> message(type->NewMessage());
    if (!message) continue;
    add_elements(*type, message.get(), prefix);
    // Sections created locally live under "temp:C:" ids until saved.
    if (kind == proto::id::SECTION) {
      add_elements(*type, message.get(), ObjectKey(kind, "temp:C:" + short_id));
    }
  }
  if (ID::Type(root_id) != proto::id::THREAD) return;
  types::CellSection cell_type;
  internal::SnapshotIterator it(db_, /*fill_cache=*/false);
  // The prefix holds the full thread id, so no root comparison is needed here.
  for (it.Seek(ChunkPrefix(root_id)); it.Valid(); it.Next()) {
    CellChunk chunk;
    Parse(it.value(), &chunk);
    for (const CellChunk_Row& row : chunk.rows()) {
      for (const CellChunk_Cell& cell : row.cells()) {
        const Section& section = cell.cell_section();
        // Cells still under a temporary id are left out, whereas sections under one are included
        // by the extra scan above.
        if (ID::IsTempId(section.id())) continue;
        Root_Element* element = root->add_elements();
        element->set_id(section.id());
        element->set_id_type(proto::id::CELL_SECTION);
        element->set_sequence(cell_type.sequence(section));
      }
    }
  }
}

}  // namespace syncer
