// The handlers that act on one thread as a whole: stars on threads and
// folders, a thread's settings (notifications, links, title, avatar,
// template mode, record layouts), its deletion into the trash, and the
// server's recovery and wipe-out of a deleted thread. The local edits read
// and save under the store's lock and write the ids of the stored objects
// they read.

#include <map>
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
#include "syncer/core/base/id.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/indexes.h"
#include "syncer/core/store/storage.h"

namespace syncer {

namespace {

// Field numbers appended to the dirty lists.
constexpr int kDeletedField = 3;
constexpr int kFolderObjectPositionField = 9;
constexpr int kThreadTitleField = 6;
constexpr int kThreadNotificationLevelField = 12;
constexpr int kThreadPersonalField = 14;
constexpr int kThreadLinkSettingsField = 21;
constexpr int kThreadNotificationSettingsField = 41;
constexpr int kThreadUpdatesField = 57;
constexpr int kThreadEditLinkSettingsField = 71;
constexpr int kThreadAvatarField = 95;
constexpr int kThreadTemplateModeField = 96;
constexpr int kThreadDraftTemplateCreatorField = 97;
constexpr int kThreadRecordLayoutsField = 98;
constexpr int kThreadTemplateMarkedUsecField = 99;
// The same setting has a different number on each object: the notification level is 12 on the
// thread and 14 on the member, the notification settings 41 and 19. A number put on the wrong
// object's dirty list would name another field.
constexpr int kMemberNotificationLevelField = 14;
constexpr int kMemberNotificationSettingsField = 19;

// A deletion id is this many hexadecimal digits of a random id.
constexpr size_t kDeletionIdLength = 12;

using proto::access::LinkSettings;
using proto::access::Mode;

// Metric arguments are strings, so a boolean is recorded as one of these two texts.
const char* Flag(bool value) { return value ? "1" : "0"; }

// The id under which `id` (a thread, folder or contact id) is stored, or
// `id` itself when nothing is stored under it.
std::string StoredIdOf(Storage* storage, const std::string& id) {
  // Each type is tried in turn, and the id is taken from the object that was read, since it can
  // differ from the one asked for once a temporary id has been replaced. The fallback to `id` lets
  // callers go on with an object that is not stored locally.
  Thread thread;
  Folder folder;
  Contact contact;
  if (ReadIfStored(storage, id, &thread, true)) return thread.id();
  if (ReadIfStored(storage, id, &folder, true)) return folder.id();
  if (ReadIfStored(storage, id, &contact, true)) return contact.id();
  return id;
}

// The walk of FindFolderObjectInFolder through folder `folder_id`, each
// collection visited once.
bool FindInFolder(Database* database, const std::string& object_id, const std::string& folder_id,
                  std::set<std::string>* visited, FolderObject* entry) {
  // The folder is marked before its entries are read, so a collection that contains itself,
  // directly or through others, ends the walk instead of recursing without end.
  if (!visited->insert(folder_id).second) return false;
  std::vector<std::string> ids;
  database->indexes()->ReadIds("FolderObject/folder/" + folder_id, &ids);
  for (const std::string& id : ids) {
    if (!ReadIfStored(database->storage(), id, entry, true)) continue;
    // The match is tested before any descent, so a searched folder is found by the entry that
    // names it. On true `entry` holds that entry; on false it may hold the last one read, so
    // callers must go by the result.
    if (entry->object_id() == object_id) return true;
    if (entry->object_type() != proto::folders::FolderObjectEnum::FOLDER) continue;
    // Only collections are walked into; what lies in another class of folder does not count as
    // being in `folder_id`. The nested walk overwrites `entry`, which is harmless here because the
    // loop reads the next id afresh.
    Folder folder;
    if (ReadIfStored(database->storage(), entry->object_id(), &folder, true) &&
        folder.folder_class() == proto::folders::FolderEnum::COLLECTION &&
        FindInFolder(database, object_id, folder.id(), visited, entry)) {
      return true;
    }
  }
  return false;
}

// The link metric of an UPDATE_THREAD: from the mode it sets and the
// workgroup mode the link had. A request that sets no mode edits the link.
const char* LinkMetricName(const proto::handlers::UpdateThread_Request& request,
                           const LinkSettings& before) {
  if (!request.has_link_mode()) return "edit_link";
  const bool on = request.link_mode() != proto::access::NONE;
  // With a workgroup mode of NONE before, a request for VIEW gives "enable_link"; from VIEW to
  // NONE gives "disable_link"; a change between two modes other than NONE gives "edit_link".
  const bool was_on = before.workgroup_mode() != proto::access::NONE;
  if (!on && was_on) return "disable_link";
  if (on && !was_on) return "enable_link";
  return "edit_link";
}

// Sets the sharing mode of `link` as UPDATE_THREAD's fields 3, 4 and 6 ask.
// False for a workgroup link without a workgroup.
bool SetLinkMode(const proto::handlers::UpdateThread_Request& request, LinkSettings* link) {
  // A link serves either guests or one workgroup. Each branch resets the fields of the other kind,
  // so a switch leaves no access behind from the earlier setting. The view settings are not
  // touched in any branch.
  const Mode mode = request.link_mode();
  if (mode == proto::access::NONE) {
    link->clear_allow_guests();
    link->clear_guest_mode();
    link->clear_workgroup_mode();
    link->clear_workgroup_id();
  } else if (request.allow_guests()) {
    link->set_allow_guests(true);
    link->set_guest_mode(mode);
    link->clear_workgroup_mode();
    link->clear_workgroup_id();
  } else {
    // Tested before the first write, so a refused request leaves `link` as it was.
    if (!request.has_workgroup_id()) return false;
    link->set_guest_mode(proto::access::NONE);
    link->set_allow_guests(false);
    link->set_workgroup_mode(mode);
    link->set_workgroup_id(request.workgroup_id());
  }
  return true;
}

// Copies the notification choices that `from` carries into `to`; the two
// notify-thread-opens flags stay.
void CopyNotificationSettings(const proto::users::NotificationSettings& from,
                              proto::users::NotificationSettings* to) {
  // Each choice is copied only when present, so a request that carries just mute_broadcast changes
  // that one and keeps the others. Assigning the whole message would drop them.
  if (from.has_mobile_settings()) to->set_mobile_settings(from.mobile_settings());
  if (from.has_desktop_settings()) to->set_desktop_settings(from.desktop_settings());
  if (from.has_mobile_chat_settings()) to->set_mobile_chat_settings(from.mobile_chat_settings());
  if (from.has_desktop_chat_settings()) {
    to->set_desktop_chat_settings(from.desktop_chat_settings());
  }
  if (from.has_show_in_inbox()) to->set_show_in_inbox(from.show_in_inbox());
  if (from.has_mute_broadcast()) to->set_mute_broadcast(from.mute_broadcast());
}

// Removes the first of `updates` whose bytes equal those of `removed`.
bool RemoveThreadUpdate(const proto::threads::ThreadUpdate& removed,
                        google::protobuf::RepeatedPtrField<proto::threads::ThreadUpdate>* updates) {
  // An update is matched by its whole content, so one that differs in a single field stays. The
  // partial form also serializes a message whose required fields are not all set.
  const std::string bytes = removed.SerializePartialAsString();
  for (int i = 0; i < updates->size(); ++i) {
    if (updates->Get(i).SerializePartialAsString() != bytes) continue;
    // The walk stops here, so of two equal updates one remains, and the index is not used after
    // the deletion has shifted the rest.
    updates->DeleteSubrange(i, 1);
    return true;
  }
  return false;
}

}  // namespace

bool Handlers::FindFolderObjectInFolder(const std::string& object_id,
                                        const std::string& folder_id, FolderObject* entry) {
  // A new set for each search: a folder visited in an earlier search must be walked again in this
  // one.
  std::set<std::string> visited;
  return FindInFolder(database_, object_id, folder_id, &visited, entry);
}

bool Handlers::Star(const proto::handlers::Star_Request& request,
                    proto::handlers::Star_Response*, Changes* changes) {
  const proto::id::Type kind = ID::Type(request.object_id());
  // Only what a folder entry can name is starred; a folder of the
  // request's own choice must be a folder.
  if (request.object_id().empty() ||
      (kind != proto::id::THREAD && kind != proto::id::FOLDER && kind != proto::id::CONTACT) ||
      (request.has_folder_id() && !IsIdOfKind(request.folder_id(), proto::id::FOLDER))) {
    // The kind is tested again only to choose the text: a wrong object id is reported ahead of a
    // wrong folder id.
    NoteLookupFailure(kind != proto::id::THREAD && kind != proto::id::FOLDER &&
                              kind != proto::id::CONTACT
                          ? "\"" + request.object_id() + "\" names no thread, folder or contact"
                          : request.folder_id() + " is not a Folder id");
    return false;
  }
  StoreEdit edit(database_->storage());
  Storage* storage = edit.storage();
  User user;
  // The user's starred folder is required even when the request names a folder of its own.
  if (!ReadOfKind(storage, user_id_, &user, false) || user.starred_folder_id().empty()) {
    return false;
  }
  const bool is_thread = kind == proto::id::THREAD;
  const bool starring = request.starred();
  // Both ids are resolved first because the search below compares them as exact strings, in the
  // index key and in each entry's object id. An outdated temporary id would find nothing, and a
  // second entry would be made.
  const std::string object_id = StoredIdOf(storage, request.object_id());
  const std::string folder_id =
      StoredIdOf(storage, request.has_folder_id() ? request.folder_id() : user.starred_folder_id());

  Thread thread;
  // A thread that is not stored locally has no mark to set, but it can still be starred through
  // its entry.
  if (is_thread && ReadIfStored(storage, object_id, &thread, true)) {
    // The thread's own mark stays local: the entry is what the server keeps.
    thread.set_starred(starring);
    edit.Add(thread);
  }
  const std::string name = std::string(starring ? "star_" : "unstar_") +
                           (is_thread ? "thread" : "folder");
  const std::map<std::string, std::string> args{
      {is_thread ? "thread_id" : "folder_id", request.object_id()}};

  FolderObject old_entry;
  const bool found = FindFolderObjectInFolder(object_id, folder_id, &old_entry);
  if (found) {
    // An existing entry is removed even when the object is being starred again, so the object
    // moves to a new position and is not listed twice. The entry may come from a nested
    // collection; its replacement is placed directly in `folder_id`. Removal is a saved change to
    // the entry, with its position emptied and both fields marked dirty.
    old_entry.set_position("");
    old_entry.set_deleted(true);
    old_entry.add_dirty(kFolderObjectPositionField);
    old_entry.add_dirty(kDeletedField);
    edit.Add(old_entry);
  }
  if (!starring) {
    if (found) metrics_->Record(name, args);
    // Save stands first because the edit may hold the thread's mark although no entry was found;
    // with the operands swapped that mark would not be written. Unstarring something that has no
    // entry still answers false.
    return edit.Save(changes) && found;
  }
  std::shared_ptr<FolderObject> entry =
      CreateFolderObject(folder_id, object_id, proto::access::ThreadAccess::OWN);
  // Leaves ahead of Save and of the metric, so a star that got no entry is not counted.
  if (!entry) return false;
  entry->set_position(NewFolderObjectPosition(folder_id, false));
  edit.Add(entry);
  metrics_->Record(name, args);
  return edit.Save(changes);
}

void Handlers::RecordThreadLinkMetric(const proto::handlers::UpdateThread_Request& request,
                                      const std::string& name, const std::string& thread_id) {
  std::map<std::string, std::string> args;
  // Only what the request carries becomes an argument, so a metric tells a switch turned off ("0")
  // from one that was not touched (absent).
  if (request.has_view_settings()) {
    const LinkSettings::ViewSettings& view = request.view_settings();
    if (view.has_show_conversation()) args["show_conversation"] = Flag(view.show_conversation());
    if (view.has_show_diffs()) args["show_diff"] = Flag(view.show_diffs());
    if (view.has_allow_messages()) args["allow_messages"] = Flag(view.allow_messages());
    if (view.has_allow_comments()) args["allow_comments"] = Flag(view.allow_comments());
  }
  if (request.has_enable_request_access()) {
    args["enable_request_access"] = Flag(request.enable_request_access());
  }
  if (request.has_link_mode()) args["link_sharing_mode"] = std::to_string(request.link_mode());
  if (request.has_allow_guests()) {
    args["allow_access_outside_domain"] = Flag(request.allow_guests());
  }
  args["thread_id"] = thread_id;
  metrics_->Record(name, args);
}

bool Handlers::UpdateThread(const proto::handlers::UpdateThread_Request& request,
                            proto::handlers::UpdateThread_Response*, Changes* changes) {
  StoreEdit edit(database_->storage());
  Thread thread;
  if (!ReadOfKind(edit.storage(), request.thread_id(), &thread, true)) return false;
  // The user's membership, found at the first step that needs it.
  ThreadMember member;
  // The lookup runs at most once with success, so both notification steps change the same copy.
  // The flag also decides at the end whether the member is saved. A request that changes only the
  // title, for instance, needs no membership.
  bool member_found = false;
  auto find_member = [&]() {
    if (!member_found) member_found = FindThreadMember(thread.id(), user_id_, &member);
    return member_found;
  };

  if (request.has_notification_level()) {
    if (!find_member()) return false;
    // The level is kept twice, on the user's membership and on the thread, and both copies change
    // together.
    member.set_notification_level(request.notification_level());
    member.add_dirty(kMemberNotificationLevelField);
    thread.set_notification_level(request.notification_level());
    thread.add_dirty(kThreadNotificationLevelField);
  }

  const bool editor_link = request.link_type() == LinkSettings::EDITOR_LINK;
  LinkSettings* reader_link = thread.mutable_link_settings();
  LinkSettings* link = editor_link ? thread.mutable_edit_link_settings() : reader_link;
  // A copy, not a reference: `link` points into the thread and is about to change, while the
  // default view settings and the metric depend on the earlier state.
  const LinkSettings before = *link;
  // The steps below write view settings and the request-access switch to the reader link,
  // whichever link was asked for. Without this refusal an editor-link request would alter the
  // reader link.
  if (editor_link && (request.has_view_settings() || request.has_enable_request_access())) {
    return false;
  }
  if (request.has_link_mode()) {
    if (!SetLinkMode(request, link)) return false;
    // A link that turns to VIEW for the first time gets default view settings. Settings the link
    // already has are kept: one switched to NONE and back to VIEW shows what it showed before.
    if (request.link_mode() == proto::access::VIEW && !request.has_view_settings() &&
        !before.has_view_settings()) {
      // The defaults belong to the reader link alone, so an editor link without view settings of
      // its own cannot be set to VIEW.
      if (editor_link) return false;
      LinkSettings::ViewSettings* view = link->mutable_view_settings();
      view->set_show_conversation(false);
      view->set_show_diffs(true);
      view->set_allow_messages(true);
      view->set_allow_comments(true);
    }
    // Opening a link ends the thread's personal state. Closing the link later does not bring it
    // back.
    if (thread.personal() && request.link_mode() != proto::access::NONE) {
      thread.set_personal(false);
      thread.add_dirty(kThreadPersonalField);
    }
    // The number must follow the link chosen above, since the two links are separate fields of the
    // thread.
    thread.add_dirty(editor_link ? kThreadEditLinkSettingsField : kThreadLinkSettingsField);
  }
  // The settings are replaced as a whole, not merged: a switch the request leaves out loses its
  // earlier value.
  if (request.has_view_settings()) {
    *reader_link->mutable_view_settings() = request.view_settings();
    thread.add_dirty(kThreadLinkSettingsField);
  }
  if (request.has_enable_request_access()) {
    reader_link->set_enable_request_access(request.enable_request_access());
    thread.add_dirty(kThreadLinkSettingsField);
  }
  RecordThreadLinkMetric(request, LinkMetricName(request, before), thread.id());

  // The title is stored on the thread and, as the text to show, in its inbox record. An empty
  // title removes the thread's own title, and the record falls back to the names of the other
  // people; an absent one changes nothing.
  if (request.has_title()) {
    Thread_InboxRecord* inbox_record = thread.mutable_inbox_record();
    if (!request.title().empty()) {
      thread.set_title(request.title());
      inbox_record->set_effective_title(request.title());
    } else {
      thread.clear_title();
      inbox_record->set_effective_title(inbox_record->title_from_other_user_names());
    }
    thread.add_dirty(kThreadTitleField);
  }
  if (request.has_avatar()) {
    proto::threads::ChatThreadAvatar* avatar = thread.mutable_avatar();
    // The color goes with the icon: without an icon both are cleared, even if the request carries
    // a color.
    if (!request.avatar().icon().empty()) {
      avatar->set_icon(request.avatar().icon());
      avatar->set_color(request.avatar().color());
    } else {
      avatar->clear_icon();
      avatar->clear_color();
    }
    thread.add_dirty(kThreadAvatarField);
  }
  if (request.has_notification_settings()) {
    if (!find_member()) return false;
    // The choices are merged into the member first and the thread then takes the merged result.
    // Copying the request straight to the thread would lose the choices it does not carry.
    CopyNotificationSettings(request.notification_settings(),
                             member.mutable_notification_settings());
    member.add_dirty(kMemberNotificationSettingsField);
    *thread.mutable_notification_settings() = member.notification_settings();
    thread.add_dirty(kThreadNotificationSettingsField);
  }
  // The given list replaces the stored one. An empty list looks the same as none, so it cannot be
  // used to clear the updates.
  if (request.thread_updates_size() > 0) {
    *thread.mutable_thread_updates() = request.thread_updates();
    thread.add_dirty(kThreadUpdatesField);
  }
  // Runs after the replacement, so it searches the new list when the request carries both. The
  // field is marked dirty only if an update was really removed.
  if (request.has_removed_thread_update() &&
      RemoveThreadUpdate(request.removed_thread_update(), thread.mutable_thread_updates())) {
    thread.add_dirty(kThreadUpdatesField);
  }
  // Setting the mode the thread already has changes nothing, so the draft's creator is not
  // replaced by a repeated request.
  if (request.has_template_mode() && request.template_mode() != thread.template_mode()) {
    if (request.template_mode() == proto::threads::DRAFT) {
      thread.set_draft_template_creator_id(user_id_);
      thread.add_dirty(kThreadDraftTemplateCreatorField);
      // The time is set once, the creator at each change to DRAFT. If one user makes a draft at
      // 100, the mode changes, and another user makes it a draft at 500, the creator is the second
      // user and the time stays 100.
      if (!thread.has_template_marked_usec()) {
        thread.set_template_marked_usec(clock_());
        thread.add_dirty(kThreadTemplateMarkedUsecField);
      }
    }
    thread.set_template_mode(request.template_mode());
    thread.add_dirty(kThreadTemplateModeField);
  }
  if (request.record_layouts_size() > 0) {
    *thread.mutable_vtrl_record_layouts() = request.record_layouts();
    thread.add_dirty(kThreadRecordLayoutsField);
  }
  edit.Add(thread);
  // A successful lookup is followed by a change to the member, so a found member is one to save.
  if (member_found) edit.Add(member);
  return edit.Save(changes);
}

bool Handlers::DeleteThread(const proto::handlers::DeleteThread_Request& request,
                            proto::handlers::DeleteThread_Response*, Changes* changes) {
  StoreEdit edit(database_->storage());
  Storage* storage = edit.storage();
  Thread thread;
  if (!ReadOfKind(storage, request.thread_id(), &thread, true)) return false;
  // One id ties a deleted document thread, its removed entries and its
  // trash entry together.
  const std::string deletion_id =
      thread.document_id().empty() ? "" : ID::NewRandomHexId().substr(0, kDeletionIdLength);
  thread.set_deleted(true);
  thread.set_deletion_id(deletion_id);
  thread.add_dirty(kDeletedField);
  metrics_->Record("delete_thread", {{"thread_id", thread.id()}});
  edit.Add(thread);

  // Thread, removed entries, trash entry and sidebar folder go in one
  // write: a deleted thread is never left filed in its folders.
  std::vector<FolderObject> entries;
  // The removed entries come back in `entries` and are added to this edit, which keeps them in the
  // same write as the thread.
  RemoveFolderObjects(thread.id(), deletion_id, &entries);
  for (const FolderObject& entry : entries) edit.Add(entry);
  User user;
  // A missing user object does not stop the deletion; only the trash entry and the sidebar step
  // are left out.
  const bool user_found = ReadIfStored(storage, user_id_, &user, true);
  if (user_found && !deletion_id.empty() && !user.trash_folder_id().empty()) {
    std::shared_ptr<FolderObject> trash_entry =
        CreateFolderObject(user.trash_folder_id(), thread.id(), proto::access::ThreadAccess::OWN);
    // Without a trash entry the deletion still goes ahead.
    if (trash_entry) {
      trash_entry->set_deletion_id(deletion_id);
      trash_entry->set_position(NewFolderObjectPosition(user.trash_folder_id(), false));
      edit.Add(trash_entry);
    }
  }
  Folder sidebar;
  if (thread.thread_class() == proto::threads::ThreadEnum::CHANNEL && user_found &&
      ReadIfStored(storage, user.sidebar_folder_id(), &sidebar, true)) {
    // Saved unchanged: the write rewrites its index entries and shows it
    // in the change set.
    edit.Add(sidebar);
  }
  return edit.Save(changes);
}

bool Handlers::RecoverThread(const proto::handlers::RecoverThread_Request& request,
                             proto::handlers::RecoverThread_Response* response, Changes*) {
  // The work is done by a server call made through the application, so without one the request is
  // refused.
  if (application_ == nullptr || !IsIdOfKind(request.thread_id(), proto::id::THREAD)) {
    return false;
  }
  proto::api::RecoverThreadRequest server_request;
  // The server is given the stored id if there is one. A thread that is no longer stored is sent
  // under the id in the request, so it can still be recovered.
  server_request.set_thread_id(StoredIdOf(database_->storage(), request.thread_id()));
  // Copied only when present, so an absent choice stays absent in the server request and is not
  // sent as false.
  if (request.has_recover_access_check()) {
    server_request.set_recover_access_check(request.recover_access_check());
  }
  proto::api::RecoverThreadResponse answer;
  // A failed call and an answer that carries an error end alike: nothing is applied and the
  // response stays unfilled.
  if (!application_->api()->RecoverThread(server_request, &answer) ||
      answer.syncer_response().has_error()) {
    return false;
  }
  // The answer reaches the editor as a network update; whether applying it
  // worked does not change the handler's answer.
  application_->UpdateFromNetwork(answer.syncer_response(), Source_Type_USER_ACTION);
  response->set_deleted_user_id(answer.deleted_user_id());
  return true;
}

bool Handlers::WipeoutThread(const proto::handlers::WipeoutThread_Request& request,
                             proto::handlers::WipeoutThread_Response*, Changes*) {
  if (application_ == nullptr || !IsIdOfKind(request.thread_id(), proto::id::THREAD)) {
    return false;
  }
  // Nothing is wiped from the store directly here, and the change set stays untouched; local
  // objects change only through the server's answer, passed on below.
  proto::api::WipeoutThreadRequest server_request;
  server_request.set_thread_id(StoredIdOf(database_->storage(), request.thread_id()));
  proto::api::SyncerResponse answer;
  if (!application_->api()->WipeoutThread(server_request, &answer) || answer.has_error()) {
    return false;
  }
  application_->UpdateFromNetwork(answer, Source_Type_USER_ACTION);
  return true;
}

}  // namespace syncer
