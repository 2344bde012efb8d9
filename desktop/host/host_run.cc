#include "desktop/host/host_run.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "desktop/host/host_failure.h"
#include "desktop/host/host_printer.h"
#include "desktop/host/host_schema.h"
#include "desktop/host/host_view.h"
#include "desktop/win/application/applicationbridge.h"
#include "syncer/app/application.h"
#include "syncer/app/bulk_download_loop.h"
#include "syncer/core/changes.h"
#include "syncer/core/database.h"
#include "syncer/core/log.h"
#include "syncer/core/storage.h"
#include "syncer/core/timestamp.h"
#include "syncer.pb.h"
#include "bridge.pb.h"

namespace syncer {
namespace host {

namespace {

// The change set source of everything the host itself asks the core to do.
constexpr Changes::Source kHostSource = Changes::SOURCE_LOCAL;

// What the local edit adds to the end of the section's text. A resumed run
// edits the same section again: the text then keeps one mark.
constexpr char kEditMark[] = " (edited by syncer_host)";

double SecondsSince(int64_t start_usec) { return (timestamp() - start_usec) / 1e6; }

// Polls `done` every 20 ms until it holds, the server asked to sign the
// user out, or `timeout_seconds` passed; returns whether it holds.
bool WaitUntil(const std::function<bool()>& done, const HostFrontEnd& front_end,
               double timeout_seconds) {
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  while (!done()) {
    if (front_end.events().sign_out_requested || std::chrono::steady_clock::now() > end) {
      return done();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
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

// Edits one section, saves it and waits until the server's answer to the
// save is applied: the section's new sequence stored, nothing left dirty or
// pending.
bool EditAndSave(const HostConfig& config, Database* database, Application* app,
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
  section.set_alt_rtml(text + kEditMark);
  section.add_dirty(Section::kAltRtmlFieldNumber);

  const int64_t save_start = timestamp();
  Changes changes(kHostSource);
  if (!database->SaveObject(section, &changes)) {
    report->failure = "the local edit could not be stored";
    return false;
  }
  report->save_tried = true;
  app->SavePayloads();
  Section stored;
  const bool saved = WaitUntil(
      [&] {
        return database->storage()->Read(section.id(), &stored, false) &&
               stored.dirty_size() == 0 && stored.pending_size() == 0 &&
               stored.sequence() > report->sequence_before;
      },
      front_end, config.timeout_seconds);
  report->save_seconds = SecondsSince(save_start);
  report->sequence_after = stored.sequence();
  if (!saved) {
    report->failure = "the server's answer to the save of " + section.id() + " did not arrive";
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
                         config.system_version, config.build_number, std::nullopt,
                         config.api_base_url, "", config.cdn_base_url, "");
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
  bridge->InitializeIndexes();
  report->start_seconds = SecondsSince(report->start_usec);
  return true;
}

std::string DescribeSyncFailure(ApplicationBridge* bridge, int64_t since_usec) {
  const std::string cause = DescribeServerFailure(since_usec);
  if (!cause.empty()) return "the inbox update failed: " + cause;
  if (bridge->DatabaseIsEmpty()) return "the inbox update failed (see the log)";
  return std::string();
}

bool WaitForSync(ApplicationBridge* bridge, const HostFrontEnd& front_end, double timeout_seconds,
                 std::string* failure) {
  if (!WaitUntil([&] { return bridge->application()->bulk_download_loop()->QueuedCount() == 0; },
                 front_end, timeout_seconds)) {
    *failure = "the bulk payloads of the sync were not all fetched";
    return false;
  }
  if (!WaitUntil(
          [&] {
            std::vector<Parcel> pending;
            bridge->database()->ReadPendingParcels(&pending);  // false when none
            return pending.empty();
          },
          front_end, timeout_seconds)) {
    // The element resources of the manifests among them.
    *failure = "the parcels of the sync were not all fetched";
    return false;
  }
  return true;
}

bool WaitForSave(ApplicationBridge* bridge, const HostFrontEnd& front_end, double timeout_seconds,
                 std::string* failure) {
  if (!WaitUntil([&] { return !bridge->database()->IsDirty(); }, front_end, timeout_seconds)) {
    *failure = "the store still holds unsaved changes";
    return false;
  }
  return true;
}

void CloseAccount(ApplicationBridge* bridge, const HostFrontEnd& front_end, HostReport* report) {
  if (bridge->database()) CountObjects(bridge->database(), report);
  bridge->Dispose();
  size_t replica_files = 0;
  MeasureFolder(report->replica_dir, &replica_files, &report->replica_bytes);
  if (!report->resource_dir.empty()) {
    MeasureFolder(report->resource_dir, &report->resource_files, &report->resource_bytes);
  }
  report->events = front_end.events();
  report->total_seconds = SecondsSince(report->start_usec);
}

void OnBackgroundThread(const std::function<void()>& body) { std::thread(body).join(); }

bool RunHost(const HostConfig& config, HostFrontEnd* front_end, HostReport* report) {
  ApplicationBridge bridge;
  if (!OpenAccount(config, front_end, &bridge, report)) {
    CloseAccount(&bridge, *front_end, report);
    return false;
  }

  // The sync: the inbox update runs within StartUpdating. It failed when a
  // fresh store still has no sync time, or when a call to the server failed
  // meanwhile. The bulk payloads the answer named follow on the
  // bulk-download loop, the parcels on the parcel loops.
  const int64_t sync_start = timestamp();
  report->sync_tried = true;
  OnBackgroundThread([&] { bridge.StartUpdating(true); });
  report->failure = DescribeSyncFailure(&bridge, sync_start);
  if (report->failure.empty()) {
    report->synced = WaitForSync(&bridge, *front_end, config.timeout_seconds, &report->failure);
  }
  report->sync_seconds = SecondsSince(sync_start);

  // One web view, whose lines go nowhere: the run prints its summary only.
  std::ostream nowhere(nullptr);
  HostPrinter printer(&nowhere);
  HostSchema schema;
  HostView view(1, &printer, &schema, front_end, false);
  if (report->synced && LoadThroughView(config, &bridge, &view, report) && config.edit) {
    EditAndSave(config, bridge.database(), bridge.application(), *front_end, report);
  }
  if (front_end->events().sign_out_requested && report->failure.empty()) {
    report->failure = "the server asked to sign the user out";
  }

  // The end in order: the stop, the view, the account.
  OnBackgroundThread([&] { bridge.StopUpdating(false, false); });
  view.Close();
  CloseAccount(&bridge, *front_end, report);
  return report->failure.empty();
}

void PrintReport(const HostReport& report, std::ostream& out) {
  const auto seconds = [](double value) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(2) << value << " s";
    return text.str();
  };
  const std::string what = report.script ? "script" : "sync";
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
