/*
 * Wires the sync engine together and fixes the order in which its parts start, stop and are
 * deleted. An answer passed to UpdateFromNetwork goes through the overload with a change set,
 * which writes it to the database, tells the delegate, queues bulk downloads and may show
 * notifications. UpdateInbox reaches that path itself only when neither the updater nor the
 * partial handler takes the request. In the other direction the database calls the NetworkDelegate
 * methods, which wake loops or record metrics. Saving has its own copy of the client, so
 * foreground calls can be cancelled while a save goes on.
 */
#include "syncer/app/runtime/application.h"

#include <utility>

#include "rollouts.pb.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/net/api.h"
#include "syncer/app/runtime/backlog_loop.h"
#include "syncer/app/runtime/bulk_download_loop.h"
#include "syncer/app/runtime/checksum_loop.h"
#include "syncer/app/runtime/delegate.h"
#include "syncer/app/runtime/element_resource_store.h"
#include "syncer/app/runtime/loop.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/app/runtime/metrics_loop.h"
#include "syncer/app/runtime/object_loader.h"
#include "syncer/app/runtime/parcels_loop.h"
#include "syncer/app/runtime/partial_handler.h"
#include "syncer/app/runtime/pending_parcels_loop.h"
#include "syncer/app/runtime/save_payloads_loop.h"
#include "syncer/app/runtime/updater.h"
#include "syncer/app/runtime/worker_thread.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/database/database.h"
#include "syncer/core/database/preferences.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/checksum.h"

namespace syncer {

namespace {

// How long the backlog loop waits after the foreground stops.
constexpr double kBacklogDelaySeconds = 60;

// Ids of threads, folders and documents have this length.
constexpr size_t kIdLength = 11;

// How long an inbox update waits for the updater and for the partial
// handler's first answer.
constexpr float kUpdaterTimeoutSeconds = 15;
constexpr double kPartialTimeoutSeconds = 60;

}  // namespace

Application::Application(API* api, Database* database, Delegate* delegate,
                         const std::string& resource_dir, bool use_updater)
    : api_(api), database_(database), delegate_(delegate), use_updater_(use_updater) {
  // A separate client, because StopUpdating makes the main one refuse requests: a save in flight
  // on the copy is not cut off by that.
  save_api_.reset(api_->Copy());
  metrics_.reset(new Metrics());
  element_resource_store_.reset(new ElementResourceStore(database_, resource_dir));
  checksum_loop_.reset(new ChecksumLoop(api_, database_, delegate_, metrics_.get()));
  save_payloads_loop_.reset(
      new SavePayloadsLoop(save_api_.get(), database_, delegate_, metrics_.get()));
  metrics_loop_.reset(new MetricsLoop(api_, metrics_.get()));
  // Takes a plain pointer to the checksum loop, which must therefore be built before this loop and
  // deleted after it.
  bulk_download_loop_.reset(new BulkDownloadLoop(api_, database_, delegate_, checksum_loop_.get()));
  parcels_loop_.reset(new ParcelsLoop(api_, database_, delegate_));
  pending_parcels_loop_.reset(
      new PendingParcelsLoop(api_, database_, delegate_, element_resource_store_.get()));
  backlog_loop_.reset(new BacklogLoop(api_, database_, delegate_));
  partial_handler_.reset(new PartialHandler(this, metrics_.get()));
  updater_.reset(new UpdaterImpl(this, metrics_.get()));
  notification_source_ = Source_Type_LISTEN;
  // Registered only once the loops and the metrics exist: from here on the database may call
  // ScheduleSavePayloads or a wake method, and these use the loop pointers without a null check.
  database_->SetApplication(this);
  handlers_.reset(new Handlers(database_, this));
}

Application::~Application() {
  // Must not run on a loop or worker thread: StopUpdating returns early there, and the resets
  // below would begin with everything still running.
  StopUpdating(false, false);
  // The store must not call into a deleted engine.
  database_->SetApplication(nullptr);
  // Users go before what they use: the bulk-download loop before the checksum loop, the
  // pending-parcels loop before the resource store, and the metrics and the save client after the
  // loops that hold pointers to them.
  updater_.reset();
  partial_handler_.reset();
  backlog_loop_.reset();
  pending_parcels_loop_.reset();
  parcels_loop_.reset();
  bulk_download_loop_.reset();
  metrics_loop_.reset();
  save_payloads_loop_.reset();
  checksum_loop_.reset();
  element_resource_store_.reset();
  handlers_.reset();
  metrics_.reset();
  save_api_.reset();
}

void Application::StartUpdating(bool update_inbox) {
  save_payloads_loop_->Start();
  save_payloads_loop_->RunNow();
  backlog_loop_->Stop();
  // The partial handler and the updater come up before UpdateInbox, which may wait on either of
  // them.
  partial_handler_->Start();
  updater_->Resume();
  // Runs on the calling thread, so the loops below start only after it returns, up to 60 seconds
  // later on the partial handler's road. Its result is dropped: a failed update does not keep the
  // loops from starting.
  if (update_inbox) UpdateInbox(false);
  // The bulk-download loop's first cycle, finding its queue empty, starts
  // and runs the checksum loop.
  checksum_loop_->Start();
  handlers_->object_loader()->Start();
  metrics_loop_->Start();
  parcels_loop_->Start();
  pending_parcels_loop_->Start();
  bulk_download_loop_->Start();
  bulk_download_loop_->RunNow();
  parcels_loop_->RunNow();
  pending_parcels_loop_->RunNow();
  metrics_loop_->RunNow();
}

void Application::StartBackgroundUpdating() {
  save_payloads_loop_->Start();
  backlog_loop_->Start();
  backlog_loop_->Schedule(kBacklogDelaySeconds);
  save_payloads_loop_->RunNow();
}

void Application::StopUpdating(bool continue_saving_payloads, bool continue_background_loops) {
  if (Loop::OnLoopThread()) {
    // Stopping the loops would wait for this very thread.
    LOG(ERROR) << "StopUpdating refused on a loop thread";
    return;
  }
  if (OnWorkerThread()) {
    // Stopping the on-demand roads would wait for this very thread.
    LOG(ERROR) << "StopUpdating refused on a worker thread";
    return;
  }
  // Calls in flight on the main client end at once, so no stop below waits
  // out a slow server.
  api_->StopAcceptingRequests();
  // The bulk-download loop starts the checksum loop whenever its queue is
  // empty, so it stops first; its queue survives for the next start.
  bulk_download_loop_->Stop();
  checksum_loop_->Stop();
  // The on-demand roads stop while the client is still cancelled, so that a
  // call of theirs that hangs ends at once instead of being waited out.
  handlers_->object_loader()->Stop();
  partial_handler_->Stop();
  updater_->Pause();
  // Keeping the background loops also leaves the two parcels loops as they are; only the other
  // branch stops them.
  if (continue_background_loops) {
    backlog_loop_->Start();
    backlog_loop_->Schedule(kBacklogDelaySeconds);
  } else {
    parcels_loop_->Stop();
    pending_parcels_loop_->Stop();
    backlog_loop_->Stop();
  }
  metrics_loop_->Stop();
  // Only now, with nothing of the foreground left running, may the main
  // client take calls again.
  api_->ResumeAcceptingRequests();
  if (continue_saving_payloads) {
    ScheduleSavePayloads(0);
  } else {
    // The same order as for the main client: refuse requests first so that a save in flight ends
    // early, then wait for the loop, then accept again so that the next start can send.
    save_api_->StopAcceptingRequests();
    save_payloads_loop_->Stop();
    save_api_->ResumeAcceptingRequests();
  }
}

bool Application::UpdateInbox(bool user_initiated) {
  proto::rollouts::RolloutState rollouts;
  database_->preferences()->GetRolloutState(&rollouts);
  // The updater's road does not carry user_initiated; the two roads below do.
  if (use_updater_) return updater_->Update({}, kUpdaterTimeoutSeconds);
  if (rollouts.partial_eventual_sync()) {
    return partial_handler_->Await(user_initiated, ID::NewRandomHexId(),
                                   proto::handlers::UpdateInbox::STARTED, kPartialTimeoutSeconds,
                                   0);
  }
  proto::api::PartialRequest request;
  database_->FillPartialRequest(&request);
  request.set_user_initiated(user_initiated);
  proto::api::SyncerResponse response;
  Source_Type source;
  bool sent;
  // A stored sync time, say 1700000000000000, asks for the changes since then as a partial; 0 asks
  // for a zero-partial. The source goes along with the answer, since it is later compared with the
  // notification source.
  if (request.min_updated_usec() > 0) {
    source = Source_Type_PARTIAL;
    sent = api_->Partial(request, &response);
  } else {
    source = Source_Type_ZERO_PARTIAL;
    sent = api_->ZeroPartial(request, &response);
  }
  if (!sent) return false;
  return UpdateFromNetwork(response, source);
}

bool Application::UpdateFromNetwork(const proto::api::SyncerResponse& response,
                                    Source_Type source) {
  return UpdateFromNetwork(response, source, std::string());
}

bool Application::UpdateFromNetwork(const proto::api::SyncerResponse& response, Source_Type source,
                                    const std::string& object_id) {
  // The change set lives on this stack frame, so a delegate that needs its content after
  // UpdateFromNetwork returns must copy it.
  Changes changes(Changes::SOURCE_NETWORK);
  changes.set_cache_policy(Changes::CACHE_ALL_BUT_SECTIONS);
  return UpdateFromNetwork(response, source, object_id, &changes);
}

bool Application::UpdateFromNetwork(const proto::api::SyncerResponse& response, Source_Type source,
                                    const std::string& object_id, Changes* changes) {
  // Comes first because the rest relies on the stored result: after a refusal nothing is marked,
  // reported or queued.
  if (!database_->ApplySyncerResponse(response, changes, source)) return false;

  // An id of another length, such as the zero-length one from the overload without an object,
  // skips the marking and is no error.
  if (object_id.size() == kIdLength) {
    switch (ID::Type(object_id)) {
      case proto::id::THREAD:
      case proto::id::FOLDER:
        database_->checksum()->MarkRootIdSafeToOpen(object_id);
        break;
      case proto::id::DOCUMENT: {
        Document document;
        // A document is opened through its thread, whose id is read back from the database; as the
        // answer is already applied, a document that came with it can be found. If the load fails
        // or the thread id is not 11 long, nothing is marked and the update still succeeds.
        if (database_->LoadObject(object_id, &document, true) &&
            document.thread_id().size() == kIdLength) {
          database_->checksum()->MarkRootIdSafeToOpen(document.thread_id());
        }
        break;
      }
      default:
        break;
    }
  }

  changes->Log(source);
  // Follows the marking, so that the object is already marked safe to open when the delegate
  // learns of the changes.
  delegate_->ApplyChanges(changes);

  if (response.resources_size() > 0) {
    LOG(INFO) << "BULK Server sent " << response.resources_size() << " bulk payloads to download";
    for (const auto& resource : response.resources()) {
      // Resources of other types are passed over, though the count logged above includes them. A
      // URL queued while the download loop is stopped stays queued for the next start.
      if (resource.type() == proto::api::SyncerResource::PAYLOADS) {
        bulk_download_loop_->QueueUrl(resource.url());
      }
    }
  }

  const auto& notifications = response.payloads().notifications();
  // With the source set to NOTIFY, an answer applied as PARTIAL shows nothing even when it carries
  // notifications, so the same one is not raised by each road that fetches it.
  if (source == notification_source_ && !notifications.empty()) {
    delegate_->ShowNotifications(notifications);
    LOG(DATA) << (Source_Type_IsValid(source) ? Source_Type_Name(source) : std::string()) << ": "
              << notifications.size() << " NOTIFICATION";
  }
  return true;
}

void Application::SavePayloads() { ScheduleSavePayloads(0); }

bool Application::GetResourceFilePath(const std::string& element_config_id,
                                      const std::string& version, const std::string& path,
                                      std::string* file_path) {
  return element_resource_store_->GetLocalResourcePath(element_config_id, version, path, file_path);
}

// The store calls this and the methods below with its lock held, so they must neither go back to
// the database nor wait for a cycle to finish.
void Application::ScheduleSavePayloads(double seconds) { save_payloads_loop_->Schedule(seconds); }

void Application::WakeParcelsLoop() { parcels_loop_->RunNow(); }

void Application::WakePendingParcelsLoop() { pending_parcels_loop_->RunNow(); }

void Application::RecordMetric(const std::string& name,
                               const std::map<std::string, std::string>& args) {
  metrics_->Record(name, args);
}

void Application::RecordMetric(const std::string& name) { metrics_->Record(name); }

}  // namespace syncer
