// The account's buffer of usage metrics: named metrics with string
// arguments and the editor's client-performance measurements, held in one
// pending batch until the metrics loop takes it for upload.
//
//   metrics->Record("open_offline", {{"kind", "1"}});
//   proto::api::RecordMetricsRequest batch;
//   if (metrics->TakeRequest(&batch) && !Upload(batch)) metrics->Restore(batch);
//
// Every thread may record. A metric is stamped with the time it was
// accepted, and carries the recording thread's source navigation action id
// when that thread has one. The buffer holds at most kMaxMetrics named and
// kMaxClientperfMetrics performance metrics: while it is full, new items
// are dropped (see AddMetric).

#ifndef SYNCER_APP_RUNTIME_METRICS_H_
#define SYNCER_APP_RUNTIME_METRICS_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <thread>

#include "api.pb.h"
#include "clientperf.pb.h"
#include "metrics.pb.h"
#include "syncer/core/base/mutex.h"

namespace syncer {

// True when `name` uses only [A-Za-z0-9_] (the empty name is valid).
bool IsValidName(const std::string& name);

class Metrics {
 public:
  // Bounds of the pending batch, so that a client offline for a long time
  // does not grow it without limit.
  static constexpr size_t kMaxMetrics = 5000;
  static constexpr size_t kMaxClientperfMetrics = 5000;

  Metrics();
  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;

  // Buffers a copy of `metric`, stamped with the current time (any time it
  // carried is replaced) and, unless it names one itself, with the calling
  // thread's source navigation action id. A metric with an illegal name is
  // logged and dropped. While the buffer is full the metric is dropped: the
  // items already buffered were accepted first, and after a Restore their
  // stamps no longer tell their age, so arrival order is the only fair rule.
  void AddMetric(const proto::metrics::Metric& metric);

  // Records the metric `name` with one argument per entry of `args`, in
  // ascending order of the argument names.
  void Record(const std::string& name);
  void Record(const std::string& name, const std::map<std::string, std::string>& args);

  // Buffers a client-performance metric unchanged (dropped while full).
  void AddClientperfMetric(const proto::metrics::ClientperfMetric& metric);
  void AddClientperfMetric(proto::clientperf::Metric metric, double time);

  // Moves the pending batch into `*out` (replacing what it held) and starts
  // an empty one. True when `*out` holds at least one item.
  bool TakeRequest(proto::api::RecordMetricsRequest* out);

  // Puts back a batch that could not be uploaded: every item is added again
  // as if recorded now (named metrics are validated and re-stamped), after
  // whatever was recorded since the batch was taken.
  void Restore(const proto::api::RecordMetricsRequest& request);

  // The calling thread's source navigation action id, which every metric
  // the thread records carries.
  void SetSourceNavActionId(const std::string& id);
  std::string GetSourceNavActionId();
  void ClearSourceNavActionId();

  // Items dropped because the buffer was full, since construction.
  uint64_t dropped() const;

 private:
  // Counts a dropped item, logging the first of each full period. Requires
  // mutex_.
  void NoteDropLocked();

  // Lock order: mutex_ before source_ids_mutex_.
  mutable Mutex mutex_;
  proto::api::RecordMetricsRequest request_;  // guarded by mutex_
  uint64_t dropped_ = 0;                      // guarded by mutex_
  bool drop_logged_ = false;                  // guarded by mutex_

  Mutex source_ids_mutex_;
  std::map<std::thread::id, std::string> source_nav_action_ids_;  // guarded by source_ids_mutex_
};

}  // namespace syncer

#endif  // SYNCER_APP_RUNTIME_METRICS_H_
