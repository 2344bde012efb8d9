// The folder handlers that create folders and collections and delete or
// archive them. Each is one edit under the store's lock: every id it is
// given or reads from a stored object is checked for its kind before
// anything is built, and the new objects name the stored folders' ids.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "access.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/handlers/handlers_util.h"
#include "syncer/app/handlers/local_objects.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/core/base/id.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/indexes.h"
#include "syncer/core/store/storage.h"

namespace syncer {

namespace {

// Field numbers appended to the dirty lists.
constexpr int kNewObjectField = 1;
constexpr int kDeletedField = 3;
constexpr int kInvitedMemberLevelField = 9;
constexpr int kParentIdField = 10;

using proto::access::ThreadAccess;
using proto::folders::FolderEnum;

// A folder made now by `user_id` under a new temporary id.
std::shared_ptr<Folder> NewFolder(const std::string& user_id, Handlers::Clock clock) {
  auto folder = std::make_shared<Folder>();
  folder->set_id(ID::NewTempId(proto::id::FOLDER));
  folder->add_dirty(kNewObjectField);
  folder->set_creator_id(user_id);
  folder->set_updated_usec(clock());
  folder->set_created_usec(clock());
  folder->set_folder_class(FolderEnum::STANDARD);
  return folder;
}

void RecordCreateFolder(Metrics* metrics, const Folder& folder) {
  metrics->Record("create_folder", {{"folder_id", folder.id()},
                                    {"folder_type", std::to_string(folder.folder_type())},
                                    {"folder_class", std::to_string(folder.folder_class())}});
}

// Whether a folder can hold an entry for `object_id`.
bool IsPlaceable(const std::string& object_id) {
  return IsIdOfKind(object_id, proto::id::THREAD) || IsIdOfKind(object_id, proto::id::FOLDER) ||
         IsIdOfKind(object_id, proto::id::CONTACT);
}

}  // namespace

bool Handlers::CreateChildFolder(const proto::handlers::CreateChildFolder_Request& request,
                                 proto::handlers::CreateChildFolder_Response* response,
                                 Changes* changes) {
  StoreEdit edit(database_->storage());
  Folder parent;
  if (!ReadOfKind(edit.storage(), request.parent_id(), &parent, true)) return false;
  std::shared_ptr<Folder> folder = NewFolder(user_id_, clock_);
  if (request.has_color()) folder->set_color(request.color());
  if (request.has_title()) folder->set_title(request.title());
  folder->set_parent_id(parent.id());
  const bool shared =
      parent.folder_class() == FolderEnum::STANDARD && parent.folder_type() == FolderEnum::SHARED;
  folder->set_folder_type(shared ? FolderEnum::SHARED : FolderEnum::PRIVATE);
  std::shared_ptr<FolderObject> entry =
      CreateFolderObject(parent.id(), folder->id(), ThreadAccess::OWN);
  entry->set_position(NewFolderObjectPosition(parent.id(), request.append()));
  response->set_folder_id(folder->id());
  RecordCreateFolder(metrics_, *folder);
  edit.Add(folder);
  edit.Add(entry);
  return edit.Save(changes);
}

bool Handlers::CreateSharedFolder(const proto::handlers::CreateSharedFolder_Request& request,
                                  proto::handlers::CreateSharedFolder_Response* response,
                                  Changes* changes) {
  StoreEdit edit(database_->storage());
  User own_user;
  if (!ReadOfKind(edit.storage(), user_id_, &own_user, false)) return false;
  std::shared_ptr<Folder> folder = NewFolder(user_id_, clock_);
  if (request.has_title()) folder->set_title(request.title());
  if (request.has_color()) folder->set_color(request.color());
  folder->set_folder_type(FolderEnum::SHARED);
  folder->set_full_path(folder->id());
  response->set_folder_id(folder->id());
  RecordCreateFolder(metrics_, *folder);
  edit.Add(folder);
  return edit.Save(changes);
}

bool Handlers::CreateCollection(const proto::handlers::CreateCollection_Request& request,
                                proto::handlers::CreateCollection_Response* response,
                                Changes* changes) {
  StoreEdit edit(database_->storage());
  Storage* storage = edit.storage();
  User own_user;
  if (!ReadOfKind(storage, user_id_, &own_user, false)) return false;
  // Every input is checked before anything is built: an entry of an object
  // no folder holds, or an id of such an object, refuses the whole request.
  std::vector<std::shared_ptr<FolderObject>> moved;
  FirstOccurrence first_entry;
  for (const std::string& id : request.folder_object_ids()) {
    auto entry = std::make_shared<FolderObject>();
    if (!ReadOfKind(storage, id, entry.get(), true)) return false;
    if (!IsPlaceable(entry->object_id())) {
      return Refuse(entry->object_id() + " cannot be placed in a folder");
    }
    if (first_entry(entry->id())) moved.push_back(std::move(entry));
  }
  for (const std::string& id : request.object_ids()) {
    if (!IsPlaceable(id)) return Refuse(id + " cannot be placed in a folder");
  }
  Folder starred;
  if (!ReadOfKind(storage, request.parent_id(), &starred, true)) return false;
  if (starred.folder_class() != FolderEnum::STARRED) {
    return Refuse(request.parent_id() + " is not a starred folder");
  }

  std::shared_ptr<Folder> collection = NewFolder(user_id_, clock_);
  collection->set_parent_id(starred.id());
  if (request.has_title()) collection->set_title(request.title());
  collection->set_folder_class(FolderEnum::COLLECTION);
  collection->set_folder_type(starred.folder_type());
  collection->set_full_path(collection->id());
  edit.Add(collection);
  std::shared_ptr<FolderObject> placement =
      CreateFolderObject(starred.id(), collection->id(), ThreadAccess::OWN);
  if (request.has_position()) placement->set_position(request.position());
  edit.Add(placement);
  for (const std::shared_ptr<FolderObject>& entry : moved) {
    entry->set_deleted(true);
    entry->add_dirty(kDeletedField);
    edit.Add(entry);
    edit.Add(CreateFolderObject(collection->id(), entry->object_id(), ThreadAccess::OWN));
  }
  for (const std::string& id : request.object_ids()) {
    edit.Add(CreateFolderObject(collection->id(), id, ThreadAccess::OWN));
  }
  response->set_folder_id(collection->id());
  return edit.Save(changes);
}

bool Handlers::DeleteFolder(const proto::handlers::DeleteFolder_Request& request,
                            proto::handlers::DeleteFolder_Response*, Changes* changes) {
  StoreEdit edit(database_->storage());
  Folder folder;
  if (!ReadOfKind(edit.storage(), request.folder_id(), &folder, true)) return false;
  folder.set_deleted(true);
  folder.add_dirty(kDeletedField);
  metrics_->Record("delete_folder", {{"folder_id", folder.id()}});
  // The folder and its removal from the folders that show it are one
  // write, so that a failure cannot leave a deleted folder on show.
  edit.Add(folder);
  std::vector<FolderObject> entries;
  RemoveFolderObjects(folder.id(), "", &entries);
  for (const FolderObject& entry : entries) edit.Add(entry);
  return edit.Save(changes);
}

bool Handlers::FolderDeleteAndArchive(
    const proto::handlers::FolderDeleteAndArchive_Request& request,
    proto::handlers::FolderDeleteAndArchive_Response*, Changes* changes) {
  StoreEdit edit(database_->storage());
  Storage* storage = edit.storage();
  User own_user;
  auto folder = std::make_shared<Folder>();
  if (!ReadOfKind(storage, user_id_, &own_user, false) ||
      !ReadOfKind(storage, request.folder_id(), folder.get(), false) ||
      folder->folder_type() != FolderEnum::SHARED) {
    return false;
  }
  // Without a stored archive folder there is nowhere to keep the folder:
  // nothing is changed.
  Folder archive;
  if (!ReadOfKind(storage, own_user.archive_folder_id(), &archive, true)) return false;
  const std::string& archive_id = archive.id();

  std::vector<std::string> archived_ids;
  database_->indexes()->ReadIds("FolderObject/folder/" + archive_id, &archived_ids);
  bool archived = false;
  for (const std::string& id : archived_ids) {
    FolderObject entry;
    if (storage->Read(id, &entry, true) && entry.object_id() == folder->id()) {
      archived = true;
      break;
    }
  }
  if (!archived) {
    std::shared_ptr<FolderObject> entry =
        CreateFolderObject(archive_id, folder->id(), ThreadAccess::OWN);
    entry->set_position(NewPositionBeyond(archived_ids, false));
    edit.Add(entry);
  }

  // The flag goes to the server with the folder's other edits; it is not a
  // field of its own in the dirty list.
  folder->set_delete_and_archive(true);
  if (folder->parent_id() != archive_id) {
    folder->set_parent_id(archive_id);
    folder->add_dirty(kParentIdField);
  }
  edit.Add(folder);

  std::vector<std::string> ids;
  database_->indexes()->ReadIds("FolderObject/object/" + folder->id(), &ids);
  for (const std::string& id : ids) {
    auto entry = std::make_shared<FolderObject>();
    if (!storage->Read(id, entry.get(), true) || entry->folder_id() == archive_id) continue;
    entry->set_deleted(true);
    entry->add_dirty(kDeletedField);
    edit.Add(entry);
  }
  std::vector<std::string> member_ids;
  database_->indexes()->ReadIds("FolderMember/" + folder->id(), &member_ids);
  for (const std::string& id : member_ids) {
    auto member = std::make_shared<FolderMember>();
    if (!storage->Read(id, member.get(), true) || member->user_id() == user_id_) continue;
    member->set_deleted(true);
    member->add_dirty(kDeletedField);
    edit.Add(member);
  }
  std::vector<std::string> invited_ids;
  database_->indexes()->ReadIds("InvitedFolderMember/" + folder->id(), &invited_ids);
  for (const std::string& id : invited_ids) {
    auto invited = std::make_shared<InvitedFolderMember>();
    if (!storage->Read(id, invited.get(), true)) continue;
    invited->set_level(proto::folders::InvitedFolderMemberEnum::REMOVED);
    invited->add_dirty(kInvitedMemberLevelField);
    edit.Add(invited);
  }
  return edit.Save(changes);
}

}  // namespace syncer
