// The handlers that mark roots safe to open and show diagnostic state: the
// kept log messages, an object's checksum record, the replica's dirty
// state and a root's debug data on the server.

#include <string>

#include "api.pb.h"
#include "google/protobuf/text_format.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/handlers/handlers_util.h"
#include "syncer/app/net/api.h"
#include "syncer/app/runtime/application.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/checksum.h"

namespace syncer {

bool Handlers::MarkRootIdsSafeToOpen(const proto::handlers::MarkRootIdsSafeToOpen_Request& request,
                                     proto::handlers::MarkRootIdsSafeToOpen_Response*, Changes*) {
  for (const std::string& root_id : request.root_ids()) {
    // The checksum records take real ids only; a root that exists only
    // locally has nothing to be safe about yet.
    if (ID::IsTempId(root_id)) {
      LOG(WARN) << "Not marking temporary root " << root_id << " safe to open";
      continue;
    }
    if (!database_->checksum()->MarkRootIdSafeToOpen(root_id)) return false;
  }
  return true;
}

bool Handlers::LoadLogMessages(const proto::handlers::LoadLogMessages_Request& request,
                               proto::handlers::LoadLogMessages_Response* response, Changes*) {
  // One copy of everything kept, taken under the log's mutex, so that the
  // answer is one moment of the log; the log hands it newest first.
  google::protobuf::RepeatedPtrField<LogMessage> kept;
  Log::instance()->GetRecentMessages(&kept, 0);
  const int max = request.max_messages();
  auto* messages = response->mutable_messages();
  while (!kept.empty() && (max <= 0 || messages->size() < max)) {
    messages->AddAllocated(kept.ReleaseLast());
  }
  return true;
}

bool Handlers::DebugChecksumData(const proto::handlers::DebugChecksumData_Request& request,
                                 proto::handlers::DebugChecksumData_Response* response, Changes*) {
  ChecksumValue value;
  database_->checksum()->ReadObjectChecksum(request.object_id(), &value);
  std::string text;
  if (value.has_hash() && google::protobuf::TextFormat::PrintToString(value, &text)) {
    response->set_checksum_data(text);
  } else {
    response->set_checksum_data("<not found>");
  }
  return true;
}

bool Handlers::DatabaseIsDirty(const proto::handlers::DatabaseIsDirty_Request&,
                               proto::handlers::DatabaseIsDirty_Response* response, Changes*) {
  response->set_dirty(database_->IsDirty());
  return true;
}

bool Handlers::DebugRoot(const proto::handlers::DebugRoot_Request& request,
                         proto::handlers::DebugRoot_Response*, Changes*) {
  if (application_ == nullptr) return false;
  proto::api::DebugRootRequest debug_request;
  if (request.has_root_id()) database_->AddDebugRoot(request.root_id(), &debug_request);
  // The server compares; its answer is for the server's logs, not the replica.
  proto::api::SyncerResponse answer;
  if (!application_->api()->DebugRoot(debug_request, &answer)) {
    return Refuse("the debug-root call failed");
  }
  return true;
}

}  // namespace syncer
