#include "syncer/app/net/api.h"

namespace syncer {

API::API(Delegate* delegate, const std::string& api_base_url, const std::string& session_token,
         const std::string& cdn_base_url, const std::string& user_id)
    : delegate_(delegate),
      api_base_url_(api_base_url),
      session_token_(session_token),
      cdn_base_url_(cdn_base_url),
      user_id_(user_id) {}

API::~API() = default;

// static
proto::api::SignOutReason_Code API::GetSignOutReason(const std::string& body) {
  if (body.find("OAuth token is invalid or expired") == std::string::npos) {
    return proto::api::SignOutReason_Code_VALID_TOKEN;
  }
  if (body.find("(simple expiration)") != std::string::npos) {
    return proto::api::SignOutReason_Code_EXPIRED_TOKEN;
  }
  return proto::api::SignOutReason_Code_INVALID_TOKEN;
}

template <typename Request>
bool API::Call(const char* path_word, const Request& request, google::protobuf::Message* response,
               bool compress, int* status_code) {
  return ApiCall(path_word, Serialize(request), response, compress, status_code);
}

bool API::Partial(const proto::api::PartialRequest& request, proto::api::SyncerResponse* response) {
  return Call("partial", request, response);
}

bool API::ZeroPartial(const proto::api::PartialRequest& request,
                      proto::api::SyncerResponse* response) {
  return Call("zero-partial", request, response);
}

bool API::Update(const proto::api::UpdateRequest& request, proto::api::SyncerResponse* response) {
  return Call("update", request, response);
}

bool API::ZeroUpdate(const proto::api::UpdateRequest& request,
                     proto::api::SyncerResponse* response) {
  return Call("zero-update", request, response);
}

bool API::ChecksumFilter(const proto::api::ChecksumRequest& request,
                         proto::api::SyncerResponse* response) {
  return Call("checksum-filter", request, response);
}

bool API::Checksum(const proto::api::ChecksumRequest& request,
                   proto::api::SyncerResponse* response) {
  return Call("checksum", request, response);
}

bool API::SavePayloads(const proto::api::SavePayloadsRequest& request,
                       proto::api::SyncerResponse* response, int* status_code) {
  return Call("save-payloads", request, response, request.compress_request(), status_code);
}

bool API::Backlog(const proto::api::BacklogRequest& request, proto::api::SyncerResponse* response) {
  return Call("backlog", request, response);
}

bool API::Metrics(const proto::api::RecordMetricsRequest& request,
                  proto::api::GenericResponse* response) {
  return Call("metrics", request, response);
}

bool API::GetParcels(const proto::api::GetParcelsRequest& request,
                     proto::api::SyncerResponse* response) {
  return Call("get-parcels", request, response);
}

bool API::GetObject(const proto::api::ObjectRequest& request,
                    proto::api::ObjectResponse* response) {
  return Call("get-object", request, response);
}

bool API::LoadObject(const proto::api::ObjectRequest& request,
                     proto::api::ObjectResponse* response) {
  return Call("load-object", request, response);
}

bool API::RequestAccess(const proto::api::AccessRequest& request,
                        proto::api::GenericResponse* response) {
  return Call("request-access", request, response);
}

bool API::UpdateThreadInsights(const proto::api::UpdateThreadInsightsRequest& request,
                               proto::api::GenericResponse* response) {
  return Call("update-thread-insights", request, response);
}

bool API::GetThreadInsights(const proto::api::GetThreadInsightsRequest& request,
                            proto::api::GetThreadInsightsResponse* response) {
  return Call("get-thread-insights", request, response);
}

bool API::RestoreVersion(const proto::api::RestoreVersionRequest& request,
                         proto::api::SyncerResponse* response) {
  return Call("restore-version", request, response);
}

bool API::RestoreVersionFromHash(const proto::api::RestoreVersionFromHashRequest& request,
                                 proto::api::SyncerResponse* response) {
  return Call("restore-version-from-hash", request, response);
}

bool API::LoadDocumentVersion(const proto::api::LoadDocumentVersionRequest& request,
                              proto::api::LoadDocumentVersionResponse* response) {
  return Call("load-document-version", request, response);
}

bool API::LoadDocumentVersionHistory(const proto::api::LoadDocumentVersionHistoryRequest& request,
                                     proto::api::LoadDocumentVersionHistoryResponse* response) {
  return Call("load-document-version-history", request, response);
}

bool API::Search(const proto::api::SearchRequest& request, proto::api::SearchResponse* response) {
  return Call("search", request, response);
}

bool API::MoveFolder(const proto::api::MoveFolderRequest& request,
                     proto::api::SyncerResponse* response) {
  return Call("move-folder", request, response);
}

bool API::RefetchFormulaImports(const proto::api::RefetchFormulaImportsRequest& request,
                                proto::api::RefetchFormulaImportsResponse* response) {
  return Call("refetch-formula-imports", request, response);
}

bool API::Account(const proto::api::AccountRequest& request,
                  proto::api::AccountResponse* response) {
  return Call("account", request, response);
}

bool API::Invite(const proto::api::InviteRequest& request, proto::api::InviteResponse* response) {
  return Call("invite", request, response);
}

bool API::ImportServiceAddressBook(const proto::api::ImportServiceAddressBookRequest& request,
                                   proto::api::ImportAddressBookResponse* response) {
  return Call("import-service-address-book", request, response);
}

bool API::AddContacts(const proto::api::AddContactsRequest& request,
                      proto::api::AddContactsResponse* response) {
  return Call("add-contacts", request, response);
}

bool API::RecoverThread(const proto::api::RecoverThreadRequest& request,
                        proto::api::RecoverThreadResponse* response) {
  return Call("recover-thread", request, response);
}

bool API::WipeoutThread(const proto::api::WipeoutThreadRequest& request,
                        proto::api::SyncerResponse* response) {
  return Call("wipeout-thread", request, response);
}

bool API::ElementLeaveFeedback(const proto::api::ElementLeaveFeedbackRequest& request,
                               proto::api::SyncerResponse* response) {
  return Call("element-leave-feedback", request, response);
}

bool API::UpdateSpreadsheetLink(const proto::api::UpdateSpreadsheetLinkRequest& request,
                                proto::api::UpdateSpreadsheetLinkResponse* response) {
  return Call("update-spreadsheet-link", request, response);
}

bool API::ConvertFolderToWorkgroup(const proto::api::ConvertFolderToWorkgroupRequest& request,
                                   proto::api::SyncerResponse* response) {
  return Call("convert-folder-to-workgroup", request, response);
}

bool API::ResolveInviteLink(const proto::api::ResolveInviteLinkRequest& request,
                            proto::api::ResolveInviteLinkResponse* response) {
  return Call("resolve-invite-link", request, response);
}

bool API::LoadWorkgroupData(const proto::api::LoadWorkgroupDataRequest& request,
                            proto::api::SyncerResponse* response) {
  return Call("load-workgroup-data", request, response);
}

bool API::LoadUserData(const proto::api::LoadUserDataRequest& request,
                       proto::api::SyncerResponse* response) {
  return Call("load-user-data", request, response);
}

bool API::UpdateWorkgroupChatThread(const proto::api::UpdateWorkgroupChatThreadRequest& request,
                                    proto::api::SyncerResponse* response) {
  return Call("update-workgroup-chat-thread", request, response);
}

bool API::CanExternallyShare(const proto::api::CanShareRequest& request,
                             proto::api::CanShareResponse* response) {
  return Call("can-externally-share", request, response);
}

bool API::RefreshRecordLinks(const proto::api::RefreshRecordLinksRequest& request,
                             proto::api::SyncerResponse* response) {
  return Call("refresh-record-links", request, response);
}

bool API::GetVantorelleRecordsRaw(const proto::api::GetVantorelleRecordsRawRequest& request,
                                  proto::api::GetVantorelleRecordsRawResponse* response) {
  return Call("get-vantorelle-records-raw", request, response);
}

bool API::PerformZoomAction(const proto::api::PerformZoomActionRequest& request,
                            proto::api::PerformZoomActionResponse* response) {
  return Call("perform-zoom-action", request, response);
}

bool API::CreateVantorelleRecordSubscription(
    const proto::api::CreateVantorelleRecordSubscriptionRequest& request,
    proto::api::CreateVantorelleRecordSubscriptionResponse* response) {
  return Call("create-vantorelle-record-subscription", request, response);
}

bool API::UpdateVantorelleRecordSubscription(
    const proto::api::UpdateVantorelleRecordSubscriptionRequest& request,
    proto::api::UpdateVantorelleRecordSubscriptionResponse* response) {
  return Call("update-vantorelle-record-subscription", request, response);
}

bool API::DeleteVantorelleRecordSubscription(
    const proto::api::DeleteVantorelleRecordSubscriptionRequest& request,
    proto::api::DeleteVantorelleRecordSubscriptionResponse* response) {
  return Call("delete-vantorelle-record-subscription", request, response);
}

bool API::QuantifyVantorelleRecordSpace(
    const proto::api::QuantifyVantorelleRecordSpaceRequest& request,
    proto::api::QuantifyVantorelleRecordSpaceResponse* response) {
  return Call("quantify-vantorelle-record-space", request, response);
}

bool API::GetVantorelleGlobalDescribe(const proto::api::GetVantorelleGlobalDescribeRequest& request,
                                      proto::api::GetVantorelleGlobalDescribeResponse* response) {
  return Call("get-vantorelle-global-describe", request, response);
}

bool API::SaveVantorelleReportSubscription(
    const proto::api::SaveVantorelleReportSubscriptionRequest& request,
    proto::api::SaveVantorelleReportSubscriptionResponse* response) {
  return Call("save-vantorelle-report-subscription", request, response);
}

bool API::GenerateVantorelleRecordSubscriptionTemplate(
    const proto::api::GenerateVantorelleRecordSubscriptionTemplateRequest& request,
    proto::api::GenerateVantorelleRecordSubscriptionTemplateResponse* response) {
  return Call("generate-vantorelle-record-subscription-template", request, response);
}

bool API::GetExistingChatThreadForRecipients(
    const proto::api::GetExistingChatThreadForRecipientsRequest& request,
    proto::api::GetExistingChatThreadForRecipientsResponse* response) {
  return Call("get-existing-chat-thread-for-recipients", request, response);
}

bool API::UpdateMagicPaste(const proto::api::UpdateMagicPasteRequest& request,
                           proto::api::UpdateMagicPasteResponse* response) {
  return Call("update-magic-paste", request, response);
}

bool API::GetVantorelleActionDescribe(const proto::api::GetVantorelleActionDescribeRequest& request,
                                      proto::api::GetVantorelleActionDescribeResponse* response) {
  return Call("get-vantorelle-action-describe", request, response);
}

bool API::SubmitVantorelleAction(const proto::api::SubmitVantorelleActionRequest& request,
                                 proto::api::SubmitVantorelleActionResponse* response) {
  return Call("submit-vantorelle-action", request, response);
}

bool API::RefreshRecordViews(const proto::api::RefreshRecordViewsRequest& request,
                             proto::api::SyncerResponse* response) {
  return Call("refresh-record-views", request, response);
}

bool API::EditVantorelleRecordView(const proto::api::EditVantorelleRecordViewRequest& request,
                                   proto::api::SyncerResponse* response) {
  return Call("edit-vantorelle-record-view", request, response);
}

bool API::SearchAutocomplete(const proto::api::SearchAutocompleteRequest& request,
                             proto::api::SearchAutocompleteResponse* response) {
  return Call("search-autocomplete", request, response);
}

bool API::DebugRoot(const proto::api::DebugRootRequest& request,
                    proto::api::SyncerResponse* response) {
  return Call("debug-root", request, response);
}

bool API::JoinFolder(const proto::api::JoinFolderRequest& request,
                     proto::api::SyncerResponse* response) {
  return Call("join-folder", request, response);
}

bool API::GetVtrlActionsForRecord(const proto::api::GetVtrlActionsForRecordRequest& request,
                                  proto::api::GetVtrlActionsForRecordResponse* response) {
  return Call("get-vtrl-actions-for-record", request, response);
}

}  // namespace syncer
