/*
 * Answers one LoadData request from the local database by filling the response in place. Load goes
 * through the request's parts in order: bulk loads, objects, indexes, fragment collections,
 * parcels, cell sections. LoadObject and LoadIndex enter what they add in objects_ and indexes_,
 * so an id or name asked for again gives the message already there; these maps hold pointers into
 * the response, which must not be cleared while the loader is in use. LoadIndex also runs
 * LoadIndexFollowups, which loads objects its entries refer to. Parcels not found are collected
 * and queued for download in one call.
 */
#include "syncer/app/runtime/js_syncer_loader.h"

#include <google/protobuf/message.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>

#include "folders_common.pb.h"
#include "handlers.pb.h"
#include "id.pb.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/core/autocomplete/autocomplete.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/keys.h"
#include "syncer/core/store/payload_visitor.h"
#include "syncer/core/store/sort_value.h"
#include "syncer/core/store/storage.h"

namespace syncer {

namespace {

// Follow-up bounds of the index families.
constexpr int kFolderGridItems = 36;
// These bound the objects loaded for an index's first entries; the index itself lists all of its
// entries.
constexpr int kSignals = 20;
constexpr int kSharedFolders = 8;
constexpr int kCompanyMembers = 100;

const char kSectionIndexPrefix[] = "Section/";
const char kFolderObjectFolderPrefix[] = "FolderObject/folder/";
const char kThreadMemberPrefix[] = "ThreadMember/";
const char kCompanyMemberPrefix[] = "CompanyMember/";
const char kThreadRecordViewPrefix[] = "ThreadRecordView/";

// A text shorter than the prefix compares unequal. `rest` is written only on a match: "Section/D1"
// with the prefix "Section/" gives "D1".
bool StartsWith(const std::string& text, const char* prefix, std::string* rest = nullptr) {
  const size_t length = std::char_traits<char>::length(prefix);
  if (text.compare(0, length, prefix) != 0) return false;
  if (rest != nullptr) *rest = text.substr(length);
  return true;
}

// The object as `T` when it is one (objects come from the payload's kind
// lists, so the kind of the id decides the class).
template <typename T>
T* As(google::protobuf::Message* object) {
  // A generated message class has one descriptor object, so comparing pointers is enough to make
  // the cast below correct. Null gives null, which lets callers pass the result of LoadObject
  // directly.
  if (object == nullptr || object->GetDescriptor() != T::descriptor()) return nullptr;
  return static_cast<T*>(object);
}

}  // namespace

// Request and response are kept as pointers and must outlive the loader. `handlers` may be null;
// StampSafeToOpen then makes its own.
JsSyncerLoader::JsSyncerLoader(Database* database, Metrics* metrics,
                               const LoadData_Request& request, LoadData_Response* response,
                               Handlers* handlers)
    : database_(database),
      metrics_(metrics),
      request_(&request),
      response_(response),
      handlers_(handlers) {}

void JsSyncerLoader::Load() {
  for (const LoadData_Request_BulkLoad& bulk_load : request_->bulk_loads()) {
    switch (bulk_load.type()) {
      case LoadData_Request_BulkLoad_Type_INBOX:
        LoadInbox();
        break;
      case LoadData_Request_BulkLoad_Type_THREAD:
        LoadThread(bulk_load);
        // Comes after LoadThread, because the stamp goes on the thread found in objects_.
        // THREAD_COPY loads the same way without a stamp.
        StampSafeToOpen(bulk_load.arg0());
        break;
      case LoadData_Request_BulkLoad_Type_FOLDER_GRID_SCROLL:
        LoadFolderGridScroll();
        break;
      case LoadData_Request_BulkLoad_Type_MESSAGE_LIST_SCROLL:
        LoadMessageListScroll();
        break;
      case LoadData_Request_BulkLoad_Type_SIDEBAR:
        LoadSidebar(bulk_load.arg0());
        break;
      case LoadData_Request_BulkLoad_Type_FOLDER:
        LoadFolder(bulk_load.arg0());
        break;
      case LoadData_Request_BulkLoad_Type_THREAD_COPY:
        LoadThread(bulk_load);
        break;
      case LoadData_Request_BulkLoad_Type_WORKGROUP:
        LoadWorkgroup(bulk_load.arg0());
        break;
      case LoadData_Request_BulkLoad_Type_ALL_DOCUMENTS:
        LoadAllDocuments();
        break;
      case LoadData_Request_BulkLoad_Type_WORKGROUP_HOMEPAGE:
        LoadWorkgroupHomepage(bulk_load.arg0());
        break;
      default:
        // The other screens are not served from the replica.
        break;
    }
  }

  for (const std::string& id : request_->object_ids()) LoadObject(id, /*counted=*/true);
  for (const std::string& name : request_->index_ids()) LoadIndex(name, /*full=*/false);
  for (const std::string& id : request_->fragment_collection_ids()) LoadFragmentCollection(id);

  MissingParcels missing;
  AddMissingParcels(&missing);
  for (const Parcel& parcel : request_->parcels()) LoadParcel(parcel, &missing);
  if (!missing.empty()) database_->storage()->QueueParcelDownloads(missing, "0");

  for (const LoadData_Request_CellSectionLoad& load : request_->cell_section_loads()) {
    const std::vector<std::string> row_ids(load.row_ids().begin(), load.row_ids().end());
    const std::set<std::string> col_ids(load.col_ids().begin(), load.col_ids().end());
    LoadCellSections(load.document_id(), load.thread_id(), load.spreadsheet_id(), row_ids, col_ids);
  }
}

// Null means that the caller gets no object: a cell section, an id put off to a follow-up request,
// one with no place in the payload, or a record view still to come. A non-null result does not
// prove that the database had the object, since one not found is still entered and returned. Only
// calls with `counted` set are held to the mobile limits.
google::protobuf::Message* JsSyncerLoader::LoadObject(const std::string& id, bool counted) {
  if (ID::Type(id) == proto::id::CELL_SECTION) {
    LOG(WARN) << "Cell " << id << " should not be loaded directly.";
    return nullptr;
  }
  // One search serves both the lookup and the insertion below: nothing
  // else enters the map in between.
  const auto found = objects_.lower_bound(id);
  if (found != objects_.end() && found->first == id) return found->second;

  // Tested before the load, so the object that crosses a limit is still sent and the next one is
  // put off. An id already loaded has returned above and is not put off.
  if (counted && request_->mobile() &&
      (loaded_count_ >= kMaxMobileObjects || loaded_bytes_ >= kMaxMobileBytes)) {
    response_->mutable_followup_request()->add_object_ids(id);
    return nullptr;
  }

  google::protobuf::Message* object = types::AddPayloadObjectForId(payload(), id);
  if (object == nullptr) return nullptr;
  if (!database_->LoadObject(id, object, /*follow_temp_id=*/true)) {
    if (ID::parseVantorelleRecordViewSyncerId(id).size() == 3) {
      // Record views arrive with their records; the editor asks again.
      LOG(INFO) << "User record view " << id << " has not downloaded yet.";
      return nullptr;
    }
    LOG(WARN) << "Requested object " << id << " was not found.";
  }

  // Fields that serve only the native side (search and checksums).
  if (Thread* thread = As<Thread>(object)) {
    // Cleared before the size is taken below, so the mobile byte count covers only what is sent.
    thread->clear_search_data();
  } else if (Section* section = As<Section>(object)) {
    section->clear_root_id();
    section->clear_part_checksum();
    section->clear_modality();
    section->clear_is_guest();
  }

  objects_.emplace_hint(found, id, object);
  // Only a mobile request is bounded by the counters, so only its objects
  // are measured.
  if (counted && request_->mobile()) {
    loaded_count_ += 1;
    // Saturates: a large desktop request counts past any 32-bit sum.
    const int64_t bytes =
        static_cast<int64_t>(loaded_bytes_) + static_cast<int64_t>(object->ByteSizeLong());
    // With 2,147,483,000 bytes counted, 1,000 more make 2,147,484,000, stored as 2,147,483,647. A
    // wrapped negative sum would pass the limit test above.
    loaded_bytes_ =
        static_cast<int32_t>(std::min<int64_t>(bytes, std::numeric_limits<int32_t>::max()));
  }
  return object;
}

bool JsSyncerLoader::SectionIndexAllowed(const std::string& document_id) {
  Storage* storage = database_->storage();
  Document document;
  if (!storage->Read(document_id, &document, /*follow_temp_id=*/true)) return false;
  // A temporary thread id is allowed without a look at the thread or its checksum; any other id
  // needs a stored thread that is a guest thread or that IsRootIdSafeToOpen accepts.
  if (ID::IsTempId(document.thread_id())) return true;
  Thread thread;
  if (!storage->Read(document.thread_id(), &thread, /*follow_temp_id=*/false)) return false;
  return thread.is_guest() || database_->checksum()->IsRootIdSafeToOpen(document.thread_id());
}

// A refused index gives null and adds nothing to the response, unlike an empty index, which is
// added with its name. `full` counts only on the first load: a later call with another value gets
// the same index and runs no follow-ups.
LoadData_Response_Index* JsSyncerLoader::LoadIndex(const std::string& name, bool full) {
  auto found = indexes_.find(name);
  if (found != indexes_.end()) return found->second;

  std::string document_id;
  if (StartsWith(name, kSectionIndexPrefix, &document_id) && !SectionIndexAllowed(document_id)) {
    return nullptr;
  }

  // The pointer stays valid while more indexes are added, as a RepeatedPtrField does not move its
  // elements.
  LoadData_Response_Index* index = response_->add_indexes();
  index->set_name(name);
  // The entries are copied from the store's iterator straight into the
  // response.
  if (IsNumericIndex(name)) {
    database_->ForEachIndexEntry(
        name, [index](const leveldb::Slice& id, const leveldb::Slice& sort_key) {
          LoadData_Response_Index_Entry* out = index->add_entries();
          // A Slice points into the iterator's memory and has no terminating NUL, so the bytes are
          // copied by length.
          out->set_object_id(id.data(), id.size());
          // Sort keys are stored descending; the editor reads them as signed.
          const int64_t value = static_cast<int64_t>(DecodeSortValue(sort_key, true));
          // The longest int64_t text, -9223372036854775808, has 20 characters. to_chars writes no
          // NUL, hence the length taken from written.ptr: 1500 gives 4.
          char text[24];
          const std::to_chars_result written = std::to_chars(text, text + sizeof(text), value);
          out->set_sort_value(text, written.ptr - text);
        });
    index->set_numeric(true);
  } else {
    database_->ForEachIndexId(name, [index](const leveldb::Slice& id, const leveldb::Slice&) {
      index->add_entries()->set_object_id(id.data(), id.size());
    });
  }

  // Remembered before the follow-ups, so that a follow-up reaching the same
  // index does not load it again.
  indexes_[name] = index;
  LoadIndexFollowups(name, *index, full);
  return index;
}

void JsSyncerLoader::LoadIndexFollowups(const std::string& name,
                                        const LoadData_Response_Index& index, bool full) {
  // The follow-ups add objects and other indexes to the response, never
  // entries to this index, so its entries stay where they are meanwhile.
  const auto& entries = index.entries();
  const size_t n = entries.size();
  auto id_at = [&entries](size_t i) -> const std::string& {
    return entries.Get(static_cast<int>(i)).object_id();
  };
  auto load_first = [&](size_t k) {
    for (size_t i = 0; i < std::min(k, n); ++i) LoadObject(id_at(i), /*counted=*/false);
  };

  if (StartsWith(name, kFolderObjectFolderPrefix)) {
    if (!full) {
      for (size_t i = 0; i < n; ++i) {
        // Entries 0 to 35 load as grid items, the rest as plain objects.
        if (i < static_cast<size_t>(kFolderGridItems)) {
          LoadFolderGridItem(id_at(i));
        } else {
          LoadObject(id_at(i), /*counted=*/false);
        }
      }
      return;
    }
    for (const LoadData_Response_Index_Entry& entry : entries) {
      FolderObject* item = As<FolderObject>(LoadObject(entry.object_id(), /*counted=*/false));
      if (item == nullptr) continue;
      // A hidden item, or one without an object id, is sent itself but its target is not loaded
      // here.
      if (item->visibility() != proto::folders::FolderObjectEnum_Visibility_HIDE &&
          item->has_object_id()) {
        LoadObject(item->object_id(), /*counted=*/false);
      }
    }
  } else if (name == "UserRequest/all") {
    load_first(n);
  } else if (name == "Signal/all") {
    load_first(kSignals);
  } else if (StartsWith(name, kThreadMemberPrefix)) {
    Autocomplete* autocomplete = database_->autocomplete();
    for (const LoadData_Response_Index_Entry& entry : entries) {
      ThreadMember* member = As<ThreadMember>(LoadObject(entry.object_id(), /*counted=*/false));
      if (member == nullptr) continue;
      const std::string& user_id = member->user_id();
      if (user_id == database_->user_id()) continue;
      // A person the account works with is in the primed objects already.
      double affinity = 0.0;
      // Only a known nonzero affinity skips the load (NaN counts as nonzero here); with no
      // autocomplete, no affinity or 0.0 the user is loaded.
      if (autocomplete != nullptr && autocomplete->GetAffinity(user_id, &affinity) &&
          !(affinity == 0.0)) {
        continue;
      }
      LoadObject(user_id, /*counted=*/false);
    }
  } else if (name == "Workgroup/all") {
    for (const LoadData_Response_Index_Entry& entry : entries) {
      Workgroup* workgroup = As<Workgroup>(LoadObject(entry.object_id(), /*counted=*/false));
      if (workgroup != nullptr && workgroup->has_folder_id()) {
        LoadObject(workgroup->folder_id(), /*counted=*/false);
      }
    }
  } else if (name == "Folder/standard/shared") {
    load_first(kSharedFolders);
  } else if (StartsWith(name, kCompanyMemberPrefix)) {
    load_first(kCompanyMembers);
  } else if (StartsWith(name, kThreadRecordViewPrefix)) {
    load_first(n);
  }
}

void JsSyncerLoader::LoadParcel(const Parcel& requested, MissingParcels* missing) {
  // Added first so that ReadParcel can fill it in place. When the read fails, a temporary key
  // keeps this entry and queues no download; any other key has it removed again and is marked
  // missing.
  Parcel* parcel = response_->add_parcels();
  if (database_->ReadParcel(requested.type(), requested.key(), parcel)) return;
  if (ID::IsTempId(requested.key())) return;
  response_->mutable_parcels()->RemoveLast();
  missing->emplace(requested.type(), requested.key());
}

void JsSyncerLoader::AddMissingParcels(MissingParcels* missing) {
  // These keys are taken as missing without a read here.
  for (const std::string& key : thumbnail_keys_) missing->emplace(Parcel_Type_THUMBNAIL, key);
  for (const std::string& key : manifest_keys_) {
    missing->emplace(Parcel_Type_ELEMENT_RESOURCE_MANIFEST, key);
  }
}

void JsSyncerLoader::LoadFragmentCollection(const std::string& id) {
  LOG(WARN) << "Native autocomplete does not use fragment collections.";
}

void JsSyncerLoader::StampSafeToOpen(const std::string& thread_id) {
  proto::handlers::IsSafeToOpen_Request request;
  request.set_object_id(thread_id);
  proto::handlers::IsSafeToOpen_Response response;
  if (handlers_ != nullptr) {
    handlers_->IsSafeToOpen(request, &response, nullptr);
  } else {
    Handlers own(database_, nullptr);
    own.IsSafeToOpen(request, &response, nullptr);
  }
  auto found = objects_.find(thread_id);
  // A thread that was not loaded gets no stamp and is not added for it.
  if (found == objects_.end()) return;
  if (Thread* thread = As<Thread>(found->second)) {
    thread->set_is_safe_to_open(response.safe_to_open());
  }
}

// mutable_objects creates the payload on first use, so a request that loads no object leaves the
// field unset.
Payload* JsSyncerLoader::payload() { return response_->mutable_objects(); }

}  // namespace syncer
