// What runs at every start before the sync loops: the one-time upgrades of
// the store (each remembered in a preference marker), the install time,
// loading the start-up kinds, building the in-memory indexes and filling
// the autocomplete.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <map>
#include <memory>
#include <string>

#include "leveldb/write_batch.h"
#include "syncer/core/autocomplete/autocomplete.h"
#include "syncer/core/autocomplete/startup_indexer.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/mutex.h"
#include "syncer/core/base/settle_heap.h"
#include "syncer/core/base/timestamp.h"
#include "syncer/core/database/database.h"
#include "syncer/core/database/preferences.h"
#include "syncer/core/db/db.h"
#include "syncer/core/db/db_options.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/indexes.h"
#include "syncer/core/store/keys.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/static_tables.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/type.h"
#include "syncer/core/store/types.h"

namespace syncer {

namespace {

constexpr char kInstalledUsec[] = "installed_usec";
constexpr char kParcelsInitialized[] = "parcels_initialized";
constexpr char kResyncThreadMembers[] = "resync_thread_members3";
constexpr char kResyncRobotThreadMembers[] = "resync_robot_thread_members";

bool IsSet(Preferences* preferences, const std::string& name) {
  return !preferences->Read(name).empty();
}

// Marks a step done with the time of its success. A failed write only
// means the step runs once more at the next start.
void MarkDone(Preferences* preferences, const std::string& name) {
  preferences->Write(name, std::to_string(timestamp()));
}

double ElapsedMs(int64_t start_usec) { return (timestamp() - start_usec) / 1000.0; }

std::string KindName(proto::id::Type type) {
  return proto::id::Type_IsValid(type) ? proto::id::Type_Name(type) : std::to_string(type);
}

// The prefix shared by every persistent index name of a message class: its
// short type name and "/" ("syncer.Thread" gives "Thread/").
std::string IndexPrefix(const google::protobuf::Message& message) {
  const std::string& full_name = message.GetDescriptor()->full_name();
  const size_t dot = full_name.rfind('.');
  return (dot == std::string::npos ? full_name : full_name.substr(dot + 1)) + "/";
}

}  // namespace

proto::id::Type KindOfMessage(const google::protobuf::Message& message) {
  proto::id::Type kind = static_cast<proto::id::Type>(-1);
  const google::protobuf::Descriptor* descriptor = message.GetDescriptor();
  types::ForEachType([&](const Type& type) {
    if (kind != -1) return;
    std::unique_ptr<google::protobuf::Message> prototype(type.NewMessage());
    if (prototype && prototype->GetDescriptor() == descriptor) kind = type.type();
  });
  return kind;
}

bool Database::InitializeObjects(Payload* primed) {
  if (!PerformUpgrades()) return false;
  if (Empty() && !IsSet(preferences_.get(), kInstalledUsec)) {
    MarkDone(preferences_.get(), kInstalledUsec);
  }
  if (!index_while_loading_) {
    LoadStartupObjects(primed, nullptr);
    return true;
  }
  // The autocomplete is filled from the primed objects here, as one bulk
  // build: the threads on a thread of their own as they load, while the
  // rest loads, then on that thread the other kinds, while the local
  // indexes are built. Indexing a thread reads and writes nothing the rest
  // of the start-up does, and the other kinds only the autocomplete, under
  // its lock, as the local indexes do. The other kinds wait for the last
  // thread: taking the index's lock in turns, object by object, costs more
  // than it overlaps.
  const int64_t start = timestamp();
  Autocomplete* autocomplete = local_indexes_->autocomplete();
  // The short lists are built at the end of the start (InitializeIndexes).
  autocomplete->HoldShortListBuild();
  autocomplete->BeginBulk();
  StartupIndexer indexer(autocomplete);
  LoadStartupObjects(primed, &indexer);
  indexer.Finish();
  autocomplete->EndBulk();
  // The load's and the fill's temporaries are freed: their pages go back
  // before the short lists are built (InitializeIndexes).
  ReturnFreedPages();
  filled_from_ = primed;
  filled_threads_ = primed->threads_size();
  filled_ms_ = ElapsedMs(start);
  return true;
}

void Database::LoadStartupObjects(Payload* primed, StartupIndexer* indexer) {
  for (proto::id::Type kind : kSyncedObjectTypes) {
    if (indexer != nullptr && kind == proto::id::THREAD) {
      storage_->LoadType(kind, primed, [indexer](const google::protobuf::Message& object) {
        indexer->Add(static_cast<const Thread*>(&object));
      });
    } else {
      storage_->LoadType(kind, primed);
    }
  }
  if (indexer != nullptr) {
    indexer->Close([this, primed] { FillAutocomplete(*primed, /*threads=*/false); });
  }
  InitializeLocalIndexes(*primed);
  checksum_->LoadSafeToOpenRoots();
}

void Database::InitializeLocalIndexes(const Payload& payload) {
  for (int t = 0; t <= 92; ++t) {
    if (!proto::id::Type_IsValid(t)) continue;
    std::unique_ptr<Type> type(Type::ForIdType(static_cast<proto::id::Type>(t)));
    type->InitializeLocalIndexes(storage_.get(), local_indexes_.get(), payload);
  }
}

void Database::FillAutocomplete(const Payload& primed, bool threads) {
  Autocomplete* autocomplete = local_indexes_->autocomplete();
  if (threads) {
    for (const Thread& thread : primed.threads()) autocomplete->AddThread(thread, false);
  }
  for (const Folder& folder : primed.folders()) autocomplete->AddFolder(folder);

  // A user's last contact that is in force, in payload order.
  std::map<std::string, const Contact*> contacts;
  for (const Contact& contact : primed.contacts()) {
    if (!contact.deleted()) contacts[contact.user_id()] = &contact;
  }
  for (const User& user : primed.users()) {
    if (user.deleted()) continue;
    auto it = contacts.find(user.id());
    if (it != contacts.end()) {
      autocomplete->AddContact(user, *it->second);
    } else {
      Lock lock(autocomplete->mutex());
      autocomplete->AddUser(user, 2, 0.0);
    }
  }
  for (const CompanyMember& member : primed.company_members()) {
    autocomplete->AddCompanyMember(member);
  }
  for (const ElementConfig& config : primed.element_configs()) {
    autocomplete->AddElementConfig(config);
  }
  for (const Workgroup& workgroup : primed.workgroups()) autocomplete->AddWorkgroup(workgroup);
}

bool Database::InitializeIndexes(const Payload& primed, Changes* changes) {
  const int64_t start = timestamp();
  Autocomplete* autocomplete = local_indexes_->autocomplete();
  // Unless InitializeObjects filled it from this payload already.
  const bool filled = &primed == filled_from_ && primed.threads_size() == filled_threads_;
  // One sort of all tokens instead of one ordered insertion per token.
  autocomplete->BuildInBulk([&] {
    if (!filled) FillAutocomplete(primed, /*threads=*/true);
    std::map<std::string, proto::fragments::Fragment> fragments;
    storage_->ReadFragments(kFragmentPrefix, &fragments);
    const size_t prefix_size = sizeof(kFragmentPrefix) - 1;
    for (const auto& [key, fragment] : fragments) {
      const std::string rest = key.substr(prefix_size);
      autocomplete->AddFragment(fragment, rest.substr(0, rest.find('>')));
    }
  });
  // The time of the whole fill, the part InitializeObjects made included.
  LOG(INFO) << "Autocomplete initialized in " << ElapsedMs(start) + (filled ? filled_ms_ : 0)
            << "ms.";

  types::ServiceImport service_imports;
  service_imports.RebuildLocalIndexes(storage_.get(), local_indexes_.get(), changes);
  // Builds every short list (the bulk build ended under the hold) and puts
  // the blocks the start freed in order, so that the first search typed
  // after the start waits for neither.
  autocomplete->ReleaseShortListBuild();
  SettleFreedMemory();
  return true;
}

void Database::EnableThumbnailParcels() {
  storage_->set_thumbnail_parcels_enabled(true);
  if (IsSet(preferences_.get(), kParcelsInitialized)) return;
  LOG(INFO) << "Downloading parcels for the first time";
  Changes changes(Changes::SOURCE_LOCAL);
  changes.set_cache_policy(Changes::CACHE_ALL_BUT_SECTIONS);
  // The marker follows the stored queue, so a queueing that failed is
  // tried again at the next start.
  if (storage_->QueueDocumentParcels(&changes)) MarkDone(preferences_.get(), kParcelsInitialized);
}

void Database::SetApplication(NetworkDelegate* application) {
  CHECK(storage_);
  application_ = application;
  storage_->SetNetworkDelegate(application);
  checksum_->SetNetworkDelegate(application);
}

bool Database::PerformUpgrades() {
  struct IndexStep {
    proto::id::Type type;
    int n;
  };
  static constexpr IndexStep kIndexSteps[] = {
      {proto::id::THREAD, 11},
      {proto::id::FOLDER, 8},
      {proto::id::FOLDER_OBJECT, 7},
      {proto::id::CONTACT, 6},
      {proto::id::COMPANY, 3},
      {proto::id::WORKGROUP, 12},
      {proto::id::COMPANY_MEMBER, 2},
      {proto::id::WORKGROUP_MEMBER, 9},
      {proto::id::INVITED_COMPANY_MEMBER, 2},
  };
  for (const IndexStep& step : kIndexSteps) {
    if (!PerformIndexUpgrade(step.type, step.n)) return false;
  }
  // Only a store that went through the first thread-member rebuild gets the
  // second.
  if (IsSet(preferences_.get(), IndexUpgradeKey(proto::id::THREAD_MEMBER, 1)) &&
      !PerformIndexUpgrade(proto::id::THREAD_MEMBER, 2)) {
    return false;
  }

  struct ResyncStep {
    const char* marker;
    proto::id::Type type;
  };
  static constexpr ResyncStep kResyncSteps[] = {
      {"upgrade_companies_intercept_public_sharing2", proto::id::COMPANY},
      {"user_requests", proto::id::USER_REQUEST},
      {"resync_folder_members", proto::id::FOLDER_MEMBER},
      {"resync_wg_members", proto::id::WORKGROUP_MEMBER},
      {"resync_folders_for_company_stub", proto::id::FOLDER},
      {"resync_threads_3", proto::id::THREAD},
  };
  for (const ResyncStep& step : kResyncSteps) {
    if (IsSet(preferences_.get(), step.marker)) continue;
    if (!ForceResyncForType(step.type)) return false;
    MarkDone(preferences_.get(), step.marker);
  }

  // The full member resync covers the robots' members too.
  if (!IsSet(preferences_.get(), kResyncThreadMembers)) {
    if (!ForceResyncForType(proto::id::THREAD_MEMBER)) return false;
    MarkDone(preferences_.get(), kResyncThreadMembers);
    MarkDone(preferences_.get(), kResyncRobotThreadMembers);
  } else if (!IsSet(preferences_.get(), kResyncRobotThreadMembers)) {
    if (!ForceResyncForType<ThreadMember>(
            [](const ThreadMember& member) { return member.robot(); })) {
      return false;
    }
    MarkDone(preferences_.get(), kResyncRobotThreadMembers);
  }

  struct StoreStep {
    const char* marker;
    bool (Storage::*action)();
  };
  static constexpr StoreStep kStoreSteps[] = {
      {"local_document_snapshots_prelaunch_purge", &Storage::PurgeLocalDocumentSnapshots},
      {"resource_manifest_parcels", &Storage::MigrateResourceParcels},
  };
  for (const StoreStep& step : kStoreSteps) {
    if (IsSet(preferences_.get(), step.marker)) continue;
    if (!(storage_.get()->*step.action)()) return false;
    MarkDone(preferences_.get(), step.marker);
  }
  return true;
}

std::string Database::IndexUpgradeKey(proto::id::Type type, int n) {
  return "perform_index_upgrade_" + KindName(type) + "_" + std::to_string(n);
}

bool Database::PerformIndexUpgrade(proto::id::Type type, int n) {
  const std::string marker = IndexUpgradeKey(type, n);
  if (IsSet(preferences_.get(), marker)) return true;
  if (!RebuildIndexesForType(type)) return false;
  MarkDone(preferences_.get(), marker);
  return true;
}

bool Database::RebuildIndexesForType(proto::id::Type kind) {
  const int64_t start = timestamp();
  const std::string name = KindName(kind);
  LOG(INFO) << "Upgrading indexes for " << name;
  std::unique_ptr<Type> type(Type::ForIdType(kind));
  std::unique_ptr<google::protobuf::Message> message(type->NewMessage());
  if (!message) {
    LOG(ERROR) << "No stored message class for " << name;
    return false;
  }
  Changes changes(Changes::SOURCE_LOCAL);
  changes.set_cache_policy(Changes::CACHE_EVERYTHING);
  leveldb::WriteBatch rebuilt;
  storage_->ReadType(kind, [&](const leveldb::Slice&, const google::protobuf::Message& object) {
    type->UpdateIndexes(&rebuilt, storage_.get(), indexes_.get(), local_indexes_.get(), object,
                        /*remove=*/false, &changes);
  });
  // The kind's entries are replaced in one write that holds only what
  // differs, so a store whose entries are current is not rewritten.
  leveldb::WriteBatch batch;
  indexes_->ReplaceIndex(&batch, IndexPrefix(*message), rebuilt);
  const bool ok =
      Storage::CheckWriteStatus(db_->Write(db::WriteOptions(), &batch), nullptr, application_);
  LOG(INFO) << "Upgraded indexes for " << name << " in " << ElapsedMs(start) << "ms";
  return ok;
}

bool Database::RebuildIndexes(Changes* changes) {
  const int64_t start = timestamp();
  LOG(INFO) << "Upgrading indexes for all types.";
  leveldb::WriteBatch batch;
  indexes_->DeleteIndex(&batch, std::string());
  storage_->ForEachObject(
      [&](const Type& type, const std::string&, const google::protobuf::Message& object) {
        type.UpdateIndexes(&batch, storage_.get(), indexes_.get(), local_indexes_.get(), object,
                           /*remove=*/false, changes);
      },
      std::string());
  const bool ok =
      Storage::CheckWriteStatus(db_->Write(db::WriteOptions(), &batch), changes, application_);
  LOG(INFO) << "Upgraded indexes for all types"
            << " in " << ElapsedMs(start) << "ms";
  return ok;
}

bool Database::ForceResyncForType(
    proto::id::Type type, const std::function<bool(const google::protobuf::Message&)>& filter) {
  const int64_t start = timestamp();
  const std::string name = KindName(type);
  LOG(INFO) << "Forcing resync for " << name;
  const bool ok = storage_->ForceResyncForType(type, filter);
  LOG(INFO) << "Forced resync for " << name << " in " << ElapsedMs(start) << "ms";
  return ok;
}

bool Database::ForceResyncForType(proto::id::Type type) {
  return ForceResyncForType(type, nullptr);
}

bool Database::Initialize() {
  Payload primed;
  if (!InitializeObjects(&primed)) return false;
  return InitializeIndexes(primed, nullptr);
}

bool Database::InitializeSignalsAndThreads() {
  if (!PerformUpgrades()) return false;
  Payload payload;
  storage_->LoadType(proto::id::THREAD, &payload);
  storage_->LoadType(proto::id::SIGNAL, &payload);
  for (const Thread& thread : payload.threads()) {
    if (!thread.has_member_id()) continue;
    ThreadMember member;
    if (LoadObject(thread.member_id(), &member, /*follow_temp_id=*/true)) {
      *payload.add_thread_members() = member;
    }
  }
  InitializeLocalIndexes(payload);
  return true;
}

bool Database::VerifyChecksums(const std::string& id_prefix) {
  return checksum_->Verify(storage_.get(), id_prefix);
}

}  // namespace syncer
