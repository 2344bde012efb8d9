// One run of the stand-in host: the start of the core for one account the
// way the desktop front end's application bridge does it, a sync, one local
// edit saved, the stop, and what the run did.
//
//   syncer::host::HostConfig config;  // server, token, user, data directory
//   syncer::host::HostDelegate delegate;
//   syncer::host::HostReport report;
//   bool ok = syncer::host::RunHost(config, &delegate, &report);
//   syncer::host::PrintReport(report, std::cout);
//
// The process-wide device version must be set (DeviceVersion::Init) before
// the first run. Runs do not overlap within a process.

#ifndef DESKTOP_HOST_HOST_RUN_H_
#define DESKTOP_HOST_HOST_RUN_H_

#include <cstdint>
#include <map>
#include <ostream>
#include <string>

#include "desktop/host/host_delegate.h"

namespace syncer {
namespace host {

// The service's production API address, under which every store is opened
// whatever server the account talks to, so that the store folder does not
// depend on the server addresses.
extern const char kProductionApiUrl[];

struct HostConfig {
  std::string api_base_url;
  std::string cdn_base_url;
  // Never printed or logged.
  std::string session_token;
  std::string user_agent;
  std::string user_id;
  // The data directory: the store folder and the element resources go
  // under it.
  std::string data_dir;
  // Whether to make and save the local edit.
  bool edit = true;
  double timeout_seconds = 300;
};

struct HostReport {
  // The data directory, and in it the store folder and the element
  // resource folder (empty when the run did not get that far).
  std::string data_dir;
  std::string replica_dir;
  std::string resource_dir;
  // Stored objects by message name (cell sections included), and in all.
  std::map<std::string, size_t> objects_per_kind;
  size_t objects = 0;
  uint64_t replica_bytes = 0;
  size_t resource_files = 0;
  uint64_t resource_bytes = 0;
  // The inbox update's answer applied, every bulk payload it named fetched
  // and every parcel it queued (element resources included) downloaded.
  bool sync_tried = false;
  bool synced = false;
  // The edited section, its sequence before the edit and after the save.
  std::string edited_id;
  int64_t sequence_before = 0;
  int64_t sequence_after = 0;
  bool save_tried = false;
  bool saved = false;
  double start_seconds = 0;  // the steps up to the start of updating
  double sync_seconds = 0;
  double save_seconds = 0;
  double total_seconds = 0;
  HostEvents events;
  // Why the run failed; empty when it did not.
  std::string failure;
};

// Opens the store under `config.data_dir`, starts the engine, waits for the
// sync, makes and saves the edit (when asked), stops and fills
// `report`. True when the sync completed and, with the edit asked for, its
// save answer was applied.
bool RunHost(const HostConfig& config, HostDelegate* delegate, HostReport* report);

// The summary of a run, a few lines of text.
void PrintReport(const HostReport& report, std::ostream& out);

}  // namespace host
}  // namespace syncer

#endif  // DESKTOP_HOST_HOST_RUN_H_
