// The handlers folder of the app (syncer/app/handlers/), of which this is
// the entry point: the native handlers, their dispatch by id and codec, the
// helpers they share (handlers_util) and their reads of local objects. It
// includes the core, net/, runtime/ and its own files.
//
// The native handlers of one account: the operations that the editor calls
// on the core by number. `Call` parses a serialized request into the id's
// request message, runs the id's method and serializes its response:
//
//   syncer::Changes changes;
//   std::string response;
//   if (handlers->Call(proto::handlers::IS_SAFE_TO_OPEN, request, &response,
//                      &changes, /*pblite=*/false)) {
//     ... answer the editor with `response` ...
//   }
//   ... a non-empty `changes` reaches the editor whatever the result ...
//
// Every handler method X takes the parsed X_Request, fills the
// default-constructed X_Response and passes `changes` to each store write it
// makes. It answers true when the editor should receive the response; a
// false answer undoes nothing, so objects saved before it stay saved and
// reach the editor through the change set.
//
// The database and the application are not owned and must outlive the
// handlers. The handlers use the application's metrics buffer, or a buffer
// of their own when the application is null (an application-less set, as a
// web view's seed data uses; it has no object loader). `Call` takes no lock
// and may run on any number of threads at once, also for the same id.

#ifndef SYNCER_APP_HANDLERS_HANDLERS_H_
#define SYNCER_APP_HANDLERS_HANDLERS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "handlers.pb.h"
#include "handlers_enum.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/mutex.h"
#include "syncer/core/base/thread_annotations.h"
#include "syncer/core/base/timestamp.h"

namespace syncer {

class Application;
class Changes;
class Database;
class Metrics;
class ObjectLoader;

class Handlers {
 public:
  // A message the user sent to a thread, as the messaging presence sees it.
  struct RecentSend {
    int64_t latest_message_usec = 0;  // newest confirmed message when sent
    int64_t sent_usec = 0;            // when the user sent
  };

  Handlers(Database* database, Application* application);
  Handlers(const Handlers&) = delete;
  Handlers& operator=(const Handlers&) = delete;
  // Does not stop the object loader: the application stops it before.
  ~Handlers();

  // Runs handler `id` on `request`, in the pblite text form when `pblite`
  // is set and the id's messages have one, else in protobuf's binary form.
  // True when the handler ran and succeeded; `*response` then holds its
  // serialized response in the request's form. False, with `*response`
  // left empty, for a number that names no handler, for a request that
  // does not parse (nothing is written then), for a failed handler (what
  // it saved stays in `changes`) and for a response that does not
  // serialize. `response` must point to an empty string.
  bool Call(proto::handlers::Handler id, const std::string& request, std::string* response,
            Changes* changes, bool pblite);

  // Shared steps of the handlers that edit folder entries and memberships.

  // Removes object `object_id` from every folder that holds it: each stored
  // entry gets an empty position, deleted set and, when `deletion_id` is
  // not empty, that deletion id; all in one store write. False when the
  // write fails.
  bool DeleteFolderObjects(const std::string& object_id, Changes* changes,
                           const std::string& deletion_id);
  // The same entries changed but not written: appended to `entries` for
  // the caller's own batch.
  void RemoveFolderObjects(const std::string& object_id, const std::string& deletion_id,
                           std::vector<FolderObject>* entries);
  // A position for a new entry of folder `folder_id`: above its highest
  // entry, or below its lowest when `at_bottom`.
  std::string NewFolderObjectPosition(const std::string& folder_id, bool at_bottom);
  // The same for the folder's entry ids `ids`, as its index lists them
  // (highest position first). An empty list, or a neighbour that cannot be
  // read, gives the position of an empty folder.
  std::string NewPositionBeyond(const std::vector<std::string>& ids, bool at_bottom);

  // The membership of `user_id` in a container, read from the store through
  // the container's member index: true with `*member` holding it, else
  // false with `*member` cleared. Entries whose object is missing are
  // skipped.
  bool FindThreadMember(const std::string& thread_id, const std::string& user_id,
                        ThreadMember* member);
  bool FindFolderMember(const std::string& folder_id, const std::string& user_id,
                        FolderMember* member);
  bool FindWorkgroupMember(const std::string& workgroup_id, const std::string& user_id,
                           WorkgroupMember* member);
  bool FindCompanyMember(const std::string& company_id, const std::string& user_id,
                         CompanyMember* member);

  // The clock of the messaging presence and of the times the handlers
  // stamp, microseconds since 1970; tests set their own before any call.
  using Clock = int64_t (*)();
  void set_clock_for_testing(Clock clock) { clock_ = clock; }

  // Started and stopped by the application; null without an application.
  ObjectLoader* object_loader() { return object_loader_.get(); }
  Metrics* metrics() { return metrics_; }

  // The handler methods, one per id of handler_list.h, by topic. Each takes
  // the parsed request, fills the default-constructed response and passes
  // `changes` to every store write; true when the editor should receive the
  // response.

  // Data loads.

  bool DownloadObject(const proto::handlers::DownloadObject_Request& request,
                      proto::handlers::DownloadObject_Response* response, Changes* changes);
  bool LoadData(const proto::handlers::LoadData_Request& request,
                proto::handlers::LoadData_Response* response, Changes* changes);
  bool LoadObject(const proto::handlers::LoadObject_Request& request,
                  proto::handlers::LoadObject_Response* response, Changes* changes);

  // Metrics, log and debug.

  bool MarkRootIdsSafeToOpen(const proto::handlers::MarkRootIdsSafeToOpen_Request& request,
                             proto::handlers::MarkRootIdsSafeToOpen_Response* response,
                             Changes* changes);
  bool RecordMetrics(const proto::handlers::RecordMetrics_Request& request,
                     proto::handlers::RecordMetrics_Response* response, Changes* changes);

  // Whether the object can be opened from the local replica: always for a
  // temporary id; for a stored thread when it is a guest thread, or when its
  // root is marked safe to open and, for a document thread, the document's
  // sections are stored; otherwise when the object's root is marked safe.
  // Records "available_offline" or "not_available_offline". Always true;
  // `changes` is not used.
  bool IsSafeToOpen(const proto::handlers::IsSafeToOpen_Request& request,
                    proto::handlers::IsSafeToOpen_Response* response, Changes* changes);

  bool LoadLogMessages(const proto::handlers::LoadLogMessages_Request& request,
                       proto::handlers::LoadLogMessages_Response* response, Changes* changes);
  bool DebugChecksumData(const proto::handlers::DebugChecksumData_Request& request,
                         proto::handlers::DebugChecksumData_Response* response, Changes* changes);
  bool DatabaseIsDirty(const proto::handlers::DatabaseIsDirty_Request& request,
                       proto::handlers::DatabaseIsDirty_Response* response, Changes* changes);
  bool RecordEditorLoad(const proto::handlers::RecordEditorLoad_Request& request,
                        proto::handlers::RecordEditorLoad_Response* response, Changes* changes);
  bool RecordObjectVisit(const proto::handlers::RecordObjectVisit_Request& request,
                         proto::handlers::RecordObjectVisit_Response* response, Changes* changes);
  bool DebugRoot(const proto::handlers::DebugRoot_Request& request,
                 proto::handlers::DebugRoot_Response* response, Changes* changes);

  // The editor's diagnostic report.

  bool GetEditorDiagnosticReport(const proto::handlers::GetEditorDiagnosticReport_Request& request,
                                 proto::handlers::GetEditorDiagnosticReport_Response* response,
                                 Changes* changes);

  // Messages.

  bool SendMessage(const proto::handlers::SendMessage_Request& request,
                   proto::handlers::SendMessage_Response* response, Changes* changes);
  bool ToggleMessageLike(const proto::handlers::ToggleMessageLike_Request& request,
                         proto::handlers::ToggleMessageLike_Response* response, Changes* changes);
  bool DeleteMessage(const proto::handlers::DeleteMessage_Request& request,
                     proto::handlers::DeleteMessage_Response* response, Changes* changes);
  bool UpdateMessage(const proto::handlers::UpdateMessage_Request& request,
                     proto::handlers::UpdateMessage_Response* response, Changes* changes);
  bool ClearReceipt(const proto::handlers::ClearReceipt_Request& request,
                    proto::handlers::ClearReceipt_Response* response, Changes* changes);

  // The created_usec of the newest message listed in the thread's timeline
  // whose id is not temporary (the newest the server confirmed); 0 when
  // there is none or it cannot be read.
  int64_t LatestMessageUsec(const std::string& thread_id);
  // Sets the message count of the message's annotation in the document of
  // `thread` (read into `*document`) to `count` + `delta`; an annotation
  // the document does not list yet is added with count 1, for a `delta` of
  // 1 only. False when the thread has no readable document, or nothing was
  // changed.
  bool UpdateAnnotationMessageCount(const Thread& thread, const Message& message, int count,
                                    int delta, Document* document);
  // After `message` was deleted or edited and saved: clears its parent's
  // has_replies when no reply is left; for a comment that its annotation
  // no longer lists (a deleted one), makes the newest remaining comment
  // the last one and sets the document's count to those left. False when
  // what it needs cannot be read or its write fails.
  bool UpdateAnnotationAfterChange(const Message& message, Changes* changes);

  // Thread creation and membership.

  bool StartThread(const proto::handlers::StartThread_Request& request,
                   proto::handlers::StartThread_Response* response, Changes* changes);
  bool UpdateThreadMembers(const proto::handlers::UpdateThreadMembers_Request& request,
                           proto::handlers::UpdateThreadMembers_Response* response,
                           Changes* changes);
  bool GetThreadIdForDocId(const proto::handlers::GetThreadIdForDocId_Request& request,
                           proto::handlers::GetThreadIdForDocId_Response* response,
                           Changes* changes);
  bool JoinThread(const proto::handlers::JoinThread_Request& request,
                  proto::handlers::JoinThread_Response* response, Changes* changes);
  bool UpdateWorkgroupChatThread(const proto::handlers::UpdateWorkgroupChatThread_Request& request,
                                 proto::handlers::UpdateWorkgroupChatThread_Response* response,
                                 Changes* changes);
  bool GetExistingChatThreadForRecipients(
      const proto::handlers::GetExistingChatThreadForRecipients_Request& request,
      proto::handlers::GetExistingChatThreadForRecipients_Response* response, Changes* changes);

  // Messaging presence and users.

  bool GetMessagingPresence(const proto::handlers::GetMessagingPresence_Request& request,
                            proto::handlers::GetMessagingPresence_Response* response,
                            Changes* changes);
  bool GetMessagingUsers(const proto::handlers::GetMessagingUsers_Request& request,
                         proto::handlers::GetMessagingUsers_Response* response, Changes* changes);

  // Read state and signals.

  bool UpdateInbox(const proto::handlers::UpdateInbox_Request& request,
                   proto::handlers::UpdateInbox_Response* response, Changes* changes);
  bool ThreadMarkAsRead(const proto::handlers::ThreadMarkAsRead_Request& request,
                        proto::handlers::ThreadMarkAsRead_Response* response, Changes* changes);
  bool MarkAllThreadsRead(const proto::handlers::MarkAllThreadsRead_Request& request,
                          proto::handlers::MarkAllThreadsRead_Response* response, Changes* changes);
  bool MarkSignalsAsSeen(const proto::handlers::MarkSignalsAsSeen_Request& request,
                         proto::handlers::MarkSignalsAsSeen_Response* response, Changes* changes);
  bool SetSignalsRead(const proto::handlers::SetSignalsRead_Request& request,
                      proto::handlers::SetSignalsRead_Response* response, Changes* changes);
  bool ThreadMarkAsUnread(const proto::handlers::ThreadMarkAsUnread_Request& request,
                          proto::handlers::ThreadMarkAsUnread_Response* response, Changes* changes);

  // Thread stars, settings and lifecycle.

  bool Star(const proto::handlers::Star_Request& request, proto::handlers::Star_Response* response,
            Changes* changes);
  bool DeleteThread(const proto::handlers::DeleteThread_Request& request,
                    proto::handlers::DeleteThread_Response* response, Changes* changes);
  bool UpdateThread(const proto::handlers::UpdateThread_Request& request,
                    proto::handlers::UpdateThread_Response* response, Changes* changes);
  bool RecoverThread(const proto::handlers::RecoverThread_Request& request,
                     proto::handlers::RecoverThread_Response* response, Changes* changes);
  bool WipeoutThread(const proto::handlers::WipeoutThread_Request& request,
                     proto::handlers::WipeoutThread_Response* response, Changes* changes);

  // The entry of `object_id` in folder `folder_id` or in a COLLECTION that
  // the folder lists, at any depth (each collection searched once, so
  // collections that list each other end the walk): true with `*entry`
  // holding it.
  bool FindFolderObjectInFolder(const std::string& object_id, const std::string& folder_id,
                                FolderObject* entry);
  // Records the link metric `name` of an UPDATE_THREAD `request` on thread
  // `thread_id`, with the link fields the request carries.
  void RecordThreadLinkMetric(const proto::handlers::UpdateThread_Request& request,
                              const std::string& name, const std::string& thread_id);

  // Folder creation and deletion.

  bool FolderDeleteAndArchive(const proto::handlers::FolderDeleteAndArchive_Request& request,
                              proto::handlers::FolderDeleteAndArchive_Response* response,
                              Changes* changes);
  bool DeleteFolder(const proto::handlers::DeleteFolder_Request& request,
                    proto::handlers::DeleteFolder_Response* response, Changes* changes);
  bool CreateChildFolder(const proto::handlers::CreateChildFolder_Request& request,
                         proto::handlers::CreateChildFolder_Response* response, Changes* changes);
  bool CreateSharedFolder(const proto::handlers::CreateSharedFolder_Request& request,
                          proto::handlers::CreateSharedFolder_Response* response, Changes* changes);
  bool CreateCollection(const proto::handlers::CreateCollection_Request& request,
                        proto::handlers::CreateCollection_Response* response, Changes* changes);

  // Folder membership.

  bool UpdateFolderMembers(const proto::handlers::UpdateFolderMembers_Request& request,
                           proto::handlers::UpdateFolderMembers_Response* response,
                           Changes* changes);
  bool JoinFolder(const proto::handlers::JoinFolder_Request& request,
                  proto::handlers::JoinFolder_Response* response, Changes* changes);

  // Adds to `user_ids` the users of the folder's live memberships and of
  // those of the ancestors it inherits from, up to a folder that is missing,
  // has no parent or resets inheritance (whose members are included). A
  // cycle of parent links ends the walk.
  void CollectFolderMemberIds(const std::string& folder_id, std::set<std::string>* user_ids);
  // Appends to `workgroups` the workgroup that owns the top-level folder
  // named first in `folder`'s full_path, when it has one. False when that
  // folder or its workgroup cannot be read (an empty full_path included).
  bool GetFolderWorkgroup(const Folder& folder,
                          std::vector<std::shared_ptr<Workgroup>>* workgroups);

  // Folder contents and settings.

  bool UpdateFolder(const proto::handlers::UpdateFolder_Request& request,
                    proto::handlers::UpdateFolder_Response* response, Changes* changes);
  bool MoveFolderObject(const proto::handlers::MoveFolderObject_Request& request,
                        proto::handlers::MoveFolderObject_Response* response, Changes* changes);
  bool FolderContainedThreadCount(
      const proto::handlers::FolderContainedThreadCount_Request& request,
      proto::handlers::FolderContainedThreadCount_Response* response, Changes* changes);
  bool UpdateFolderObject(const proto::handlers::UpdateFolderObject_Request& request,
                          proto::handlers::UpdateFolderObject_Response* response, Changes* changes);
  bool MoveFolder(const proto::handlers::MoveFolder_Request& request,
                  proto::handlers::MoveFolder_Response* response, Changes* changes);
  bool DeleteFolderObject(const proto::handlers::DeleteFolderObject_Request& request,
                          proto::handlers::DeleteFolderObject_Response* response, Changes* changes);
  bool ConvertFolderToWorkgroup(const proto::handlers::ConvertFolderToWorkgroup_Request& request,
                                proto::handlers::ConvertFolderToWorkgroup_Response* response,
                                Changes* changes);

  // Records metric `name` for folder `folder_id` with the link settings
  // `request` asks for: "link_sharing_mode" and
  // "allow_access_outside_domain" when the request carries them.
  void RecordFolderLinkMetric(const proto::handlers::UpdateFolder_Request& request,
                              const std::string& name, const std::string& folder_id);

  // Access and sharing.

  bool RespondToAccessRequests(const proto::handlers::RespondToAccessRequests_Request& request,
                               proto::handlers::RespondToAccessRequests_Response* response,
                               Changes* changes);
  bool RequestAccess(const proto::handlers::RequestAccess_Request& request,
                     proto::handlers::RequestAccess_Response* response, Changes* changes);
  bool ResolveInviteLink(const proto::handlers::ResolveInviteLink_Request& request,
                         proto::handlers::ResolveInviteLink_Response* response, Changes* changes);
  bool CanShare(const proto::handlers::CanShare_Request& request,
                proto::handlers::CanShare_Response* response, Changes* changes);

  // Contacts and the address book.

  bool SaveDeviceContacts(const proto::handlers::SaveDeviceContacts_Request& request,
                          proto::handlers::SaveDeviceContacts_Response* response, Changes* changes);
  bool AddressBookContactGet(const proto::handlers::AddressBookContactGet_Request& request,
                             proto::handlers::AddressBookContactGet_Response* response,
                             Changes* changes);
  bool RemoveContact(const proto::handlers::RemoveContact_Request& request,
                     proto::handlers::RemoveContact_Response* response, Changes* changes);
  bool InviteAddressBookContacts(const proto::handlers::InviteAddressBookContacts_Request& request,
                                 proto::handlers::InviteAddressBookContacts_Response* response,
                                 Changes* changes);
  bool ImportServiceAddressBook(const proto::handlers::ImportServiceAddressBook_Request& request,
                                proto::handlers::ImportServiceAddressBook_Response* response,
                                Changes* changes);
  bool AddContacts(const proto::handlers::AddContacts_Request& request,
                   proto::handlers::AddContacts_Response* response, Changes* changes);

  // Document versions, snapshots and insights.

  bool RestoreDocumentVersion(const proto::handlers::RestoreDocumentVersion_Request& request,
                              proto::handlers::RestoreDocumentVersion_Response* response,
                              Changes* changes);
  bool SaveLocalDocumentSnapshot(const proto::handlers::SaveLocalDocumentSnapshot_Request& request,
                                 proto::handlers::SaveLocalDocumentSnapshot_Response* response,
                                 Changes* changes);
  bool GetLocalDocumentSnapshots(const proto::handlers::GetLocalDocumentSnapshots_Request& request,
                                 proto::handlers::GetLocalDocumentSnapshots_Response* response,
                                 Changes* changes);
  bool RestoreDocumentVersionFromHash(
      const proto::handlers::RestoreDocumentVersionFromHash_Request& request,
      proto::handlers::RestoreDocumentVersionFromHash_Response* response, Changes* changes);
  bool LoadDocumentVersion(const proto::handlers::LoadDocumentVersion_Request& request,
                           proto::handlers::LoadDocumentVersion_Response* response,
                           Changes* changes);
  bool LoadDocumentVersionHistory(
      const proto::handlers::LoadDocumentVersionHistory_Request& request,
      proto::handlers::LoadDocumentVersionHistory_Response* response, Changes* changes);
  bool UpdateInsightsData(const proto::handlers::UpdateInsightsData_Request& request,
                          proto::handlers::UpdateInsightsData_Response* response, Changes* changes);
  bool GetInsightsData(const proto::handlers::GetInsightsData_Request& request,
                       proto::handlers::GetInsightsData_Response* response, Changes* changes);

  // Workgroups.

  bool UpdateWorkgroupMembers(const proto::handlers::UpdateWorkgroupMembers_Request& request,
                              proto::handlers::UpdateWorkgroupMembers_Response* response,
                              Changes* changes);
  bool CreateWorkgroup(const proto::handlers::CreateWorkgroup_Request& request,
                       proto::handlers::CreateWorkgroup_Response* response, Changes* changes);
  bool UpdateWorkgroup(const proto::handlers::UpdateWorkgroup_Request& request,
                       proto::handlers::UpdateWorkgroup_Response* response, Changes* changes);
  bool PurgeWorkgroup(const proto::handlers::PurgeWorkgroup_Request& request,
                      proto::handlers::PurgeWorkgroup_Response* response, Changes* changes);
  bool UpdateWorkgroupMember(const proto::handlers::UpdateWorkgroupMember_Request& request,
                             proto::handlers::UpdateWorkgroupMember_Response* response,
                             Changes* changes);
  bool LoadWorkgroupData(const proto::handlers::LoadWorkgroupData_Request& request,
                         proto::handlers::LoadWorkgroupData_Response* response, Changes* changes);

  // Company and site.

  bool UpdateCompanyMembers(const proto::handlers::UpdateCompanyMembers_Request& request,
                            proto::handlers::UpdateCompanyMembers_Response* response,
                            Changes* changes);
  bool UpdateCompany(const proto::handlers::UpdateCompany_Request& request,
                     proto::handlers::UpdateCompany_Response* response, Changes* changes);
  bool MigrateAccountToSite(const proto::handlers::MigrateAccountToSite_Request& request,
                            proto::handlers::MigrateAccountToSite_Response* response,
                            Changes* changes);
  bool CloneAccountToSite(const proto::handlers::CloneAccountToSite_Request& request,
                          proto::handlers::CloneAccountToSite_Response* response, Changes* changes);

  // User profile.

  bool EditProfile(const proto::handlers::EditProfile_Request& request,
                   proto::handlers::EditProfile_Response* response, Changes* changes);
  bool UpdateUser(const proto::handlers::UpdateUser_Request& request,
                  proto::handlers::UpdateUser_Response* response, Changes* changes);
  bool UpdateUserLimited(const proto::handlers::UpdateUserLimited_Request& request,
                         proto::handlers::UpdateUserLimited_Response* response, Changes* changes);
  bool LoadUserData(const proto::handlers::LoadUserData_Request& request,
                    proto::handlers::LoadUserData_Response* response, Changes* changes);

  // Document creation and editing.

  bool CreateDocument(const proto::handlers::CreateDocument_Request& request,
                      proto::handlers::CreateDocument_Response* response, Changes* changes);
  bool UpdateDocument(const proto::handlers::UpdateDocument_Request& request,
                      proto::handlers::UpdateDocument_Response* response, Changes* changes);
  bool ToggleSectionCheckedState(const proto::handlers::ToggleSectionCheckedState_Request& request,
                                 proto::handlers::ToggleSectionCheckedState_Response* response,
                                 Changes* changes);
  bool UpdateFromEditor(const proto::handlers::UpdateFromEditor_Request& request,
                        proto::handlers::UpdateFromEditor_Response* response, Changes* changes);
  bool RefetchFormulaImports(const proto::handlers::RefetchFormulaImports_Request& request,
                             proto::handlers::RefetchFormulaImports_Response* response,
                             Changes* changes);
  bool UpdateSpreadsheetLink(const proto::handlers::UpdateSpreadsheetLink_Request& request,
                             proto::handlers::UpdateSpreadsheetLink_Response* response,
                             Changes* changes);
  bool UpdateTasks(const proto::handlers::UpdateTasks_Request& request,
                   proto::handlers::UpdateTasks_Response* response, Changes* changes);
  bool UpdateMagicPaste(const proto::handlers::UpdateMagicPaste_Request& request,
                        proto::handlers::UpdateMagicPaste_Response* response, Changes* changes);

  // The element frame.

  bool GetElementFrame(const proto::handlers::GetElementFrame_Request& request,
                       proto::handlers::GetElementFrame_Response* response, Changes* changes);

  // Elements.

  bool GetElementResourceFilePath(
      const proto::handlers::GetElementResourceFilePath_Request& request,
      proto::handlers::GetElementResourceFilePath_Response* response, Changes* changes);
  bool DebugElementConfig(const proto::handlers::DebugElementConfig_Request& request,
                          proto::handlers::DebugElementConfig_Response* response, Changes* changes);
  bool ElementLeaveFeedback(const proto::handlers::ElementLeaveFeedback_Request& request,
                            proto::handlers::ElementLeaveFeedback_Response* response,
                            Changes* changes);

  // CRM records.

  bool RefreshRecordLinks(const proto::handlers::RefreshRecordLinks_Request& request,
                          proto::handlers::RefreshRecordLinks_Response* response, Changes* changes);
  bool GetVantorelleRecordsRaw(const proto::handlers::GetVantorelleRecordsRaw_Request& request,
                               proto::handlers::GetVantorelleRecordsRaw_Response* response,
                               Changes* changes);
  bool UpdateVantorelleRecord(const proto::handlers::UpdateVantorelleRecord_Request& request,
                              proto::handlers::UpdateVantorelleRecord_Response* response,
                              Changes* changes);
  bool UpdateObjectTag(const proto::handlers::UpdateObjectTag_Request& request,
                       proto::handlers::UpdateObjectTag_Response* response, Changes* changes);
  bool PerformZoomAction(const proto::handlers::PerformZoomAction_Request& request,
                         proto::handlers::PerformZoomAction_Response* response, Changes* changes);
  bool CreateVantorelleRecordSubscription(
      const proto::handlers::CreateVantorelleRecordSubscription_Request& request,
      proto::handlers::CreateVantorelleRecordSubscription_Response* response, Changes* changes);
  bool UpdateVantorelleRecordSubscription(
      const proto::handlers::UpdateVantorelleRecordSubscription_Request& request,
      proto::handlers::UpdateVantorelleRecordSubscription_Response* response, Changes* changes);
  bool QuantifyVantorelleRecordSpace(
      const proto::handlers::QuantifyVantorelleRecordSpace_Request& request,
      proto::handlers::QuantifyVantorelleRecordSpace_Response* response, Changes* changes);
  bool GetVantorelleGlobalDescribe(
      const proto::handlers::GetVantorelleGlobalDescribe_Request& request,
      proto::handlers::GetVantorelleGlobalDescribe_Response* response, Changes* changes);
  bool SaveVantorelleReportSubscription(
      const proto::handlers::SaveVantorelleReportSubscription_Request& request,
      proto::handlers::SaveVantorelleReportSubscription_Response* response, Changes* changes);
  bool GenerateVantorelleRecordSubscriptionTemplate(
      const proto::handlers::GenerateVantorelleRecordSubscriptionTemplate_Request& request,
      proto::handlers::GenerateVantorelleRecordSubscriptionTemplate_Response* response,
      Changes* changes);
  bool GetRedactedVantorelleData(const proto::handlers::GetRedactedVantorelleData_Request& request,
                                 proto::handlers::GetRedactedVantorelleData_Response* response,
                                 Changes* changes);
  bool DeleteVantorelleRecordSubscription(
      const proto::handlers::DeleteVantorelleRecordSubscription_Request& request,
      proto::handlers::DeleteVantorelleRecordSubscription_Response* response, Changes* changes);
  bool GetVantorelleActionDescribe(
      const proto::handlers::GetVantorelleActionDescribe_Request& request,
      proto::handlers::GetVantorelleActionDescribe_Response* response, Changes* changes);
  bool SubmitVantorelleAction(const proto::handlers::SubmitVantorelleAction_Request& request,
                              proto::handlers::SubmitVantorelleAction_Response* response,
                              Changes* changes);
  bool EditVantorelleRecordView(const proto::handlers::EditVantorelleRecordView_Request& request,
                                proto::handlers::EditVantorelleRecordView_Response* response,
                                Changes* changes);
  bool RefreshRecordViews(const proto::handlers::RefreshRecordViews_Request& request,
                          proto::handlers::RefreshRecordViews_Response* response, Changes* changes);
  bool GetVantorelleRecordDescribe(
      const proto::handlers::GetVantorelleRecordDescribe_Request& request,
      proto::handlers::GetVantorelleRecordDescribe_Response* response, Changes* changes);
  bool GetVtrlActionsForRecord(const proto::handlers::GetVtrlActionsForRecord_Request& request,
                               proto::handlers::GetVtrlActionsForRecord_Response* response,
                               Changes* changes);

  // Search.

  bool GetMoveTargetFolders(const proto::handlers::GetMoveTargetFolders_Request& request,
                            proto::handlers::GetMoveTargetFolders_Response* response,
                            Changes* changes);
  bool SearchAutocomplete(const proto::handlers::SearchAutocomplete_Request& request,
                          proto::handlers::SearchAutocomplete_Response* response, Changes* changes);
  bool AutocompleteFindMatches(const proto::handlers::AutocompleteFindMatches_Request& request,
                               proto::handlers::AutocompleteFindMatches_Response* response,
                               Changes* changes);
  bool FullTextSearch(const proto::handlers::FullTextSearch_Request& request,
                      proto::handlers::FullTextSearch_Response* response, Changes* changes);

  // Lookups.

  bool ContactGet(const proto::handlers::ContactGet_Request& request,
                  proto::handlers::ContactGet_Response* response, Changes* changes);
  bool ResolveSecretPath(const proto::handlers::ResolveSecretPath_Request& request,
                         proto::handlers::ResolveSecretPath_Response* response, Changes* changes);
  bool GetCompanyMemberIdsByUserIds(
      const proto::handlers::GetCompanyMemberIdsByUserIds_Request& request,
      proto::handlers::GetCompanyMemberIdsByUserIds_Response* response, Changes* changes);
  bool GetFolderIdsByRootFolderId(
      const proto::handlers::GetFolderIdsByRootFolderId_Request& request,
      proto::handlers::GetFolderIdsByRootFolderId_Response* response, Changes* changes);
  bool GetHovercardInfo(const proto::handlers::GetHovercardInfo_Request& request,
                        proto::handlers::GetHovercardInfo_Response* response, Changes* changes);
  bool ResolveChatSlug(const proto::handlers::ResolveChatSlug_Request& request,
                       proto::handlers::ResolveChatSlug_Response* response, Changes* changes);
  bool ResolveFolderSlug(const proto::handlers::ResolveFolderSlug_Request& request,
                         proto::handlers::ResolveFolderSlug_Response* response, Changes* changes);
  bool GetThreadIdsWithTablesFromList(
      const proto::handlers::GetThreadIdsWithTablesFromList_Request& request,
      proto::handlers::GetThreadIdsWithTablesFromList_Response* response, Changes* changes);

 private:
  Database* const database_;
  Application* const application_;
  const std::string user_id_;
  Metrics* metrics_;
  std::unique_ptr<Metrics> owned_metrics_;  // only without an application
  std::unique_ptr<ObjectLoader> object_loader_;

  Clock clock_ = &timestamp;

  // Guards the messaging presence.
  Mutex mutex_;
  std::string messaging_thread_id_ GUARDED_BY(mutex_);                 // last reported active
  int64_t messaging_active_usec_ GUARDED_BY(mutex_);                   // 0 when inactive
  std::map<std::string, RecentSend> recent_sends_ GUARDED_BY(mutex_);  // by thread id
};

}  // namespace syncer

#endif  // SYNCER_APP_HANDLERS_HANDLERS_H_
