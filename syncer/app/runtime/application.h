// The runtime folder of the app (syncer/app/runtime/), of which this is the
// entry point: the application, the loop base and its seven loops, the
// updater, the partial and object loads on worker threads, the metrics
// recorder, the element resource store and the editor's data loader. It
// includes the core, net/ and its own files. Of handlers/ it includes only
// handlers.h, from application.cc (the application makes its handlers) and
// js_syncer_loader.cc (the loader asks them whether a document is safe to
// open).
//
// The sync engine of one signed-in account: owns the background loops, the
// metrics buffer, the element resource store, the on-demand roads (partial
// handler, updater, and the native handlers with their object loader),
// starts and stops them, and applies every server answer that does not come
// from its own loops.
//
//   syncer::Application app(api, database, delegate, resource_dir, false);
//   app.SetNotificationSource(syncer::Source_Type_NOTIFY);
//   app.StartUpdating(true);
//   app.UpdateFromNetwork(frame, syncer::Source_Type_NOTIFY);
//   app.StopUpdating(false, false);
//
// The API client, the database and the delegate are not owned and must
// outlive the application. The start and stop operations are not to be
// called concurrently with each other, and StopUpdating is refused (with a
// log line) on a loop or worker thread, where it would wait for itself;
// UpdateFromNetwork and the NetworkDelegate operations may be called from
// any thread.

#ifndef SYNCER_APP_RUNTIME_APPLICATION_H_
#define SYNCER_APP_RUNTIME_APPLICATION_H_

#include <map>
#include <memory>
#include <string>

#include "api.pb.h"
#include "syncer.pb.h"
#include "syncer/core/store/network_delegate.h"

namespace syncer {

class API;
class BacklogLoop;
class BulkDownloadLoop;
class Changes;
class ChecksumLoop;
class Database;
class Delegate;
class ElementResourceStore;
class Handlers;
class Metrics;
class MetricsLoop;
class ParcelsLoop;
class PartialHandler;
class PendingParcelsLoop;
class SavePayloadsLoop;
class Updater;

class Application : public NetworkDelegate {
 public:
  // Builds everything and registers with `database` as its network
  // delegate; starts no thread.
  Application(API* api, Database* database, Delegate* delegate, const std::string& resource_dir,
              bool use_updater);
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;
  // Stops everything, then deletes what it owns.
  virtual ~Application();

  // Foreground: every loop runs.
  void StartUpdating(bool update_inbox);
  // Background: only saving and the backlog.
  void StartBackgroundUpdating();
  // Stops the foreground machinery, optionally keeping the save loop (with a
  // save due at once) and the backlog loop (due in 60 seconds).
  void StopUpdating(bool continue_saving_payloads, bool continue_background_loops);

  // Fetches the account's recent changes: through the updater when the
  // application was built with it, else through the partial handler when
  // the rollout flag partial_eventual_sync is on (waiting for the first
  // answer), else as one partial (a zero-partial while no sync time is
  // stored). False when a call or an apply failed or the wait timed out.
  bool UpdateInbox(bool user_initiated);

  // Applies a server answer into a new change set, hands it to the delegate,
  // queues its bulk payloads for download and, for answers from the
  // notification source, shows its notifications. False, with none of that
  // done, when the database refused the answer.
  bool UpdateFromNetwork(const proto::api::SyncerResponse& response, Source_Type source);
  // The same, naming the object the answer was fetched for: a thread or
  // folder, or a document's thread, is then marked safe to open.
  bool UpdateFromNetwork(const proto::api::SyncerResponse& response, Source_Type source,
                         const std::string& object_id);
  // The core: applies into the caller's change set.
  bool UpdateFromNetwork(const proto::api::SyncerResponse& response, Source_Type source,
                         const std::string& object_id, Changes* changes);

  // Answers applied with `source` raise notifications. Set by the host once,
  // before updating starts.
  void SetNotificationSource(Source_Type source) { notification_source_ = source; }

  // A save as soon as possible.
  void SavePayloads();

  // The local file of an element resource; see ElementResourceStore.
  bool GetResourceFilePath(const std::string& element_config_id, const std::string& version,
                           const std::string& path, std::string* file_path);

  // NetworkDelegate. Called with the store's lock held: they only schedule
  // loops or record metrics.
  void ScheduleSavePayloads(double seconds) override;
  void WakeParcelsLoop() override;
  void WakePendingParcelsLoop() override;
  void RecordMetric(const std::string& name,
                    const std::map<std::string, std::string>& args) override;
  void RecordMetric(const std::string& name) override;

  // The native handlers; built last by the constructor.
  Handlers* handlers() { return handlers_.get(); }

  // The main API client and the database, for the components that fetch
  // and apply on the application's behalf.
  API* api() const { return api_; }
  Database* database() const { return database_; }
  // The account's element resource files; lives as long as the application.
  ElementResourceStore* element_resource_store() const { return element_resource_store_.get(); }

  // For tests.
  BulkDownloadLoop* bulk_download_loop() { return bulk_download_loop_.get(); }
  ChecksumLoop* checksum_loop() { return checksum_loop_.get(); }
  Metrics* metrics() { return metrics_.get(); }
  PartialHandler* partial_handler() { return partial_handler_.get(); }
  Updater* updater() { return updater_.get(); }

 private:
  API* const api_;
  Database* const database_;
  Delegate* const delegate_;
  const bool use_updater_;
  std::unique_ptr<API> save_api_;
  std::unique_ptr<Metrics> metrics_;
  std::unique_ptr<Handlers> handlers_;
  std::unique_ptr<ElementResourceStore> element_resource_store_;
  std::unique_ptr<ChecksumLoop> checksum_loop_;
  std::unique_ptr<SavePayloadsLoop> save_payloads_loop_;
  std::unique_ptr<MetricsLoop> metrics_loop_;
  std::unique_ptr<BulkDownloadLoop> bulk_download_loop_;
  std::unique_ptr<ParcelsLoop> parcels_loop_;
  std::unique_ptr<PendingParcelsLoop> pending_parcels_loop_;
  std::unique_ptr<BacklogLoop> backlog_loop_;
  std::unique_ptr<PartialHandler> partial_handler_;
  std::unique_ptr<Updater> updater_;
  Source_Type notification_source_ = Source_Type_LISTEN;
};

}  // namespace syncer

#endif  // SYNCER_APP_RUNTIME_APPLICATION_H_
