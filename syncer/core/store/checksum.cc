/*
 * Keeps checksum records for objects and roots in the key-value store and builds the client's
 * server requests from them. Object writes go through Update, which only adds to the caller's
 * batch. Inside a unit the order is StartRootMemo, Update, the write of the batch,
 * RootRecordsWritten with that same batch, and finally StopRootMemo. Receipt writes and the
 * promotion of fresh roots write batches of their own and then drop the memo, because it no longer
 * mirrors the store. Request builders read the stored receipts back, and Verify checks the object
 * records against the objects themselves.
 */
#include "syncer/core/store/checksum.h"

#include <google/protobuf/message.h>

#include <memory>
#include <utility>

#include "leveldb/iterator.h"
#include "leveldb/write_batch.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/db/db.h"
#include "syncer/core/store/keys.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/type.h"

namespace syncer {

namespace {

// No prefix is the start of another, so a scan of one family never meets keys of the next. The
// strings are part of the stored format: with a changed prefix, records already on disk would no
// longer be found.
constexpr char kObjectChecksumPrefix[] = "checksum/object/";
constexpr char kRootChecksumPrefix[] = "checksum/root/";
constexpr char kSafeToOpenPrefix[] = "checksum/safe/";
constexpr char kFreshRootPrefix[] = "checksum/fresh/";
constexpr char kOpenedRootPrefix[] = "checksum/opened/";

// Walks every key under `prefix` through one snapshot, calling
// visit(key without the prefix, value). Nothing on a store without engine.
template <typename Visit>
void ScanPrefix(db::DB* db, const std::string& prefix, Visit visit) {
  // The snapshot fixes what the scan sees, so writes made while it runs neither add keys to it nor
  // take any away.
  db::Snapshot* snapshot = db->GetSnapshot();
  db::ReadOptions options;
  options.SetSnapshot(snapshot);
  std::unique_ptr<leveldb::Iterator> it(db->NewIterator(options));
  if (it) {
    // Keys are sorted, so all matches sit together and the first key without the prefix ends the
    // walk.
    for (it->Seek(prefix); it->Valid() && it->key().starts_with(prefix); it->Next()) {
      // The slice points into the iterator's current key and is valid only until Next, so a
      // visitor that keeps the id has to copy it, as the ones here do with ToString.
      leveldb::Slice rest = it->key();
      rest.remove_prefix(prefix.size());
      visit(rest, it->value());
    }
  }
  // The iterator reads through the snapshot, so it is destroyed first.
  it.reset();
  db->ReleaseSnapshot(snapshot);
}

// Whether `object` is a section that contributes nothing to its root.
bool IsAntimatterSection(const Type& type, const google::protobuf::Message& object) {
  if (type.type() != proto::id::SECTION) return false;
  // The cast gives null when the message is not of the generated Section class; such an object
  // then counts as an ordinary one.
  const Section* section = google::protobuf::DynamicCastToGenerated<Section>(&object);
  return section != nullptr && section->is_antimatter_section();
}

}  // namespace

std::string ObjectChecksumKey(const std::string& id) { return kObjectChecksumPrefix + id; }
std::string RootChecksumKey(const std::string& root_id) { return kRootChecksumPrefix + root_id; }
std::string SafeToOpenKey(const std::string& root_id) { return kSafeToOpenPrefix + root_id; }
std::string FreshRootKey(const std::string& root_id) { return kFreshRootPrefix + root_id; }
std::string OpenedRootKey(const std::string& root_id) { return kOpenedRootPrefix + root_id; }

Checksum::Checksum(db::DB* db) : db_(db) {}

bool Checksum::CanHaveRecords(const std::string& id, const std::string& root_id) {
  if (ID::IsTempId(id)) {
    LOG(ERROR) << "No checksum record for temporary id " << id;
    return false;
  }
  if (id.empty()) {
    LOG(WARN) << "No checksum record for an object without id";
    return false;
  }
  if (root_id.empty()) {
    LOG(WARN) << "No checksum record for " << id << ": it has no root id";
    return false;
  }
  return true;
}

// When it answers false, `value` is left untouched, so a caller that passes a new ChecksumValue
// can go on with an empty record. A failed read gives the same answer as a missing record.
bool Checksum::ReadRootRecord(const std::string& root_id, ChecksumValue* value) {
  std::string bytes;
  if (!db_->Get(db::ReadOptions(), RootChecksumKey(root_id), &bytes).ok()) return false;
  // A record that does not parse is used as far as the parser got.
  value->ParsePartialFromString(bytes);
  return true;
}

bool Checksum::CommittedRootRecord(const std::string& root_id, ChecksumValue* value) {
  {
    Lock lock(&memo_lock_);
    // With no unit running nothing is remembered, and each call goes to the store.
    if (!memo_.running) return ReadRootRecord(root_id, value);
    auto it = memo_.committed.find(root_id);
    if (it != memo_.committed.end()) {
      // Absence is remembered too: an entry whose flag is false says that the store has no record
      // for the root, which saves a second lookup. `value` is then left as the caller passed it.
      if (it->second.first) *value = it->second.second;
      return it->second.first;
    }
  }
  // Read outside the memo's lock: the store lock keeps other units out, and
  // a receipt write meanwhile clears the memo after its own write.
  const bool found = ReadRootRecord(root_id, value);
  Lock lock(&memo_lock_);
  if (memo_.running) memo_.committed[root_id] = std::make_pair(found, *value);
  return found;
}

// Equal bytes also mean that the root's fresh marker is in the store, since Update puts the two
// together. Example: three objects that are not the root itself are written in three confirmed
// batches, with the receipt unchanged. The first puts the root record and the marker; the second
// and third find the same bytes here and add only their object records.
bool Checksum::HoldsRootRecord(const std::string& root_id, const std::string& bytes) {
  Lock lock(&memo_lock_);
  if (!memo_.running) return false;
  const auto it = memo_.written.find(root_id);
  return it != memo_.written.end() && it->second == bytes;
}

void Checksum::NotePutRootRecord(const leveldb::WriteBatch* batch, const std::string& root_id,
                                 const ChecksumValue& value, std::string bytes) {
  Lock lock(&memo_lock_);
  if (!memo_.running) return;
  // A different batch means the earlier one was never confirmed, so its puts must not be taken for
  // stored records. The pointer serves only as an identity and is never followed.
  if (memo_.pending_batch != batch) {
    memo_.pending.clear();
    memo_.pending_batch = batch;
  }
  // Until the batch is confirmed the store may hold either record.
  memo_.committed.erase(root_id);
  memo_.written.erase(root_id);
  memo_.pending.push_back({root_id, value, std::move(bytes)});
}

void Checksum::StartRootMemo() {
  Lock lock(&memo_lock_);
  // Starting from a new memo makes sure that nothing a former unit learned is carried into this
  // one.
  memo_ = RootMemo();
  memo_.running = true;
}

// If the write failed, or the batch is not the one noted, nothing is taken over. NotePutRootRecord
// has already erased the roots concerned, so the next Update reads them from the store.
void Checksum::RootRecordsWritten(const leveldb::WriteBatch* batch, bool written) {
  Lock lock(&memo_lock_);
  if (written && memo_.pending_batch == batch) {
    // In put order: the last put of a root is what the store holds.
    for (auto& put : memo_.pending) {
      memo_.committed[put.root_id] = std::make_pair(true, std::move(put.value));
      memo_.written[put.root_id] = std::move(put.bytes);
    }
  }
  memo_.pending.clear();
  memo_.pending_batch = nullptr;
}

void Checksum::StopRootMemo() {
  Lock lock(&memo_lock_);
  memo_ = RootMemo();
}

// Unlike StopRootMemo this leaves `running` as it is, so a unit in progress goes on and refills
// the memo from the store. Clearing the pending puts also means that a batch noted before this
// call brings nothing into the memo when it is confirmed later.
void Checksum::ForgetRootMemo() {
  Lock lock(&memo_lock_);
  memo_.committed.clear();
  memo_.written.clear();
  memo_.pending.clear();
  memo_.pending_batch = nullptr;
}

bool Checksum::Update(leveldb::WriteBatch* batch, const Type& type,
                      const google::protobuf::Message& object, Source_Type source) {
  const std::string id = type.id(object);
  const std::string root_id = type.root_id(object);
  if (!CanHaveRecords(id, root_id)) return false;
  if (type.sequence(object) == 0) {
    LOG(WARN) << "No checksum record for " << id << ": its sequence is 0";
    return false;
  }
  const uint64_t part_checksum = type.part_checksum(object);
  // A zero checksum is expected only of an antimatter section. For other objects it is logged, but
  // the records are still written, with hash 0.
  if (part_checksum == 0 && !IsAntimatterSection(type, object)) {
    LOG(ERROR) << "part_checksum for " << id << " is zero";
  }

  ChecksumValue object_value;
  object_value.set_hash(part_checksum);
  object_value.set_source(source);
  // The object record goes into the batch before the root record is looked at, so it is there even
  // when the root record turns out to need no put.
  batch->Put(ObjectChecksumKey(id), object_value.SerializePartialAsString());

  // The root record is rebuilt from the committed one on every write of an
  // object of the root: only the root object itself sets its flags.
  const bool is_root = id == root_id;
  ChecksumValue root_value;
  if (is_root) {
    root_value.set_deleted(type.deleted(object));
    root_value.set_is_guest(type.is_guest(object));
  }
  // A write of another object of the root that drops the receipt takes
  // nothing from the stored root record, which is then not read.
  const bool takes_nothing = !is_root && part_checksum == kResyncChecksum;
  ChecksumValue stored;
  if (!takes_nothing && CommittedRootRecord(root_id, &stored)) {
    // While the stored record says deleted, writing the root object with deleted false still gives
    // a record with deleted true. This is why the root's own write reads the stored record even
    // when it carries the resync checksum.
    if (is_root && stored.deleted()) root_value.set_deleted(true);
    // An object marked for resync drops the receipt, so that the next
    // checksum request for the root carries none.
    if (part_checksum != kResyncChecksum && stored.has_receipt()) {
      *root_value.mutable_receipt() = stored.receipt();
    }
  }
  std::string root_bytes = root_value.SerializePartialAsString();
  // Most writes of a unit are objects of a root written just before: the
  // record the store holds is the one this write would put.
  if (HoldsRootRecord(root_id, root_bytes)) return true;
  batch->Put(RootChecksumKey(root_id), root_bytes);
  // Being in the same batch, the record and its marker reach the store together or not at all;
  // HoldsRootRecord relies on this.
  batch->Put(FreshRootKey(root_id), leveldb::Slice());
  NotePutRootRecord(batch, root_id, root_value, std::move(root_bytes));
  return true;
}

// Only the object record goes. The root record keeps its receipt and no fresh marker is put.
bool Checksum::Tombstone(leveldb::WriteBatch* batch, const Type& type,
                         const google::protobuf::Message& object) {
  const std::string id = type.id(object);
  if (!CanHaveRecords(id, type.root_id(object))) return false;
  const std::string key = ObjectChecksumKey(id);
  std::string bytes;
  if (!db_->Get(db::ReadOptions(), key, &bytes).ok()) return false;
  batch->Delete(key);
  return true;
}

void Checksum::ForEachRoot(const RootCallback& callback) {
  std::set<std::string> destroyed;
  {
    Lock lock(&destroy_lock_);
    // Working on a copy lets the scan and the callback run without the lock, so a callback may
    // itself add or remove roots. A root added during the scan may still be visited.
    destroyed = roots_being_destroyed_;
  }
  ScanPrefix(db_, kRootChecksumPrefix,
             [&](const leveldb::Slice& root_id, const leveldb::Slice& bytes) {
               ChecksumValue value;
               value.ParsePartialFromArray(bytes.data(), static_cast<int>(bytes.size()));
               const std::string id = root_id.ToString();
               // Roots whose record says deleted are not filtered out; the callback gets them like
               // the others.
               if (value.is_guest() || destroyed.count(id)) return;
               callback(id, value);
             });
}

void Checksum::AddRootsBeingDestroyed(
    const google::protobuf::RepeatedPtrField<std::string>& root_ids) {
  if (root_ids.empty()) return;
  Lock lock(&destroy_lock_);
  roots_being_destroyed_.insert(root_ids.begin(), root_ids.end());
}

// The set does not count additions: a root added twice is gone after one removal, and removing an
// unknown id does nothing.
void Checksum::RemoveRootsBeingDestroyed(
    const google::protobuf::RepeatedPtrField<std::string>& root_ids) {
  if (root_ids.empty()) return;
  Lock lock(&destroy_lock_);
  for (const std::string& id : root_ids) roots_being_destroyed_.erase(id);
}

// Answers from memory alone, so markers stored in an earlier run count only once
// LoadSafeToOpenRoots has run.
bool Checksum::IsRootIdSafeToOpen(const std::string& root_id) {
  Lock lock(&safe_lock_);
  return safe_to_open_roots_.count(root_id) > 0;
}

bool Checksum::MarkRootIdSafeToOpen(const std::string& root_id) {
  if (ID::IsTempId(root_id)) {
    LOG(ERROR) << "Refused to mark temporary root " << root_id << " safe to open";
    return false;
  }
  if (IsRootIdSafeToOpen(root_id)) return true;
  // Two threads marking the same new root may both write the marker; that
  // is harmless.
  if (!db_->Put(db::WriteOptions(), SafeToOpenKey(root_id), leveldb::Slice()).ok()) return false;
  Lock lock(&safe_lock_);
  safe_to_open_roots_.insert(root_id);
  return true;
}

bool Checksum::MarkRootIdSafeToOpen(const std::string& root_id, leveldb::WriteBatch* batch) {
  if (ID::IsTempId(root_id)) {
    LOG(ERROR) << "Refused to mark temporary root " << root_id << " safe to open";
    return false;
  }
  // The set changes before the caller has written the batch, so the caller must see to it that the
  // batch is written; otherwise memory and store disagree about the root.
  batch->Put(SafeToOpenKey(root_id), leveldb::Slice());
  Lock lock(&safe_lock_);
  safe_to_open_roots_.insert(root_id);
  return true;
}

void Checksum::LoadSafeToOpenRoots() {
  std::set<std::string> roots;
  ScanPrefix(db_, kSafeToOpenPrefix,
             [&roots](const leveldb::Slice& root_id, const leveldb::Slice&) {
               roots.insert(root_id.ToString());
             });
  Lock lock(&safe_lock_);
  // The scan ran without the lock, so roots marked in the meantime may be missing from `roots`.
  // Merging the current set before the swap keeps them.
  roots.insert(safe_to_open_roots_.begin(), safe_to_open_roots_.end());
  safe_to_open_roots_.swap(roots);
}

bool Checksum::PromoteFreshRoots(Changes* changes) {
  std::set<std::string> roots;
  ScanPrefix(db_, kFreshRootPrefix, [&roots](const leveldb::Slice& root_id, const leveldb::Slice&) {
    roots.insert(root_id.ToString());
  });
  if (roots.empty()) return true;
  leveldb::WriteBatch batch;
  for (const std::string& root_id : roots) {
    // Deleting the one marker and putting the other in a single batch means that no root can lose
    // its fresh marker without gaining the safe one.
    batch.Delete(FreshRootKey(root_id));
    batch.Put(SafeToOpenKey(root_id), leveldb::Slice());
  }
  const bool written =
      Storage::CheckWriteStatus(db_->Write(db::WriteOptions(), &batch), changes, network_delegate_);
  // The fresh markers the memo counts on are gone.
  ForgetRootMemo();
  // The memo is dropped on failure too, but the safe set grows only after a good write. The fresh
  // markers of a failed write are there for a later call to try again.
  if (!written) return false;
  Lock lock(&safe_lock_);
  safe_to_open_roots_.insert(roots.begin(), roots.end());
  return true;
}

bool Checksum::WasRootOpened(const std::string& root_id) {
  std::string value;
  // The marker has no content, so its presence is the answer. A read that fails for another reason
  // also counts as not opened.
  return db_->Get(db::ReadOptions(), OpenedRootKey(root_id), &value).ok();
}

bool Checksum::MarkRootOpened(const std::string& root_id) {
  return db_->Put(db::WriteOptions(), OpenedRootKey(root_id), leveldb::Slice()).ok();
}

bool Checksum::UpdateRootReceipt(const proto::api::RootData& root_data, Changes* changes) {
  if (!root_data.has_receipt()) return true;
  ChecksumValue value;
  // The result is ignored on purpose: with no record yet, `value` stays empty and a record holding
  // just the receipt is created. Otherwise the stored flags are kept and only the receipt is
  // replaced.
  ReadRootRecord(root_data.root_id(), &value);
  *value.mutable_receipt() = root_data.receipt();
  leveldb::WriteBatch batch;
  batch.Put(RootChecksumKey(root_data.root_id()), value.SerializePartialAsString());
  const bool written = Storage::CheckWriteStatus(db_->Write(db::WriteOptions(), &batch), changes,
                                                 network_delegate_);
  // This has to follow the write. If the memo were cleared before it, a running unit could read
  // the old record again and put the old receipt back.
  ForgetRootMemo();
  return written;
}

void Checksum::ClearRootReceipt(const std::string& root_id, Changes* changes) {
  ChecksumValue value;
  // With no receipt to drop, nothing is written and the memo stays valid.
  if (!ReadRootRecord(root_id, &value) || !value.has_receipt()) return;
  value.clear_receipt();
  leveldb::WriteBatch batch;
  batch.Put(RootChecksumKey(root_id), value.SerializePartialAsString());
  Storage::CheckWriteStatus(db_->Write(db::WriteOptions(), &batch), changes, network_delegate_);
  ForgetRootMemo();
}

void Checksum::FillAllRootReceipts(proto::api::ChecksumRequest* request) {
  request->set_use_receipt(true);
  request->set_eliminate_checksums(true);
  ForEachRoot([request](const std::string& root_id, const ChecksumValue& value) {
    proto::api::RootData* root_data = request->add_root_data();
    root_data->set_root_id(root_id);
    // A root without a receipt is still listed, by its id alone.
    if (value.has_receipt()) *root_data->mutable_receipt() = value.receipt();
  });
}

void Checksum::FillRootReceipts(proto::api::ChecksumRequest* request,
                                const proto::api::SyncerResponse& filter_response) {
  request->set_use_receipt(true);
  request->set_eliminate_checksums(true);
  // One snapshot serves the whole loop, so the receipts in a request all come from the same state
  // of the store.
  db::Snapshot* snapshot = db_->GetSnapshot();
  db::ReadOptions options;
  options.SetSnapshot(snapshot);
  for (const std::string& root_id : filter_response.root_ids_to_sync()) {
    proto::api::RootData* root_data = request->add_root_data();
    root_data->set_root_id(root_id);
    std::string bytes;
    // The RootData has already been added, so a root without a record is sent with its id alone.
    // Guest roots and roots being destroyed are not filtered here, unlike in ForEachRoot.
    if (!db_->Get(options, RootChecksumKey(root_id), &bytes).ok()) continue;
    ChecksumValue value;
    value.ParsePartialFromString(bytes);
    if (value.has_receipt()) *root_data->mutable_receipt() = value.receipt();
  }
  db_->ReleaseSnapshot(snapshot);
}

void Checksum::FillObjectRequest(const std::string& id, proto::api::ObjectRequest* request) {
  request->set_id(id);
  request->set_use_receipt(true);
  request->set_eliminate_checksums(true);
  ChecksumValue value;
  // The id is looked up as a root id. An object that has no root record under its own id gets a
  // request without a receipt.
  if (ReadRootRecord(id, &value) && value.has_receipt()) {
    *request->mutable_receipt() = value.receipt();
  }
}

void Checksum::CopyRootReceipt(const std::string& root_id, Root* root) {
  ChecksumValue value;
  // Without a stored receipt, `root` keeps whatever receipt it already has.
  if (ReadRootRecord(root_id, &value) && value.has_receipt()) {
    *root->mutable_receipt() = value.receipt();
  }
}

void Checksum::ReadObjectChecksum(const std::string& id, ChecksumValue* out) {
  if (ID::IsCellSectionId(id)) return;
  db::Snapshot* snapshot = db_->GetSnapshot();
  db::ReadOptions options;
  options.SetSnapshot(snapshot);
  std::string bytes;
  // Parsing clears `out` first, so fields from before the call do not mix with those of the
  // record.
  if (db_->Get(options, ObjectChecksumKey(id), &bytes).ok()) out->ParsePartialFromString(bytes);
  db_->ReleaseSnapshot(snapshot);
}

void Checksum::ReadPartChecksums(const google::protobuf::RepeatedPtrField<std::string>& ids,
                                 std::map<std::string, uint64_t>* out) {
  db::Snapshot* snapshot = db_->GetSnapshot();
  db::ReadOptions options;
  options.SetSnapshot(snapshot);
  for (const std::string& id : ids) {
    if (ID::IsCellSectionId(id)) continue;
    std::string bytes;
    // An id without a record gets no entry, which lets the caller tell it from one whose hash is
    // 0. Entries already in `out` under other ids stay.
    if (!db_->Get(options, ObjectChecksumKey(id), &bytes).ok()) continue;
    ChecksumValue value;
    value.ParsePartialFromString(bytes);
    (*out)[id] = value.hash();
  }
  db_->ReleaseSnapshot(snapshot);
}

// Works in two passes, first computing hashes from the objects and then scanning the stored
// records, and logs each difference instead of stopping at the first. Example with an empty
// `id_prefix`: computed {a: 5, b: 7} against stored {b: 8, c: 9} reports b as mismatched, c as
// extra and a as missing, and answers false. A write that falls between the passes can show up as
// a difference.
bool Checksum::Verify(Storage* storage, const std::string& id_prefix) {
  // The records the write path would have written: the object's part
  // checksum alone (the write path stores no sequence).
  std::map<std::string, ChecksumValue> computed;
  int64_t count = 0;
  storage->ForEachObject(
      [&](const Type& type, const std::string& id, const google::protobuf::Message& object) {
        const int kind = type.type();
        // Nothing is computed for the objects passed over here, so a record stored under such an
        // id is reported as extra.
        if (ID::IsTempId(id) || kind == proto::id::CELL_SECTION ||
            kind == proto::id::FOLDER_WORKGROUP || kind == proto::id::INVITED_COMPANY_MEMBER ||
            kind == proto::id::ELEMENT_CONFIG) {
          return;
        }
        if (++count % 100000 == 0) LOG(INFO) << "Read " << count << " objects...";
        const uint64_t part_checksum = type.part_checksum(object);
        if (part_checksum == 0 && !IsAntimatterSection(type, object)) {
          LOG(ERROR) << "Part checksum is 0 for " << id;
        }
        computed[id].set_hash(part_checksum);
      },
      id_prefix);
  LOG(INFO) << "Read " << count << " total objects";

  bool ok = true;
  int64_t examined = 0;
  std::set<std::string> found;
  ScanPrefix(
      db_, kObjectChecksumPrefix + id_prefix,
      [&](const leveldb::Slice& key_id, const leveldb::Slice& bytes) {
        ++examined;
        const std::string id = key_id.ToString();
        ChecksumValue stored;
        stored.ParsePartialFromArray(bytes.data(), static_cast<int>(bytes.size()));
        auto it = computed.find(id);
        if (it == computed.end()) {
          LOG(WARN) << "Extra part checksum in storage with none computed for " << id << " "
                    << stored.ShortDebugString();
          ok = false;
          return;
        }
        // Noted before the comparison, so that a mismatched record is not reported a second time
        // as missing.
        found.insert(id);
        // The computed side never sets a sequence, so a stored record matches only if its sequence
        // also reads as the default. The source is left out because it belongs to the write and
        // cannot be worked out from the object.
        if (it->second.hash() != stored.hash() || it->second.sequence() != stored.sequence()) {
          LOG(WARN) << "Mismatched part checksum for " << id << ": computed "
                    << it->second.ShortDebugString() << " but found " << stored.ShortDebugString()
                    << " in storage";
          ok = false;
        }
      });
  // What the scan did not find is left over here: objects that should have a record but have none.
  for (const auto& entry : computed) {
    if (found.count(entry.first)) continue;
    LOG(WARN) << "Missing part checksum for " << entry.first << ", computed "
              << entry.second.ShortDebugString();
    ok = false;
  }
  LOG(INFO) << "Examined " << examined << " part checksums";
  return ok;
}

}  // namespace syncer
