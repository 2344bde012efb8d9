// The stand-in host's callback object: what the core hands the desktop
// front end (change sets, sign-out requests, saving state, notifications,
// unsaved changes) is counted here, for the host's summary and its tests,
// and a sign-out request is also printed, since it ends the run.
//
//   syncer::host::HostDelegate delegate;
//   syncer::WindowsAPI api(&delegate, ...);
//   syncer::Application app(&api, &database, &delegate, ...);
//   delegate.WaitFor([](const HostEvents& seen) { return seen.saves_done > 0; },
//                    60);
//
// The core calls it from any of its threads at once.

#ifndef DESKTOP_HOST_HOST_DELEGATE_H_
#define DESKTOP_HOST_HOST_DELEGATE_H_

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "syncer/app/delegate.h"

namespace syncer {
namespace host {

// What the front end was told so far.
struct HostEvents {
  // Change sets handed over, and those that changed something beyond
  // presence (the ones a front end forwards to its web views).
  int change_sets = 0;
  int forwarded_change_sets = 0;
  int unread_count_changes = 0;
  int write_errors = 0;
  // The save loop's state changes: to saving, and back to idle.
  int saves_started = 0;
  int saves_done = 0;
  bool saving = false;
  // Message notifications that a front end shows (with a title and a body).
  int notifications = 0;
  int unsaved_changes_updates = 0;
  // The last update's number of threads with unsaved changes.
  int unsaved_threads = 0;
  bool sign_out_requested = false;
  proto::api::SignOutReason_Code sign_out_reason = proto::api::SignOutReason_Code_VALID_TOKEN;
};

class HostDelegate : public Delegate {
 public:
  HostDelegate() = default;

  void ApplyChanges(Changes* changes) override;
  void ClientShouldSignOut(proto::api::SignOutReason_Code reason,
                           const std::string& user_id) override;
  void SavingPayloadsChanged(bool saving) override;
  void ShowNotifications(
      const google::protobuf::RepeatedPtrField<Notification>& notifications) override;
  void UpdateUnsavedChanges(const UnsavedChanges& unsaved) override;

  HostEvents events() const;

  // Waits until `done` holds for the events (checked under the object's
  // lock: it must not call back into this object) or `timeout_seconds`
  // passed; returns whether it holds.
  bool WaitFor(const std::function<bool(const HostEvents&)>& done, double timeout_seconds) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  HostEvents events_;
};

}  // namespace host
}  // namespace syncer

#endif  // DESKTOP_HOST_HOST_DELEGATE_H_
