#include "desktop/host/host_run.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "bridge.pb.h"
#include "desktop/host/host_failure.h"
#include "desktop/host/host_printer.h"
#include "desktop/host/host_schema.h"
#include "desktop/host/host_signals.h"
#include "desktop/host/host_view.h"
#include "desktop/win/application/applicationbridge.h"
#include "handlers.pb.h"
#include "syncer.pb.h"
#include "syncer/app/net/api.h"
#include "syncer/app/runtime/application.h"
#include "syncer/app/runtime/bulk_download_loop.h"
#include "syncer/app/runtime/checksum_loop.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/timestamp.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/storage.h"

namespace syncer {
namespace host {

namespace {

// What the local edit adds to the end of the section's text. A resumed run
// edits the same section again: the text then keeps one mark.
constexpr char kEditMark[] = " (edited by syncer_host)";

double SecondsSince(int64_t start_usec) { return (timestamp() - start_usec) / 1e6; }

// The account whose server calls OnBackgroundThread cancels, and when.
struct CallBound {
  std::mutex mutex;
  API* api = nullptr;  // guarded by mutex
  double timeout_seconds = 0;
};

CallBound& Bound() {
  static CallBound* const bound = new CallBound;
  return *bound;
}

// Why a wait ended.
enum class WaitEnd { kDone, kTimedOut, kSignal, kSignOut, kWriteError };

// Why a wait ended early, when it did: first what the front end was told
// (a failed store write, a sign-out), then a signal, then the time.
WaitEnd WaitEndNow(const HostFrontEnd& front_end, std::chrono::steady_clock::time_point end) {
  const HostEvents seen = front_end.events();
  if (seen.write_errors > 0) return WaitEnd::kWriteError;
  if (seen.sign_out_requested) return WaitEnd::kSignOut;
  if (HostSignals::Received() != 0) return WaitEnd::kSignal;
  if (std::chrono::steady_clock::now() > end) return WaitEnd::kTimedOut;
  return WaitEnd::kDone;
}

// Polls `done` every 20 ms until it holds or the wait ends early (a failed
// store write, a sign-out, a signal, `end`).
WaitEnd WaitUntil(const std::function<bool()>& done, const HostFrontEnd& front_end,
                  std::chrono::steady_clock::time_point end) {
  while (!done()) {
    const WaitEnd why = WaitEndNow(front_end, end);
    if (why != WaitEnd::kDone) return done() ? WaitEnd::kDone : why;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WaitEnd::kDone;
}

// The failure of a wait for `what` ("the sync") that ended early, naming
// what was still missing (`missing`, "its bulk payloads were not all
// fetched") for a time-out.
std::string WaitFailure(WaitEnd why, const HostFrontEnd& front_end, const std::string& what,
                        double timeout_seconds, const std::string& missing) {
  switch (why) {
    case WaitEnd::kWriteError:
      return "a store write failed: " + front_end.events().first_write_error;
    case WaitEnd::kSignOut:
      return "the server asked to sign the user out";
    case WaitEnd::kSignal:
      return CutShort(what, timeout_seconds);
    case WaitEnd::kTimedOut:
    case WaitEnd::kDone:
      break;
  }
  return CutShort(what, timeout_seconds) + ": " + missing;
}

// The files under `dir` and their bytes; nothing when it does not exist.
void MeasureFolder(const std::string& dir, size_t* files, uint64_t* bytes) {
  *files = 0;
  *bytes = 0;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(dir, error), end; !error && it != end;
       it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    const uintmax_t size = it->file_size(error);
    if (error) continue;
    ++*files;
    *bytes += size;
  }
}

// The first live, editable text section of a document.
bool FindEditableSection(Database* database, Section* section) {
  bool found = false;
  database->storage()->ReadType(
      proto::id::SECTION, [&](const leveldb::Slice&, const google::protobuf::Message& object) {
        if (found || object.GetDescriptor() != Section::descriptor()) return;
        const Section& candidate = static_cast<const Section&>(object);
        if (candidate.deleted() || candidate.read_only() || candidate.thread_id().empty() ||
            candidate.document_id().empty() || candidate.dirty_size() > 0 ||
            candidate.type() != proto::section::Section::TEXT_TYPE) {
          return;
        }
        *section = candidate;
        found = true;
      });
  return found;
}

// Edits one section as the editor does, through `view`: UPDATE_FROM_EDITOR
// with the section's new text over op 86, then waits as the editor can
// until the store answers that nothing is left to save. The store is read
// only to choose the section and to check the saved sequence.
bool EditAndSave(const HostConfig& config, Database* database, HostView* view,
                 const HostFrontEnd& front_end, HostReport* report) {
  Section section;
  if (!FindEditableSection(database, &section)) {
    report->failure = "the account holds no document section to edit";
    return false;
  }
  report->edited_id = section.id();
  report->sequence_before = section.sequence();
  std::string text = section.alt_rtml();
  const size_t mark_size = sizeof(kEditMark) - 1;
  while (text.size() >= mark_size &&
         text.compare(text.size() - mark_size, mark_size, kEditMark) == 0) {
    text.resize(text.size() - mark_size);
  }
  proto::handlers::UpdateFromEditor_Request request;
  request.set_thread_id(section.thread_id());
  request.set_document_id(section.document_id());
  Section* edited = request.mutable_document_data()->add_sections();
  *edited = section;
  edited->set_alt_rtml(text + kEditMark);
  // The editor sends the section's content; the store works out what
  // changed.
  edited->clear_dirty();
  edited->clear_pending();
  std::string bytes;
  request.SerializePartialToString(&bytes);

  const int64_t save_start = timestamp();
  report->save_tried = true;
  report->edit_handler = "UPDATE_FROM_EDITOR";
  proto::bridge::FromJsResponse answer;
  if (!view->CallHandler(proto::handlers::UPDATE_FROM_EDITOR, bytes, "UpdateFromEditor",
                         config.timeout_seconds, &answer)) {
    report->failure = "the view's UPDATE_FROM_EDITOR got no answer";
    return false;
  }
  report->edit_push = view->last_handler_push();
  if (!answer.has_call_handler() || !answer.call_handler().success()) {
    report->failure = "the view refused the edit (UPDATE_FROM_EDITOR)";
    return false;
  }
  const bool saved =
      WaitForSave(view, front_end, config.timeout_seconds, std::string(), &report->failure);
  report->save_seconds = SecondsSince(save_start);
  Section stored;
  database->storage()->Read(section.id(), &stored, false);
  report->sequence_after = stored.sequence();
  if (!saved) return false;
  if (stored.dirty_size() > 0 || stored.pending_size() > 0 ||
      stored.sequence() <= report->sequence_before) {
    report->failure = "the store does not hold the saved edit of " + section.id();
    return false;
  }
  report->saved = true;
  return true;
}

// Opens `view` on the synced account as the front end does (its init
// options, jsInitialized), then loads the inbox and its first thread
// through it, as the editor does with op 63.
bool LoadThroughView(const HostConfig& config, ApplicationBridge* bridge, HostView* view,
                     HostReport* report) {
  view->Open(bridge);
  if (!view->Start(std::nullopt, std::nullopt, false, false, false, std::nullopt)) {
    report->failure = "the view got no init options";
    return false;
  }
  report->view_opened = true;
  proto::bridge::FromJsResponse answer;
  LoadData::Request inbox;
  inbox.add_bulk_loads()->set_type(LoadData::Request::BulkLoad::INBOX);
  if (!view->LoadData(inbox, config.timeout_seconds, &answer)) {
    report->failure = "the view's inbox load got no answer";
    return false;
  }
  report->inbox_threads = answer.load_data().objects().threads_size();
  if (report->inbox_threads == 0) {
    report->failure = "the view's inbox holds no thread";
    return false;
  }
  LoadData::Request thread;
  LoadData::Request::BulkLoad* load = thread.add_bulk_loads();
  load->set_type(LoadData::Request::BulkLoad::THREAD);
  load->set_arg0(answer.load_data().objects().threads(0).id());
  report->loaded_thread_id = load->arg0();
  if (!view->LoadData(thread, config.timeout_seconds, &answer)) {
    report->failure = "the view's load of thread " + load->arg0() + " got no answer";
    return false;
  }
  report->thread_messages = answer.load_data().objects().messages_size();
  return true;
}

void CountObjects(Database* database, HostReport* report) {
  database->storage()->ForEachObject(
      [report](const Type&, const std::string&, const google::protobuf::Message& object) {
        ++report->objects_per_kind[object.GetDescriptor()->name()];
        ++report->objects;
      },
      std::string());
}

}  // namespace

bool OpenAccount(const HostConfig& config, HostFrontEnd* front_end, ApplicationBridge* bridge,
                 HostReport* report) {
  *report = HostReport();
  report->start_usec = timestamp();
  report->data_dir = config.data_dir;
  if (!Database::StoreFolder(config.user_id, config.data_dir, ApplicationBridge::kProductionApiUrl,
                             "2.0", &report->replica_dir)) {
    report->failure = "the user id cannot name a store folder";
    return false;
  }
  front_end->Attach(bridge);
  const ApplicationBridge::InitStatus status =
      bridge->Initialize(config.data_dir, config.user_id, config.session_token, config.user_agent,
                         config.system_version, config.build_number, config.host_data,
                         config.api_base_url, "", config.cdn_base_url, "");
  if (status == ApplicationBridge::HOST_READ_ERROR) {
    report->failure = "the host description cannot be read";
    return false;
  }
  if (status == ApplicationBridge::LOAD_ERROR) {
    report->failure = "the stored objects cannot be loaded";
    return false;
  }
  if (status != ApplicationBridge::OK) {
    // The bridge names the open's cause only in the log.
    report->failure = "the store " + report->replica_dir + " cannot be opened: " +
                      DescribeStoreFailure(leveldb::Status::OK(), report->start_usec);
    return false;
  }
  bridge->database()->EnableThumbnailParcels();
  std::error_code error;
  report->resource_dir =
      (std::filesystem::absolute(config.data_dir, error) / (config.user_id + ".staticResources"))
          .string();
  if (!bridge->InitializeIndexes()) {
    report->failure = "the store's indexes cannot be loaded (see the log)";
    return false;
  }
  report->start_seconds = SecondsSince(report->start_usec);
  BindCalls(bridge, config.timeout_seconds);
  return true;
}

std::string DescribeSyncFailure(ApplicationBridge* bridge, int64_t since_usec) {
  const std::string cause = DescribeServerFailure(since_usec);
  if (!cause.empty()) return "the inbox update failed: " + cause;
  if (bridge->DatabaseIsEmpty()) return "the inbox update failed (see the log)";
  return std::string();
}

std::chrono::steady_clock::time_point Deadline(double timeout_seconds) {
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
             std::chrono::duration<double>(timeout_seconds));
}

bool WaitForSync(ApplicationBridge* bridge, const HostFrontEnd& front_end, double timeout_seconds,
                 std::chrono::steady_clock::time_point end, std::string* failure) {
  WaitEnd why =
      WaitUntil([&] { return bridge->application()->bulk_download_loop()->QueuedCount() == 0; },
                front_end, end);
  if (why != WaitEnd::kDone) {
    *failure = WaitFailure(why, front_end, "the sync", timeout_seconds,
                           "its bulk payloads were not all fetched");
    return false;
  }
  // The queue empties before the bulk loop's next cycle starts the checksum
  // pass: once the bulk loop is idle the pass has begun, and the sync ends
  // with it. A call made meanwhile would meet the pass's requests.
  Application* application = bridge->application();
  why = WaitUntil(
      [&] {
        return !application->bulk_download_loop()->Busy() &&
               !application->checksum_loop()->Busy();
      },
      front_end, end);
  if (why != WaitEnd::kDone) {
    *failure = WaitFailure(why, front_end, "the sync", timeout_seconds,
                           "its checksum pass did not end");
    return false;
  }
  why = WaitUntil(
      [&] {
        std::vector<Parcel> pending;
        bridge->database()->ReadPendingParcels(&pending);  // false when none
        return pending.empty();
      },
      front_end, end);
  if (why != WaitEnd::kDone) {
    // The element resources of the manifests among them.
    *failure = WaitFailure(why, front_end, "the sync", timeout_seconds,
                           "its parcels were not all fetched");
    return false;
  }
  return true;
}

bool WaitForSave(HostView* view, const HostFrontEnd& front_end, double timeout_seconds,
                 const std::string& not_saving, std::string* failure) {
  const auto end = Deadline(timeout_seconds);
  const char kMissing[] = "the store still holds unsaved changes";
  for (;;) {
    const int unsaved = front_end.events().unsaved_threads;
    if (unsaved > 0) {
      *failure = "the save failed: the front end was told of unsaved changes in " +
                 std::to_string(unsaved) + (unsaved == 1 ? " thread" : " threads");
      return false;
    }
    proto::bridge::FromJsResponse answer;
    const bool answered = view->CallHandler(proto::handlers::DATABASE_IS_DIRTY, std::string(),
                                            "DatabaseIsDirty", timeout_seconds, &answer);
    proto::handlers::DatabaseIsDirty_Response dirty;
    if (answered && answer.has_call_handler() && answer.call_handler().success() &&
        dirty.ParsePartialFromString(answer.call_handler().response_binary()) && !dirty.dirty()) {
      return true;
    }
    if (answered && !not_saving.empty()) {
      *failure = not_saving;
      return false;
    }
    WaitEnd why = WaitEndNow(front_end, end);
    // A question without an answer ends the wait even in time.
    if (why == WaitEnd::kDone && !answered) {
      *failure = "the view's DATABASE_IS_DIRTY got no answer";
      return false;
    }
    if (why != WaitEnd::kDone) {
      *failure = WaitFailure(why, front_end, "the save", timeout_seconds, kMissing);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void CloseAccount(ApplicationBridge* bridge, const HostFrontEnd& front_end, HostReport* report) {
  if (bridge->database()) CountObjects(bridge->database(), report);
  BindCalls(nullptr, 0);
  bridge->Dispose();
  size_t replica_files = 0;
  MeasureFolder(report->replica_dir, &replica_files, &report->replica_bytes);
  if (!report->resource_dir.empty()) {
    MeasureFolder(report->resource_dir, &report->resource_files, &report->resource_bytes);
  }
  report->events = front_end.events();
  report->total_seconds = SecondsSince(report->start_usec);
}

void BindCalls(ApplicationBridge* bridge, double timeout_seconds) {
  CallBound& bound = Bound();
  std::lock_guard<std::mutex> lock(bound.mutex);
  bound.api = bridge != nullptr && bridge->application() ? bridge->application()->api() : nullptr;
  bound.timeout_seconds = timeout_seconds;
}

std::string CutShort(const std::string& what, double timeout_seconds) {
  if (HostSignals::Received() != 0) {
    return "interrupted by " + HostSignals::Name(HostSignals::Received());
  }
  if (timeout_seconds <= 0) {
    CallBound& bound = Bound();
    std::lock_guard<std::mutex> lock(bound.mutex);
    timeout_seconds = bound.timeout_seconds;
  }
  std::ostringstream text;
  text << what << " timed out after " << timeout_seconds << " s";
  return text.str();
}

bool OnBackgroundThread(const std::function<void()>& body) {
  double timeout_seconds = 0;
  {
    CallBound& bound = Bound();
    std::lock_guard<std::mutex> lock(bound.mutex);
    timeout_seconds = bound.timeout_seconds;
  }
  return OnBackgroundThreadUntil(body, Deadline(timeout_seconds));
}

bool OnBackgroundThreadUntil(const std::function<void()>& body,
                             std::chrono::steady_clock::time_point end) {
  CallBound& bound = Bound();
  API* api = nullptr;
  {
    std::lock_guard<std::mutex> lock(bound.mutex);
    api = bound.api;
  }
  if (api == nullptr) {
    std::thread(body).join();
    return true;
  }
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::thread worker([&] {
    body();
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    finished.notify_all();
  });
  bool cut = false;
  {
    std::unique_lock<std::mutex> lock(mutex);
    while (!done && !cut) {
      cut = HostSignals::Received() != 0 || std::chrono::steady_clock::now() >= end;
      if (!cut) finished.wait_for(lock, std::chrono::milliseconds(50));
    }
  }
  // The cancelled calls fail at once, and the call with them.
  if (cut) api->StopAcceptingRequests();
  worker.join();
  if (cut) api->ResumeAcceptingRequests();
  return !cut;
}

bool RunHost(const HostConfig& config, HostFrontEnd* front_end, HostReport* report) {
  ApplicationBridge bridge;
  if (!OpenAccount(config, front_end, &bridge, report)) {
    CloseAccount(&bridge, *front_end, report);
    report->signal = HostSignals::Received();
    return false;
  }

  // The sync: the inbox update runs within StartUpdating. It failed when a
  // fresh store still has no sync time, or when a call to the server failed
  // meanwhile. The bulk payloads the answer named follow on the
  // bulk-download loop, the parcels on the parcel loops.
  // One deadline bounds the sync as a whole: the inbox update and both
  // waits that follow it.
  const int64_t sync_start = timestamp();
  const auto sync_end = Deadline(config.timeout_seconds);
  report->sync_tried = true;
  if (!OnBackgroundThreadUntil([&] { bridge.StartUpdating(true); }, sync_end)) {
    report->failure = CutShort("the inbox update", config.timeout_seconds);
  } else {
    report->failure = DescribeSyncFailure(&bridge, sync_start);
  }
  if (report->failure.empty()) {
    report->synced =
        WaitForSync(&bridge, *front_end, config.timeout_seconds, sync_end, &report->failure);
  }
  report->sync_seconds = SecondsSince(sync_start);

  // One web view, whose lines go nowhere: the run prints its summary only.
  std::ostream nowhere(nullptr);
  HostPrinter printer(&nowhere);
  HostSchema schema;
  HostView view(1, &printer, &schema, front_end, false);
  if (report->synced && HostSignals::Received() == 0 &&
      LoadThroughView(config, &bridge, &view, report) && config.edit &&
      HostSignals::Received() == 0) {
    EditAndSave(config, bridge.database(), &view, *front_end, report);
  }
  if (HostSignals::Received() != 0) {
    // The step the signal cut short.
    report->failure = CutShort("", 0) + (report->save_tried    ? " during the save"
                                         : report->view_opened ? " during the view's loads"
                                         : report->synced      ? " after the sync"
                                                               : " during the sync");
  } else if (front_end->events().sign_out_requested && report->failure.empty()) {
    report->failure = "the server asked to sign the user out";
  }

  // The end in order: the stop, the view, the account.
  OnBackgroundThread([&] { bridge.StopUpdating(false, false); });
  view.Close();
  CloseAccount(&bridge, *front_end, report);
  // A signal during the stop still ends the run early.
  report->signal = HostSignals::Received();
  if (report->failure.empty() && report->signal != 0) {
    report->failure = CutShort("", 0) + " during the stop";
  }
  return report->failure.empty();
}

void PrintReport(const HostReport& report, std::ostream& out) {
  const auto seconds = [](double value) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(2) << value << " s";
    return text.str();
  };
  // A run whose sync completed failed in a later step: the sync is not
  // what failed.
  const std::string what = report.script                              ? "script"
                           : report.synced && !report.failure.empty() ? "run"
                                                                      : "sync";
  out << what << (report.failure.empty() ? " complete" : " FAILED: " + report.failure) << "\n";
  if (report.replica_dir.empty()) {
    out << "  replica:    none, in the data directory " << report.data_dir << "\n";
  } else {
    out << "  replica:    " << report.replica_dir << " (" << report.replica_bytes << " bytes)\n";
  }
  if (!report.resource_dir.empty()) {
    out << "  resources:  " << report.resource_dir << " (" << report.resource_files << " files, "
        << report.resource_bytes << " bytes)\n";
  }
  out << "  objects:    " << report.objects << "\n";
  for (const auto& [kind, count] : report.objects_per_kind) {
    out << "    " << std::left << std::setw(28) << kind << std::right << std::setw(8) << count
        << "\n";
  }
  if (report.view_opened) {
    out << "  view:       inbox " << report.inbox_threads << " threads";
    if (!report.loaded_thread_id.empty()) {
      out << ", thread " << report.loaded_thread_id << " (" << report.thread_messages
          << " messages)";
    }
    out << "\n";
  }
  if (!report.edited_id.empty()) {
    out << "  local edit: section " << report.edited_id << " sequence " << report.sequence_before
        << " -> " << report.sequence_after << (report.saved ? ", saved" : ", NOT saved") << "\n";
    if (!report.edit_handler.empty()) {
      out << "              " << report.edit_handler << " over op 86, its push (op 71) "
          << (report.edit_push.empty() ? std::string("none") : report.edit_push) << "\n";
    }
  }
  const HostEvents& seen = report.events;
  out << "  front end:  " << seen.pushes << " editor pushes (" << seen.change_sets
      << " change sets), " << seen.notifications << " notifications, "
      << seen.linked_account_updates << " linked-account updates, " << seen.unsaved_changes_updates
      << " unsaved-changes updates, " << seen.write_errors << " write errors"
      << (seen.sign_out_requested ? ", sign-out requested" : "") << "\n";
  // A script's own commands do the sync and the saves, untimed.
  out << "  time:       start " << seconds(report.start_seconds);
  if (!report.script) {
    out << ", sync " << (report.sync_tried ? seconds(report.sync_seconds) : "not tried")
        << ", save " << (report.save_tried ? seconds(report.save_seconds) : "not tried");
  }
  out << ", total " << seconds(report.total_seconds) << "\n";
}

}  // namespace host
}  // namespace syncer
