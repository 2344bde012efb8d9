// The loop that uploads the account's metrics buffer ("metrics") every 10
// seconds. An empty buffer makes no call. A batch that could not be sent,
// or that was taken while the loop was stopping, goes back into the buffer
// for the next upload.
//
// The pointers it receives are not owned and must outlive it.

#ifndef SYNCER_APP_RUNTIME_METRICS_LOOP_H_
#define SYNCER_APP_RUNTIME_METRICS_LOOP_H_

#include <string>

#include "syncer/app/runtime/loop.h"

namespace syncer {

class API;
class Metrics;

class MetricsLoop : public Loop {
 public:
  static constexpr double kIntervalSeconds = 10;
  static constexpr double kRetryDelaySeconds = 20;

  MetricsLoop(API* api, Metrics* metrics);
  ~MetricsLoop() override;

  std::string Name() const override { return "MetricsLoop"; }

 protected:
  void ExecuteUpdate() override;

 private:
  API* const api_;
  Metrics* const metrics_;
};

}  // namespace syncer

#endif  // SYNCER_APP_RUNTIME_METRICS_LOOP_H_
