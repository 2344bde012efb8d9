/*
 * Brings the local replica up to date page by page on a worker thread, while callers wait only
 * until the first page is stored. Run reports progress through state_, failed_ and done_ under
 * mutex_, and calls the server and applies pages without holding it. PartialHandler shares
 * requests through SharedRequests, keyed by user action id.
 */
#include "syncer/app/runtime/partial_handler.h"

#include <memory>
#include <string>
#include <utility>

#include "api.pb.h"
#include "syncer/app/net/api.h"
#include "syncer/app/runtime/application.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/app/runtime/worker_thread.h"
#include "syncer/core/base/log.h"
#include "syncer/core/database/database.h"
#include "syncer/core/database/preferences.h"

namespace syncer {

PartialHandlerRequest::PartialHandlerRequest(Application* application, Metrics* metrics,
                                             bool user_initiated, const std::string& user_action_id)
    : application_(application),
      metrics_(metrics),
      cond_(&mutex_),
      user_initiated_(user_initiated),
      user_action_id_(user_action_id) {}

void PartialHandlerRequest::Run() {
  Database* database = application_->database();
  API* api = application_->api();
  proto::api::PartialRequest request;
  database->FillPartialRequest(&request);
  request.set_user_initiated(user_initiated_);
  request.set_user_action_id(user_action_id_);
  for (;;) {
    const std::map<std::string, std::string> args = {
        {"user_action_id", user_action_id_},
        {"user_action_sequence", std::to_string(request.user_action_sequence())}};
    metrics_->Record("partial_v1", args);
    proto::api::SyncerResponse response;
    // A request without a positive min_updated_usec goes to ZeroPartial. The loop never changes
    // that field, so all pages of one fetch use the same call and source type.
    const bool zero = !(request.min_updated_usec() > 0);
    const bool sent =
        zero ? api->ZeroPartial(request, &response) : api->Partial(request, &response);
    if (!sent) {
      Lock lock(&mutex_);
      failed_ = true;
      metrics_->Record("partial_v1_failure", args);
      FinishLocked();
      return;
    }
    {
      // Released again before the page is applied, since UpdateFromNetwork runs without the lock.
      // A Cancel that comes after this check takes effect on the next page.
      Lock lock(&mutex_);
      if (cancelled_) {
        // A stop is waiting: what arrived is not applied.
        failed_ = true;
        FinishLocked();
        return;
      }
    }
    const bool applied = application_->UpdateFromNetwork(
        response, zero ? Source_Type_ZERO_PARTIAL : Source_Type_PARTIAL);
    Lock lock(&mutex_);
    if (!applied) {
      // The replica did not take the answer: the update failed, and asking
      // for the next page would build on what is not stored.
      failed_ = true;
      metrics_->Record("partial_v1_failure", args);
      FinishLocked();
      return;
    }
    if (!response.more_data()) {
      state_ = kLastResponse;
      metrics_->Record("partial_v1_complete", args);
      FinishLocked();
      return;
    }
    if (state_ == kNoResponse) {
      state_ = kMoreData;
      // Written before the signal and under the lock, so the write has been made by the time a
      // waiter sees the first page. Later pages find state_ already moved and skip this.
      database->preferences()->Write("update_inbox_first_response_complete", "1");
      cond_.SignalAll();
    }
    // Only the sequence number changes between pages; the rest of the request stays as filled
    // before the loop.
    request.set_user_action_sequence(request.user_action_sequence() + 1);
  }
}

void PartialHandlerRequest::FinishLocked() {
  done_ = true;
  cond_.SignalAll();
}

bool PartialHandlerRequest::Wait(double timeout_seconds) {
  const int64_t deadline = DeadlineAfter(timeout_seconds);
  Lock lock(&mutex_);
  // Any state from kMoreData on ends the wait, so the enum order matters: kLastResponse must
  // compare above kMoreData for a fetch that is complete after one page.
  while (state_ < kMoreData && !done_) {
    if (!WaitUntil(&cond_, deadline)) break;
  }
  if (state_ < kMoreData) {
    // Only this waiter gives up; the fetch goes on for the others.
    metrics_->Record("partial_v1_timeout", {{"user_action_id", user_action_id_}});
    return false;
  }
  // If a later page fails before this waiter wakes, it gets false although the first page was
  // stored.
  return !failed_;
}

// Blocks until Run or Abandon sets done_, so the worker must never call it on its own request. A
// server call in progress has to return first.
void PartialHandlerRequest::Cancel() {
  Lock lock(&mutex_);
  cancelled_ = true;
  cond_.SignalAll();
  while (!done_) cond_.Wait();
}

bool PartialHandlerRequest::IsDone() {
  Lock lock(&mutex_);
  return done_;
}

// Stands in for a Run that never starts, so that Wait and Cancel see done_ and return.
void PartialHandlerRequest::Abandon() {
  Lock lock(&mutex_);
  failed_ = true;
  FinishLocked();
}

PartialHandler::PartialHandler(Application* application, Metrics* metrics)
    : application_(application), metrics_(metrics), requests_(metrics, "partial_v1_startup") {}

PartialHandler::~PartialHandler() { Stop(); }

bool PartialHandler::Await(bool user_initiated, const std::string& user_action_id,
                           proto::handlers::UpdateInbox_Status, double timeout_seconds, int) {
  bool stopped = false;
  // Calls with the same user action id share one fetch, which keeps the user_initiated value of
  // the call that created it.
  const bool result = requests_.Await(
      user_action_id,
      [&] {
        return std::make_shared<PartialHandlerRequest>(application_, metrics_, user_initiated,
                                                       user_action_id);
      },
      [&](PartialHandlerRequest* request) { return request->Wait(timeout_seconds); }, &stopped);
  // The flag separates a refusal by a stopped handler from a failed or timed-out fetch; the caller
  // gets false for each of them.
  if (stopped) LOG(WARN) << "Skipping partial because PartialHandler is stopped.";
  return result;
}

void PartialHandler::Start() { requests_.Start(); }

void PartialHandler::Stop() { requests_.Stop(); }

}  // namespace syncer
