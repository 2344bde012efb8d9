/*
 * Runs each load as a series of server calls in ObjectLoaderRequest::Run, while callers sleep in
 * Wait on the request's condition variable. Run publishes its progress under mutex_ through
 * state_, failed_, done_ and the stored result, but makes server calls and applies answers without
 * that lock, so waiters can still time out meanwhile. ObjectLoader leaves the sharing of requests
 * by object id, and the refusal of loads once stopped, to SharedRequests.
 */
#include "syncer/app/runtime/object_loader.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "syncer/app/net/api.h"
#include "syncer/app/runtime/application.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/app/runtime/worker_thread.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/timestamp.h"
#include "syncer/core/database/database.h"
#include "syncer/core/database/preferences.h"
#include "syncer/core/store/checksum.h"

namespace syncer {

namespace {

// A stored decimal preference; false when it is empty or no whole number.
bool ParseInt64(const std::string& text, int64_t* value) {
  // The end test below would accept an empty string, since strtoll consumes nothing and end then
  // equals both the start and the end of the text.
  if (text.empty()) return false;
  // strtoll sets errno on overflow but does not reset it on success, so a stale value would reject
  // a good number.
  errno = 0;
  char* end = nullptr;
  const long long parsed = std::strtoll(text.c_str(), &end, 10);
  // Trailing text fails too: for "12x" end stops at the x, one short of the end.
  if (errno != 0 || end != text.c_str() + text.size()) return false;
  *value = parsed;
  return true;
}

std::string MillisecondsSince(int64_t usec) { return std::to_string((timestamp() - usec) / 1000); }

}  // namespace

ObjectLoaderRequest::ObjectLoaderRequest(Application* application, Metrics* metrics,
                                         const std::string& user_action_id, const std::string& id,
                                         const std::string& secret_path)
    : application_(application),
      metrics_(metrics),
      cond_(&mutex_),
      user_action_id_(user_action_id),
      id_(id),
      secret_path_(secret_path),
      changes_(Changes::SOURCE_NETWORK) {}

void ObjectLoaderRequest::FillMetrics(proto::api::ObjectRequest* request) {
  Preferences* preferences = application_->database()->preferences();
  int64_t value;
  // A missing or malformed preference leaves its field unset. AddMetricArgs tells that apart from
  // a stored zero through the has_ calls.
  if (ParseInt64(preferences->Read("installed_usec"), &value)) {
    request->mutable_metrics()->set_installed_usec(value);
  }
  if (ParseInt64(preferences->Read("zero_partial_usec"), &value)) {
    request->mutable_metrics()->set_zero_partial_usec(value);
  }
  if (ParseInt64(preferences->Read("min_updated_usec"), &value)) {
    request->mutable_metrics()->set_min_updated_usec(value);
  }
}

void ObjectLoaderRequest::AddMetricArgs(const proto::api::ObjectRequest& request,
                                        std::map<std::string, std::string>* args) {
  const proto::api::ObjectRequest_Metrics& metrics = request.metrics();
  (*args)["ms_since_zero_partial"] =
      metrics.has_zero_partial_usec() ? MillisecondsSince(metrics.zero_partial_usec()) : "-1";
  (*args)["ms_since_install"] =
      metrics.has_installed_usec() ? MillisecondsSince(metrics.installed_usec()) : "-1";
  if (metrics.has_min_updated_usec()) {
    (*args)["ms_since_min_updated"] = MillisecondsSince(metrics.min_updated_usec());
  }
}

void ObjectLoaderRequest::Run() {
  const int64_t start = timestamp();
  Database* database = application_->database();
  API* api = application_->api();
  proto::api::ObjectRequest request;
  request.set_user_action_id(user_action_id_);
  if (!id_.empty()) database->checksum()->FillObjectRequest(id_, &request);
  if (!secret_path_.empty()) request.set_secret_path(secret_path_);
  FillMetrics(&request);
  bool initial_recorded = false;
  for (;;) {
    std::map<std::string, std::string> args = {
        {"user_action_id", user_action_id_},
        {"id", id_},
        {"user_action_sequence", std::to_string(request.user_action_sequence())}};
    AddMetricArgs(request, &args);
    // Recorded once per server call, not once per load; the arguments are rebuilt each pass so
    // that the sequence number and elapsed times are current.
    metrics_->Record("load_object", args);
    proto::api::ObjectResponse response;
    const bool sent = api->LoadObject(request, &response);
    // Recorded after the first call only, whether or not it was sent, and only for thread ids. The
    // latency is in microseconds and includes building the request, as start is taken before that.
    if (!initial_recorded && ID::Type(id_) == proto::id::THREAD) {
      initial_recorded = true;
      args = {{"initial_load_latency", std::to_string(timestamp() - start)}};
      metrics_->Record("initial_load_object", args);
    }
    if (!sent) {
      Lock lock(&mutex_);
      failed_ = true;
      metrics_->Record("load_object_failure", args);
      FinishLocked();
      return;
    }
    if (!response.has_error()) {
      {
        // The lock covers only this check and is released before the answer is applied. A Cancel
        // that arrives just after it therefore still lets this one answer into the replica, and
        // waits for the worker to finish.
        Lock lock(&mutex_);
        if (cancelled_) {
          // A stop is waiting: what arrived is not applied.
          failed_ = true;
          FinishLocked();
          return;
        }
      }
      Changes changes(Changes::SOURCE_NETWORK);
      changes.set_cache_policy(Changes::CACHE_EVERYTHING);
      const bool applied = application_->UpdateFromNetwork(
          response.syncer_response(), Source_Type_LOAD_OBJECT, response.id(), &changes);
      Lock lock(&mutex_);
      if (!applied) {
        // The replica did not take the answer: the load failed.
        failed_ = true;
        metrics_->Record("load_object_failure", args);
        FinishLocked();
        return;
      }
      // The result is stored before state_ moves, under one lock, so a waiter woken by the new
      // state finds the answer that caused it or a later one. The change set replaces the previous
      // answer's and is not merged with it.
      changes_ = changes;
      response_.set_id(response.id());
      response_.set_request_access(response.request_access());
      if (!response.syncer_response().more_data()) {
        state_ = kLastResponse;
        metrics_->Record("load_object_complete", args);
        FinishLocked();
        return;
      }
      // Only the first of several answers moves the state and wakes waiters. Later ones leave it
      // at kMoreData until the last arrives, so callers waiting for the last stage sleep on.
      if (state_ == kStarted) {
        state_ = kMoreData;
        cond_.SignalAll();
      }
      // The request object is reused for the next call, so the data sent with the previous one is
      // cleared before the elements the server asked for are filled in.
      request.clear_group_data();
      request.clear_element_data();
      request.clear_receipt();
      database->FillElementData(id_, response.challenge_ids(), request.mutable_element_data());
      request.set_user_action_sequence(request.user_action_sequence() + 1);
    } else if (response.error().should_retry()) {
      Lock lock(&mutex_);
      ++retries_;
      // With max_retries_ at 1, the first retry error makes retries_ 1 and the loop goes on; the
      // second makes it 2 and ends the load. Successful answers do not reset the count, so it
      // covers the whole load.
      if (retries_ > max_retries_) {
        FinishLocked();
        return;
      }
      metrics_->Record("load_object_retry", args);
      request.clear_group_data();
      request.clear_element_data();
      // A retry starts the exchange over from sequence 0 with freshly read checksum data, not from
      // the answer that failed. state_ keeps any stage already reached.
      request.set_user_action_sequence(0);
      if (!id_.empty()) database->checksum()->FillObjectRequest(id_, &request);
    } else {
      Lock lock(&mutex_);
      args["error_message"] = response.error().message();
      metrics_->Record("load_object_failure", args);
      // Await copies response_ out even when Wait returns false, which is how the server's message
      // reaches the caller.
      response_.set_error_message(response.error().message());
      FinishLocked();
      return;
    }
  }
}

void ObjectLoaderRequest::FinishLocked() {
  done_ = true;
  cond_.SignalAll();
}

bool ObjectLoaderRequest::Wait(proto::handlers::LoadObject_Stage stage, double timeout_seconds) {
  // The deadline is fixed once, before the lock is taken, so wake-ups that do not end the wait
  // cannot extend it.
  const int64_t deadline = DeadlineAfter(timeout_seconds);
  Lock lock(&mutex_);
  // state_ and the stage are compared as numbers, so the State values must stay in step with
  // LoadObject_Stage. A stage of 2 is met by state 2 or 3, a stage of 3 only by the last answer.
  while (state_ < stage && !done_ && retries_ <= max_retries_) {
    if (!WaitUntil(&cond_, deadline)) break;
  }
  if (state_ < stage) {
    // Only this waiter gives up; the load goes on for the others.
    metrics_->Record("load_object_timeout", {{"user_action_id", user_action_id_}, {"id", id_}});
    return false;
  }
  // A failure on a later answer also fails a waiter whose stage was reached, if it looks only
  // after failed_ was set.
  return !failed_;
}

// Waits on done_, which only Run or Abandon sets, so it must not be called from the worker itself.
// Waiting releases mutex_, which the worker needs in order to finish.
void ObjectLoaderRequest::Cancel() {
  Lock lock(&mutex_);
  cancelled_ = true;
  cond_.SignalAll();
  while (!done_) cond_.Wait();
}

bool ObjectLoaderRequest::IsDone() {
  Lock lock(&mutex_);
  return done_;
}

// Sets done_ in place of a Run that never happens; without it Cancel would wait forever and
// waiters would sleep until their time-outs.
void ObjectLoaderRequest::Abandon() {
  Lock lock(&mutex_);
  failed_ = true;
  FinishLocked();
}

void ObjectLoaderRequest::GetResult(proto::handlers::LoadObject_Response* response,
                                    Changes* changes) {
  Lock lock(&mutex_);
  *response = response_;
  *changes = changes_;
}

ObjectLoader::ObjectLoader(Application* application, Metrics* metrics)
    : application_(application), metrics_(metrics), requests_(metrics, "load_object_startup") {}

ObjectLoader::~ObjectLoader() { Stop(); }

bool ObjectLoader::Await(const std::string& user_action_id, const std::string& id,
                         const std::string& secret_path, proto::handlers::LoadObject_Stage stage,
                         proto::handlers::LoadObject_Response* response, Changes* changes,
                         double timeout_seconds, int) {
  return requests_.Await(
      id,
      [&] {
        return std::make_shared<ObjectLoaderRequest>(application_, metrics_, user_action_id, id,
                                                     secret_path);
      },
      [&](ObjectLoaderRequest* request) {
        const bool result = request->Wait(stage, timeout_seconds);
        // Taken under a new lock after Wait returned, so the result may already include an answer
        // later than the one that met the stage.
        if (response != nullptr && changes != nullptr) request->GetResult(response, changes);
        return result;
      });
}

void ObjectLoader::Start() { requests_.Start(); }

void ObjectLoader::Stop() { requests_.Stop(); }

}  // namespace syncer
