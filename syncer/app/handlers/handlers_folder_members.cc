// The folder membership handlers: adding, inviting and removing members
// (sharing a private folder on the way, and working out whether a user who
// left keeps access), joining a folder by its link on the server, and the
// two membership lookups the document handlers share.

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
constexpr int kFolderTypeField = 7;
// These numbers belong to different messages: this one to FolderMember, the next to
// InvitedFolderMember, and the rest to Folder.
constexpr int kMemberLevelField = 8;
constexpr int kInvitedMemberLevelField = 9;
constexpr int kParentIdField = 10;
constexpr int kInaccessibleField = 17;
constexpr int kPermitsField = 43;

using proto::access::FolderPermits;

// Whether a member who leaves a folder of `workgroup` keeps company-wide
// access to it.
bool KeepsCompanyAccess(const Workgroup& workgroup) {
  // Either condition is enough. An OPEN workgroup with company mode EDIT qualifies; an OPEN one
  // with another mode does not, unless it prohibits folder membership, which qualifies whatever
  // the privacy settings say.
  const proto::teams::CompanyPrivacySettings& privacy = workgroup.company_privacy_settings();
  return (workgroup.has_company_privacy_settings() &&
          privacy.privacy_type() == proto::teams::WorkgroupEnum::OPEN &&
          privacy.company_mode() == proto::teams::WorkgroupEnum::EDIT) ||
         (workgroup.has_prohibits_wg_folder_membership() &&
          workgroup.prohibits_wg_folder_membership());
}

// Gives the comma-separated form the metrics use: "a" and "b" become "a,b", and an empty list
// becomes an empty string.
std::string Joined(const std::vector<std::string>& ids) {
  std::string text;
  for (const std::string& id : ids) text += (text.empty() ? "" : ",") + id;
  return text;
}

}  // namespace

// Adds the members of the folder and of the parents it inherits from to the set, without clearing
// it first. If C inherits from B and B has mode RESET under A, the result holds the members of C
// and B but not those of A.
void Handlers::CollectFolderMemberIds(const std::string& folder_id,
                                      std::set<std::string>* user_ids) {
  Storage* storage = database_->storage();
  std::set<std::string> visited;
  std::string id = folder_id;
  while (visited.insert(id).second) {
    Folder folder;
    const bool stored = ReadIfStored(storage, id, &folder, true);
    std::vector<std::string> member_ids;
    // Memberships are looked up even when the folder itself is not stored; the walk then stops
    // after this one step, as there is no parent to follow.
    database_->indexes()->ReadIds("FolderMember/" + (stored ? folder.id() : id), &member_ids);
    for (const std::string& member_id : member_ids) {
      FolderMember member;
      if (storage->Read(member_id, &member, true)) user_ids->insert(member.user_id());
    }
    if (!stored || folder.parent_id().empty() ||
        folder.inherit_mode() != proto::folders::FolderEnum::INHERIT) {
      return;
    }
    // Server data may link parents in a cycle; a folder seen before ends it.
    id = folder.parent_id();
  }
}

// Returns false just when the root folder or its workgroup can't be read. A root without a
// workgroup is a success that leaves the list as it was, and at most one workgroup is appended.
bool Handlers::GetFolderWorkgroup(const Folder& folder,
                                  std::vector<std::shared_ptr<Workgroup>>* workgroups) {
  Storage* storage = database_->storage();
  const std::string& full_path = folder.full_path();
  Folder root;
  // The path is a comma-separated list of ids with the root first: "r,a,f" yields "r". Without a
  // comma, find returns npos and the whole path is taken as the root's id.
  if (!ReadOfKind(storage, full_path.substr(0, full_path.find(',')), &root, true)) return false;
  if (root.workgroup_id().empty()) return true;
  auto workgroup = std::make_shared<Workgroup>();
  if (!ReadOfKind(storage, root.workgroup_id(), workgroup.get(), true)) return false;
  workgroups->push_back(std::move(workgroup));
  return true;
}

// Works in two stages. Additions, invitations and removals are gathered in one edit and saved;
// then, if the user's own membership was removed, a second save may record what access is left.
// The workgroup is read up front, so a folder whose workgroup can't be read is refused before any
// change.
bool Handlers::UpdateFolderMembers(const proto::handlers::UpdateFolderMembers_Request& request,
                                   proto::handlers::UpdateFolderMembers_Response*,
                                   Changes* changes) {
  StoreEdit edit(database_->storage());
  Storage* storage = edit.storage();
  auto folder = std::make_shared<Folder>();
  User own_user;
  std::vector<std::shared_ptr<Workgroup>> workgroups;
  if (!ReadOfKind(storage, request.folder_id(), folder.get(), true) ||
      !ReadOfKind(storage, user_id_, &own_user, true) ||
      !GetFolderWorkgroup(*folder, &workgroups)) {
    return false;
  }
  const std::string folder_id = folder->id();

  // Each user becomes a member once: not again when they have a live
  // membership, nor a second time when the request names them twice.
  std::vector<std::string> added;
  FirstOccurrence first_added;
  auto add_member = [&](const std::string& user_id) {
    FolderMember existing;
    if (!IsIdOfKind(user_id, proto::id::USER) || !first_added(user_id) ||
        FindFolderMember(folder_id, user_id, &existing)) {
      return;
    }
    edit.Add(CreateFolderMember(folder_id, user_id));
    added.push_back(user_id);
  };

  // Adding users or inviting contacts shares the folder, while add_member_ids alone leaves its
  // type as it is. The shared folder loses its parent, so the user is made a member explicitly and
  // does not depend on an inherited membership.
  if ((request.add_user_ids_size() > 0 || request.invite_contacts_size() > 0) &&
      folder->folder_type() != proto::folders::FolderEnum::SHARED) {
    folder->set_folder_type(proto::folders::FolderEnum::SHARED);
    folder->clear_parent_id();
    folder->add_dirty(kFolderTypeField);
    folder->add_dirty(kParentIdField);
    edit.Add(folder);
    add_member(user_id_);
  }
  // Both lists go through the same lambda, so a user named in each of them, or already added as
  // the own member above, is added once.
  for (const std::string& user_id : request.add_user_ids()) add_member(user_id);
  for (const std::string& user_id : request.add_member_ids()) add_member(user_id);
  for (const proto::users::AddressBookContact& contact : request.invite_contacts()) {
    edit.Add(CreateInvitedFolderMember(folder_id, contact));
  }

  std::vector<std::string> removed;
  bool removed_self = false;
  FirstOccurrence first_removed;
  for (const std::string& user_id : request.remove_member_ids()) {
    auto member = std::make_shared<FolderMember>();
    if (!first_removed(user_id) || !FindFolderMember(folder_id, user_id, member.get())) continue;
    // Set after the membership has been found, so naming oneself without being a member does not
    // start the access check at the end.
    if (user_id == user_id_) removed_self = true;
    // A removed member stays in the store with the level REMOVED; the changed level is what the
    // dirty list reports.
    member->set_level(proto::folders::FolderMemberEnum::REMOVED);
    member->add_dirty(kMemberLevelField);
    edit.Add(member);
    removed.push_back(user_id);
    metrics_->Record("remove_folder_member", {{"folder_id", folder_id}, {"user_id", user_id}});
  }
  if (!removed.empty()) {
    metrics_->Record("remove_folder_member_multi",
                     {{"folder_id", folder_id}, {"recipient_ids", Joined(removed)}});
  }

  FirstOccurrence first_invited;
  for (const std::string& id : request.remove_invited_member_ids()) {
    auto invited = std::make_shared<InvitedFolderMember>();
    // The read comes before the duplicate test because that test uses the id of the stored
    // invitation. Ids that are not stored are skipped without failing the request.
    if (!ReadIfStored(storage, id, invited.get(), true) || !first_invited(invited->id())) continue;
    invited->set_level(proto::folders::InvitedFolderMemberEnum::REMOVED);
    invited->add_dirty(kInvitedMemberLevelField);
    edit.Add(invited);
  }

  for (const std::string& user_id : added) {
    metrics_->Record("add_folder_member", {{"folder_id", folder_id}, {"user_id", user_id}});
  }
  if (!added.empty()) {
    metrics_->Record("add_folder_member_multi",
                     {{"folder_id", folder_id}, {"recipient_ids", Joined(added)}});
  }
  // Has to come before the membership lookup below, which reads the database: with the removal
  // still unsaved, the user would be found as a member and the folder would stay accessible.
  if (!edit.Save(changes)) return false;
  if (!removed_self) return true;

  // The store now holds the own membership as removed: the user keeps the
  // folder through their company, or through another membership, or it
  // becomes inaccessible to them.
  for (const std::shared_ptr<Workgroup>& workgroup : workgroups) {
    // Company access counts just for a workgroup of the user's own company.
    if (workgroup->company_id() != own_user.company_id()) continue;
    if (KeepsCompanyAccess(*workgroup)) {
      FolderPermits* permits = folder->mutable_permits();
      // Emptied first because the field is repeated: the six permits below are to replace the
      // earlier ones, not be appended to them.
      permits->clear_permits();
      for (FolderPermits::PermitType permit :
           {FolderPermits::GUEST, FolderPermits::READ, FolderPermits::CREATE_THREAD,
            FolderPermits::CREATE_OR_MOVE_CHILD_FOLDER, FolderPermits::DELETE_OBJECT,
            FolderPermits::JOIN}) {
        permits->add_permits(permit);
      }
      permits->set_source(proto::access::COMPANY);
      folder->add_dirty(kPermitsField);
      edit.Add(folder);
      return edit.Save(changes);
    }
  }
  std::set<std::string> member_ids;
  CollectFolderMemberIds(folder_id, &member_ids);
  // Someone who leaves F but is a member of the parent F inherits from is still in the set, so no
  // second save is needed.
  if (member_ids.count(user_id_) > 0) return true;
  // The folder is kept in the store and marked, not deleted.
  folder->set_inaccessible(true);
  folder->add_dirty(kInaccessibleField);
  edit.Add(folder);
  return edit.Save(changes);
}

bool Handlers::JoinFolder(const proto::handlers::JoinFolder_Request& request,
                          proto::handlers::JoinFolder_Response*, Changes*) {
  if (application_ == nullptr) return false;
  proto::api::JoinFolderRequest server_request;
  server_request.set_folder_id(request.folder_id());
  server_request.set_secret_path(request.secret_path());
  proto::api::SyncerResponse answer;
  // Failure or an error in the answer ends the join before anything is applied. The local replica
  // gets no provisional membership; it changes through the server's answer.
  if (!application_->api()->JoinFolder(server_request, &answer) || answer.has_error()) {
    return false;
  }
  // The folder reaches the editor as a network update; whether applying it
  // worked does not change the handler's answer.
  application_->UpdateFromNetwork(answer, Source_Type_USER_ACTION);
  return true;
}

}  // namespace syncer
