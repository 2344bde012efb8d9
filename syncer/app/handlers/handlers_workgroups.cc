// The workgroup handlers: creating a workgroup with its members and
// invitations, changing its members, one member's level and its settings,
// purging it, and loading its data from the server. The local edits read,
// change and save under the store's lock, and write the ids of the stored
// objects they read (a replaced temporary id followed), never the ids as
// the editor sent them.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/account_edits.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/handlers/handlers_util.h"
#include "syncer/app/handlers/local_objects.h"
#include "syncer/app/net/api.h"
#include "syncer/app/runtime/application.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/core/base/id.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/storage.h"

namespace syncer {

namespace {

// Field numbers appended to the dirty lists.
constexpr int kNewObjectField = 1;
// Field 3 goes on the workgroup's dirty list in PurgeWorkgroup. Each number here belongs to one
// message type, so a constant is right only for the type it is appended to.
constexpr int kDeletedField = 3;
constexpr int kWorkgroupNameField = 6;
constexpr int kWorkgroupColorField = 14;
// The workgroup's own member_level, which UpdateWorkgroupMembers sets when the current user joins
// or leaves. It is a different field from the level on a member record (8) and on an invitation
// (9), so the three constants cannot be swapped.
constexpr int kWorkgroupMemberLevelField = 18;
constexpr int kWorkgroupPrivacyField = 22;
constexpr int kWorkgroupDescriptionField = 25;
constexpr int kWorkgroupIconField = 40;
constexpr int kWorkgroupInviteLinkField = 43;
constexpr int kMemberLevelField = 8;
constexpr int kInvitedMemberLevelField = 9;

using proto::teams::WorkgroupMemberEnum;

// Builds the arguments shared by the add and remove metrics, so that both are recorded under the
// same two keys.
std::map<std::string, std::string> MemberArgs(const std::string& user_id,
                                              const std::string& workgroup_id) {
  return {{"user_id", user_id}, {"workgroup_id", workgroup_id}};
}

}  // namespace

// Builds the workgroup under a temporary id first, because the folder link and the memberships
// need that id, and settles folder_id next, because the invitations hang off the folder.
// Everything is collected in one edit and saved by the last line, so the earlier returns leave
// before Save is reached.
bool Handlers::CreateWorkgroup(const proto::handlers::CreateWorkgroup_Request& request,
                               proto::handlers::CreateWorkgroup_Response* response,
                               Changes* changes) {
  // Checks the id's kind alone, before the edit is opened. A well-formed company id that is not in
  // the store passes, and is then used as it was sent.
  if (!IsIdOfKind(request.company_id(), proto::id::COMPANY)) {
    return Refuse(request.company_id() + " is not a Company id");
  }
  StoreEdit edit(database_->storage());
  Storage* storage = edit.storage();
  // The company's stored id, once the server has replaced a temporary one.
  std::string company_id = request.company_id();
  Company company;
  if (storage->Read(company_id, &company, true)) company_id = company.id();

  // Held by shared pointer because folder_id is set further down, after edit.Add. That order
  // relies on the edit keeping this object and not a copy taken at the time of Add.
  auto workgroup = std::make_shared<Workgroup>();
  workgroup->set_id(ID::NewTempId(proto::id::WORKGROUP));
  workgroup->add_dirty(kNewObjectField);
  // Optional fields are copied only when present, so an absent one stays unset on the new object.
  // A name sent as an empty string is stored as set and empty here, whereas UpdateWorkgroup clears
  // it.
  if (request.has_name()) workgroup->set_name(request.name());
  if (request.has_description()) workgroup->set_description(request.description());
  if (request.has_color()) workgroup->set_color(request.color());
  if (request.has_icon()) workgroup->set_icon(request.icon());
  if (request.has_company_privacy_settings()) {
    *workgroup->mutable_company_privacy_settings() = request.company_privacy_settings();
  }
  workgroup->set_company_id(company_id);
  workgroup->set_workgroup_type(proto::teams::Enum::BUSINESS);
  // An explicit false is copied too, so it stays distinct from a request that says nothing. The
  // chat channel flag below is set only when true.
  if (request.has_should_make_default()) {
    workgroup->set_should_make_default(request.should_make_default());
  }
  if (request.create_default_chat_channel()) {
    workgroup->set_should_create_default_chat_channel(true);
  }
  edit.Add(workgroup);

  // An existing top-level shared folder of no workgroup becomes the
  // workgroup's; the link stays local (nothing appended to its dirty list).
  if (request.has_folder_id()) {
    auto folder = std::make_shared<Folder>();
    // The folder must be readable, shared, without a parent and without a workgroup. If one of
    // these fails, the whole creation is given up, not just the link to the folder.
    if (!ReadOfKind(storage, request.folder_id(), folder.get(), true) ||
        folder->folder_type() != proto::folders::FolderEnum::SHARED ||
        !folder->parent_id().empty() || !folder->workgroup_id().empty()) {
      return false;
    }
    workgroup->set_folder_id(folder->id());
    folder->set_workgroup_id(workgroup->id());
    edit.Add(folder);
  } else {
    // No Folder object is added for this id. It is minted here so that the workgroup and the
    // invitations below name the same folder.
    workgroup->set_folder_id(ID::NewTempId(proto::id::FOLDER));
  }

  // Duplicates are judged by the stored id, after the read. If a list holds a temporary id and the
  // id that replaced it, both reads give the same user.id() and one membership is made. Users that
  // cannot be read are skipped without failing the request.
  FirstOccurrence first_user;
  for (const std::string& user_id : request.user_ids()) {
    User user;
    if (!ReadIfStored(storage, user_id, &user, true) || !first_user(user.id())) continue;
    edit.Add(CreateWorkgroupMember(workgroup->id(), user.id()));
  }
  // Contacts are invited to the workgroup's folder, not to the workgroup itself, so folder_id must
  // have been set by one of the branches above.
  for (const proto::users::AddressBookContact& contact : request.invite_contacts()) {
    edit.Add(CreateInvitedFolderMember(workgroup->folder_id(), contact));
  }
  // This is the temporary id, and it is filled in before Save, so the response carries it whatever
  // Save answers.
  response->set_workgroup_id(workgroup->id());
  return edit.Save(changes);
}

// Applies four lists in one edit: users to add, members to remove, contacts to invite and
// invitations to withdraw. Entries that do not resolve are skipped one by one, while an unreadable
// workgroup or folder fails the call before anything is added. Changes to the current user's own
// membership are also mirrored on the workgroup record.
bool Handlers::UpdateWorkgroupMembers(
    const proto::handlers::UpdateWorkgroupMembers_Request& request,
    proto::handlers::UpdateWorkgroupMembers_Response*, Changes* changes) {
  StoreEdit edit(database_->storage());
  Storage* storage = edit.storage();
  auto workgroup = std::make_shared<Workgroup>();
  Folder folder;
  if (!ReadOfKind(storage, request.workgroup_id(), workgroup.get(), true) ||
      !ReadOfKind(storage, workgroup->folder_id(), &folder, true)) {
    return false;
  }
  // A reference into the workgroup object, valid for the rest of the method because the shared
  // pointer above stays alive and the id is not changed.
  const std::string& workgroup_id = workgroup->id();
  bool self_added = false;
  bool self_removed = false;

  // A user who is a live member already, or is listed twice, gets no
  // second membership.
  std::vector<std::string> added;
  // Catches repeats within this request, while FindWorkgroupMember below catches memberships that
  // already exist. For a list holding the same user twice, the second pass stops at first_added.
  FirstOccurrence first_added;
  for (const std::string& user_id : request.add_user_ids()) {
    User user;
    WorkgroupMember existing;
    if (!ReadOfKind(storage, user_id, &user, true) || !first_added(user.id()) ||
        (FindWorkgroupMember(workgroup_id, user.id(), &existing) && existing.level() >= 0)) {
      continue;
    }
    // A former member found with a negative level does not block the add. The user then gets a new
    // membership object, and the old record is left as it is.
    edit.Add(CreateWorkgroupMember(workgroup_id, user.id()));
    added.push_back(user.id());
    if (user_id == user_id_) self_added = true;
  }

  for (const std::string& user_id : request.remove_member_ids()) {
    auto member = std::make_shared<WorkgroupMember>();
    if (!IsIdOfKind(user_id, proto::id::USER) ||
        !FindWorkgroupMember(workgroup_id, user_id, member.get())) {
      continue;
    }
    if (user_id == user_id_) self_removed = true;
    // Removal is a change of level, not a deletion: the record stays, with field 8 marked as
    // changed.
    member->set_level(WorkgroupMemberEnum::REMOVED);
    member->add_dirty(kMemberLevelField);
    edit.Add(member);
    metrics_->Record("remove_workgroup_member", MemberArgs(user_id, workgroup_id));
  }

  for (const proto::users::AddressBookContact& contact : request.invite_contacts()) {
    edit.Add(CreateInvitedFolderMember(folder.id(), contact));
  }

  // Withdrawing an invitation works like removing a member: the level becomes REMOVED and the
  // object is kept. Ids that are not stored are passed over.
  for (const std::string& id : request.remove_invited_member_ids()) {
    auto invited = std::make_shared<InvitedFolderMember>();
    if (!ReadIfStored(storage, id, invited.get(), true)) continue;
    invited->set_level(proto::folders::InvitedFolderMemberEnum::REMOVED);
    invited->add_dirty(kInvitedMemberLevelField);
    edit.Add(invited);
  }

  // The workgroup record itself is written only when the current user's membership changed. If
  // both flags are set, removal wins and member_level becomes REMOVED.
  if (self_added || self_removed) {
    workgroup->set_member_level(self_removed ? WorkgroupMemberEnum::REMOVED
                                             : WorkgroupMemberEnum::MEMBER);
    workgroup->add_dirty(kWorkgroupMemberLevelField);
    edit.Add(workgroup);
  }
  for (const std::string& user_id : added) {
    metrics_->Record("add_workgroup_member", MemberArgs(user_id, workgroup_id));
  }
  return edit.Save(changes);
}

// Changes the level of one existing membership. It never creates one: a user without a member
// record gets false.
bool Handlers::UpdateWorkgroupMember(const proto::handlers::UpdateWorkgroupMember_Request& request,
                                     proto::handlers::UpdateWorkgroupMember_Response*,
                                     Changes* changes) {
  if (!IsIdOfKind(request.workgroup_id(), proto::id::WORKGROUP) ||
      !IsIdOfKind(request.user_id(), proto::id::USER)) {
    return false;
  }
  StoreEdit edit(database_->storage());
  // The member index lists the members under the workgroup's stored id.
  std::string workgroup_id = request.workgroup_id();
  Workgroup workgroup;
  // The read serves only to follow a replaced id. If the workgroup is not stored, the lookup goes
  // ahead with the id from the request.
  if (edit.storage()->Read(workgroup_id, &workgroup, true)) workgroup_id = workgroup.id();
  WorkgroupMember member;
  if (!FindWorkgroupMember(workgroup_id, request.user_id(), &member)) return false;
  // A request without a level means an ordinary member, so leaving the field out resets a
  // different level to MEMBER.
  member.set_level(request.has_level() ? request.level() : WorkgroupMemberEnum::MEMBER);
  member.add_dirty(kMemberLevelField);
  edit.Add(member);
  return edit.Save(changes);
}

// Copies each field present in the request and appends its number to the dirty list, leaving
// absent fields and their numbers alone. A new setting needs both steps, since the dirty list is
// what names the changed fields.
bool Handlers::UpdateWorkgroup(const proto::handlers::UpdateWorkgroup_Request& request,
                               proto::handlers::UpdateWorkgroup_Response*, Changes* changes) {
  StoreEdit edit(database_->storage());
  Workgroup workgroup;
  if (!ReadOfKind(edit.storage(), request.workgroup_id(), &workgroup, true)) return false;
  if (request.has_name()) {
    // An empty name removes the field instead of storing an empty string. The dirty number is
    // appended in both cases, so the clearing counts as a change too.
    if (request.name().empty()) {
      workgroup.clear_name();
    } else {
      workgroup.set_name(request.name());
    }
    workgroup.add_dirty(kWorkgroupNameField);
  }
  if (request.has_color()) {
    workgroup.set_color(request.color());
    workgroup.add_dirty(kWorkgroupColorField);
  }
  if (request.has_icon()) {
    workgroup.set_icon(request.icon());
    workgroup.add_dirty(kWorkgroupIconField);
  }
  if (request.has_description()) {
    workgroup.set_description(request.description());
    workgroup.add_dirty(kWorkgroupDescriptionField);
  }
  if (request.has_invite_link_enabled()) {
    // Creates the link message if the workgroup has none, and otherwise keeps the link's other
    // fields. The single number 43 covers the three values set here, because it names the link as
    // a whole.
    proto::teams::InviteLink* link = workgroup.mutable_invite_link();
    link->set_enabled(request.invite_link_enabled());
    link->set_updated_by(user_id_);
    link->set_updated_usec(clock_());
    workgroup.add_dirty(kWorkgroupInviteLinkField);
  }
  // The settings message is replaced as a whole, not merged, so a setting missing from the request
  // is lost from the workgroup.
  if (request.has_company_privacy_settings()) {
    *workgroup.mutable_company_privacy_settings() = request.company_privacy_settings();
    workgroup.add_dirty(kWorkgroupPrivacyField);
  }
  edit.Add(workgroup);
  return edit.Save(changes);
}

// Works in two saves: the workgroup is marked deleted first, then its folder is released. A false
// answer can therefore come after the deletion has been saved, when the folder cannot be read.
bool Handlers::PurgeWorkgroup(const proto::handlers::PurgeWorkgroup_Request& request,
                              proto::handlers::PurgeWorkgroup_Response*, Changes* changes) {
  StoreEdit edit(database_->storage());
  Workgroup workgroup;
  if (!ReadOfKind(edit.storage(), request.workgroup_id(), &workgroup, true)) return false;
  // The workgroup is flagged, not erased, and its folder_id is still needed below to find the
  // folder.
  workgroup.set_deleted(true);
  workgroup.add_dirty(kDeletedField);
  edit.Add(workgroup);
  if (!edit.Save(changes)) return false;

  // The folder becomes a plain top-level shared folder again; the change
  // stays local.
  Folder folder;
  if (!ReadOfKind(edit.storage(), workgroup.folder_id(), &folder, true)) return false;
  // Undoes the link made by CreateWorkgroup. With workgroup_id empty again, a shared folder
  // without a parent meets that method's conditions and can be given to another workgroup.
  folder.clear_workgroup_id();
  folder.set_is_root_shared_folder(true);
  edit.Add(folder);
  return edit.Save(changes);
}

// Passes the request's id and time bound to the server as they were sent and leaves the outcome to
// ApplyUserActionAnswer. Unlike the edits above, it opens no StoreEdit and does not use the
// Changes argument.
bool Handlers::LoadWorkgroupData(const proto::handlers::LoadWorkgroupData_Request& request,
                                 proto::handlers::LoadWorkgroupData_Response*, Changes*) {
  // Without an application there is no API object to call, so this check must come before the use
  // of application_ below.
  if (application_ == nullptr) return false;
  proto::api::LoadWorkgroupDataRequest server_request;
  server_request.set_workgroup_id(request.workgroup_id());
  server_request.set_min_updated_usec(request.min_updated_usec());
  proto::api::SyncerResponse answer;
  // The server call fills answer while the arguments are being evaluated. This needs the last
  // parameter to be a reference: a by-value one could be copied before the call has run, since C++
  // does not fix the order of arguments.
  return ApplyUserActionAnswer(
      application_, application_->api()->LoadWorkgroupData(server_request, &answer), answer);
}

}  // namespace syncer
