/*
 * Collects metrics from many threads into one pending batch. Single adds, Record and Restore all
 * end in the same two bounded add paths, and TakeRequest swaps the whole batch out under the same
 * lock. The source navigation ids live in a separate map with its own lock, read while a named
 * metric is being added.
 */
#include "syncer/app/runtime/metrics.h"

#include "re2/re2.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/timestamp.h"

namespace syncer {

namespace {

const char kSourceNavActionId[] = "source_nav_action_id";

}  // namespace

bool IsValidName(const std::string& name) {
  // Compiled once and kept for the life of the process.
  static const RE2* const illegal = new RE2("[^a-zA-Z0-9_]");
  // PartialMatch is unanchored, so one character outside the class is enough to fail the name:
  // "open-file" fails on the hyphen. The empty name has nothing to match and passes.
  return !RE2::PartialMatch(name, *illegal);
}

Metrics::Metrics() = default;

void Metrics::AddMetric(const proto::metrics::Metric& metric) {
  if (!IsValidName(metric.name())) {
    LOG(ERROR) << "Illegal character in metric name: " << metric.name();
    return;
  }
  Lock lock(&mutex_);
  if (static_cast<size_t>(request_.metrics_size()) >= kMaxMetrics) {
    NoteDropLocked();
    return;
  }
  // The copy is built in place and belongs to request_, so mutex_ must stay held until its
  // arguments are complete.
  proto::metrics::Metric* copy = request_.add_metrics();
  *copy = metric;
  copy->set_client_usec(timestamp());

  const std::string id = GetSourceNavActionId();
  if (id.empty()) return;
  for (const proto::metrics::Metric_Argument& argument : copy->arguments()) {
    // A metric that comes back through Restore usually carries the id of the thread that first
    // recorded it. Returning here keeps that id instead of adding the restoring thread's.
    if (argument.name() == kSourceNavActionId) return;
  }
  proto::metrics::Metric_Argument* argument = copy->add_arguments();
  argument->set_name(kSourceNavActionId);
  argument->set_value(id);
}

void Metrics::Record(const std::string& name) {
  static const std::map<std::string, std::string>* const kNoArguments =
      new std::map<std::string, std::string>();
  Record(name, *kNoArguments);
}

void Metrics::Record(const std::string& name, const std::map<std::string, std::string>& args) {
  proto::metrics::Metric metric;
  metric.set_name(name);
  for (const auto& [key, value] : args) {
    proto::metrics::Metric_Argument* argument = metric.add_arguments();
    argument->set_name(key);
    argument->set_value(value);
  }
  AddMetric(metric);
}

void Metrics::AddClientperfMetric(const proto::metrics::ClientperfMetric& metric) {
  Lock lock(&mutex_);
  if (static_cast<size_t>(request_.clientperf_metrics_size()) >= kMaxClientperfMetrics) {
    NoteDropLocked();
    return;
  }
  *request_.add_clientperf_metrics() = metric;
}

void Metrics::AddClientperfMetric(proto::clientperf::Metric metric, double time) {
  proto::metrics::ClientperfMetric item;
  item.set_metric(metric);
  item.set_time(time);
  AddClientperfMetric(item);
}

void Metrics::NoteDropLocked() {
  // One line per full period, not one per dropped item.
  if (!drop_logged_) LOG(WARN) << "Metrics buffer full; dropping new items";
  drop_logged_ = true;
  ++dropped_;
}

bool Metrics::TakeRequest(proto::api::RecordMetricsRequest* out) {
  Lock lock(&mutex_);
  // Emptying the buffer ends the full period, so the next overflow logs again.
  drop_logged_ = false;
  out->Clear();
  // Since out was just cleared, the swap leaves request_ empty and ready for new items.
  out->Swap(&request_);
  return out->metrics_size() > 0 || out->clientperf_metrics_size() > 0;
}

void Metrics::Restore(const proto::api::RecordMetricsRequest& request) {
  // Each item takes the lock and meets the limit on its own. With 4998 named metrics recorded
  // since the take, restoring 10 keeps the first 2 and counts 8 as dropped.
  for (const proto::metrics::Metric& metric : request.metrics()) AddMetric(metric);
  for (const proto::metrics::ClientperfMetric& metric : request.clientperf_metrics()) {
    AddClientperfMetric(metric);
  }
}

void Metrics::SetSourceNavActionId(const std::string& id) {
  Lock lock(&source_ids_mutex_);
  // The entry stays until the same thread clears it. The library may reuse the id of a finished
  // thread, so an entry left behind can pass to a later one.
  source_nav_action_ids_[std::this_thread::get_id()] = id;
}

std::string Metrics::GetSourceNavActionId() {
  Lock lock(&source_ids_mutex_);
  auto it = source_nav_action_ids_.find(std::this_thread::get_id());
  return it == source_nav_action_ids_.end() ? std::string() : it->second;
}

void Metrics::ClearSourceNavActionId() {
  Lock lock(&source_ids_mutex_);
  source_nav_action_ids_.erase(std::this_thread::get_id());
}

uint64_t Metrics::dropped() const {
  Lock lock(&mutex_);
  return dropped_;
}

}  // namespace syncer
