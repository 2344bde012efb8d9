// The desktop front end as the application runtime and the API client see
// it: change sets to apply, sign-out requests, saving state, notifications
// and unsaved changes.

#ifndef SYNCER_APP_RUNTIME_DELEGATE_H_
#define SYNCER_APP_RUNTIME_DELEGATE_H_

#include <google/protobuf/repeated_field.h>

#include <string>

#include "api.pb.h"
#include "syncer.pb.h"

namespace syncer {

class Changes;

// Called on the thread that caused the call (a loop, a handler or loader, a
// server call or the host's own thread); implementations must accept calls
// from several threads at once. Passed as a plain pointer that the receiver
// does not own.
class Delegate {
 public:
  Delegate() = default;
  Delegate(const Delegate&) = delete;
  Delegate& operator=(const Delegate&) = delete;
  virtual ~Delegate() = default;

  // A response was applied to the replica; `changes` holds what it changed.
  virtual void ApplyChanges(Changes* changes) = 0;

  // A server call failed because the session token of `user_id` is invalid
  // or expired.
  virtual void ClientShouldSignOut(proto::api::SignOutReason_Code reason,
                                   const std::string& user_id) = 0;

  // The save loop started (`saving` true) or stopped having local edits to
  // upload.
  virtual void SavingPayloadsChanged(bool saving) {}

  // Notifications of a response from the notification source.
  virtual void ShowNotifications(
      const google::protobuf::RepeatedPtrField<Notification>& notifications) {}

  // Local edits that could not be saved yet, after repeated failures and
  // once more after the first success that follows them.
  virtual void UpdateUnsavedChanges(const UnsavedChanges& unsaved) {}
};

}  // namespace syncer

#endif  // SYNCER_APP_RUNTIME_DELEGATE_H_
