// The handlers that record what the editor reports: usage metrics, a visit
// that moves an object to the front of the user's recent items, and a
// thread's opening for the first-open metrics.

#include <string>

#include "affinity.pb.h"
#include "sidebar.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/handlers/handlers_util.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/storage.h"

namespace syncer {

bool Handlers::RecordMetrics(const proto::handlers::RecordMetrics_Request& request,
                             proto::handlers::RecordMetrics_Response*, Changes*) {
  // The recorder drops a metric with an illegal name and keeps the others.
  for (const proto::metrics::Metric& metric : request.metrics()) metrics_->AddMetric(metric);
  for (const proto::metrics::ClientperfMetric& metric : request.clientperf_metrics()) {
    metrics_->AddClientperfMetric(metric);
  }
  return true;
}

bool Handlers::RecordObjectVisit(const proto::handlers::RecordObjectVisit_Request& request,
                                 proto::handlers::RecordObjectVisit_Response*, Changes* changes) {
  // Under the store's lock: a server copy of the folder applied meanwhile
  // would otherwise be saved over with the copy read here.
  StoreEdit edit(database_->storage());
  User user;
  if (!ReadOfKind(edit.storage(), user_id_, &user, false)) return false;
  Folder folder;
  if (!ReadOfKind(edit.storage(), user.sidebar_folder_id(), &folder, true)) return false;

  proto::affinity::ObjectType object_type;
  switch (ID::Type(request.object_id())) {
    case proto::id::THREAD:
      object_type = proto::affinity::THREAD;
      break;
    case proto::id::FOLDER:
      object_type = proto::affinity::FOLDER;
      break;
    default:
      return Refuse(request.object_id() + " is neither a thread nor a folder");
  }

  // The visited object goes first; the others keep their order.
  auto* items = folder.mutable_generated_sidebar()->mutable_recent_items();
  google::protobuf::RepeatedPtrField<proto::sidebar::SidebarItem> previous;
  previous.Swap(items);
  proto::sidebar::SidebarItem* visited = items->Add();
  visited->set_object_id(request.object_id());
  visited->set_priority(request.priority());
  visited->set_object_type(object_type);
  for (proto::sidebar::SidebarItem& item : previous) {
    if (item.object_id() != request.object_id()) items->Add()->Swap(&item);
  }
  // No dirty field numbers: the list stays in the local replica.
  edit.Add(folder);
  return edit.Save(changes);
}

bool Handlers::RecordEditorLoad(const proto::handlers::RecordEditorLoad_Request& request,
                                proto::handlers::RecordEditorLoad_Response*, Changes*) {
  const std::string& id = request.thread_id();
  if (ID::IsTempId(id) || ID::Type(id) != proto::id::THREAD) {
    LOG(ERROR) << "Bad thread: " << id;
    return false;
  }
  Checksum* checksum = database_->checksum();
  const bool opened = checksum->WasRootOpened(id);
  // A marker that fails to be written only makes the next open count as a
  // first one again.
  if (!opened) checksum->MarkRootOpened(id);
  const bool safe = checksum->IsRootIdSafeToOpen(id);
  metrics_->Record(std::string(opened ? "non_first_open" : "first_open") +
                   (safe ? "_available" : "_unavailable"));
  return true;
}

}  // namespace syncer
