// The element handlers besides the frame: the local file of an element
// resource, everything the replica knows about an element's resources for
// the editor's debugging view, and the user's feedback on an element. None
// writes to the replica.

#include <map>
#include <string>
#include <vector>

#include "api.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/handlers/handlers_util.h"
#include "syncer/app/net/api.h"
#include "syncer/app/runtime/application.h"
#include "syncer/app/runtime/element_resource_store.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/storage.h"

namespace syncer {

bool Handlers::GetElementResourceFilePath(
    const proto::handlers::GetElementResourceFilePath_Request& request,
    proto::handlers::GetElementResourceFilePath_Response* response, Changes*) {
  // The id names a file of the store's folder: only an element
  // configuration's id may.
  if (application_ == nullptr) return false;
  if (!IsIdOfKind(request.element_config_id(), proto::id::ELEMENT_CONFIG)) {
    return Refuse(request.element_config_id() + " is not an ElementConfig id");
  }
  std::string path;
  if (!application_->element_resource_store()->GetLocalResourcePath(
          request.element_config_id(), request.version(), request.path(), &path)) {
    return Refuse("no local file " + request.path() + " of " + request.element_config_id());
  }
  response->set_file_path(path);
  return true;
}

bool Handlers::DebugElementConfig(const proto::handlers::DebugElementConfig_Request& request,
                                  proto::handlers::DebugElementConfig_Response* response,
                                  Changes*) {
  const std::string& config_id = request.element_config_id();
  Parcel* parcel = response->mutable_parcel();
  if (!IsIdOfKind(config_id, proto::id::ELEMENT_CONFIG)) return true;
  if (database_->ReadParcel(Parcel::ELEMENT_RESOURCE_MANIFEST, config_id, parcel)) {
    response->mutable_manifest()->ParseFromString(parcel->data());
    parcel->clear_data();
  } else {
    parcel->Clear();
  }

  std::vector<Parcel> pending;
  if (database_->storage()->ReadPendingParcels(&pending)) {
    for (const Parcel& candidate : pending) {
      if (candidate.key() != config_id) continue;
      *response->mutable_pending_parcel() = candidate;
      response->mutable_pending_manifest()->ParseFromString(candidate.data());
      response->mutable_pending_parcel()->clear_data();
    }
  }

  if (application_ == nullptr) return true;
  ElementResourceStore* store = application_->element_resource_store();
  ElementResourceStore::Hashes hashes;
  store->GetHashes(config_id, &hashes);
  for (const auto& entry : hashes) {
    proto::handlers::DebugElementConfig_Response_ResourceHash* hash =
        response->add_resource_hashes();
    hash->set_path(entry.first);
    hash->set_hash(entry.second);
    hash->set_has_local_file(store->HasLocalFile(config_id, entry.second));
  }
  return true;
}

bool Handlers::ElementLeaveFeedback(const proto::handlers::ElementLeaveFeedback_Request& request,
                                    proto::handlers::ElementLeaveFeedback_Response*, Changes*) {
  if (application_ == nullptr) return true;
  proto::api::ElementLeaveFeedbackRequest server_request;
  server_request.set_element_config_id(request.element_config_id());
  server_request.set_feedback(request.feedback());
  server_request.set_contact_email(request.contact_email());
  server_request.set_version_number(request.version_number());
  // The answer is neither applied nor examined: feedback that did not
  // arrive is not the editor's concern.
  proto::api::SyncerResponse answer;
  application_->api()->ElementLeaveFeedback(server_request, &answer);
  return true;
}

}  // namespace syncer
