// The thread handlers: starting a thread, changing its members, invited
// people and folder placements, joining it, and the thread lookups, two of
// them on the server. The local edits run under the store's lock and write
// the ids of the stored objects they read (a replaced temporary id is
// followed), never the ids as the editor sent them.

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
#include "syncer/core/autocomplete/autocomplete.h"
#include "syncer/core/base/id.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/indexes.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/storage.h"

namespace syncer {

namespace {

// Field numbers appended to the dirty lists.
constexpr int kNewObjectField = 1;
constexpr int kDeletedField = 3;
constexpr int kFolderObjectPositionField = 9;
// Numbers count within one object type: 9 is the position of a folder entry and also the level of
// an invited member.
constexpr int kInvitedMemberLevelField = 9;
constexpr int kMemberLevelField = 10;
constexpr int kInvitedMemberAccessLevelField = 13;
constexpr int kThreadPersonalField = 14;
constexpr int kThreadPermitsField = 22;
constexpr int kFolderObjectAccessLevelField = 23;
constexpr int kMemberAccessLevelField = 31;

// How many names of other people a new thread's title shows.
constexpr size_t kTitleNames = 3;

using proto::access::ThreadAccess;

// The names text of a new thread: the first three names, then " + " and
// the number of the others.
std::string NamesText(const std::vector<std::string>& names) {
  // Five names Ann, Bo, Cy, Di and Ed give "Ann, Bo, Cy + 2"; three give no suffix, and none gives
  // an empty text. The size test before the subtraction keeps the unsigned difference from
  // wrapping around.
  std::string text;
  for (size_t i = 0; i < names.size() && i < kTitleNames; ++i) {
    if (i > 0) text += ", ";
    text += names[i];
  }
  if (names.size() > kTitleNames) text += " + " + std::to_string(names.size() - kTitleNames);
  return text;
}

// The signed-in user's new membership of thread `thread_id`, as a
// participant who added themself at `now`.
ThreadMember OwnMembership(const std::string& thread_id, const std::string& user_id, int64_t now) {
  // Used both for starting and for joining a thread. The membership begins under a temporary id
  // and is marked as a new object; the caller adds it to its edit.
  ThreadMember member;
  member.set_id(ID::NewTempId(proto::id::THREAD_MEMBER));
  member.add_dirty(kNewObjectField);
  member.set_thread_id(thread_id);
  member.set_root_id(thread_id);
  member.set_user_id(user_id);
  member.set_added_usec(now);
  member.set_added_by(user_id);
  member.set_level(proto::threads::ThreadMemberEnum::PARTICIPANT);
  return member;
}

bool HasPermit(const Thread& thread, proto::access::PermitType permit) {
  // Looks for exactly this value: a list that holds only ALL does not count as holding JOIN.
  for (int value : thread.permits()) {
    if (value == permit) return true;
  }
  return false;
}

}  // namespace

bool Handlers::StartThread(const proto::handlers::StartThread_Request& request,
                           proto::handlers::StartThread_Response* response, Changes* changes) {
  Storage* storage = database_->storage();
  std::vector<std::string> recipients;
  // Ids of another kind and repeats are dropped and the order is kept, which later decides whose
  // names the title shows. The user's own id may stay in the list; it is passed over when members
  // are created.
  FirstOccurrence first_recipient;
  for (const std::string& user_id : request.user_ids()) {
    if (IsIdOfKind(user_id, proto::id::USER) && first_recipient(user_id)) {
      recipients.push_back(user_id);
    }
  }
  // A request without a class counts as a chat, so it can reuse an existing one.
  const bool chat_class = !request.has_thread_class() ||
                          request.thread_class() == proto::threads::ThreadEnum::TWO_PERSON_CHAT ||
                          request.thread_class() == proto::threads::ThreadEnum::GROUP_CHAT;

  // An existing two-person chat with the one recipient takes the message.
  if (recipients.size() == 1 && request.invitees_size() == 0 && !request.has_title() &&
      request.folder_ids_size() == 0 && chat_class) {
    std::string contact_id;
    Contact contact;
    // The way goes from the user id to the contact and from there to the contact's thread. If a
    // step finds nothing, a new thread is started instead.
    if (database_->autocomplete()->GetContactIdForUserId(recipients[0], &contact_id) &&
        ReadIfStored(storage, contact_id, &contact, true) &&
        IsIdOfKind(contact.thread_id(), proto::id::THREAD)) {
      std::string thread_id = contact.thread_id();
      Thread thread;
      // When the thread itself is not stored, the id from the contact is used as it is.
      if (ReadIfStored(storage, thread_id, &thread, true)) thread_id = thread.id();
      response->set_thread_id(thread_id);
      // Without a message the caller only wants the id, and nothing is written.
      if (!request.has_message()) return true;
      proto::handlers::SendMessage_Request send;
      *send.mutable_message() = request.message();
      send.mutable_message()->set_thread_id(thread_id);
      proto::handlers::SendMessage_Response sent;
      // The message takes the normal sending path, with the same change set. The response already
      // names the thread, whatever the sending returns.
      return SendMessage(send, &sent, changes);
    }
  }

  StoreEdit edit(storage);
  // Read once, so the inbox position, the membership and the first message carry the same time.
  const int64_t now = clock_();
  auto thread = std::make_shared<Thread>();
  thread->set_id(ID::NewTempId(proto::id::THREAD));
  thread->add_dirty(kNewObjectField);
  thread->set_author_id(user_id_);
  if (request.thread_class() != proto::threads::ThreadEnum::CHANNEL) {
    thread->set_inbox_position(now);
  }
  thread->add_permits(proto::access::ALL);
  thread->add_reachable_permits(proto::access::ALL);
  // An empty title counts as none, so the effective title is derived from the names below.
  if (!request.title().empty()) thread->set_title(request.title());
  // Without a class in the request, one person and no folder make a two-person chat. One person
  // with a folder, or two people, make a group chat. With neither people nor folders the class
  // stays unset. Invitees count as people.
  const size_t people = recipients.size() + request.invitees_size();
  if (request.has_thread_class()) {
    thread->set_thread_class(request.thread_class());
  } else if (people == 1 && request.folder_ids_size() == 0) {
    thread->set_thread_class(proto::threads::ThreadEnum::TWO_PERSON_CHAT);
  } else if (people > 1 || request.folder_ids_size() > 0) {
    thread->set_thread_class(proto::threads::ThreadEnum::GROUP_CHAT);
  }
  response->set_thread_id(thread->id());
  edit.Add(thread);
  // The snippet and the titles are written through this pointer after the thread was added, which
  // relies on the edit holding the shared object itself and not a copy. They must be complete
  // before Save.
  Thread_InboxRecord* inbox_record = thread->mutable_inbox_record();

  edit.Add(std::make_shared<ThreadMember>(OwnMembership(thread->id(), user_id_, now)));

  FirstOccurrence first_folder;
  for (const std::string& folder_id : request.folder_ids()) {
    Folder folder;
    // The read comes first because repeats are recognized by the stored id: a folder named once by
    // its temporary id and once by its later id gets one entry. Folders that are not stored are
    // skipped.
    if (!ReadIfStored(storage, folder_id, &folder, true) || !first_folder(folder.id())) continue;
    std::shared_ptr<FolderObject> entry =
        CreateFolderObject(folder.id(), thread->id(), ThreadAccess::OWN);
    // A placement that cannot be created is left out without failing the whole request.
    if (entry) edit.Add(entry);
  }

  if (request.has_message()) {
    auto message = std::make_shared<Message>(request.message());
    // The id, thread, time and author are set here over whatever the editor sent. The inbox
    // snippet is copied only afterwards, so that it matches the stored message.
    message->set_id(ID::NewTempId(proto::id::MESSAGE));
    message->add_dirty(kNewObjectField);
    message->set_thread_id(thread->id());
    message->set_root_id(thread->id());
    message->set_created_usec(now);
    message->set_author_id(user_id_);
    *inbox_record->mutable_snippet_message() = *message;
    edit.Add(message);
  }

  // With more than one recipient the user's own picture joins the snippet, and the names below are
  // first names; with one, the full name is used.
  const bool several = recipients.size() > 1;
  if (several) inbox_record->add_snippet_picture_user_ids(user_id_);
  std::vector<std::string> names;
  int members = 0;
  for (const std::string& user_id : recipients) {
    // The user already has the membership added above; another one here would be a duplicate.
    if (user_id == user_id_) continue;
    edit.Add(CreateThreadMember(thread->id(), user_id, ThreadAccess::OWN));
    ++members;
    inbox_record->add_snippet_picture_user_ids(user_id);
    User user;
    // A person who is not stored still becomes a member and adds a picture, but contributes no
    // name to the title.
    if (ReadIfStored(storage, user_id, &user, true)) {
      names.push_back(several ? user.first_name() : user.name());
    }
  }
  const std::string names_text = NamesText(names);
  // Kept even when the thread has its own title: UpdateThread falls back to this text when that
  // title is removed.
  inbox_record->set_title_from_other_user_names(names_text);
  if (thread->has_title()) {
    inbox_record->set_effective_title(thread->title());
  } else if (names.empty()) {
    // Invitees give no names, so a thread started with invitees alone also ends up here.
    SetUntitledTitle(inbox_record);
  } else {
    inbox_record->set_effective_title(names_text);
  }

  for (const proto::users::AddressBookContact& contact : request.invitees()) {
    edit.Add(CreateInvitedThreadMember(thread->id(), contact, ThreadAccess::OWN));
  }
  // The first number counts the members created for other people, the second the invitees as they
  // were sent.
  metrics_->Record("start_thread", {{"num_recipients", std::to_string(members)},
                                    {"num_invitees", std::to_string(request.invitees_size())}});
  return edit.Save(changes);
}

bool Handlers::UpdateThreadMembers(const proto::handlers::UpdateThreadMembers_Request& request,
                                   proto::handlers::UpdateThreadMembers_Response*,
                                   Changes* changes) {
  StoreEdit edit(database_->storage());
  Storage* storage = edit.storage();
  auto thread = std::make_shared<Thread>();
  User own_user;
  if (!ReadOfKind(storage, request.thread_id(), thread.get(), true) ||
      !ReadOfKind(storage, user_id_, &own_user, false)) {
    return false;
  }
  // The stored id, used in place of the request's from here on. It refers into `thread`, which
  // lives until the method returns.
  const std::string& thread_id = thread->id();
  // Set by an invitation, a new member or a new placement in a shared folder. Removals and changed
  // levels leave it alone. It is used at the very end to end the thread's personal state.
  bool sharing_changed = false;

  // The thread's folder placements, read once: the leave and the folder
  // updates below change the same copies, so that one batch holds one
  // copy of each with every change (a second copy would win over the
  // first). Each goes into the edit once.
  std::vector<std::string> placement_ids;
  database_->indexes()->ReadIds("FolderObject/object/" + thread_id, &placement_ids);
  std::vector<std::shared_ptr<FolderObject>> placements;
  for (const std::string& id : placement_ids) {
    auto entry = std::make_shared<FolderObject>();
    if (ReadIfStored(storage, id, entry.get(), true)) placements.push_back(std::move(entry));
  }
  // Entries are told apart by address, which works because `placements` keeps each object alive
  // and in place for the whole method.
  std::set<const FolderObject*> in_edit;
  auto add_placement = [&edit, &in_edit](const std::shared_ptr<FolderObject>& entry) {
    if (in_edit.insert(entry.get()).second) edit.Add(entry);
  };
  std::set<const FolderObject*> left;  // deleted by the user's leave

  // People invited without a level get full access.
  const ThreadAccess::Level invitee_level =
      request.has_invitee_access_level() ? request.invitee_access_level() : ThreadAccess::OWN;
  for (const proto::users::AddressBookContact& contact : request.invitees()) {
    edit.Add(CreateInvitedThreadMember(thread_id, contact, invitee_level));
    sharing_changed = true;
  }

  std::string added;
  std::string removed;
  FirstOccurrence first_user;
  for (const proto::access::AccessUpdate& update : request.member_updates()) {
    // The first update for a user wins: with OWN and then NONE for the same person, the second is
    // ignored.
    if (!IsIdOfKind(update.id(), proto::id::USER) || !first_user(update.id())) continue;
    const ThreadAccess::Level level = update.thread_access_level();
    auto member = std::make_shared<ThreadMember>();
    const std::map<std::string, std::string> args{{"thread_id", thread_id},
                                                  {"user_id", update.id()}};
    if (!FindThreadMember(thread_id, update.id(), member.get())) {
      // Removing someone who is not a member is no error; there is just nothing to change.
      if (level == ThreadAccess::NONE) continue;
      edit.Add(CreateThreadMember(thread_id, update.id(), level));
      sharing_changed = true;
      added += update.id() + ",";
      metrics_->Record("add_thread_member", args);
    } else if (level == ThreadAccess::NONE && update.id() == user_id_) {
      // The user leaves: the thread leaves the private folders they made.
      for (const auto& entry : placements) {
        Folder folder;
        // Shared folders, and private folders made by someone else, keep the thread when the user
        // leaves.
        if (!ReadOfKind(storage, entry->folder_id(), &folder, true) ||
            folder.folder_type() != proto::folders::FolderEnum::PRIVATE ||
            folder.creator_id() != user_id_) {
          continue;
        }
        entry->set_position("");
        entry->set_deleted(true);
        entry->add_dirty(kFolderObjectPositionField);
        entry->add_dirty(kDeletedField);
        // Remembered so that the folder updates below do not mark the same entry deleted a second
        // time.
        left.insert(entry.get());
        add_placement(entry);
      }
      metrics_->Record("remove_own_thread_member", args);
    } else if (level == ThreadAccess::NONE) {
      // A member is removed by a change of level, not by the deleted flag, so the record itself
      // stays.
      member->set_level(proto::threads::ThreadMemberEnum::REMOVED);
      member->add_dirty(kMemberLevelField);
      edit.Add(member);
      removed += update.id() + ",";
      metrics_->Record("remove_thread_member", args);
    } else if (member->thread_access_level() != level) {
      member->set_thread_access_level(level);
      member->add_dirty(kMemberAccessLevelField);
      edit.Add(member);
    }
  }
  if (!added.empty()) {
    // Each id was added with a comma after it, so the last one is cut off: "a,b," becomes "a,b".
    // The user's own leave is not part of the removed list.
    added.pop_back();
    metrics_->Record("add_thread_member_multi",
                     {{"thread_id", thread_id}, {"recipient_ids", added}});
  }
  if (!removed.empty()) {
    removed.pop_back();
    metrics_->Record("remove_thread_member_multi",
                     {{"thread_id", thread_id}, {"recipient_ids", removed}});
  }

  FirstOccurrence first_invited;
  for (const proto::access::AccessUpdate& update : request.invited_member_updates()) {
    auto invited = std::make_shared<InvitedThreadMember>();
    // The read comes first because repeats are recognized by the stored id. An invitation that is
    // not stored is skipped; unlike a member, it is not created here.
    if (!ReadOfKind(storage, update.id(), invited.get(), true) || !first_invited(invited->id())) {
      continue;
    }
    if (update.thread_access_level() == ThreadAccess::NONE) {
      invited->set_level(proto::threads::InvitedThreadMemberEnum::REMOVED);
      invited->add_dirty(kInvitedMemberLevelField);
      edit.Add(invited);
    } else if (invited->thread_access_level() != update.thread_access_level()) {
      invited->set_thread_access_level(update.thread_access_level());
      invited->add_dirty(kInvitedMemberAccessLevelField);
      edit.Add(invited);
    }
  }

  // The folders to change: each named once, by the stored folder's id when
  // it is stored.
  struct FolderUpdate {
    std::string folder_id;
    ThreadAccess::Level level;
    // When false, `folder` is empty and says nothing about the folder's type.
    bool stored;
    Folder folder;
  };
  std::vector<FolderUpdate> folder_updates;
  FirstOccurrence first_folder;
  for (const proto::access::AccessUpdate& update : request.folder_updates()) {
    if (!IsIdOfKind(update.id(), proto::id::FOLDER)) continue;
    FolderUpdate folder_update{update.id(), update.thread_access_level(), false, Folder()};
    folder_update.stored = ReadIfStored(storage, update.id(), &folder_update.folder, true);
    if (folder_update.stored) folder_update.folder_id = folder_update.folder.id();
    // The first update for a folder wins, and two ids that lead to the same stored folder count as
    // one.
    if (first_folder(folder_update.folder_id)) folder_updates.push_back(std::move(folder_update));
  }
  auto placed_in = [&placements](const std::string& folder_id) {
    for (const auto& entry : placements) {
      if (entry->folder_id() == folder_id) return true;
    }
    return false;
  };

  // A move between two shared folders: left R, joined A.
  bool move_context = false;
  // Both counts must be two: a repeated or invalid entry means the request is no plain move. The
  // comparison of the two tests is true when exactly one level is NONE, as with R at NONE and A at
  // OWN.
  if (request.folder_updates_size() == 2 && folder_updates.size() == 2 &&
      (folder_updates[0].level == ThreadAccess::NONE) !=
          (folder_updates[1].level == ThreadAccess::NONE)) {
    // The request may list the two folders in either order, so the index is chosen by which one is
    // left. In this block `left` is a folder id and hides the set of entries with that name.
    const bool first_left = folder_updates[0].level == ThreadAccess::NONE;
    const std::string& left = folder_updates[first_left ? 0 : 1].folder_id;
    const std::string& joined = folder_updates[first_left ? 1 : 0].folder_id;
    Folder left_folder;
    Folder joined_folder;
    // A thread already placed in the joined folder is not moved there; it only leaves the other
    // one. Both folders must be stored, or their types are unknown and the change is not treated
    // as a move.
    if (!placed_in(joined) && ReadIfStored(storage, joined, &joined_folder, false) &&
        ReadIfStored(storage, left, &left_folder, false)) {
      move_context = joined_folder.folder_type() == proto::folders::FolderEnum::SHARED &&
                     left_folder.folder_type() == proto::folders::FolderEnum::SHARED;
    }
  }

  for (const FolderUpdate& update : folder_updates) {
    bool placed = false;
    for (const auto& entry : placements) {
      if (entry->folder_id() != update.folder_id) continue;
      // Set even when the level already matches, so that no second placement is created. The loop
      // does not stop here: if the thread has several entries in the folder, each is changed.
      placed = true;
      if (update.level == ThreadAccess::NONE) {
        if (left.count(entry.get()) == 0) {
          entry->set_deleted(true);
          entry->add_dirty(kDeletedField);
        }
        // Also set on an entry that the user's leave already deleted. It is the same object, so
        // the batch still holds one copy with both changes.
        entry->set_move_context(move_context);
        add_placement(entry);
      } else if (entry->thread_access_level() != update.level) {
        entry->set_thread_access_level(update.level);
        entry->add_dirty(kFolderObjectAccessLevelField);
        add_placement(entry);
      }
    }
    // Leaving a folder that does not hold the thread needs no change.
    if (placed || update.level == ThreadAccess::NONE) continue;
    std::shared_ptr<FolderObject> entry =
        CreateFolderObject(update.folder_id, thread_id, update.level);
    // A placement that cannot be created is skipped, and the other updates still go through.
    if (!entry) continue;
    entry->set_position(NewFolderObjectPosition(update.folder_id, false));
    entry->set_move_context(move_context);
    edit.Add(entry);
    // Only a stored folder has a known type, so a placement in an unknown folder does not end the
    // personal state.
    if (update.stored && update.folder.folder_type() == proto::folders::FolderEnum::SHARED) {
      sharing_changed = true;
    }
  }

  // This must come after all steps that can set the flag. The thread is added only here, so a
  // request that leaves it personal, or finds it not personal, does not write the thread.
  if (thread->personal() && sharing_changed) {
    thread->set_personal(false);
    thread->add_dirty(kThreadPersonalField);
    edit.Add(thread);
  }
  return edit.Save(changes);
}

bool Handlers::JoinThread(const proto::handlers::JoinThread_Request& request,
                          proto::handlers::JoinThread_Response*, Changes* changes) {
  StoreEdit edit(database_->storage());
  User own_user;
  Thread thread;
  // `own_user` is read only to make sure that the signed-in user is stored; its content is not
  // used.
  if (!ReadOfKind(edit.storage(), user_id_, &own_user, false) ||
      !ReadOfKind(edit.storage(), request.thread_id(), &thread, true)) {
    return false;
  }
  if (!HasPermit(thread, proto::access::JOIN)) {
    return Refuse("the thread " + request.thread_id() + " does not let the user join");
  }
  ThreadMember member = OwnMembership(thread.id(), user_id_, clock_());
  // The one field that sets a joined membership apart from that of a thread's starter.
  member.set_joined_thread(true);
  thread.add_dirty(kThreadPermitsField);
  // ALL is added beside the permits the thread already has, and is saved in the same write as the
  // membership.
  thread.add_permits(proto::access::ALL);
  edit.Add(member);
  edit.Add(thread);
  return edit.Save(changes);
}

bool Handlers::GetThreadIdForDocId(const proto::handlers::GetThreadIdForDocId_Request& request,
                                   proto::handlers::GetThreadIdForDocId_Response* response,
                                   Changes*) {
  std::string thread_id;
  // Answered from the local index alone: a document whose thread is not known locally is refused,
  // without asking the server.
  if (!database_->local_indexes()->GetThreadIdForDocumentId(request.document_id(), &thread_id)) {
    return Refuse("no thread holds the document \"" + request.document_id() + "\"");
  }
  response->set_thread_id(thread_id);
  return true;
}

bool Handlers::GetExistingChatThreadForRecipients(
    const proto::handlers::GetExistingChatThreadForRecipients_Request& request,
    proto::handlers::GetExistingChatThreadForRecipients_Response* response, Changes*) {
  if (application_ == nullptr) return false;
  // The user ids and addresses go to the server as the editor sent them, with no lookup in the
  // store.
  proto::api::GetExistingChatThreadForRecipientsRequest server_request;
  *server_request.mutable_user_ids() = request.user_ids();
  *server_request.mutable_contact_emails() = request.contact_emails();
  proto::api::GetExistingChatThreadForRecipientsResponse answer;
  if (!application_->api()->GetExistingChatThreadForRecipients(server_request, &answer)) {
    return false;
  }
  // The id is passed on as it came; nothing is read from or written to the store.
  response->set_thread_id(answer.thread_id());
  return true;
}

bool Handlers::UpdateWorkgroupChatThread(
    const proto::handlers::UpdateWorkgroupChatThread_Request& request,
    proto::handlers::UpdateWorkgroupChatThread_Response*, Changes*) {
  if (application_ == nullptr) return false;
  proto::api::UpdateWorkgroupChatThreadRequest server_request;
  server_request.set_workgroup_id(request.workgroup_id());
  // The switches are set only when true and the thread id only when not empty, so the server
  // request carries just what was asked for.
  if (request.create_new_thread()) server_request.set_create_new_thread(true);
  if (!request.existing_thread_id().empty()) {
    server_request.set_existing_thread_id(request.existing_thread_id());
  }
  if (request.unlink_existing_thread()) server_request.set_unlink_existing_thread(true);
  proto::api::SyncerResponse answer;
  // A failed call and an answer with an error are treated alike: neither reaches the store, and
  // the handler answers false.
  if (!application_->api()->UpdateWorkgroupChatThread(server_request, &answer) ||
      answer.has_error()) {
    return false;
  }
  // The answer reaches the editor as a network update; whether applying it
  // worked does not change the handler's answer.
  application_->UpdateFromNetwork(answer, Source_Type_USER_ACTION);
  return true;
}

}  // namespace syncer
