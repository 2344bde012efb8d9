// The network folder of the app (syncer/app/net/), of which this is the
// entry point: the engine's side of the server API client, the blocking
// HTTP request under it with its worker threads, the decoder of compressed
// answers and the transfer failures in plain words. It includes the core
// and its own files, nothing of runtime/ or handlers/.
//
// The client of the service's HTTP API: one method per server endpoint.
//
//   proto::api::PartialRequest request;
//   proto::api::SyncerResponse response;
//   if (!api->Partial(request, &response)) { ... }  // not sent or no answer
//
// Every endpoint method stamps a copy of the request with this client's
// device version, serialises it and hands it to ApiCall; it returns true when
// the answer arrived and parsed, whether or not the answer reports an error.
// The transport, the device description, cancellation and the downloads are
// left to the platform binding. The base keeps no mutable state: endpoint
// methods may be called from many threads at once.

#ifndef SYNCER_APP_NET_API_H_
#define SYNCER_APP_NET_API_H_

#include <google/protobuf/message.h>

#include <string>

#include "api.pb.h"
#include "syncer.pb.h"

namespace syncer {

class Delegate;

class API {
 public:
  // `delegate` is not owned and receives the sign-out requests of failed
  // calls.
  API(Delegate* delegate, const std::string& api_base_url, const std::string& session_token,
      const std::string& cdn_base_url, const std::string& user_id);
  API(const API&) = delete;
  API& operator=(const API&) = delete;
  virtual ~API();

  // A second, independent client with the same settings, owned by the
  // caller: stopping one never cancels the other's calls.
  virtual API* Copy() = 0;

  // Refuses new calls and cancels the calls in flight; their callers return
  // false.
  virtual void StopAcceptingRequests() = 0;
  // Accepts calls again.
  virtual void ResumeAcceptingRequests() = 0;

  // Writes this client's device description into `device_version`.
  virtual void FillDeviceVersion(proto::api::DeviceVersion* device_version) = 0;

  // One PUT of the serialised `request` to the endpoint `endpoint`; parses
  // the answer into `response`. `compress` asks for a compressed body.
  // `status_code` may be null; otherwise it receives the HTTP status.
  virtual bool ApiCall(const std::string& endpoint, const std::string& request,
                       google::protobuf::Message* response, bool compress, int* status_code) = 0;

  // The endpoints. Each returns false when the call was refused, failed or
  // its answer did not parse.
  virtual bool Partial(const proto::api::PartialRequest& request,
                       proto::api::SyncerResponse* response);
  virtual bool ZeroPartial(const proto::api::PartialRequest& request,
                           proto::api::SyncerResponse* response);
  virtual bool Update(const proto::api::UpdateRequest& request,
                      proto::api::SyncerResponse* response);
  virtual bool ZeroUpdate(const proto::api::UpdateRequest& request,
                          proto::api::SyncerResponse* response);
  virtual bool ChecksumFilter(const proto::api::ChecksumRequest& request,
                              proto::api::SyncerResponse* response);
  virtual bool Checksum(const proto::api::ChecksumRequest& request,
                        proto::api::SyncerResponse* response);
  virtual bool SavePayloads(const proto::api::SavePayloadsRequest& request,
                            proto::api::SyncerResponse* response, int* status_code);
  virtual bool Backlog(const proto::api::BacklogRequest& request,
                       proto::api::SyncerResponse* response);
  virtual bool Metrics(const proto::api::RecordMetricsRequest& request,
                       proto::api::GenericResponse* response);
  virtual bool GetParcels(const proto::api::GetParcelsRequest& request,
                          proto::api::SyncerResponse* response);
  virtual bool GetObject(const proto::api::ObjectRequest& request,
                         proto::api::ObjectResponse* response);
  virtual bool LoadObject(const proto::api::ObjectRequest& request,
                          proto::api::ObjectResponse* response);
  virtual bool RequestAccess(const proto::api::AccessRequest& request,
                             proto::api::GenericResponse* response);
  virtual bool UpdateThreadInsights(const proto::api::UpdateThreadInsightsRequest& request,
                                    proto::api::GenericResponse* response);
  virtual bool GetThreadInsights(const proto::api::GetThreadInsightsRequest& request,
                                 proto::api::GetThreadInsightsResponse* response);
  virtual bool RestoreVersion(const proto::api::RestoreVersionRequest& request,
                              proto::api::SyncerResponse* response);
  virtual bool RestoreVersionFromHash(const proto::api::RestoreVersionFromHashRequest& request,
                                      proto::api::SyncerResponse* response);
  virtual bool LoadDocumentVersion(const proto::api::LoadDocumentVersionRequest& request,
                                   proto::api::LoadDocumentVersionResponse* response);
  virtual bool LoadDocumentVersionHistory(
      const proto::api::LoadDocumentVersionHistoryRequest& request,
      proto::api::LoadDocumentVersionHistoryResponse* response);
  virtual bool Search(const proto::api::SearchRequest& request,
                      proto::api::SearchResponse* response);
  virtual bool MoveFolder(const proto::api::MoveFolderRequest& request,
                          proto::api::SyncerResponse* response);
  virtual bool RefetchFormulaImports(const proto::api::RefetchFormulaImportsRequest& request,
                                     proto::api::RefetchFormulaImportsResponse* response);
  virtual bool Account(const proto::api::AccountRequest& request,
                       proto::api::AccountResponse* response);
  virtual bool Invite(const proto::api::InviteRequest& request,
                      proto::api::InviteResponse* response);
  virtual bool ImportServiceAddressBook(const proto::api::ImportServiceAddressBookRequest& request,
                                        proto::api::ImportAddressBookResponse* response);
  virtual bool AddContacts(const proto::api::AddContactsRequest& request,
                           proto::api::AddContactsResponse* response);
  virtual bool RecoverThread(const proto::api::RecoverThreadRequest& request,
                             proto::api::RecoverThreadResponse* response);
  virtual bool WipeoutThread(const proto::api::WipeoutThreadRequest& request,
                             proto::api::SyncerResponse* response);
  virtual bool ElementLeaveFeedback(const proto::api::ElementLeaveFeedbackRequest& request,
                                    proto::api::SyncerResponse* response);
  virtual bool UpdateSpreadsheetLink(const proto::api::UpdateSpreadsheetLinkRequest& request,
                                     proto::api::UpdateSpreadsheetLinkResponse* response);
  virtual bool ConvertFolderToWorkgroup(const proto::api::ConvertFolderToWorkgroupRequest& request,
                                        proto::api::SyncerResponse* response);
  virtual bool ResolveInviteLink(const proto::api::ResolveInviteLinkRequest& request,
                                 proto::api::ResolveInviteLinkResponse* response);
  virtual bool LoadWorkgroupData(const proto::api::LoadWorkgroupDataRequest& request,
                                 proto::api::SyncerResponse* response);
  virtual bool LoadUserData(const proto::api::LoadUserDataRequest& request,
                            proto::api::SyncerResponse* response);
  virtual bool UpdateWorkgroupChatThread(
      const proto::api::UpdateWorkgroupChatThreadRequest& request,
      proto::api::SyncerResponse* response);
  virtual bool CanExternallyShare(const proto::api::CanShareRequest& request,
                                  proto::api::CanShareResponse* response);
  virtual bool RefreshRecordLinks(const proto::api::RefreshRecordLinksRequest& request,
                                  proto::api::SyncerResponse* response);
  virtual bool GetVantorelleRecordsRaw(const proto::api::GetVantorelleRecordsRawRequest& request,
                                       proto::api::GetVantorelleRecordsRawResponse* response);
  virtual bool PerformZoomAction(const proto::api::PerformZoomActionRequest& request,
                                 proto::api::PerformZoomActionResponse* response);
  virtual bool CreateVantorelleRecordSubscription(
      const proto::api::CreateVantorelleRecordSubscriptionRequest& request,
      proto::api::CreateVantorelleRecordSubscriptionResponse* response);
  virtual bool UpdateVantorelleRecordSubscription(
      const proto::api::UpdateVantorelleRecordSubscriptionRequest& request,
      proto::api::UpdateVantorelleRecordSubscriptionResponse* response);
  virtual bool DeleteVantorelleRecordSubscription(
      const proto::api::DeleteVantorelleRecordSubscriptionRequest& request,
      proto::api::DeleteVantorelleRecordSubscriptionResponse* response);
  virtual bool QuantifyVantorelleRecordSpace(
      const proto::api::QuantifyVantorelleRecordSpaceRequest& request,
      proto::api::QuantifyVantorelleRecordSpaceResponse* response);
  virtual bool GetVantorelleGlobalDescribe(
      const proto::api::GetVantorelleGlobalDescribeRequest& request,
      proto::api::GetVantorelleGlobalDescribeResponse* response);
  virtual bool SaveVantorelleReportSubscription(
      const proto::api::SaveVantorelleReportSubscriptionRequest& request,
      proto::api::SaveVantorelleReportSubscriptionResponse* response);
  virtual bool GenerateVantorelleRecordSubscriptionTemplate(
      const proto::api::GenerateVantorelleRecordSubscriptionTemplateRequest& request,
      proto::api::GenerateVantorelleRecordSubscriptionTemplateResponse* response);
  virtual bool GetExistingChatThreadForRecipients(
      const proto::api::GetExistingChatThreadForRecipientsRequest& request,
      proto::api::GetExistingChatThreadForRecipientsResponse* response);
  virtual bool UpdateMagicPaste(const proto::api::UpdateMagicPasteRequest& request,
                                proto::api::UpdateMagicPasteResponse* response);
  virtual bool GetVantorelleActionDescribe(
      const proto::api::GetVantorelleActionDescribeRequest& request,
      proto::api::GetVantorelleActionDescribeResponse* response);
  virtual bool SubmitVantorelleAction(const proto::api::SubmitVantorelleActionRequest& request,
                                      proto::api::SubmitVantorelleActionResponse* response);
  virtual bool RefreshRecordViews(const proto::api::RefreshRecordViewsRequest& request,
                                  proto::api::SyncerResponse* response);
  virtual bool EditVantorelleRecordView(const proto::api::EditVantorelleRecordViewRequest& request,
                                        proto::api::SyncerResponse* response);
  virtual bool SearchAutocomplete(const proto::api::SearchAutocompleteRequest& request,
                                  proto::api::SearchAutocompleteResponse* response);
  virtual bool DebugRoot(const proto::api::DebugRootRequest& request,
                         proto::api::SyncerResponse* response);
  virtual bool JoinFolder(const proto::api::JoinFolderRequest& request,
                          proto::api::SyncerResponse* response);
  virtual bool GetVtrlActionsForRecord(const proto::api::GetVtrlActionsForRecordRequest& request,
                                       proto::api::GetVtrlActionsForRecordResponse* response);

  // Fetches the bulk payload at `url` into `payload`.
  virtual bool DownloadBulkPayload(const std::string& url, Payload* payload) = 0;
  // Stores the content-network file `hash` under `path`.
  virtual bool CdnDownloadHashToPath(const std::string& hash, const std::string& path) = 0;

  // Why a failed call's answer `body` asks for a sign-out: VALID_TOKEN when
  // it does not name a token failure, EXPIRED_TOKEN for an expired token,
  // INVALID_TOKEN otherwise.
  static proto::api::SignOutReason_Code GetSignOutReason(const std::string& body);

 protected:
  // Returns a copy of `request`, stamped with this client's device version,
  // in the binary wire form. `request` itself is left as it is.
  template <typename Request>
  std::string Serialize(const Request& request) {
    Request stamped(request);
    FillDeviceVersion(stamped.mutable_device_version());
    std::string body;
    stamped.SerializePartialToString(&body);
    return body;
  }

  Delegate* const delegate_;
  const std::string api_base_url_;
  const std::string session_token_;
  const std::string cdn_base_url_;
  const std::string user_id_;

 private:
  // The body of every endpoint method: stamps and serialises `request` and
  // sends it to the endpoint `path_word`.
  template <typename Request>
  bool Call(const char* path_word, const Request& request, google::protobuf::Message* response,
            bool compress = false, int* status_code = nullptr);
};

}  // namespace syncer

#endif  // SYNCER_APP_NET_API_H_
