/*
 * Keeps a tally of the callbacks it receives and lets another thread wait for a state of that
 * tally. Each callback updates events_ under mutex_ and then wakes the waiters through changed_;
 * events() hands out a copy taken under the same lock. A new callback has to follow the same
 * pattern, or WaitFor may sleep through its change until the time-out.
 */
#include "desktop/host/host_delegate.h"

#include <chrono>
#include <iostream>

#include "syncer/core/changes.h"

namespace syncer {
namespace host {

void HostDelegate::ApplyChanges(Changes* changes) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++events_.change_sets;
  if (!changes->empty(true)) ++events_.forwarded_change_sets;
  if (changes->unread_count_changed()) ++events_.unread_count_changes;
  if (changes->leveldb_write_error()) ++events_.write_errors;
  changed_.notify_all();
}

void HostDelegate::ClientShouldSignOut(proto::api::SignOutReason_Code reason,
                                       const std::string& user_id) {
  // Printed before the lock is taken, so slow output does not hold up waiters or other callbacks.
  std::cerr << "syncer_host: the server asks to sign " << user_id << " out ("
            << proto::api::SignOutReason_Code_Name(reason) << ")\n";
  std::lock_guard<std::mutex> lock(mutex_);
  events_.sign_out_requested = true;
  events_.sign_out_reason = reason;
  changed_.notify_all();
}

void HostDelegate::SavingPayloadsChanged(bool saving) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (saving) {
    ++events_.saves_started;
  } else {
    ++events_.saves_done;
  }
  events_.saving = saving;
  changed_.notify_all();
}

void HostDelegate::ShowNotifications(
    const google::protobuf::RepeatedPtrField<Notification>& notifications) {
  std::lock_guard<std::mutex> lock(mutex_);
  // One call can add several to the count or none, since only messages with both a title and a
  // body count.
  for (const Notification& notification : notifications) {
    if (notification.type() == Notification::MESSAGE && !notification.title().empty() &&
        !notification.body().empty()) {
      ++events_.notifications;
    }
  }
  changed_.notify_all();
}

void HostDelegate::UpdateUnsavedChanges(const UnsavedChanges& unsaved) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++events_.unsaved_changes_updates;
  // Overwritten, not summed: updates with 3 entries and then 1 leave 1.
  events_.unsaved_threads = unsaved.unsaved_changes_size();
  changed_.notify_all();
}

HostEvents HostDelegate::events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

// `done` is checked before the first sleep, so a condition already met returns at once. It runs
// with mutex_ held and must not call back into this object, as std::mutex is not recursive.
bool HostDelegate::WaitFor(const std::function<bool(const HostEvents&)>& done,
                           double timeout_seconds) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::duration<double>(timeout_seconds),
                           [&] { return done(events_); });
}

}  // namespace host
}  // namespace syncer
