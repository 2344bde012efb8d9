// The stand-in host's front end: the six delegates of an ApplicationBridge.
// What the core hands over (editor pushes, sign-out requests,
// notifications, linked-account and unsaved-changes updates, write errors)
// is counted for the summary and the tests and, when a printer is given,
// printed as one decoded line per call.
//
//   syncer::host::HostPrinter printer(&std::cout);
//   syncer::host::HostFrontEnd front_end(&printer);  // or nullptr
//   front_end.Attach(&bridge);                       // before Initialize
//
// The core calls the delegates from any of its threads at once; each only
// counts and queues its line. A sign-out is only recorded: the host's main
// loop reads it and ends the run.

#ifndef DESKTOP_HOST_HOST_FRONT_END_H_
#define DESKTOP_HOST_HOST_FRONT_END_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "desktop/host/host_printer.h"
#include "desktop/win/application/applicationbridge.h"

namespace syncer {
namespace host {

// What the front end was told so far.
struct HostEvents {
  // Editor pushes, and among them the change sets (UPDATE_FROM_NETWORK).
  int pushes = 0;
  int change_sets = 0;
  int linked_account_updates = 0;
  int write_errors = 0;
  // The cause of the first failed store write the front end was warned of,
  // from the log ("IO error: ...: No space left on device").
  std::string first_write_error;
  // Message notifications to show.
  int notifications = 0;
  int unsaved_changes_updates = 0;
  // The threads the latest unsaved-changes update (the editor's push 87)
  // lists: those whose edits the saves failed to settle.
  int unsaved_threads = 0;
  bool sign_out_requested = false;
  // The sign-out's flag: whether the front end deletes the replica.
  bool sign_out_deletes_database = false;
};

class HostFrontEnd {
 public:
  // `printer`, when not null, is not owned and must outlive the bridge's
  // account.
  explicit HostFrontEnd(HostPrinter* printer = nullptr) : printer_(printer) {}

  HostFrontEnd(const HostFrontEnd&) = delete;
  HostFrontEnd& operator=(const HostFrontEnd&) = delete;

  // Sets the six delegates of `bridge` to this object's. The object must
  // outlive the bridge's account.
  void Attach(ApplicationBridge* bridge);

  HostEvents events() const;
  bool sign_out_requested() const;

  // A sign-out asked for by the account or by one of its views: recorded
  // for the main loop, which ends the run in order (the core is never
  // called from a callback), and `line` printed. The replica is never
  // wiped, whatever `delete_database` says. Any thread.
  void RequestSignOut(bool delete_database, std::string line);

 private:
  // Applies `count` to the events under the lock, then queues `line`.
  void Record(const std::function<void(HostEvents*)>& count, std::string line);

  HostPrinter* const printer_;
  // When the front end was attached: the log is read from then on.
  int64_t attached_usec_ = 0;
  mutable std::mutex mutex_;
  HostEvents events_;
};

}  // namespace host
}  // namespace syncer

#endif  // DESKTOP_HOST_HOST_FRONT_END_H_
