// The editor's small lookups, answered from the exact maps of the
// autocomplete index and of the local indexes: secret paths and URL slugs to
// ids, users to contacts and company members, a root folder's folders, the
// threads with tables, and the organisation line of a user's hovercard (the
// only one that reads stored objects). Each map lookup holds its owner's
// lock for the lookup only; none calls the server or writes.

#include <string>
#include <utility>
#include <vector>

#include "syncer.pb.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/handlers/handlers_util.h"
#include "syncer/core/autocomplete/autocomplete.h"
#include "syncer/core/base/id.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/local_indexes.h"

namespace syncer {

namespace {

// Loads the object of `id` when the id is of the kind `object`'s class
// stores: the maps hold ids that the server or the editor gave, and one of
// another kind would be read as the wrong class.
bool LoadOfKind(Database* database, const std::string& id, google::protobuf::Message* object) {
  return IsIdOfKind(id, StoredKindOf(*object)) && database->LoadObject(id, object, true);
}

// The hovercard line from the user's company membership: the member's
// e-mail address, else its company's name.
bool CompanyLine(Database* database, const std::string& user_id, std::string* line) {
  std::string member_id;
  if (!database->local_indexes()->autocomplete()->GetCompanyMemberIdForUserId(user_id,
                                                                              &member_id)) {
    return false;
  }
  CompanyMember member;
  if (!LoadOfKind(database, member_id, &member)) return false;
  if (member.has_email_address()) {
    *line = member.email_address();
    return true;
  }
  Company company;
  if (!LoadOfKind(database, member.company_id(), &company)) return false;
  *line = company.name();
  return true;
}

// The line from the user's membership of a workgroup with a domain: the
// member's e-mail address, else the workgroup's name.
bool WorkgroupLine(Database* database, const std::string& user_id, std::string* line) {
  std::string member_id;
  if (!database->local_indexes()->GetWorkgroupMemberId(user_id, &member_id)) return false;
  WorkgroupMember member;
  Workgroup workgroup;
  if (!LoadOfKind(database, member_id, &member) ||
      !LoadOfKind(database, member.workgroup_id(), &workgroup) || !workgroup.has_domain()) {
    return false;
  }
  *line = member.has_email_address() ? member.email_address() : workgroup.name();
  return true;
}

// The line from the user's own company: its name.
bool OwnCompanyLine(Database* database, const std::string& user_id, std::string* line) {
  User user;
  Company company;
  if (!LoadOfKind(database, user_id, &user) || !user.has_company_id() ||
      !LoadOfKind(database, user.company_id(), &company)) {
    return false;
  }
  *line = company.name();
  return true;
}

}  // namespace

bool Handlers::ContactGet(const proto::handlers::ContactGet_Request& request,
                          proto::handlers::ContactGet_Response* response, Changes*) {
  Autocomplete* autocomplete = database_->local_indexes()->autocomplete();
  std::string contact_id;
  // The user id decides alone when it is given, found or not.
  const bool found = request.has_user_id()
                         ? autocomplete->GetContactIdForUserId(request.user_id(), &contact_id)
                     : request.has_thread_id()
                         ? autocomplete->GetContactIdForThreadId(request.thread_id(), &contact_id)
                         : false;
  if (found) response->set_contact_id(contact_id);
  return true;
}

bool Handlers::ResolveSecretPath(const proto::handlers::ResolveSecretPath_Request& request,
                                 proto::handlers::ResolveSecretPath_Response* response, Changes*) {
  std::string id;
  if (!database_->local_indexes()->autocomplete()->GetIdForSecretPath(request.secret_path(), &id)) {
    return false;
  }
  if (IsIdOfKind(id, proto::id::FOLDER)) {
    response->set_folder_id(id);
  } else {
    response->set_thread_id(id);
  }
  return true;
}

bool Handlers::GetCompanyMemberIdsByUserIds(
    const proto::handlers::GetCompanyMemberIdsByUserIds_Request& request,
    proto::handlers::GetCompanyMemberIdsByUserIds_Response* response, Changes*) {
  Autocomplete* autocomplete = database_->local_indexes()->autocomplete();
  std::string member_id;
  for (const std::string& user_id : request.user_ids()) {
    if (!autocomplete->GetCompanyMemberIdForUserId(user_id, &member_id)) continue;
    auto* pair = response->add_company_member_users();
    pair->set_user_id(user_id);
    pair->set_company_member_id(member_id);
  }
  return true;
}

bool Handlers::GetFolderIdsByRootFolderId(
    const proto::handlers::GetFolderIdsByRootFolderId_Request& request,
    proto::handlers::GetFolderIdsByRootFolderId_Response* response, Changes*) {
  std::vector<std::string> folder_ids;
  database_->local_indexes()->autocomplete()->GetFolderIdsByRootFolderId(request.root_folder_id(),
                                                                         &folder_ids);
  for (std::string& id : folder_ids) response->add_folder_ids(std::move(id));
  return true;
}

bool Handlers::GetHovercardInfo(const proto::handlers::GetHovercardInfo_Request& request,
                                proto::handlers::GetHovercardInfo_Response* response, Changes*) {
  std::string line;
  if (!CompanyLine(database_, request.user_id(), &line) &&
      !WorkgroupLine(database_, request.user_id(), &line) &&
      !OwnCompanyLine(database_, request.user_id(), &line)) {
    return false;
  }
  response->set_info(line);
  return true;
}

bool Handlers::ResolveChatSlug(const proto::handlers::ResolveChatSlug_Request& request,
                               proto::handlers::ResolveChatSlug_Response* response, Changes*) {
  std::string thread_id;
  if (!database_->local_indexes()->autocomplete()->GetIdForChatSlug(request.slug(), &thread_id)) {
    return Refuse("no chat has the slug \"" + request.slug() + "\"");
  }
  response->set_thread_id(thread_id);
  return true;
}

bool Handlers::ResolveFolderSlug(const proto::handlers::ResolveFolderSlug_Request& request,
                                 proto::handlers::ResolveFolderSlug_Response* response, Changes*) {
  std::string folder_id;
  if (!database_->local_indexes()->autocomplete()->GetIdForFolderSlug(request.slug(), &folder_id)) {
    return false;
  }
  response->set_folder_id(folder_id);
  return true;
}

bool Handlers::GetThreadIdsWithTablesFromList(
    const proto::handlers::GetThreadIdsWithTablesFromList_Request& request,
    proto::handlers::GetThreadIdsWithTablesFromList_Response* response, Changes*) {
  const std::vector<std::string> thread_ids(request.thread_ids().begin(),
                                            request.thread_ids().end());
  std::vector<std::string> with_tables;
  database_->local_indexes()->autocomplete()->GetThreadIdsWithTables(thread_ids, &with_tables);
  for (std::string& id : with_tables) response->add_thread_ids(std::move(id));
  return true;
}

}  // namespace syncer
