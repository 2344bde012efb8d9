// What the engine asks the database for: the requests its loops and request
// threads send, filled from local state (sync checkpoints, fragment
// collections, receipts and part checksums, queued parcels, secret paths),
// and the reads the handlers and loaders make.

#include <google/protobuf/message.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api.pb.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/timestamp.h"
#include "syncer/core/database/database.h"
#include "syncer/core/database/preferences.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/indexes.h"
#include "syncer/core/store/keys.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/network_delegate.h"
#include "syncer/core/store/storage.h"

namespace syncer {

namespace {

// Fills outgoing sync requests from local state and answers the engine's reads, mostly by
// forwarding to the object storage, the checksum store and two layers of indexes. The request
// fillers take their checkpoints from preferences and leave a field unset when its preference is
// missing. Index reads ask the in-memory indexes first and turn to the persistent ones when those
// decline. Object loads may also record a sampled metric, whose per-kind times are shared between
// callers under a lock.
constexpr char kMinUpdatedUsec[] = "min_updated_usec";
constexpr char kUpdateCheckpointUsec[] = "update_checkpoint_usec";
constexpr char kUpdateCheckpointVersion[] = "update_checkpoint_version";
constexpr char kBacklogUpdatedUsec[] = "backlog_updated_usec";

// Bounds for sampling the load metric of one id type: below one second since the last record
// nothing is recorded, above 600 seconds a load is recorded without a draw, and in between the
// chance grows linearly.
constexpr int64_t kLoadMetricMinIntervalUsec = 1000000;
constexpr int64_t kLoadMetricMaxIntervalUsec = 600000000;

// The preference as a number when it is set.
bool ReadNumber(Preferences* preferences, const char* name, int64_t* value) {
  const std::string text = preferences->Read(name);
  // An unset preference leaves *value untouched, so callers may set the request field only after a
  // true return. Text that does not start with a number parses as 0 and still counts as set.
  if (text.empty()) return false;
  *value = std::strtoll(text.c_str(), nullptr, 10);
  return true;
}

// Appends copies to whatever the request already holds. The read goes into a local list first, so
// it cannot disturb entries that are already in the request.
void AddFragmentCollections(
    Storage* storage,
    google::protobuf::RepeatedPtrField<proto::fragments::CollectionData>* collections) {
  google::protobuf::RepeatedPtrField<proto::fragments::CollectionData> stored;
  storage->ReadFragmentCollections(&stored);
  for (const proto::fragments::CollectionData& collection : stored) {
    *collections->Add() = collection;
  }
}

}  // namespace

void Database::FillPartialRequest(proto::api::PartialRequest* request) {
  int64_t value = 0;
  if (ReadNumber(preferences_.get(), kMinUpdatedUsec, &value)) request->set_min_updated_usec(value);
  request->set_use_recipe3(true);
  AddFragmentCollections(storage_.get(), request->mutable_fragment_collection_data());
}

void Database::FillUpdateRequest(proto::api::UpdateRequest* request) {
  int64_t value = 0;
  if (ReadNumber(preferences_.get(), kUpdateCheckpointUsec, &value)) {
    request->set_checkpoint_usec(value);
  }
  // The version is read on its own, so either checkpoint field can be sent without the other. Here
  // value may still hold the microseconds from the read above, which is why it is used only on
  // success.
  if (ReadNumber(preferences_.get(), kUpdateCheckpointVersion, &value)) {
    request->set_checkpoint_version(static_cast<int32_t>(value));
  }
  AddFragmentCollections(storage_.get(), request->mutable_fragment_collection_data());
}

void Database::FillBacklogRequest(proto::api::BacklogRequest* request) {
  request->set_use_element_index(true);
  int64_t value = 0;
  if (ReadNumber(preferences_.get(), kBacklogUpdatedUsec, &value)) {
    request->set_backlog_updated_usec(value);
  }
}

// The secret path is an optional extra. The message id and the revert flag are set before any
// lookup, so each early return still leaves a request that names its message.
void Database::FillRestoreVersionRequest(proto::api::RestoreVersionRequest* request,
                                         const std::string& message_id) {
  int64_t value = 0;
  if (ReadNumber(preferences_.get(), kMinUpdatedUsec, &value)) request->set_min_updated_usec(value);
  request->set_message_id(message_id);
  request->set_revert_to_previous(true);
  // Only a message id is read as a message, and only a thread id as its
  // thread: a record of another kind parsed as one would yield a stranger's
  // fields, here another object's secret path.
  Message message;
  if (message_id.empty() || ID::Type(message_id) != proto::id::MESSAGE ||
      !storage_->Read(message_id, &message, /*follow_temp_id=*/false)) {
    return;
  }
  Thread thread;
  if (message.thread_id().empty() || ID::Type(message.thread_id()) != proto::id::THREAD ||
      !storage_->Read(message.thread_id(), &thread, /*follow_temp_id=*/false)) {
    return;
  }
  // Tests presence, not content: a path that is set but empty is sent too, whereas
  // FillSavePayloadsRequest leaves empty paths out.
  if (thread.has_secret_path()) request->set_secret_path(thread.secret_path());
}

void Database::FillAllRootReceipts(proto::api::ChecksumRequest* request) {
  checksum_->FillAllRootReceipts(request);
}

// Works in two steps: the checksum store first creates the root entries, then the load states add
// element data and user action fields to the entries they match. A state adds no root of its own.
void Database::FillChecksumRequest(
    proto::api::ChecksumRequest* request, const proto::api::SyncerResponse& filter_response,
    const google::protobuf::RepeatedPtrField<proto::api::LoadObjectState>& states) {
  checksum_->FillRootReceipts(request, filter_response);
  if (states.empty()) return;
  // Holds pointers into the request's root_data, which stay valid because no entry is added to or
  // removed from that list while the map is in use. If a root id occurs twice, emplace keeps the
  // first entry.
  std::map<std::string, proto::api::RootData*> roots;
  for (proto::api::RootData& root_data : *request->mutable_root_data()) {
    roots.emplace(root_data.root_id(), &root_data);
  }
  for (const proto::api::LoadObjectState& state : states) {
    auto it = roots.find(state.id());
    // A state whose root got no entry from FillRootReceipts is dropped.
    if (it == roots.end()) continue;
    proto::api::RootData* root_data = it->second;
    FillElementData(state.id(), state.challenge_ids(), root_data->mutable_element_data());
    root_data->set_user_action_id(state.user_action_id());
    // Sends the number after the one in the state: a state at sequence 4 goes out as 5.
    root_data->set_user_action_sequence(state.user_action_sequence() + 1);
  }
}

// Collects part checksums from two places, the checksum store and the cell sections inside stored
// chunks, and appends both to out. An id found in neither place gets no entry, so out can be
// shorter than ids.
void Database::FillElementData(const std::string& root_id,
                               const google::protobuf::RepeatedPtrField<std::string>& ids,
                               google::protobuf::RepeatedPtrField<proto::api::ElementData>* out) {
  // Grouped by row so that a row's chunk is read once however many of its cells are asked for:
  // three cells in two rows cost two chunk reads.
  std::map<std::string, std::set<std::string>> cells_by_row;
  for (const std::string& id : ids) {
    if (ID::IsCellSectionId(id)) cells_by_row[ID::GetRowId(id)].insert(id);
  }
  std::map<std::string, uint64_t> part_checksums;
  checksum_->ReadPartChecksums(ids, &part_checksums);
  for (const auto& [id, hash] : part_checksums) {
    proto::api::ElementData* data = out->Add();
    data->set_id(id);
    data->set_part_checksum(hash);
  }
  for (const auto& [row_id, cell_ids] : cells_by_row) {
    CellChunk chunk;
    // A row whose chunk cannot be read is skipped, and the other rows are still filled.
    if (!storage_->ReadChunk(root_id, row_id, &chunk, /*follow_temp_id=*/false)) continue;
    for (const CellChunk_Row& row : chunk.rows()) {
      for (const CellChunk_Cell& cell : row.cells()) {
        const Section& section = cell.cell_section();
        // The chunk holds the row's other cells as well, so anything not asked for is passed over.
        if (cell_ids.count(section.id()) == 0) continue;
        proto::api::ElementData* data = out->Add();
        data->set_id(section.id());
        data->set_part_checksum(section.part_checksum());
      }
    }
  }
}

// The result tells only how the parcel read went. A document or thread that cannot be read costs
// its secret path, not the parcel, which stays in the request.
bool Database::FillGetParcelsRequest(proto::api::GetParcelsRequest* request) {
  const bool found = storage_->ReadDownloadParcels(request->mutable_parcels());
  for (const Parcel& parcel : request->parcels()) {
    // For a thumbnail the parcel key is read as a document id, which leads to the thread. Parcels
    // of other types are left out of this lookup.
    if (parcel.type() != Parcel_Type_THUMBNAIL) continue;
    Document document;
    if (!storage_->Read(parcel.key(), &document, /*follow_temp_id=*/true)) continue;
    Thread thread;
    if (!storage_->Read(document.thread_id(), &thread, /*follow_temp_id=*/true)) continue;
    if (!thread.is_guest()) continue;
    // Added per parcel without removing duplicates, so two thumbnails from one guest thread give
    // two equal entries.
    proto::api::GetParcelsRequest_SecretPath* secret = request->add_secret_paths();
    secret->set_thread_id(thread.id());
    secret->set_secret_path(thread.secret_path());
  }
  return found;
}

// The entry is added and given its id before the stores are read, and no read result is checked,
// so a root is listed even when nothing is stored for it.
void Database::AddDebugRoot(const std::string& root_id, proto::api::DebugRootRequest* request) {
  Root* root = request->add_roots();
  root->set_root_id(root_id);
  storage_->ReadRoot(root_id, root);
  checksum_->CopyRootReceipt(root_id, root);
}

std::string Database::DebugRoots() {
  proto::api::DebugRootRequest request;
  std::vector<std::string> root_ids;
  // Only the ids are gathered during the walk. The reads in AddDebugRoot start after it has ended.
  checksum_->ForEachRoot([&root_ids](const std::string& root_id, const ChecksumValue&) {
    root_ids.push_back(root_id);
  });
  for (const std::string& root_id : root_ids) AddDebugRoot(root_id, &request);
  // The partial form serializes even if a required field is unset, so an incomplete root does not
  // stop the dump.
  return request.SerializePartialAsString();
}

bool Database::IsDirty() {
  bool seen = false;
  storage_->ForEachDirtyObject(nullptr, [&seen](const leveldb::Slice&) { seen = true; });
  // One dirty object settles the answer, so the chunks are walked only when no object is dirty.
  if (!seen) {
    storage_->ForEachDirtyChunk(
        nullptr, [&seen](const leveldb::Slice&, const leveldb::Slice&) { seen = true; });
  }
  return seen;
}

// More than a query: each true answer from here also stores the current time for the kind, which
// starts a new interval. Call it once per load. Without an application it returns false before
// touching any state.
bool Database::ShouldRecordLoadMetric(proto::id::Type kind) {
  if (application_ == nullptr) return false;
  const int64_t now = timestamp();
  // Guards the time map and the replaceable random source, so the check and the update of a kind's
  // time are one step for concurrent loads.
  Lock lock(&load_metric_lock_);
  auto it = load_object_metric_usec_.find(kind);
  if (it == load_object_metric_usec_.end()) {
    load_object_metric_usec_.emplace(kind, now);
    return true;
  }
  const int64_t elapsed = now - it->second;
  // Also covers a clock that was set back: elapsed is then negative, and nothing is recorded until
  // the time has caught up.
  if (elapsed < kLoadMetricMinIntervalUsec) return false;
  if (elapsed > kLoadMetricMaxIntervalUsec) {
    it->second = now;
    return true;
  }
  const uint32_t r =
      load_metric_random_for_testing_ ? load_metric_random_for_testing_() : load_metric_random_();
  // p runs from 0 to 0.99999 and is compared with the share of the interval that has passed. After
  // 300.5 seconds that share is 299.5 / 599 = 0.5, so a remainder of 50000 records the load and
  // 50001 does not.
  const double p = (r % 100000) / 100000.0;
  if ((elapsed - kLoadMetricMinIntervalUsec) /
          static_cast<double>(kLoadMetricMaxIntervalUsec - kLoadMetricMinIntervalUsec) >=
      p) {
    it->second = now;
    return true;
  }
  return false;
}

// The metric is a side step taken before the read. It never changes the result, and it is recorded
// whether or not the read then succeeds.
bool Database::LoadObject(const std::string& id, google::protobuf::Message* out,
                          bool follow_temp_id) {
  const proto::id::Type kind = ID::Type(id);
  if (ShouldRecordLoadMetric(kind)) {
    ChecksumValue value;
    checksum_->ReadObjectChecksum(id, &value);
    // An object without a known source sends no metric, though ShouldRecordLoadMetric has already
    // started a new interval for its kind.
    if (value.source() != Source_Type_UNKNOWN) {
      std::map<std::string, std::string> args;
      args["source"] = Source_Type_Name(value.source());
      args["id_type"] = proto::id::Type_IsValid(kind) ? proto::id::Type_Name(kind) : std::string();
      application_->RecordMetric("load_object_db", args);
    }
  }
  return storage_->Read(id, out, follow_temp_id);
}

bool Database::ReadChunk(const std::string& container_id, const std::string& chunk_id,
                         CellChunk* out) {
  return storage_->ReadChunk(container_id, chunk_id, out, /*follow_temp_id=*/true);
}

// A true return from the local indexes is final, so the two layers are not merged. The persistent
// index is read only when the local one declines the id.
void Database::ReadIndex(const std::string& index_id, std::vector<std::string>* ids) {
  if (local_indexes_->GetIndex(index_id, ids)) return;
  indexes_->ReadIds(index_id, ids);
}

void Database::ReadIndexEntries(const std::string& index_id,
                                std::vector<std::pair<std::string, std::string>>* entries) {
  if (local_indexes_->ReadEntries(index_id, entries)) return;
  indexes_->ReadEntries(index_id, entries);
}

// Visits ids with an empty value in both branches, so the visitor sees the same shape whichever
// layer answers. For a local index the slices point into a vector of this call and must not be
// kept.
void Database::ForEachIndexId(const std::string& index_id, const Indexes::EntryVisitor& visit) {
  std::vector<std::string> ids;
  if (!local_indexes_->GetIndex(index_id, &ids)) {
    indexes_->ForEachEntry(index_id, [&visit](const leveldb::Slice& id, const leveldb::Slice&) {
      visit(id, leveldb::Slice());
    });
    return;
  }
  for (const std::string& id : ids) visit(id, leveldb::Slice());
}

void Database::ForEachIndexEntry(const std::string& index_id, const Indexes::EntryVisitor& visit) {
  std::vector<std::pair<std::string, std::string>> entries;
  if (!local_indexes_->ReadEntries(index_id, &entries)) {
    indexes_->ForEachEntry(index_id, visit);
    return;
  }
  // The slices passed here point into entries, so a visitor that needs them after this call must
  // copy them.
  for (const auto& entry : entries) visit(entry.first, entry.second);
}

bool Database::ReadParcel(Parcel_Type type, const std::string& key, Parcel* out) {
  return storage_->ReadParcel(type, out, key);
}

// Checks existence by reading the object into a throwaway message of its class, so it costs a full
// read. Only the kinds in the switch are supported; any other returns false even if the object is
// stored.
bool Database::HasObject(const std::string& id, bool follow_temp_id) {
  std::unique_ptr<google::protobuf::Message> object;
  switch (ID::Type(id)) {
    case proto::id::THREAD:
      object = std::make_unique<Thread>();
      break;
    case proto::id::FOLDER:
      object = std::make_unique<Folder>();
      break;
    case proto::id::USER:
      object = std::make_unique<User>();
      break;
    case proto::id::MESSAGE:
      object = std::make_unique<Message>();
      break;
    case proto::id::SECTION:
      object = std::make_unique<Section>();
      break;
    case proto::id::CONTACT:
      object = std::make_unique<Contact>();
      break;
    default:
      LOG(ERROR) << "Type is not included.";
      return false;
  }
  return storage_->Read(id, object.get(), follow_temp_id);
}

// Finds a cell through its row: the row section names the thread, thread and row together address
// the chunk, and the column picks the cell. On failure out is left as it was.
bool Database::LoadCellSection(const std::string& cell_section_id, Section* out) {
  if (ID::Type(cell_section_id) != proto::id::CELL_SECTION) {
    LOG(WARN) << "Invalid cell section id: " << cell_section_id;
    return false;
  }
  const std::string row_id = ID::GetRowId(cell_section_id);
  const std::string col_id = ID::GetColId(cell_section_id);
  Section row_section;
  // Goes through LoadObject, so the row read can count towards the load metric.
  if (!LoadObject(row_id, &row_section, /*follow_temp_id=*/true)) return false;
  CellChunk chunk;
  if (!storage_->ReadChunk(row_section.thread_id(), row_id, &chunk, /*follow_temp_id=*/true)) {
    return false;
  }
  for (const CellChunk_Row& row : chunk.rows()) {
    for (const CellChunk_Cell& cell : row.cells()) {
      // Matches by column id, not by the section's own id, and the first match in the chunk wins.
      if (cell.col_id() != col_id) continue;
      *out = cell.cell_section();
      return true;
    }
  }
  return false;
}

bool Database::ReadPendingParcels(std::vector<Parcel>* parcels) {
  return storage_->ReadPendingParcels(parcels);
}

bool Database::ReadParcels(Parcel_Type type, std::vector<Parcel>* parcels) {
  return storage_->ReadParcels(type, parcels);
}

bool Database::SaveParcel(const Parcel& parcel, Changes* changes) {
  return storage_->SaveParcel(parcel, changes);
}

bool Database::IsRootIdSafeToOpen(const std::string& root_id) {
  return checksum_->IsRootIdSafeToOpen(root_id);
}

bool Database::MarkRootIdSafeToOpen(const std::string& root_id) {
  return checksum_->MarkRootIdSafeToOpen(root_id);
}

void Database::ClearRootReceipt(const std::string& root_id, Changes* changes) {
  checksum_->ClearRootReceipt(root_id, changes);
}

bool Database::ReadFragments(const std::string& suffix,
                             std::map<std::string, proto::fragments::Fragment>* fragments) {
  // Callers pass only what follows the shared key prefix.
  return storage_->ReadFragments(kFragmentPrefix + suffix, fragments);
}

// Reads all matching fragments just to count them, so it is as costly as ReadFragments.
size_t Database::NumFragments(const std::string& suffix) {
  std::map<std::string, proto::fragments::Fragment> fragments;
  ReadFragments(suffix, &fragments);
  return fragments.size();
}

Autocomplete* Database::autocomplete() { return local_indexes_->autocomplete(); }

void Database::ArmChecksumPass() {
  checksum_pass_armed_ = true;
  // Forgets earlier sightings, so ChecksumPassSeen speaks only of passes since the latest arming.
  checksum_pass_seen_ = false;
}

void Database::NoteChecksumPassWithoutRoots() {
  // A pass noted while unarmed is dropped. Once seen, the flag stays true until the next arming.
  if (checksum_pass_armed_) checksum_pass_seen_ = true;
}

bool Database::ChecksumPassSeen() { return checksum_pass_seen_; }

// The function is called with load_metric_lock_ held, so it must not call back into methods that
// take that lock. Passing an empty function brings back the built-in source.
void Database::set_load_metric_random_for_testing(std::function<uint32_t()> random) {
  Lock lock(&load_metric_lock_);
  load_metric_random_for_testing_ = std::move(random);
}

}  // namespace syncer
