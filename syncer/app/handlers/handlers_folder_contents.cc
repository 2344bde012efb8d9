// The folder handlers that work on what a folder holds and on its
// settings: moving, repositioning and removing entries, counting the
// threads under a folder, editing a folder's settings and link sharing,
// and the two folder operations the server performs.

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "access.pb.h"
#include "api.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/handlers/handlers_util.h"
#include "syncer/app/handlers/local_objects.h"
#include "syncer/app/net/api.h"
#include "syncer/app/runtime/application.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/indexes.h"
#include "syncer/core/store/storage.h"

namespace syncer {

namespace {

// Field numbers appended to the dirty lists.
constexpr int kDeletedField = 3;
constexpr int kTitleField = 6;
constexpr int kFolderTypeField = 7;
// Shares the number 9 with kPositionField without a clash: this one goes into the dirty list of a
// Folder, the other into that of a FolderObject. Check which message a number belongs to before
// appending it.
constexpr int kInheritModeField = 9;
constexpr int kPositionField = 9;
constexpr int kParentIdField = 10;
constexpr int kColorField = 12;
constexpr int kNotificationLevelField = 16;
constexpr int kNotificationSettingsField = 28;
constexpr int kLinkSettingsField = 53;

using proto::access::Mode;
using proto::access::ThreadAccess;
using proto::folders::FolderEnum;

// Whether `ancestor_id` is `folder`'s id or that of a folder on its parent
// chain. A cycle of parent links, which server data can hold, ends the walk.
bool IsOnParentChain(Storage* storage, Folder folder, const std::string& ancestor_id) {
  // The folder comes in by value because the loop overwrites it with its parent on each step. The
  // starting folder is tested before any parent is read, so a folder counts as being on its own
  // chain. A parent that can't be read as a folder ends the walk with false.
  std::set<std::string> visited;
  while (visited.insert(folder.id()).second) {
    if (folder.id() == ancestor_id) return true;
    if (!ReadOfKind(storage, folder.parent_id(), &folder, true)) return false;
  }
  return false;
}

// Whether an entry may be removed from a folder of class `folder_class`.
bool AllowsEntryRemoval(FolderEnum::Class folder_class) {
  // Classes not listed here are refused, so a new folder class keeps its entries until it is added
  // to the list.
  switch (folder_class) {
    case FolderEnum::STANDARD:
    case FolderEnum::DESKTOP:
    case FolderEnum::ARCHIVE:
    case FolderEnum::PERSONAL:
    case FolderEnum::COLLECTION:
      return true;
    default:
      return false;
  }
}

// The metric of a link settings edit that asks for `request`'s mode, of a
// folder whose workgroup link mode was `workgroup_mode`. An edit that does
// not name a mode changes the link's other settings.
const char* LinkMetricName(const proto::handlers::UpdateFolder_Request& request,
                           Mode workgroup_mode) {
  // Asking for NONE on a folder whose mode is already NONE, or going from one mode other than NONE
  // to another, matches neither case below and ends as "edit_link".
  if (!request.has_link_sharing_mode()) return "edit_link";
  const Mode mode = request.link_sharing_mode();
  if (mode == proto::access::NONE && workgroup_mode != proto::access::NONE) {
    return "disable_link";
  }
  if (mode != proto::access::NONE && workgroup_mode == proto::access::NONE) {
    return "enable_link";
  }
  return "edit_link";
}

}  // namespace

// A move never rewrites the entry's folder: the old entry is marked deleted and a new one for the
// same object is added to the destination. The entries and, where it applies, the folder's new
// parent are gathered in one edit and saved together at the end.
bool Handlers::MoveFolderObject(const proto::handlers::MoveFolderObject_Request& request,
                                proto::handlers::MoveFolderObject_Response*, Changes* changes) {
  StoreEdit edit(database_->storage());
  Storage* storage = edit.storage();
  auto entry = std::make_shared<FolderObject>();
  Folder destination;
  if (!ReadOfKind(storage, request.folder_object_id(), entry.get(), true) ||
      !ReadOfKind(storage, request.folder_id(), &destination, true)) {
    return false;
  }
  const std::string& destination_id = destination.id();
  // An entry that is already in the destination counts as moved, and a position in the request is
  // then ignored; UpdateFolderObject is the handler that repositions an entry.
  if (entry->folder_id() == destination_id) return true;
  User own_user;
  // Built before anything is added to the edit, so a null result refuses the move early. It joins
  // the edit further down only if the destination does not list the object yet.
  std::shared_ptr<FolderObject> moved =
      CreateFolderObject(destination_id, entry->object_id(), ThreadAccess::OWN);
  if (!moved || !ReadOfKind(storage, user_id_, &own_user, false)) return false;
  // A folder goes neither into itself nor under one of its descendants,
  // which would link parents in a cycle.
  std::shared_ptr<Folder> folder;
  if (IsIdOfKind(entry->object_id(), proto::id::FOLDER)) {
    folder = std::make_shared<Folder>();
    // The walk starts at the destination. With B inside A, moving A into B visits B and then A,
    // finds the moved folder and refuses; moving B to the folder above A does not meet B and goes
    // on.
    if (!ReadOfKind(storage, entry->object_id(), folder.get(), true) ||
        IsOnParentChain(storage, destination, folder->id())) {
      return false;
    }
  }

  entry->set_deleted(true);
  entry->add_dirty(kDeletedField);
  edit.Add(entry);

  std::vector<std::string> ids;
  database_->indexes()->ReadIds("FolderObject/folder/" + destination_id, &ids);
  bool already_there = false;
  // Looks for an entry of the same object in the destination. If there is one, the move comes down
  // to deleting the source entry, and the destination does not list the object twice.
  for (const std::string& id : ids) {
    FolderObject held;
    if (storage->Read(id, &held, false) && held.object_id() == entry->object_id()) {
      already_there = true;
      break;
    }
  }
  if (!already_there) {
    // An explicit position wins. Otherwise the ids just read, still in index order, give the
    // neighbour: append places the entry below the last one, no append above the first.
    moved->set_position(request.has_position() ? request.position()
                                               : NewPositionBeyond(ids, request.append()));
    edit.Add(moved);
  }

  // A folder follows the move when it lived in the source folder, or on
  // the desktop while shown in the personal folder.
  if (folder && (folder->parent_id() == entry->folder_id() ||
                 (folder->parent_id() == own_user.desktop_folder_id() &&
                  entry->folder_id() == own_user.personal_folder_id()))) {
    // In other cases the folder keeps its parent and just its listing moves. A folder whose parent
    // is P but which is moved from a listing in Q to R still has P as its parent, unless Q is the
    // personal folder and P the desktop.
    folder->set_parent_id(destination_id);
    folder->add_dirty(kParentIdField);
    edit.Add(folder);
  }
  return edit.Save(changes);
}

bool Handlers::UpdateFolderObject(const proto::handlers::UpdateFolderObject_Request& request,
                                  proto::handlers::UpdateFolderObject_Response*, Changes* changes) {
  StoreEdit edit(database_->storage());
  FolderObject entry;
  if (!ReadOfKind(edit.storage(), request.folder_object_id(), &entry, true)) return false;
  // Position is the one property this handler changes; a request without it saves the entry with
  // no field newly marked dirty.
  if (request.has_position()) {
    entry.set_position(request.position());
    entry.add_dirty(kPositionField);
  }
  edit.Add(entry);
  return edit.Save(changes);
}

bool Handlers::DeleteFolderObject(const proto::handlers::DeleteFolderObject_Request& request,
                                  proto::handlers::DeleteFolderObject_Response*, Changes* changes) {
  StoreEdit edit(database_->storage());
  FolderObject entry;
  Folder folder;
  // The entry has to be read first, since it names the folder whose class decides whether removal
  // is allowed. An entry whose folder can't be read is refused as well.
  if (!ReadOfKind(edit.storage(), request.folder_object_id(), &entry, true) ||
      !ReadOfKind(edit.storage(), entry.folder_id(), &folder, true) ||
      !AllowsEntryRemoval(folder.folder_class())) {
    return false;
  }
  // Just the listing is removed, not the object it points to. Emptying the position and setting
  // the deleted flag mirror RemoveFolderObjects, and both fields must be in the dirty list.
  entry.set_position("");
  entry.set_deleted(true);
  entry.add_dirty(kPositionField);
  entry.add_dirty(kDeletedField);
  edit.Add(entry);
  return edit.Save(changes);
}

// Counts thread entries, not distinct threads: a thread listed in two of the folders walked adds
// two. A folder without entries gives 0, which is still a success.
bool Handlers::FolderContainedThreadCount(
    const proto::handlers::FolderContainedThreadCount_Request& request,
    proto::handlers::FolderContainedThreadCount_Response* response, Changes*) {
  Storage* storage = database_->storage();
  int count = 0;
  // Breadth first through the folder's sub-folders; each folder is entered
  // once, so that parent links in a cycle end the walk.
  std::deque<std::string> queue{request.folder_id()};
  // The starting folder is marked as visited from the outset, so a sub-folder chain that leads
  // back to it does not count its threads again.
  std::set<std::string> visited{request.folder_id()};
  std::vector<std::string> ids;
  while (!queue.empty()) {
    // Must be a copy, because pop_front destroys the string that front refers to.
    const std::string folder_id = queue.front();
    queue.pop_front();
    ids.clear();
    database_->indexes()->ReadIds("FolderObject/folder/" + folder_id, &ids);
    for (const std::string& id : ids) {
      FolderObject entry;
      if (!storage->Read(id, &entry, false) || entry.deleted() || entry.position().empty()) {
        continue;
      }
      if (entry.object_type() == proto::folders::FolderObjectEnum::THREAD) {
        ++count;
      } else if (entry.object_type() == proto::folders::FolderObjectEnum::FOLDER) {
        Folder child;
        // A sub-folder is entered from its parent, not from other places that list it. If F holds
        // one thread, lists A (parent F) with two and B (parent G) with five, the count is 3. The
        // visited test stands last so that a listing outside the parent does not mark the folder
        // and block its later visit.
        if (ReadIfStored(storage, entry.object_id(), &child, false) &&
            child.parent_id() == folder_id && visited.insert(child.id()).second) {
          queue.push_back(child.id());
        }
      }
    }
  }
  response->set_thread_count(count);
  return true;
}

void Handlers::RecordFolderLinkMetric(const proto::handlers::UpdateFolder_Request& request,
                                      const std::string& name, const std::string& folder_id) {
  // Settings the request does not name are left out of the arguments, which keeps "not asked"
  // apart from an explicit 0. The mode is sent as its enum number.
  std::map<std::string, std::string> args{{"folder_id", folder_id}};
  if (request.has_link_sharing_mode()) {
    args["link_sharing_mode"] = std::to_string(request.link_sharing_mode());
  }
  if (request.has_allow_access_outside_domain()) {
    args["allow_access_outside_domain"] = request.allow_access_outside_domain() ? "1" : "0";
  }
  metrics_->Record(name, args);
}

// Applies the fields the request carries to a local copy of the folder, and each changed field
// needs its number in the dirty list. The single save at the end covers the folder and a
// membership that may be added on the way.
bool Handlers::UpdateFolder(const proto::handlers::UpdateFolder_Request& request,
                            proto::handlers::UpdateFolder_Response*, Changes* changes) {
  StoreEdit edit(database_->storage());
  Folder folder;
  if (!ReadOfKind(edit.storage(), request.folder_id(), &folder, true)) return false;
  if (request.has_title()) {
    // An empty title removes the field instead of storing an empty string, but it is marked dirty
    // all the same, as the removal is a change too.
    if (request.title().empty()) {
      folder.clear_title();
    } else {
      folder.set_title(request.title());
    }
    folder.add_dirty(kTitleField);
  }
  if (request.has_notification_level()) {
    folder.set_notification_level(request.notification_level());
    folder.add_dirty(kNotificationLevelField);
  }
  if (request.has_notification_settings()) {
    const proto::users::NotificationSettings& asked = request.notification_settings();
    proto::users::NotificationSettings* settings = folder.mutable_notification_settings();
    // The settings are merged: parts the request leaves out keep their present values.
    if (asked.has_mobile_settings()) settings->set_mobile_settings(asked.mobile_settings());
    if (asked.has_desktop_settings()) settings->set_desktop_settings(asked.desktop_settings());
    if (asked.has_show_in_inbox()) settings->set_show_in_inbox(asked.show_in_inbox());
    folder.add_dirty(kNotificationSettingsField);
  }
  proto::access::LinkSettings* link = folder.mutable_link_settings();
  const Mode workgroup_mode = link->workgroup_mode();
  if (request.has_link_sharing_mode()) {
    const Mode mode = request.link_sharing_mode();
    // Guest and company access exclude each other. A mode M with outside access gives guest mode M
    // and no company; M without it gives guest mode NONE and company mode M for the named company;
    // NONE clears both sides.
    if (mode == proto::access::NONE) {
      link->clear_allow_guests();
      link->clear_guest_mode();
      link->clear_company_mode();
      link->clear_company_id();
    } else if (request.allow_access_outside_domain()) {
      link->set_allow_guests(true);
      link->set_guest_mode(mode);
      link->clear_company_mode();
      link->clear_company_id();
    } else {
      // A link limited to a company needs the company.
      if (!request.has_company_id()) return false;
      link->set_guest_mode(proto::access::NONE);
      link->set_allow_guests(false);
      link->set_company_mode(mode);
      link->set_company_id(request.company_id());
    }
    folder.add_dirty(kLinkSettingsField);
  }

  // The own membership joins at most once: a sharing link and a reset of
  // inheritance both ask for it, and the user may be a member already.
  bool own_member_added = false;
  // The flag catches a second call within this request, so the result does not depend on the
  // lookup seeing a membership that has not been saved yet.
  auto add_own_member = [&]() {
    FolderMember existing;
    if (own_member_added || FindFolderMember(folder.id(), user_id_, &existing)) return;
    edit.Add(CreateFolderMember(folder.id(), user_id_));
    own_member_added = true;
  };
  // A private folder that gets a link becomes shared, leaves its parent and gains the user as a
  // member, the same steps UpdateFolderMembers takes when people are added. Type and parent both
  // go into the dirty list.
  if (request.link_sharing_mode() != proto::access::NONE &&
      folder.folder_type() == FolderEnum::PRIVATE) {
    folder.set_folder_type(FolderEnum::SHARED);
    folder.clear_parent_id();
    folder.add_dirty(kFolderTypeField);
    folder.add_dirty(kParentIdField);
    add_own_member();
  }
  // Recorded before the save. A company link refused above for lack of a company id has returned
  // by now and records nothing.
  RecordFolderLinkMetric(request, LinkMetricName(request, workgroup_mode), folder.id());
  if (request.has_color()) {
    folder.set_color(request.color());
    folder.add_dirty(kColorField);
  }
  if (request.has_inherit_mode()) {
    folder.set_inherit_mode(request.inherit_mode());
    folder.add_dirty(kInheritModeField);
    // CollectFolderMemberIds climbs to the parent just while the mode is INHERIT. After a reset
    // the user no longer counts as a member through the parent and needs a membership in this
    // folder.
    if (request.inherit_mode() == FolderEnum::RESET) add_own_member();
  }
  edit.Add(folder);
  return edit.Save(changes);
}

// Nothing is edited locally: the server performs the move, and its answer brings the changed
// objects back through UpdateFromNetwork. That is why Changes stays unused here.
bool Handlers::MoveFolder(const proto::handlers::MoveFolder_Request& request,
                          proto::handlers::MoveFolder_Response*, Changes*) {
  if (application_ == nullptr) return false;
  proto::api::MoveFolderRequest server_request;
  server_request.set_folder_id(request.folder_id());
  server_request.set_new_parent_id(request.new_parent_id());
  server_request.set_current_folder_id(request.current_folder_id());
  server_request.set_action(request.action());
  proto::api::SyncerResponse answer;
  // A failed call and an answer that carries an error are treated alike: nothing is applied and
  // the handler reports failure.
  if (!application_->api()->MoveFolder(server_request, &answer) || answer.has_error()) {
    return false;
  }
  application_->UpdateFromNetwork(answer, Source_Type_USER_ACTION);
  return true;
}

// Follows the same course as MoveFolder: ask the server, stop on failure or error, otherwise apply
// the answer as a user action. Without an application there is no server to ask, so it fails.
bool Handlers::ConvertFolderToWorkgroup(
    const proto::handlers::ConvertFolderToWorkgroup_Request& request,
    proto::handlers::ConvertFolderToWorkgroup_Response*, Changes*) {
  if (application_ == nullptr) return false;
  proto::api::ConvertFolderToWorkgroupRequest server_request;
  server_request.set_folder_id(request.folder_id());
  proto::api::SyncerResponse answer;
  if (!application_->api()->ConvertFolderToWorkgroup(server_request, &answer) ||
      answer.has_error()) {
    return false;
  }
  application_->UpdateFromNetwork(answer, Source_Type_USER_ACTION);
  return true;
}

}  // namespace syncer
