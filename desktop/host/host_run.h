// One run of the stand-in host: the start of the core for one account
// through the application bridge, as the desktop front end does it, a sync,
// one web view opened with its init options that loads the inbox and a
// thread, one local edit saved, the stop, and what the run did.
//
//   syncer::host::HostConfig config;  // server, token, user, data directory
//   syncer::host::HostFrontEnd front_end;
//   syncer::host::HostReport report;
//   bool ok = syncer::host::RunHost(config, &front_end, &report);
//   syncer::host::PrintReport(report, std::cout);
//
// The steps are also offered one by one for the host's scripts:
// OpenAccount, then the bridge's own calls, then CloseAccount.
//
// The process must be started first (StartHostProcess): the calling thread
// is the bridge's main thread. Runs do not overlap within a process.

#ifndef DESKTOP_HOST_HOST_RUN_H_
#define DESKTOP_HOST_HOST_RUN_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "desktop/host/host_front_end.h"
#include "desktop/host/host_view.h"
#include "desktop/win/application/applicationbridge.h"

namespace syncer {
namespace host {

struct HostConfig {
  std::string api_base_url;
  std::string cdn_base_url;
  // When set, a serialised syncer::Host that Initialize reads in place of
  // the addresses above, as the front end passes its cluster's description.
  std::optional<std::string> host_data;
  // Never printed or logged.
  std::string session_token;
  std::string user_agent;
  // What the bridge is told of the program.
  std::string system_version;
  int32_t build_number = 0;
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
  // Whether a script ran in place of the sync and the edit, and whether it
  // stopped at a line that could not run.
  bool script = false;
  bool script_stopped = false;
  bool synced = false;
  // The web view of the run: whether it opened with its init options, the
  // threads of its inbox load, the thread it loaded next and its messages.
  bool view_opened = false;
  size_t inbox_threads = 0;
  std::string loaded_thread_id;
  size_t thread_messages = 0;
  // The edited section, its sequence before the edit and after the save.
  std::string edited_id;
  int64_t sequence_before = 0;
  int64_t sequence_after = 0;
  bool save_tried = false;
  // The handler that made the edit through the view, and the change-set
  // push (op 71) the view got for it.
  std::string edit_handler;
  std::string edit_push;
  bool saved = false;
  double start_seconds = 0;  // the steps up to the start of updating
  double sync_seconds = 0;
  double save_seconds = 0;
  double total_seconds = 0;
  int64_t start_usec = 0;
  HostEvents events;
  // Why the run failed; empty when it did not.
  std::string failure;
  // The signal (SIGINT, SIGTERM) that ended the run early, 0 when none
  // did: read with the run's last look at the signals, so that the status
  // and the words agree.
  int signal = 0;
};

// Opens the store under `config.data_dir`, starts the engine, waits for the
// sync, loads the inbox and its first thread through a web view, makes and
// saves the edit (when asked), stops (updating, the view, the account) and
// fills `report`. True when the sync and the loads completed and, with the
// edit asked for, its save answer was applied.
bool RunHost(const HostConfig& config, HostFrontEnd* front_end, HostReport* report);

// On the main thread: attaches `front_end` to `bridge`, initialises the
// account and its indexes, and starts `report` afresh. False with
// `report->failure` set when the account could not be opened.
bool OpenAccount(const HostConfig& config, HostFrontEnd* front_end, ApplicationBridge* bridge,
                 HostReport* report);
// Why the inbox update of a StartUpdating begun at `since_usec` failed, in
// the summary's words ("the inbox update failed: PUT https://h/2/x:
// connection refused"); empty when it did not: a fresh store that still
// has no sync time, or a call to the server that failed meanwhile.
std::string DescribeSyncFailure(ApplicationBridge* bridge, int64_t since_usec);
// `timeout_seconds` from now.
std::chrono::steady_clock::time_point Deadline(double timeout_seconds);
// Waits until the bulk payloads a sync queued are fetched, the checksum
// pass that follows them has ended, and the parcels are fetched. False
// with `failure` set when they were not by `end` (a deadline
// `timeout_seconds` long, which the failure names) or the server asked to
// sign the user out.
bool WaitForSync(ApplicationBridge* bridge, const HostFrontEnd& front_end, double timeout_seconds,
                 std::chrono::steady_clock::time_point end, std::string* failure);
// Asks `view` as the editor can (DATABASE_IS_DIRTY over op 86) until the
// store answers that nothing is left to save. False with `failure` set when
// the front end was told of unsaved changes (the editor's push 87 listing
// threads), or the store is still dirty after `timeout_seconds`, or a
// sign-out or a signal came. A non-empty `not_saving` says why nothing
// saves ("updating is stopped"): a dirty store then fails the wait at once
// with it.
bool WaitForSave(HostView* view, const HostFrontEnd& front_end, double timeout_seconds,
                 const std::string& not_saving, std::string* failure);
// On the main thread, after the stop: counts the stored objects, disposes
// of the bridge's account and measures its folders into `report`.
void CloseAccount(ApplicationBridge* bridge, const HostFrontEnd& front_end, HostReport* report);

// Runs `body` on a new thread, never the bridge's main thread, and waits
// for it. While calls are bound to an account (BindCalls), a call still
// running after the bound's time-out, or when a signal came (HostSignals),
// has the account's server calls in flight cancelled, so that it ends at
// once; it answers false then.
bool OnBackgroundThread(const std::function<void()>& body);
// The same with `end` in place of the bound's time-out.
bool OnBackgroundThreadUntil(const std::function<void()>& body,
                             std::chrono::steady_clock::time_point end);
// Bounds the calls of OnBackgroundThread by `timeout_seconds`, cancelling
// the server calls of `bridge`'s account; a null `bridge` (before its
// disposal) ends the bound.
void BindCalls(ApplicationBridge* bridge, double timeout_seconds);
// Why a call that OnBackgroundThread cut short ended, for `what` ("the
// inbox update"): "interrupted by SIGINT" or "the inbox update timed out
// after 5 s"; a `timeout_seconds` of 0 names the bound's.
std::string CutShort(const std::string& what, double timeout_seconds);

// The summary of a run, a few lines of text.
void PrintReport(const HostReport& report, std::ostream& out);

}  // namespace host
}  // namespace syncer

#endif  // DESKTOP_HOST_HOST_RUN_H_
