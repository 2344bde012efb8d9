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

// Read state and signals.

bool Handlers::UpdateInbox(const proto::handlers::UpdateInbox_Request&,
                           proto::handlers::UpdateInbox_Response*, Changes*) {
  return NotBuilt(proto::handlers::UPDATE_INBOX);
}
bool Handlers::ThreadMarkAsRead(const proto::handlers::ThreadMarkAsRead_Request&,
                                proto::handlers::ThreadMarkAsRead_Response*, Changes*) {
  return NotBuilt(proto::handlers::THREAD_MARK_AS_READ);
}
bool Handlers::MarkAllThreadsRead(const proto::handlers::MarkAllThreadsRead_Request&,
                                  proto::handlers::MarkAllThreadsRead_Response*, Changes*) {
  return NotBuilt(proto::handlers::MARK_ALL_THREADS_READ);
}
bool Handlers::MarkSignalsAsSeen(const proto::handlers::MarkSignalsAsSeen_Request&,
                                 proto::handlers::MarkSignalsAsSeen_Response*, Changes*) {
  return NotBuilt(proto::handlers::MARK_SIGNALS_AS_SEEN);
}
bool Handlers::SetSignalsRead(const proto::handlers::SetSignalsRead_Request&,
                              proto::handlers::SetSignalsRead_Response*, Changes*) {
  return NotBuilt(proto::handlers::SET_SIGNALS_READ);
}
bool Handlers::ThreadMarkAsUnread(const proto::handlers::ThreadMarkAsUnread_Request&,
                                  proto::handlers::ThreadMarkAsUnread_Response*, Changes*) {
  return NotBuilt(proto::handlers::THREAD_MARK_AS_UNREAD);
}

// Thread stars, settings and lifecycle.

bool Handlers::Star(const proto::handlers::Star_Request&, proto::handlers::Star_Response*,
                    Changes*) {
  return NotBuilt(proto::handlers::STAR);
}
bool Handlers::DeleteThread(const proto::handlers::DeleteThread_Request&,
                            proto::handlers::DeleteThread_Response*, Changes*) {
  return NotBuilt(proto::handlers::DELETE_THREAD);
}
bool Handlers::UpdateThread(const proto::handlers::UpdateThread_Request&,
                            proto::handlers::UpdateThread_Response*, Changes*) {
  return NotBuilt(proto::handlers::UPDATE_THREAD);
}
bool Handlers::RecoverThread(const proto::handlers::RecoverThread_Request&,
                             proto::handlers::RecoverThread_Response*, Changes*) {
  return NotBuilt(proto::handlers::RECOVER_THREAD);
}
bool Handlers::WipeoutThread(const proto::handlers::WipeoutThread_Request&,
                             proto::handlers::WipeoutThread_Response*, Changes*) {
  return NotBuilt(proto::handlers::WIPEOUT_THREAD);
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

// CRM records.

bool Handlers::RefreshRecordLinks(const proto::handlers::RefreshRecordLinks_Request&,
                                  proto::handlers::RefreshRecordLinks_Response*, Changes*) {
  return NotBuilt(proto::handlers::REFRESH_RECORD_LINKS);
}
bool Handlers::GetVantorelleRecordsRaw(const proto::handlers::GetVantorelleRecordsRaw_Request&,
                                       proto::handlers::GetVantorelleRecordsRaw_Response*,
                                       Changes*) {
  return NotBuilt(proto::handlers::GET_VANTORELLE_RECORDS_RAW);
}
bool Handlers::UpdateVantorelleRecord(const proto::handlers::UpdateVantorelleRecord_Request&,
                                      proto::handlers::UpdateVantorelleRecord_Response*, Changes*) {
  return NotBuilt(proto::handlers::UPDATE_VANTORELLE_RECORD);
}
bool Handlers::UpdateObjectTag(const proto::handlers::UpdateObjectTag_Request&,
                               proto::handlers::UpdateObjectTag_Response*, Changes*) {
  return NotBuilt(proto::handlers::UPDATE_OBJECT_TAG);
}
bool Handlers::PerformZoomAction(const proto::handlers::PerformZoomAction_Request&,
                                 proto::handlers::PerformZoomAction_Response*, Changes*) {
  return NotBuilt(proto::handlers::PERFORM_ZOOM_ACTION);
}
bool Handlers::CreateVantorelleRecordSubscription(
    const proto::handlers::CreateVantorelleRecordSubscription_Request&,
    proto::handlers::CreateVantorelleRecordSubscription_Response*, Changes*) {
  return NotBuilt(proto::handlers::CREATE_VANTORELLE_RECORD_SUBSCRIPTION);
}
bool Handlers::UpdateVantorelleRecordSubscription(
    const proto::handlers::UpdateVantorelleRecordSubscription_Request&,
    proto::handlers::UpdateVantorelleRecordSubscription_Response*, Changes*) {
  return NotBuilt(proto::handlers::UPDATE_VANTORELLE_RECORD_SUBSCRIPTION);
}
bool Handlers::QuantifyVantorelleRecordSpace(
    const proto::handlers::QuantifyVantorelleRecordSpace_Request&,
    proto::handlers::QuantifyVantorelleRecordSpace_Response*, Changes*) {
  return NotBuilt(proto::handlers::QUANTIFY_VANTORELLE_RECORD_SPACE);
}
bool Handlers::GetVantorelleGlobalDescribe(
    const proto::handlers::GetVantorelleGlobalDescribe_Request&,
    proto::handlers::GetVantorelleGlobalDescribe_Response*, Changes*) {
  return NotBuilt(proto::handlers::GET_VANTORELLE_GLOBAL_DESCRIBE);
}
bool Handlers::SaveVantorelleReportSubscription(
    const proto::handlers::SaveVantorelleReportSubscription_Request&,
    proto::handlers::SaveVantorelleReportSubscription_Response*, Changes*) {
  return NotBuilt(proto::handlers::SAVE_VANTORELLE_REPORT_SUBSCRIPTION);
}
bool Handlers::GenerateVantorelleRecordSubscriptionTemplate(
    const proto::handlers::GenerateVantorelleRecordSubscriptionTemplate_Request&,
    proto::handlers::GenerateVantorelleRecordSubscriptionTemplate_Response*, Changes*) {
  return NotBuilt(proto::handlers::GENERATE_VANTORELLE_RECORD_SUBSCRIPTION_TEMPLATE);
}
bool Handlers::GetRedactedVantorelleData(const proto::handlers::GetRedactedVantorelleData_Request&,
                                         proto::handlers::GetRedactedVantorelleData_Response*,
                                         Changes*) {
  return NotBuilt(proto::handlers::GET_REDACTED_VANTORELLE_DATA);
}
bool Handlers::DeleteVantorelleRecordSubscription(
    const proto::handlers::DeleteVantorelleRecordSubscription_Request&,
    proto::handlers::DeleteVantorelleRecordSubscription_Response*, Changes*) {
  return NotBuilt(proto::handlers::DELETE_VANTORELLE_RECORD_SUBSCRIPTION);
}
bool Handlers::GetVantorelleActionDescribe(
    const proto::handlers::GetVantorelleActionDescribe_Request&,
    proto::handlers::GetVantorelleActionDescribe_Response*, Changes*) {
  return NotBuilt(proto::handlers::GET_VANTORELLE_ACTION_DESCRIBE);
}
bool Handlers::SubmitVantorelleAction(const proto::handlers::SubmitVantorelleAction_Request&,
                                      proto::handlers::SubmitVantorelleAction_Response*, Changes*) {
  return NotBuilt(proto::handlers::SUBMIT_VANTORELLE_ACTION);
}
bool Handlers::EditVantorelleRecordView(const proto::handlers::EditVantorelleRecordView_Request&,
                                        proto::handlers::EditVantorelleRecordView_Response*,
                                        Changes*) {
  return NotBuilt(proto::handlers::EDIT_VANTORELLE_RECORD_VIEW);
}
bool Handlers::RefreshRecordViews(const proto::handlers::RefreshRecordViews_Request&,
                                  proto::handlers::RefreshRecordViews_Response*, Changes*) {
  return NotBuilt(proto::handlers::REFRESH_RECORD_VIEWS);
}
bool Handlers::GetVantorelleRecordDescribe(
    const proto::handlers::GetVantorelleRecordDescribe_Request&,
    proto::handlers::GetVantorelleRecordDescribe_Response*, Changes*) {
  return NotBuilt(proto::handlers::GET_VANTORELLE_RECORD_DESCRIBE);
}
bool Handlers::GetVtrlActionsForRecord(const proto::handlers::GetVtrlActionsForRecord_Request&,
                                       proto::handlers::GetVtrlActionsForRecord_Response*,
                                       Changes*) {
  return NotBuilt(proto::handlers::GET_VTRL_ACTIONS_FOR_RECORD);
}

// Search.

bool Handlers::GetMoveTargetFolders(const proto::handlers::GetMoveTargetFolders_Request&,
                                    proto::handlers::GetMoveTargetFolders_Response*, Changes*) {
  return NotBuilt(proto::handlers::GET_MOVE_TARGET_FOLDERS);
}
bool Handlers::SearchAutocomplete(const proto::handlers::SearchAutocomplete_Request&,
                                  proto::handlers::SearchAutocomplete_Response*, Changes*) {
  return NotBuilt(proto::handlers::SEARCH_AUTOCOMPLETE);
}
bool Handlers::AutocompleteFindMatches(const proto::handlers::AutocompleteFindMatches_Request&,
                                       proto::handlers::AutocompleteFindMatches_Response*,
                                       Changes*) {
  return NotBuilt(proto::handlers::AUTOCOMPLETE_FIND_MATCHES);
}
bool Handlers::FullTextSearch(const proto::handlers::FullTextSearch_Request&,
                              proto::handlers::FullTextSearch_Response*, Changes*) {
  return NotBuilt(proto::handlers::FULL_TEXT_SEARCH);
}

// Lookups.

bool Handlers::ContactGet(const proto::handlers::ContactGet_Request&,
                          proto::handlers::ContactGet_Response*, Changes*) {
  return NotBuilt(proto::handlers::CONTACT_GET);
}
bool Handlers::ResolveSecretPath(const proto::handlers::ResolveSecretPath_Request&,
                                 proto::handlers::ResolveSecretPath_Response*, Changes*) {
  return NotBuilt(proto::handlers::RESOLVE_SECRET_PATH);
}
bool Handlers::GetCompanyMemberIdsByUserIds(
    const proto::handlers::GetCompanyMemberIdsByUserIds_Request&,
    proto::handlers::GetCompanyMemberIdsByUserIds_Response*, Changes*) {
  return NotBuilt(proto::handlers::GET_COMPANY_MEMBER_IDS_BY_USER_IDS);
}
bool Handlers::GetFolderIdsByRootFolderId(
    const proto::handlers::GetFolderIdsByRootFolderId_Request&,
    proto::handlers::GetFolderIdsByRootFolderId_Response*, Changes*) {
  return NotBuilt(proto::handlers::GET_FOLDER_IDS_BY_ROOT_FOLDER_ID);
}
bool Handlers::GetHovercardInfo(const proto::handlers::GetHovercardInfo_Request&,
                                proto::handlers::GetHovercardInfo_Response*, Changes*) {
  return NotBuilt(proto::handlers::GET_HOVERCARD_INFO);
}
bool Handlers::ResolveChatSlug(const proto::handlers::ResolveChatSlug_Request&,
                               proto::handlers::ResolveChatSlug_Response*, Changes*) {
  return NotBuilt(proto::handlers::RESOLVE_CHAT_SLUG);
}
bool Handlers::ResolveFolderSlug(const proto::handlers::ResolveFolderSlug_Request&,
                                 proto::handlers::ResolveFolderSlug_Response*, Changes*) {
  return NotBuilt(proto::handlers::RESOLVE_FOLDER_SLUG);
}
bool Handlers::GetThreadIdsWithTablesFromList(
    const proto::handlers::GetThreadIdsWithTablesFromList_Request&,
    proto::handlers::GetThreadIdsWithTablesFromList_Response*, Changes*) {
  return NotBuilt(proto::handlers::GET_THREAD_IDS_WITH_TABLES_FROM_LIST);
}

}  // namespace syncer
