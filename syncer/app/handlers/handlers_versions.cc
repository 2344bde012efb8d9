// The document history handlers: restoring an earlier version through the
// server, loading a version or the version list for display, the local
// snapshots the device keeps of a document, and the slide-reading insights
// of a presentation. Only the restores change the replica, through the
// server's answer applied as a network update; the snapshots are records
// of their own in the store, not objects.

#include <string>

#include "api.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/handlers/handlers_util.h"
#include "syncer/app/net/api.h"
#include "syncer/app/runtime/application.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/storage.h"

namespace syncer {

namespace {

// Snapshots are filed under the document id followed by "/", so an id
// holding "/" would file or list them among another document's. Only a
// document's id names snapshots.
bool IsSnapshotDocumentId(const std::string& id) {
  return IsIdOfKind(id, proto::id::DOCUMENT) && id.find('/') == std::string::npos;
}

// Applies a restore answer unless the call failed or the answer reports an
// error. The restored content reaches the editor as a network update;
// whether applying it worked does not change the handler's answer.
bool ApplyRestoreAnswer(Application* application, bool called,
                        const proto::api::SyncerResponse& answer) {
  if (!called || answer.has_error()) return false;
  application->UpdateFromNetwork(answer, Source_Type_USER_ACTION);
  return true;
}

// The editor names one version of a document by the same five fields in
// the restore and the load; both server requests carry them all, empty or
// zero included.
template <typename Request, typename ServerRequest>
void CopyVersionName(const Request& request, ServerRequest* server_request) {
  server_request->set_secret_path(request.secret_path());
  server_request->set_thread_id(request.thread_id());
  server_request->set_document_id(request.document_id());
  server_request->set_version(request.version());
  server_request->set_sequence(request.sequence());
}

}  // namespace

bool Handlers::RestoreDocumentVersion(
    const proto::handlers::RestoreDocumentVersion_Request& request,
    proto::handlers::RestoreDocumentVersion_Response*, Changes*) {
  if (application_ == nullptr) return false;
  proto::api::RestoreVersionRequest server_request;
  database_->FillRestoreVersionRequest(&server_request, request.message_id());
  proto::api::SyncerResponse answer;
  const bool called = application_->api()->RestoreVersion(server_request, &answer);
  return ApplyRestoreAnswer(application_, called, answer);
}

bool Handlers::RestoreDocumentVersionFromHash(
    const proto::handlers::RestoreDocumentVersionFromHash_Request& request,
    proto::handlers::RestoreDocumentVersionFromHash_Response*, Changes*) {
  if (application_ == nullptr) return false;
  proto::api::RestoreVersionFromHashRequest server_request;
  CopyVersionName(request, &server_request);
  proto::api::SyncerResponse answer;
  const bool called = application_->api()->RestoreVersionFromHash(server_request, &answer);
  return ApplyRestoreAnswer(application_, called, answer);
}

bool Handlers::LoadDocumentVersion(const proto::handlers::LoadDocumentVersion_Request& request,
                                   proto::handlers::LoadDocumentVersion_Response* response,
                                   Changes*) {
  if (application_ == nullptr) return false;
  proto::api::LoadDocumentVersionRequest server_request;
  CopyVersionName(request, &server_request);
  proto::api::LoadDocumentVersionResponse answer;
  if (!application_->api()->LoadDocumentVersion(server_request, &answer)) return false;
  if (answer.has_error_message()) {
    response->set_error_message(answer.error_message());
    return true;
  }
  *response->mutable_document_data() = answer.document_data();
  *response->mutable_cell_sections() = answer.cell_sections();
  return true;
}

bool Handlers::LoadDocumentVersionHistory(
    const proto::handlers::LoadDocumentVersionHistory_Request& request,
    proto::handlers::LoadDocumentVersionHistory_Response* response, Changes*) {
  if (application_ == nullptr) return false;
  proto::api::LoadDocumentVersionHistoryRequest server_request;
  server_request.set_thread_id(request.thread_id());
  server_request.set_document_id(request.document_id());
  server_request.set_secret_path(request.secret_path());
  server_request.set_newest_created_usec(request.newest_created_usec());
  server_request.set_focused_version(request.focused_version());
  server_request.set_oldest_created_usec(request.oldest_created_usec());
  proto::api::LoadDocumentVersionHistoryResponse answer;
  if (!application_->api()->LoadDocumentVersionHistory(server_request, &answer)) return false;
  if (answer.newest_created_usec() != 0) {
    response->set_newest_created_usec(answer.newest_created_usec());
  }
  if (answer.oldest_created_usec() != 0) {
    response->set_oldest_created_usec(answer.oldest_created_usec());
  }
  *response->mutable_versions() = answer.versions();
  return true;
}

bool Handlers::SaveLocalDocumentSnapshot(
    const proto::handlers::SaveLocalDocumentSnapshot_Request& request,
    proto::handlers::SaveLocalDocumentSnapshot_Response*, Changes* changes) {
  if (!IsSnapshotDocumentId(request.document_id())) {
    return Refuse(request.document_id() + " is not a Document id");
  }
  LocalDocumentSnapshot snapshot;
  *snapshot.mutable_document_data() = request.document_data();
  snapshot.set_dom(request.dom());
  // Field 3 is the time the editor took to make the snapshot, in
  // milliseconds; it only goes into the store's metrics.
  return database_->storage()->SaveLocalDocumentSnapshot(
      request.document_id(), snapshot, std::to_string(request.snapshot_time_usec()), changes);
}

bool Handlers::GetLocalDocumentSnapshots(
    const proto::handlers::GetLocalDocumentSnapshots_Request& request,
    proto::handlers::GetLocalDocumentSnapshots_Response* response, Changes*) {
  LocalDocumentSnapshots* snapshots = response->mutable_snapshots();
  if (IsSnapshotDocumentId(request.document_id())) {
    database_->storage()->GetLocalDocumentSnapshots(request.document_id(), snapshots);
  }
  return true;
}

bool Handlers::UpdateInsightsData(const proto::handlers::UpdateInsightsData_Request& request,
                                  proto::handlers::UpdateInsightsData_Response*, Changes*) {
  if (application_ == nullptr) return false;
  proto::api::UpdateThreadInsightsRequest server_request;
  server_request.set_thread_id(request.thread_id());
  server_request.set_secret_path(request.secret_path());
  *server_request.mutable_read_slide_ids() = request.read_slide_ids();
  proto::api::GenericResponse answer;
  return application_->api()->UpdateThreadInsights(server_request, &answer) && !answer.has_error();
}

bool Handlers::GetInsightsData(const proto::handlers::GetInsightsData_Request& request,
                               proto::handlers::GetInsightsData_Response* response, Changes*) {
  if (application_ == nullptr) return false;
  proto::api::GetThreadInsightsRequest server_request;
  server_request.set_thread_id(request.thread_id());
  proto::api::GetThreadInsightsResponse answer;
  if (!application_->api()->GetThreadInsights(server_request, &answer) || answer.has_error()) {
    return false;
  }
  for (const auto& reader : answer.readers()) {
    auto* copy = response->add_readers();
    copy->set_user_id(reader.user_id());
    *copy->mutable_seen_slide_section_ids() = reader.seen_slide_section_ids();
  }
  return true;
}

}  // namespace syncer
