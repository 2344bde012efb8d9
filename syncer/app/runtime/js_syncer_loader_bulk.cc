// The list-screen bulk loads of the editor data loader: inbox, sidebar,
// folder, folder-grid and message-list pages, workgroup and all documents,
// and the steps they share. Every load here is uncounted, so a list screen
// is never cut short by the mobile deferral, and every index brings the
// follow-up loads of its name.

#include <algorithm>
#include <set>
#include <string>

#include "id.pb.h"
#include "syncer.pb.h"
#include "syncer/app/runtime/js_syncer_loader.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/core/base/id.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/storage.h"

namespace syncer {

namespace {

// The rows an inbox shows at first, the folder items loaded with what they
// show, and the replies shown under a message.
constexpr int kInboxThreads = 30;
constexpr int kRepliesShown = 5;

// The object as its stored class, or null when it is absent or of another
// class (an index entry of an unexpected kind).
template <typename T>
T* As(google::protobuf::Message* object) {
  return object == nullptr ? nullptr : dynamic_cast<T*>(object);
}

}  // namespace

void JsSyncerLoader::LoadInbox() {
  LoadData_Response_Index* index = LoadIndex("Thread/all", false);
  if (index == nullptr) return;
  const int n = std::min(kInboxThreads, index->entries_size());
  for (int i = 0; i < n; ++i) {
    Thread* thread = As<Thread>(LoadObject(index->entries(i).object_id(), false));
    if (thread == nullptr) continue;
    for (const std::string& user_id : thread->inbox_record().snippet_picture_user_ids()) {
      LoadObject(user_id, false);
    }
  }
}

void JsSyncerLoader::LoadSidebar(const std::string& user_id) {
  User* user = As<User>(LoadObject(user_id, false));
  if (user != nullptr) {
    if (user->has_company_data()) LoadObject(user->company_data().id(), false);
    for (const User_Account& account : user->accounts()) {
      if (account.user_id() != user_id) LoadObject(account.user_id(), false);
    }
  }
  LoadIndex("Signal/all", false);
  LoadIndex("UserRequest/all", false);
  if (user == nullptr) return;
  if (user->has_sidebar_folder_id()) LoadObject(user->sidebar_folder_id(), false);
  if (user->has_starred_folder_id()) {
    LoadObject(user->starred_folder_id(), false);
    LoadIndex("FolderObject/folder/" + user->starred_folder_id(), true);
  }
}

void JsSyncerLoader::LoadFolder(const std::string& folder_id) {
  LoadObject(folder_id, false);
  LoadIndex("FolderObject/folder/" + folder_id, false);
}

void JsSyncerLoader::LoadFolderGridItem(const std::string& folder_object_id) {
  FolderObject* item = As<FolderObject>(LoadObject(folder_object_id, false));
  if (item == nullptr || !item->has_object_id()) return;
  if (ID::Type(item->object_id()) == proto::id::THREAD) {
    LoadGridThread(item->object_id());
  } else {
    LoadObject(item->object_id(), false);
  }
}

void JsSyncerLoader::LoadGridThread(const std::string& thread_id) {
  Thread* thread = As<Thread>(LoadObject(thread_id, false));
  if (thread == nullptr || !thread->has_document_id()) return;
  const std::string document_id = thread->document_id();
  LoadObject(document_id, false);
  // The grid shows the thumbnail beside the document; an entry is appended
  // for every grid thread, found or not, so the editor's slots line up.
  Parcel* parcel = response_->add_parcels();
  if (!database_->storage()->ReadParcel(Parcel::THUMBNAIL, parcel, document_id) &&
      !ID::IsTempId(document_id)) {
    thumbnail_keys_.push_back(document_id);
  }
}

void JsSyncerLoader::LoadFolderGridScroll() {
  bool any_folder_object = false;
  for (const std::string& id : request_->object_ids()) {
    if (ID::Type(id) != proto::id::FOLDER_OBJECT) continue;
    any_folder_object = true;
    LoadFolderGridItem(id);
  }
  if (any_folder_object) return;
  for (const std::string& id : request_->object_ids()) {
    if (ID::Type(id) == proto::id::THREAD) LoadGridThread(id);
  }
}

void JsSyncerLoader::LoadMessageListScroll() {
  for (const std::string& id : request_->object_ids()) {
    if (ID::Type(id) == proto::id::MESSAGE) LoadObject(id, false);
  }
  LoadMessageAnnotations();
}

void JsSyncerLoader::LoadWorkgroup(const std::string& workgroup_id) {
  Workgroup* workgroup = As<Workgroup>(LoadObject(workgroup_id, false));
  LoadIndex("Thread/workgroup/" + workgroup_id, false);
  if (workgroup != nullptr && workgroup->has_folder_id()) LoadFolder(workgroup->folder_id());
  if (metrics_ != nullptr) metrics_->Record("open_workgroup");
}

void JsSyncerLoader::LoadWorkgroupHomepage(const std::string& workgroup_id) {
  LoadWorkgroup(workgroup_id);
}

void JsSyncerLoader::LoadAllDocuments() {
  LoadIndex("Folder/standard/shared", false);
  LoadIndex("Workgroup/all", false);
  LoadIndex("Thread/shared", false);
}

void JsSyncerLoader::LoadMessageAnnotations() {
  if (!response_->has_objects()) return;
  // Collected first: loading replies appends to the messages walked here.
  std::set<std::string> reply_parents;
  std::set<std::string> annotations;
  for (const Message& message : response_->objects().messages()) {
    if (message.has_replies()) {
      reply_parents.insert(message.id());
    } else if (message.annotation().has_id() && message.annotation().is_last_for_annotation()) {
      annotations.insert(message.annotation().id());
    }
  }
  for (const std::string& id : annotations) LoadIndex("Message/annotation/" + id, false);
  for (const std::string& id : reply_parents) {
    LoadData_Response_Index* index = LoadIndex("Message/annotation/" + id, false);
    if (index == nullptr) continue;
    const int n = index->entries_size();
    for (int i = n - 1; i >= std::max(0, n - kRepliesShown); --i) {
      LoadObject(index->entries(i).object_id(), false);
    }
  }
}

}  // namespace syncer
