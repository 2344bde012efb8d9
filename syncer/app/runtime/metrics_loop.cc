/*
 * Moves the buffered metrics into a local batch each cycle and sends it in one call, putting it
 * back if it is not sent.
 */
#include "syncer/app/runtime/metrics_loop.h"

#include "api.pb.h"
#include "syncer/app/net/api.h"
#include "syncer/app/runtime/metrics.h"

namespace syncer {

MetricsLoop::MetricsLoop(API* api, Metrics* metrics) : api_(api), metrics_(metrics) {}

MetricsLoop::~MetricsLoop() { Stop(); }

void MetricsLoop::ExecuteUpdate() {
  proto::api::RecordMetricsRequest batch;
  if (!metrics_->TakeRequest(&batch)) {
    ScheduleAgain(kIntervalSeconds);
    return;
  }
  if (Stopping()) {
    metrics_->Restore(batch);
    // Nothing is scheduled here because scheduling calls are dropped while a Stop is in progress.
    return;
  }
  proto::api::GenericResponse response;
  if (!api_->Metrics(batch, &response)) {
    metrics_->Restore(batch);
    ScheduleAgain(kRetryDelaySeconds);
    return;
  }
  ScheduleAgain(kIntervalSeconds);
}

}  // namespace syncer
