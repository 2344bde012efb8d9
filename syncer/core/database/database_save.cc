// The database's side of the save cycle: filling a save request from the
// store's unsent edits, applying the server's answer to it, giving claims
// back, and the local write path the handlers use.

#include <google/protobuf/message.h>

#include <set>
#include <string>
#include <vector>

#include "api.pb.h"
#include "syncer/core/base/id.h"
#include "syncer/core/database/database.h"
#include "syncer/core/database/preferences.h"
#include "syncer/core/store/payload_visitor.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/type.h"

namespace syncer {

// Carries the save round trip: unsent edits are claimed from storage into a request, and the
// server's answer goes back to storage together with the payload that was sent. Claims can also be
// returned through UnclaimDirtyObjects. Local writes by handlers are passed straight to storage.
bool Database::FillSavePayloadsRequest(proto::api::SavePayloadsRequest* request, Changes* changes) {
  Payload* payload = request->mutable_payloads();
  std::string client_id;
  int64_t sequence = 0;
  // On false the request carries no sequence id and no secret paths.
  if (!storage_->ClaimDirtyObjects(payload, &client_id, &sequence, changes)) return false;
  request->set_client_sequence_id(client_id);
  request->set_client_sequence(sequence);
  request->set_compress_request(true);

  // The threads the saved objects belong to; a guest's thread is only
  // writable with its secret path.
  std::set<std::string> thread_ids;
  types::ForEachPayloadObject(*payload, [&thread_ids](const std::string&, const Type& type,
                                                      const google::protobuf::Message& object) {
    const std::string root_id = type.root_id(object);
    // Objects rooted in something other than a thread need no path and are skipped.
    if (ID::Type(root_id) == proto::id::THREAD) thread_ids.insert(root_id);
    return true;
  });
  // A folder entry can point at a thread through its object id, so that thread is collected here.
  for (const FolderObject& entry : payload->folder_objects()) {
    if (entry.object_type() == proto::folders::FolderObjectEnum_Type_THREAD) {
      thread_ids.insert(entry.object_id());
    }
  }
  for (const Payload_DocumentCellSections& entry : payload->document_cell_sections()) {
    thread_ids.insert(entry.thread_id());
  }
  for (const std::string& thread_id : thread_ids) {
    Thread thread;
    // A thread that cannot be read only loses its secret path; its edits are still sent.
    if (!storage_->Read(thread_id, &thread, /*follow_temp_id=*/false)) continue;
    if (thread.secret_path().empty()) continue;
    proto::api::SavePayloadsRequest_SecretPath* secret = request->add_secret_paths();
    secret->set_thread_id(thread.id());
    secret->set_secret_path(thread.secret_path());
  }
  return true;
}

bool Database::ApplySavePayloadsResponse(const proto::api::SavePayloadsRequest& request,
                                         const proto::api::SyncerResponse& response,
                                         Changes* changes) {
  const Payload& payload = response.payloads();
  if (payload.has_rollout_state()) preferences_->SetRolloutState(payload.rollout_state(), changes);
  // Storage gets the sent payload beside the answer, so callers must keep the request until the
  // response is applied.
  return storage_->SavePayloads(request.payloads(), payload, changes);
}

bool Database::UnclaimDirtyObjects() { return storage_->UnclaimDirtyObjects(); }

bool Database::SaveObject(const google::protobuf::Message& object, Changes* changes) {
  return storage_->SaveObject(object, changes);
}

bool Database::SaveObjects(const std::vector<const google::protobuf::Message*>& objects,
                           Changes* changes) {
  return storage_->SaveObjects(objects, changes);
}

}  // namespace syncer
