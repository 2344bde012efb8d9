// Claims: how unsent local edits go into a save request. A claim moves the
// dirty field numbers of every object and cell to pending and fills the
// request; giving the claim back after a failed save moves them back.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "leveldb/write_batch.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/db/db.h"
#include "syncer/core/db/db_options.h"
#include "syncer/core/db/prefix_scan.h"
#include "syncer/core/store/keys.h"
#include "syncer/core/store/local_only_fields.h"
#include "syncer/core/store/payload_visitor.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/type.h"
#include "syncer/core/store/types.h"

namespace syncer {

namespace {

using google::protobuf::FieldDescriptor;
using ProtoMessage = google::protobuf::Message;

// The claim code reaches both lists by number through reflection, so it works on any message type
// that has repeated int32 fields under these two numbers and leaves other types alone.
constexpr int kDirtyFieldNumber = 4;
constexpr int kPendingFieldNumber = 5;

// These names are part of the stored keys. Under a changed name the old value would not be found,
// and the next claim would make a new client id or ignore the stored ceiling.
constexpr char kClientIdPreference[] = "client_id";
constexpr char kMaxClientSequencePreference[] = "max_client_sequence";
// A reservation covers this many microseconds of sequences above the one
// that made it, cut down to a whole second.
constexpr int64_t kReservationUsec = 300000000;
constexpr int64_t kUsecPerSecond = 1000000;

// The repeated int32 field `number` of the message, or null.
const FieldDescriptor* ListField(const ProtoMessage& message, int number) {
  // The type check matters because the reflection calls made with this field abort on a field of
  // another type or one that is not repeated.
  const FieldDescriptor* field = message.GetDescriptor()->FindFieldByNumber(number);
  if (field == nullptr || field->is_extension() || !field->is_repeated() ||
      field->cpp_type() != FieldDescriptor::CPPTYPE_INT32) {
    return nullptr;
  }
  return field;
}

// Adds to `out` without clearing it, which lets FoldInto build a union from two calls.
void CollectInto(const ProtoMessage& message, const FieldDescriptor* field,
                 std::set<int32_t>* out) {
  const google::protobuf::Reflection* reflection = message.GetReflection();
  const int size = reflection->FieldSize(message, field);
  for (int i = 0; i < size; ++i) out->insert(reflection->GetRepeatedInt32(message, field, i));
}

// Moves the union of `dirty` and `pending` into the list `to`.
void FoldInto(ProtoMessage* message, const FieldDescriptor* dirty, const FieldDescriptor* pending,
              const FieldDescriptor* to) {
  // Dirty 3, 7 and pending 7, 9 become 3, 7, 9 in `to`, sorted and without the duplicate, and the
  // other list ends up empty. `to` must be one of the two fields, as only those are cleared before
  // the numbers are added.
  std::set<int32_t> numbers;
  CollectInto(*message, dirty, &numbers);
  CollectInto(*message, pending, &numbers);
  const google::protobuf::Reflection* reflection = message->GetReflection();
  reflection->ClearField(message, dirty);
  reflection->ClearField(message, pending);
  for (int32_t number : numbers) reflection->AddInt32(message, to, number);
}

// Removes `object`, the last element AddPayloadObjectForId appended, from
// its list of `payload`.
void RemoveLastPayloadObject(Payload* payload, const ProtoMessage* object) {
  const google::protobuf::Descriptor* descriptor = payload->GetDescriptor();
  const google::protobuf::Reflection* reflection = payload->GetReflection();
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const FieldDescriptor* field = descriptor->field(i);
    if (!field->is_repeated() || field->message_type() != object->GetDescriptor()) continue;
    const int size = reflection->FieldSize(*payload, field);
    // Several lists of the payload may hold the same message type, so the address decides which
    // one owns the object. The pointer must not be used once the element is removed.
    if (size == 0 || &reflection->GetRepeatedMessage(*payload, field, size - 1) != object) continue;
    reflection->RemoveLast(payload, field);
    return;
  }
}

// Splits the tail of a "dchunk/" key into container and chunk.
void SplitChunkTail(const leveldb::Slice& tail, std::string* container, std::string* chunk) {
  // For a tail "abc/def" the index is 3, which gives container "abc" and chunk "def"; the
  // separator itself is dropped. An index at the end of the tail leaves the chunk empty.
  const size_t separator = static_cast<size_t>(FindChunkSeparatorIndex(tail));
  container->assign(tail.data(), separator);
  if (separator < tail.size()) {
    chunk->assign(tail.data() + separator + 1, tail.size() - separator - 1);
  } else {
    chunk->clear();
  }
}

// A decimal int64; text that is not a number gives 0.
int64_t ParseInt64(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

}  // namespace

// Numbers still pending from an earlier claim are kept and joined by the new ones. A message that
// lacks either list is left unchanged.
void ClaimDirtyFields(google::protobuf::Message* message) {
  const FieldDescriptor* dirty = ListField(*message, kDirtyFieldNumber);
  const FieldDescriptor* pending = ListField(*message, kPendingFieldNumber);
  if (dirty == nullptr || pending == nullptr) return;
  FoldInto(message, dirty, pending, pending);
}

// Edits made since the claim are already in the dirty list and survive, since the two lists are
// merged. The result tells the caller whether the message changed and has to be written back.
bool UnclaimPendingFields(google::protobuf::Message* message) {
  const FieldDescriptor* dirty = ListField(*message, kDirtyFieldNumber);
  const FieldDescriptor* pending = ListField(*message, kPendingFieldNumber);
  if (dirty == nullptr || pending == nullptr) return false;
  if (message->GetReflection()->FieldSize(*message, pending) == 0) return false;
  FoldInto(message, dirty, pending, dirty);
  return true;
}

// The payload is filled while the batch collects the claimed records, and the batch is written
// last. The markers of claimed records stay in place, because UnclaimDirtyObjects finds those
// records by them. After a false result the payload may already hold objects and should not be
// sent.
bool Storage::ClaimDirtyObjects(Payload* payload, std::string* client_id, int64_t* sequence,
                                Changes* changes) {
  CHECK(client_id);
  CHECK(sequence);
  Lock lock(&lock_);
  leveldb::WriteBatch batch;
  // Both scans and the preference reads use this one view. Each return below has to release it
  // first.
  db::Snapshot* snapshot = db_->GetSnapshot();
  // `claimed` says that the payload received something and becomes the result. `write` says that
  // the batch has to be processed, which is also the case when only stale markers are deleted.
  bool claimed = false;
  bool write = false;

  for (PrefixScan scan(db_, DirtyKey(std::string()), true, snapshot); scan.Valid(); scan.Next()) {
    const std::string id = scan.tail().ToString();
    write = true;
    // The object is appended to the payload first and then read in place. An id for which no
    // object can be made is treated as absent, so its marker is dropped.
    ProtoMessage* object = types::AddPayloadObjectForId(payload, id);
    const ReadResult found =
        object == nullptr ? ReadResult::kAbsent : ReadObject(id, object, /*follow_temp_id=*/false);
    if (found != ReadResult::kFound) {
      // Without this, the empty object appended above would go out with the request.
      if (object != nullptr) RemoveLastPayloadObject(payload, object);
      if (found == ReadResult::kUnreadable) {
        // The object may well exist: dropping its marker would lose the
        // edit for good. It is sent once the store reads again.
        LOG(ERROR) << "Dirty ID " << id << " cannot be read; kept for a later save";
        continue;
      }
      LOG(ERROR) << "ERROR Dirty ID " << id << " no longer in database";
      batch.Delete(scan.key());
      continue;
    }
    claimed = true;
    // A merge into the fresh message is its copy, without the generic
    // copy's walk over the source's sub-messages.
    std::unique_ptr<ProtoMessage> stored(object->New());
    // The store and the request need different versions from here on: the stored copy gets its
    // dirty numbers moved to pending, while the sent object loses its local-only fields. The copy
    // must be taken before those are cleared, or they would be lost from the store too.
    stored->MergeFrom(*object);
    ClaimDirtyFields(stored.get());
    std::string key;
    if (ObjectKey(id, &key)) batch.Put(key, stored->SerializePartialAsString());
    ClearLocalOnlyFields(object);
  }

  types::CellSection cell_type;
  // The scan runs in key order, so chunks of one container normally follow each other and
  // comparing with the previous container is enough to group them.
  std::string previous_container;
  Payload_DocumentCellSections* entry = nullptr;
  for (PrefixScan scan(db_, kDirtyChunkPrefix, true, snapshot); scan.Valid(); scan.Next()) {
    std::string container;
    std::string chunk_id;
    SplitChunkTail(scan.tail(), &container, &chunk_id);
    CellChunk chunk;
    const ReadResult found = ReadCellChunk(container, chunk_id, &chunk, /*follow_temp_id=*/false);
    if (found == ReadResult::kUnreadable) {
      LOG(ERROR) << "Dirty chunk " << container << " " << chunk_id
                 << " cannot be read; kept for a later save";
      continue;
    }
    if (found == ReadResult::kAbsent) {
      LOG(ERROR) << "ERROR Dirty chunk " << container << " " << chunk_id
                 << " no longer in database";
      batch.Delete(scan.key());
      write = true;
      continue;
    }
    // One entry serves all chunks of a container, and its document id comes from the first of
    // them. The test for null covers a first container that is the empty string.
    if (entry == nullptr || container != previous_container) {
      entry = payload->add_document_cell_sections();
      entry->set_document_id(chunk.document_id());
      entry->set_thread_id(chunk.thread_id());
      previous_container = container;
    }
    bool changed = false;
    for (CellChunk_Row& row : *chunk.mutable_rows()) {
      for (CellChunk_Cell& cell : *row.mutable_cells()) {
        Section* section = cell.mutable_cell_section();
        // A cell still pending is one whose earlier answer was never
        // applied (a failed answer, a crash): it is sent again with its new
        // edits, as objects are, or its edit would never reach the server.
        if (!cell_type.is_dirty(*section) && !cell_type.is_pending(*section)) continue;
        Section* sent = entry->add_cell_sections();
        // The copy is made before the section is claimed, and only the copy is stripped, so the
        // stored cell keeps its local-only fields.
        sent->CopyFrom(*section);
        ClearLocalOnlyFields(sent);
        ClaimDirtyFields(section);
        changed = true;
      }
    }
    if (changed) {
      claimed = true;
      write = true;
      // Clean cells are written back along with the claimed ones, since the chunk is stored as a
      // single record.
      batch.Put(ChunkKey(container, chunk_id), chunk.SerializePartialAsString());
    }
  }

  // Leaving here uses up no sequence and makes no client id.
  if (!write) {
    db_->ReleaseSnapshot(snapshot);
    return false;
  }

  // Sequences rise even if the clock stands still or goes back: with 1000 used last and a clock at
  // 990, the next is 1001.
  int64_t next = std::max(clock_(), last_client_sequence_ + 1);
  std::string id_in_use = client_id_;
  bool reserved = false;
  int64_t ceiling = max_client_sequence_;
  // Sequences below the ceiling are already reserved, so such a claim does not touch the stored
  // preferences.
  if (next >= max_client_sequence_) {
    // An empty id means that this Storage has not completed a claim that set it, so the id and the
    // ceiling are looked up in the store first.
    if (id_in_use.empty()) {
      db::ReadOptions options;
      options.SetSnapshot(snapshot);
      std::string value;
      leveldb::Status status =
          db_->Get(options, std::string(kPreferencePrefix) + kClientIdPreference, &value);
      if (status.ok()) {
        id_in_use = value;
        std::string stored_ceiling;
        status = db_->Get(options, std::string(kPreferencePrefix) + kMaxClientSequencePreference,
                          &stored_ceiling);
        if (status.ok()) {
          // An earlier run may have used sequences up to the stored ceiling, so this one starts
          // above it. With a stored ceiling of 2000000000 and a clock at 1900000000, the next
          // sequence is 2000000001.
          next = std::max(next, ParseInt64(stored_ceiling) + 1);
        } else if (!status.IsNotFound()) {
          LOG(ERROR) << "Could not read max_client_sequence: " << status.ToString();
          // Going on without knowing the ceiling could repeat a sequence under the same client id,
          // so the claim is given up and its batch dropped.
          db_->ReleaseSnapshot(snapshot);
          return false;
        }
      } else if (status.IsNotFound()) {
        // The new id is stored in the same batch as the claimed records, so no claim is stored
        // without the id it was sent under.
        id_in_use = ID::NewRandomHexId();
        batch.Put(std::string(kPreferencePrefix) + kClientIdPreference, id_in_use);
      } else {
        LOG(ERROR) << "Could not read client_id: " << status.ToString();
        db_->ReleaseSnapshot(snapshot);
        return false;
      }
    }
    // For a next sequence of 1234567 the sum is 301234567, cut down to 301000000. The cut takes
    // off less than a second, so the ceiling stays well above the sequence.
    ceiling = ((next + kReservationUsec) / kUsecPerSecond) * kUsecPerSecond;
    batch.Put(std::string(kPreferencePrefix) + kMaxClientSequencePreference,
              std::to_string(ceiling));
    reserved = true;
  }

  // Set before the write, so a failed write still uses up this sequence and the next attempt gets
  // a higher one.
  last_client_sequence_ = next;
  db_->ReleaseSnapshot(snapshot);
  // The batch applies as a whole: on failure the stored edits are still dirty and no reservation
  // is stored, so the members below must keep their old values.
  if (!CheckWriteStatus(db_->Write(db::WriteOptions(), &batch), changes)) {
    LOG(ERROR) << "Could not write SavePayloads";
    return false;
  }
  // Members follow the store only after a successful write. Taking over a new id or ceiling
  // earlier would make the next claim skip storing it.
  client_id_ = id_in_use;
  if (reserved) max_client_sequence_ = ceiling;
  *client_id = client_id_;
  *sequence = next;
  return claimed;
}

// Gives back everything that is pending under a dirty marker, not just what one particular claim
// took. Calling it with nothing pending changes no record.
bool Storage::UnclaimDirtyObjects() {
  Lock lock(&lock_);
  leveldb::WriteBatch batch;
  db::Snapshot* snapshot = db_->GetSnapshot();
  for (PrefixScan scan(db_, DirtyKey(std::string()), true, snapshot); scan.Valid(); scan.Next()) {
    const leveldb::Slice id = scan.tail();
    std::unique_ptr<Type> type(Type::Get(id));
    std::unique_ptr<ProtoMessage> object(type->NewMessage());
    // An object that cannot be read stays pending but keeps its marker. ClaimDirtyObjects takes
    // marked objects whether dirty or pending, so the edit is still sent later.
    if (!object || !Read(id, object.get(), /*follow_temp_id=*/false)) continue;
    // Objects with nothing pending are not rewritten.
    if (!UnclaimPendingFields(object.get())) continue;
    std::string key;
    if (ObjectKey(id.ToString(), &key)) batch.Put(key, object->SerializePartialAsString());
  }
  types::CellSection cell_type;
  for (PrefixScan scan(db_, kDirtyChunkPrefix, true, snapshot); scan.Valid(); scan.Next()) {
    std::string container;
    std::string chunk_id;
    SplitChunkTail(scan.tail(), &container, &chunk_id);
    CellChunk chunk;
    if (!ReadChunk(container, chunk_id, &chunk, /*follow_temp_id=*/false)) continue;
    bool changed = false;
    for (CellChunk_Row& row : *chunk.mutable_rows()) {
      for (CellChunk_Cell& cell : *row.mutable_cells()) {
        if (!cell_type.is_pending(cell.cell_section())) continue;
        if (UnclaimPendingFields(cell.mutable_cell_section())) changed = true;
      }
    }
    // The markers need no change, since the cells go back to dirty under the marker they already
    // have.
    if (changed) batch.Put(ChunkPrefix(container) + chunk_id, chunk.SerializePartialAsString());
  }
  db_->ReleaseSnapshot(snapshot);
  return CheckWriteStatus(db_->Write(db::WriteOptions(), &batch), nullptr);
}

}  // namespace syncer
