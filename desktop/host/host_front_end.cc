/*
 * Turns each callback of the bridge into a counter update and one printed line. The lambdas set in
 * Attach decode what they are handed, then give Record a small counting function and the finished
 * line. Record changes the events under the mutex, and the readers take the same mutex, so the
 * callbacks can come from several threads.
 */
#include "desktop/host/host_front_end.h"

#include <utility>

#include "bridge.pb.h"
#include "desktop/host/host_decode.h"
#include "desktop/host/host_failure.h"
#include "syncer/core/base/timestamp.h"
#include "tests/testing/bridge_front_end.h"

namespace syncer {
namespace host {

namespace {

// A base64 text of the front end's, decoded for printing.
std::string Plain(const std::string& base64) {
  std::string text;
  return testing::DecodeBase64(base64, &text) ? text : "(not base64)";
}

}  // namespace

void HostFrontEnd::Attach(ApplicationBridge* bridge) {
  bridge->ToJsMessageDelegate = [this](const std::string& text, const std::string&) {
    proto::bridge::ToJs push;
    // A text that does not decode still counts as a push and is printed, just not as a change set.
    const bool change_set =
        testing::DecodePush(text, &push) && push.op() == proto::bridge::ToJs::UPDATE_FROM_NETWORK;
    Record(
        [change_set](HostEvents* seen) {
          ++seen->pushes;
          seen->change_sets += change_set;
        },
        "push " + DescribePush(text));
  };
  bridge->SignOutDelegate = [this](bool delete_database) {
    RequestSignOut(delete_database,
                   std::string("sign out: delete database ") + (delete_database ? "yes" : "no"));
  };
  bridge->NotificationDelegate =
      [this](const std::string& object_id, const std::string& message_id, const std::string& title,
             const std::string& text, const std::string&, const std::string&, int32_t timeout_ms) {
        Record([](HostEvents* seen) { ++seen->notifications; },
               "notification \"" + Plain(title) + "\": \"" + Plain(text) + "\" (object " +
                   Plain(object_id) + ", message " + Plain(message_id) + ", " +
                   std::to_string(timeout_ms) + " ms)");
      };
  bridge->UpdateLinkedAccountDelegate = [this](const std::string& text, const std::string&) {
    Record([](HostEvents* seen) { ++seen->linked_account_updates; },
           "linked account " + DescribePush(text));
  };
  bridge->UpdateUnsavedChangesDelegate = [this](const std::string& text, const std::string&) {
    // The push (op 87) lists the threads with edits the saves could not
    // settle; an empty list says all are saved again.
    proto::bridge::ToJs push;
    const int threads =
        testing::DecodePush(text, &push)
            ? push.update_unsaved_changes().unsaved_changes().unsaved_changes_size()
            : 0;
    Record(
        [threads](HostEvents* seen) {
          ++seen->unsaved_changes_updates;
          // Replaced rather than added, since each update carries the whole list: 3 threads and
          // then 1 leave 1.
          seen->unsaved_threads = threads;
        },
        "unsaved changes " + DescribePush(text));
  };
  // Set before the delegate below is installed, because that one reads it without the lock.
  attached_usec_ = timestamp();
  bridge->WarnDatabaseWriteErrorDelegate = [this] {
    // The store logs its write's failure before the change set reaches
    // the front end.
    std::string cause = DescribeWriteFailure(attached_usec_);
    if (cause.empty()) cause = "see the log";
    // Capturing the local `cause` by reference is fine here: Record runs the function before it
    // returns and does not keep it.
    Record(
        [&](HostEvents* seen) {
          // The old count is 0 only for the first error; later ones are counted but leave the
          // first cause in place.
          if (seen->write_errors++ == 0) seen->first_write_error = cause;
        },
        "database write error: " + cause);
  };
}

// The line is printed after the lock is released, so printing never holds up other callbacks or
// readers. Lines of two threads may therefore appear in another order than they were counted.
void HostFrontEnd::Record(const std::function<void(HostEvents*)>& count, std::string line) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    count(&events_);
  }
  if (printer_) printer_->Print(std::move(line));
}

// Both fields change under one lock, so a copy from events() never shows a request without its
// flag. If sign-out is requested again, the latest flag wins.
void HostFrontEnd::RequestSignOut(bool delete_database, std::string line) {
  Record(
      [delete_database](HostEvents* seen) {
        seen->sign_out_requested = true;
        seen->sign_out_deletes_database = delete_database;
      },
      std::move(line));
}

bool HostFrontEnd::sign_out_requested() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_.sign_out_requested;
}

// The copy is made while the lock is held, so its counters belong together.
HostEvents HostFrontEnd::events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

}  // namespace host
}  // namespace syncer
