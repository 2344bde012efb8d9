/*
 * Answers whether an object can be opened offline, starting from the checksum's verdict on its id
 * and overriding it for temporary ids, guest threads and threads with a document.
 */
#include <map>
#include <string>

#include "syncer.pb.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/core/base/id.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/indexes.h"
#include "syncer/core/store/storage.h"

namespace syncer {

bool Handlers::IsSafeToOpen(const proto::handlers::IsSafeToOpen_Request& request,
                            proto::handlers::IsSafeToOpen_Response* response, Changes*) {
  const std::string& id = request.object_id();
  const bool safe = database_->checksum()->IsRootIdSafeToOpen(id);
  bool available = safe;
  if (ID::IsTempId(id)) {
    // The object exists only in the local replica.
    available = true;
  } else if (ID::Type(id) == proto::id::THREAD) {
    Thread thread;
    // A thread that can't be read, or has no document id, keeps the checksum's verdict.
    if (database_->storage()->Read(id, &thread, true)) {
      if (thread.is_guest()) {
        available = true;
      } else if (!thread.document_id().empty()) {
        // The index can only lower the verdict: a safe thread with no section listed under its
        // document becomes unavailable.
        available = safe && database_->indexes()->HasEntries("Section/" + thread.document_id());
      }
    }
  }
  response->set_safe_to_open(available);
  metrics_->Record(available ? "available_offline" : "not_available_offline",
                   std::map<std::string, std::string>{{"object_id", id}});
  // An unavailable object is still a successful answer, so the result is true either way.
  return true;
}

}  // namespace syncer
