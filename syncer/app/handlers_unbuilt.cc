// The handler methods whose topics are not built yet. Each answers false
// with an ERROR line naming its handler, so the editor's call fails plainly
// while its request still parses and its response type is in place. A topic
// that gets built removes its block here and brings its own
// handlers_<topic>.cc.

#include "syncer/app/handlers.h"
#include "syncer/core/log.h"

namespace syncer {

namespace {

bool NotBuilt(proto::handlers::Handler id) {
  LOG(ERROR) << "Handler not built yet: " << proto::handlers::Handler_Name(id);
  return false;
}

}  // namespace

// Folder creation and deletion.

bool Handlers::FolderDeleteAndArchive(const proto::handlers::FolderDeleteAndArchive_Request&,
                                      proto::handlers::FolderDeleteAndArchive_Response*, Changes*) {
  return NotBuilt(proto::handlers::FOLDER_DELETE_AND_ARCHIVE);
}
bool Handlers::DeleteFolder(const proto::handlers::DeleteFolder_Request&,
                            proto::handlers::DeleteFolder_Response*, Changes*) {
  return NotBuilt(proto::handlers::DELETE_FOLDER);
}
bool Handlers::CreateChildFolder(const proto::handlers::CreateChildFolder_Request&,
                                 proto::handlers::CreateChildFolder_Response*, Changes*) {
  return NotBuilt(proto::handlers::CREATE_CHILD_FOLDER);
}
bool Handlers::CreateSharedFolder(const proto::handlers::CreateSharedFolder_Request&,
                                  proto::handlers::CreateSharedFolder_Response*, Changes*) {
  return NotBuilt(proto::handlers::CREATE_SHARED_FOLDER);
}
bool Handlers::CreateCollection(const proto::handlers::CreateCollection_Request&,
                                proto::handlers::CreateCollection_Response*, Changes*) {
  return NotBuilt(proto::handlers::CREATE_COLLECTION);
}

// Folder membership.

bool Handlers::UpdateFolderMembers(const proto::handlers::UpdateFolderMembers_Request&,
                                   proto::handlers::UpdateFolderMembers_Response*, Changes*) {
  return NotBuilt(proto::handlers::UPDATE_FOLDER_MEMBERS);
}
bool Handlers::JoinFolder(const proto::handlers::JoinFolder_Request&,
                          proto::handlers::JoinFolder_Response*, Changes*) {
  return NotBuilt(proto::handlers::JOIN_FOLDER);
}

// Folder contents and settings.

bool Handlers::UpdateFolder(const proto::handlers::UpdateFolder_Request&,
                            proto::handlers::UpdateFolder_Response*, Changes*) {
  return NotBuilt(proto::handlers::UPDATE_FOLDER);
}
bool Handlers::MoveFolderObject(const proto::handlers::MoveFolderObject_Request&,
                                proto::handlers::MoveFolderObject_Response*, Changes*) {
  return NotBuilt(proto::handlers::MOVE_FOLDER_OBJECT);
}
bool Handlers::FolderContainedThreadCount(
    const proto::handlers::FolderContainedThreadCount_Request&,
    proto::handlers::FolderContainedThreadCount_Response*, Changes*) {
  return NotBuilt(proto::handlers::FOLDER_CONTAINED_THREAD_COUNT);
}
bool Handlers::UpdateFolderObject(const proto::handlers::UpdateFolderObject_Request&,
                                  proto::handlers::UpdateFolderObject_Response*, Changes*) {
  return NotBuilt(proto::handlers::UPDATE_FOLDER_OBJECT);
}
bool Handlers::MoveFolder(const proto::handlers::MoveFolder_Request&,
                          proto::handlers::MoveFolder_Response*, Changes*) {
  return NotBuilt(proto::handlers::MOVE_FOLDER);
}
bool Handlers::DeleteFolderObject(const proto::handlers::DeleteFolderObject_Request&,
                                  proto::handlers::DeleteFolderObject_Response*, Changes*) {
  return NotBuilt(proto::handlers::DELETE_FOLDER_OBJECT);
}
bool Handlers::ConvertFolderToWorkgroup(const proto::handlers::ConvertFolderToWorkgroup_Request&,
                                        proto::handlers::ConvertFolderToWorkgroup_Response*,
                                        Changes*) {
  return NotBuilt(proto::handlers::CONVERT_FOLDER_TO_WORKGROUP);
}

// Access and sharing.

bool Handlers::RespondToAccessRequests(const proto::handlers::RespondToAccessRequests_Request&,
                                       proto::handlers::RespondToAccessRequests_Response*,
                                       Changes*) {
  return NotBuilt(proto::handlers::RESPOND_TO_ACCESS_REQUESTS);
}
bool Handlers::RequestAccess(const proto::handlers::RequestAccess_Request&,
                             proto::handlers::RequestAccess_Response*, Changes*) {
  return NotBuilt(proto::handlers::REQUEST_ACCESS);
}
bool Handlers::ResolveInviteLink(const proto::handlers::ResolveInviteLink_Request&,
                                 proto::handlers::ResolveInviteLink_Response*, Changes*) {
  return NotBuilt(proto::handlers::RESOLVE_INVITE_LINK);
}
bool Handlers::CanShare(const proto::handlers::CanShare_Request&,
                        proto::handlers::CanShare_Response*, Changes*) {
  return NotBuilt(proto::handlers::CAN_SHARE);
}

// Contacts and the address book.

bool Handlers::SaveDeviceContacts(const proto::handlers::SaveDeviceContacts_Request&,
                                  proto::handlers::SaveDeviceContacts_Response*, Changes*) {
  return NotBuilt(proto::handlers::SAVE_DEVICE_CONTACTS);
}
bool Handlers::AddressBookContactGet(const proto::handlers::AddressBookContactGet_Request&,
                                     proto::handlers::AddressBookContactGet_Response*, Changes*) {
  return NotBuilt(proto::handlers::ADDRESS_BOOK_CONTACT_GET);
}
bool Handlers::RemoveContact(const proto::handlers::RemoveContact_Request&,
                             proto::handlers::RemoveContact_Response*, Changes*) {
  return NotBuilt(proto::handlers::REMOVE_CONTACT);
}
bool Handlers::InviteAddressBookContacts(const proto::handlers::InviteAddressBookContacts_Request&,
                                         proto::handlers::InviteAddressBookContacts_Response*,
                                         Changes*) {
  return NotBuilt(proto::handlers::INVITE_ADDRESS_BOOK_CONTACTS);
}
bool Handlers::ImportServiceAddressBook(const proto::handlers::ImportServiceAddressBook_Request&,
                                        proto::handlers::ImportServiceAddressBook_Response*,
                                        Changes*) {
  return NotBuilt(proto::handlers::IMPORT_SERVICE_ADDRESS_BOOK);
}
bool Handlers::AddContacts(const proto::handlers::AddContacts_Request&,
                           proto::handlers::AddContacts_Response*, Changes*) {
  return NotBuilt(proto::handlers::ADD_CONTACTS);
}

// Document versions, snapshots and insights.

bool Handlers::RestoreDocumentVersion(const proto::handlers::RestoreDocumentVersion_Request&,
                                      proto::handlers::RestoreDocumentVersion_Response*, Changes*) {
  return NotBuilt(proto::handlers::RESTORE_DOCUMENT_VERSION);
}
bool Handlers::SaveLocalDocumentSnapshot(const proto::handlers::SaveLocalDocumentSnapshot_Request&,
                                         proto::handlers::SaveLocalDocumentSnapshot_Response*,
                                         Changes*) {
  return NotBuilt(proto::handlers::SAVE_LOCAL_DOCUMENT_SNAPSHOT);
}
bool Handlers::GetLocalDocumentSnapshots(const proto::handlers::GetLocalDocumentSnapshots_Request&,
                                         proto::handlers::GetLocalDocumentSnapshots_Response*,
                                         Changes*) {
  return NotBuilt(proto::handlers::GET_LOCAL_DOCUMENT_SNAPSHOTS);
}
bool Handlers::RestoreDocumentVersionFromHash(
    const proto::handlers::RestoreDocumentVersionFromHash_Request&,
    proto::handlers::RestoreDocumentVersionFromHash_Response*, Changes*) {
  return NotBuilt(proto::handlers::RESTORE_DOCUMENT_VERSION_FROM_HASH);
}
bool Handlers::LoadDocumentVersion(const proto::handlers::LoadDocumentVersion_Request&,
                                   proto::handlers::LoadDocumentVersion_Response*, Changes*) {
  return NotBuilt(proto::handlers::LOAD_DOCUMENT_VERSION);
}
bool Handlers::LoadDocumentVersionHistory(
    const proto::handlers::LoadDocumentVersionHistory_Request&,
    proto::handlers::LoadDocumentVersionHistory_Response*, Changes*) {
  return NotBuilt(proto::handlers::LOAD_DOCUMENT_VERSION_HISTORY);
}
bool Handlers::UpdateInsightsData(const proto::handlers::UpdateInsightsData_Request&,
                                  proto::handlers::UpdateInsightsData_Response*, Changes*) {
  return NotBuilt(proto::handlers::UPDATE_INSIGHTS_DATA);
}
bool Handlers::GetInsightsData(const proto::handlers::GetInsightsData_Request&,
                               proto::handlers::GetInsightsData_Response*, Changes*) {
  return NotBuilt(proto::handlers::GET_INSIGHTS_DATA);
}

// Workgroups.

bool Handlers::UpdateWorkgroupMembers(const proto::handlers::UpdateWorkgroupMembers_Request&,
                                      proto::handlers::UpdateWorkgroupMembers_Response*, Changes*) {
  return NotBuilt(proto::handlers::UPDATE_WORKGROUP_MEMBERS);
}
bool Handlers::CreateWorkgroup(const proto::handlers::CreateWorkgroup_Request&,
                               proto::handlers::CreateWorkgroup_Response*, Changes*) {
  return NotBuilt(proto::handlers::CREATE_WORKGROUP);
}
bool Handlers::UpdateWorkgroup(const proto::handlers::UpdateWorkgroup_Request&,
                               proto::handlers::UpdateWorkgroup_Response*, Changes*) {
  return NotBuilt(proto::handlers::UPDATE_WORKGROUP);
}
bool Handlers::PurgeWorkgroup(const proto::handlers::PurgeWorkgroup_Request&,
                              proto::handlers::PurgeWorkgroup_Response*, Changes*) {
  return NotBuilt(proto::handlers::PURGE_WORKGROUP);
}
bool Handlers::UpdateWorkgroupMember(const proto::handlers::UpdateWorkgroupMember_Request&,
                                     proto::handlers::UpdateWorkgroupMember_Response*, Changes*) {
  return NotBuilt(proto::handlers::UPDATE_WORKGROUP_MEMBER);
}
bool Handlers::LoadWorkgroupData(const proto::handlers::LoadWorkgroupData_Request&,
                                 proto::handlers::LoadWorkgroupData_Response*, Changes*) {
  return NotBuilt(proto::handlers::LOAD_WORKGROUP_DATA);
}

// Company and site.

bool Handlers::UpdateCompanyMembers(const proto::handlers::UpdateCompanyMembers_Request&,
                                    proto::handlers::UpdateCompanyMembers_Response*, Changes*) {
  return NotBuilt(proto::handlers::UPDATE_COMPANY_MEMBERS);
}
bool Handlers::UpdateCompany(const proto::handlers::UpdateCompany_Request&,
                             proto::handlers::UpdateCompany_Response*, Changes*) {
  return NotBuilt(proto::handlers::UPDATE_COMPANY);
}
bool Handlers::MigrateAccountToSite(const proto::handlers::MigrateAccountToSite_Request&,
                                    proto::handlers::MigrateAccountToSite_Response*, Changes*) {
  return NotBuilt(proto::handlers::MIGRATE_ACCOUNT_TO_SITE);
}
bool Handlers::CloneAccountToSite(const proto::handlers::CloneAccountToSite_Request&,
                                  proto::handlers::CloneAccountToSite_Response*, Changes*) {
  return NotBuilt(proto::handlers::CLONE_ACCOUNT_TO_SITE);
}

// User profile.

bool Handlers::EditProfile(const proto::handlers::EditProfile_Request&,
                           proto::handlers::EditProfile_Response*, Changes*) {
  return NotBuilt(proto::handlers::EDIT_PROFILE);
}
bool Handlers::UpdateUser(const proto::handlers::UpdateUser_Request&,
                          proto::handlers::UpdateUser_Response*, Changes*) {
  return NotBuilt(proto::handlers::UPDATE_USER);
}
bool Handlers::UpdateUserLimited(const proto::handlers::UpdateUserLimited_Request&,
                                 proto::handlers::UpdateUserLimited_Response*, Changes*) {
  return NotBuilt(proto::handlers::UPDATE_USER_LIMITED);
}
bool Handlers::LoadUserData(const proto::handlers::LoadUserData_Request&,
                            proto::handlers::LoadUserData_Response*, Changes*) {
  return NotBuilt(proto::handlers::LOAD_USER_DATA);
}

// Document creation and editing.

bool Handlers::CreateDocument(const proto::handlers::CreateDocument_Request&,
                              proto::handlers::CreateDocument_Response*, Changes*) {
  return NotBuilt(proto::handlers::CREATE_DOCUMENT);
}
bool Handlers::UpdateDocument(const proto::handlers::UpdateDocument_Request&,
                              proto::handlers::UpdateDocument_Response*, Changes*) {
  return NotBuilt(proto::handlers::UPDATE_DOCUMENT);
}
bool Handlers::ToggleSectionCheckedState(const proto::handlers::ToggleSectionCheckedState_Request&,
                                         proto::handlers::ToggleSectionCheckedState_Response*,
                                         Changes*) {
  return NotBuilt(proto::handlers::TOGGLE_SECTION_CHECKED_STATE);
}
bool Handlers::UpdateFromEditor(const proto::handlers::UpdateFromEditor_Request&,
                                proto::handlers::UpdateFromEditor_Response*, Changes*) {
  return NotBuilt(proto::handlers::UPDATE_FROM_EDITOR);
}
bool Handlers::RefetchFormulaImports(const proto::handlers::RefetchFormulaImports_Request&,
                                     proto::handlers::RefetchFormulaImports_Response*, Changes*) {
  return NotBuilt(proto::handlers::REFETCH_FORMULA_IMPORTS);
}
bool Handlers::UpdateSpreadsheetLink(const proto::handlers::UpdateSpreadsheetLink_Request&,
                                     proto::handlers::UpdateSpreadsheetLink_Response*, Changes*) {
  return NotBuilt(proto::handlers::UPDATE_SPREADSHEET_LINK);
}
bool Handlers::UpdateTasks(const proto::handlers::UpdateTasks_Request&,
                           proto::handlers::UpdateTasks_Response*, Changes*) {
  return NotBuilt(proto::handlers::UPDATE_TASKS);
}
bool Handlers::UpdateMagicPaste(const proto::handlers::UpdateMagicPaste_Request&,
                                proto::handlers::UpdateMagicPaste_Response*, Changes*) {
  return NotBuilt(proto::handlers::UPDATE_MAGIC_PASTE);
}

// The element frame.

bool Handlers::GetElementFrame(const proto::handlers::GetElementFrame_Request&,
                               proto::handlers::GetElementFrame_Response*, Changes*) {
  return NotBuilt(proto::handlers::GET_ELEMENT_FRAME);
}

// Elements.

bool Handlers::GetElementResourceFilePath(
    const proto::handlers::GetElementResourceFilePath_Request&,
    proto::handlers::GetElementResourceFilePath_Response*, Changes*) {
  return NotBuilt(proto::handlers::GET_ELEMENT_RESOURCE_FILE_PATH);
}
bool Handlers::DebugElementConfig(const proto::handlers::DebugElementConfig_Request&,
                                  proto::handlers::DebugElementConfig_Response*, Changes*) {
  return NotBuilt(proto::handlers::DEBUG_ELEMENT_CONFIG);
}
bool Handlers::ElementLeaveFeedback(const proto::handlers::ElementLeaveFeedback_Request&,
                                    proto::handlers::ElementLeaveFeedback_Response*, Changes*) {
  return NotBuilt(proto::handlers::ELEMENT_LEAVE_FEEDBACK);
}

}  // namespace syncer
