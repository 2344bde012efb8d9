// The loop that keeps the replica's set of roots in step with the server.
// Each cycle sends the receipt of every root the replica holds
// ("checksum-filter"); the server answers which roots are out of date and
// which to destroy, and the loop fetches the out-of-date ones ("checksum").
//
// To keep the first request small the loop remembers a filter base: a value
// the server names for the full root list of one cycle, with a copy of that
// list. While the server still knows the base, later cycles send only the
// roots that are new or whose receipt changed, and the ids of the roots
// that went away. The loop also carries the object loads the server reports
// as pending, so that later checksum requests continue them.
//
// The server sets the cadence; a failed call retries after 20 seconds. Only
// the bulk-download loop starts and wakes the loop besides its own cycles.
// The pointers it receives are not owned and must outlive it. Its members
// are used only on the loop's thread; they survive Stop and Start.

#ifndef SYNCER_APP_RUNTIME_CHECKSUM_LOOP_H_
#define SYNCER_APP_RUNTIME_CHECKSUM_LOOP_H_

#include <google/protobuf/repeated_field.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "api.pb.h"
#include "syncer/app/runtime/loop.h"

namespace syncer {

class API;
class Database;
class Delegate;
class Metrics;

class ChecksumLoop : public Loop {
 public:
  // The least wait the server's schedule can ask for. A zero (or missing)
  // schedule would otherwise run the next cycle at once, and for ever.
  static constexpr double kMinServerDelaySeconds = 5;
  // The retry after a failed call.
  static constexpr double kRetryDelaySeconds = 20;
  // A pending object load is continued for this long after the server last
  // listed it.
  static constexpr int64_t kLoadObjectStateLifetimeMicros = 600000000;
  // The most object loads remembered; past it the least recently listed
  // ones are dropped (while offline the server lists nothing new, and what
  // it listed long ago has expired anyway).
  static constexpr size_t kMaxLoadObjectStates = 1000;

  ChecksumLoop(API* api, Database* database, Delegate* delegate, Metrics* metrics);
  ~ChecksumLoop() override;

  std::string Name() const override { return "ChecksumLoop"; }

  // The filter request for `full`, the list of every root with its receipt:
  // `full` itself without a filter base; with one, the base's value, the
  // roots that are new or whose checksum or receipt signature changed since
  // the base, and the ids of the base's roots that `full` lacks.
  proto::api::ChecksumRequest BuildChecksumRequest(const proto::api::ChecksumRequest& full) const;
  // Drops the filter base: the next cycle sends the full list.
  void ResetFilterBase();

  // For tests, on a stopped loop.
  uint64_t filter_base_checksum() const { return filter_base_checksum_; }
  const google::protobuf::RepeatedPtrField<proto::api::LoadObjectState>& load_object_states()
      const {
    return load_object_states_;
  }
  size_t load_object_state_times_size() const { return load_object_state_times_.size(); }

 protected:
  void ExecuteUpdate() override;

 private:
  // The server's delay in seconds, not below kMinServerDelaySeconds.
  static double ServerDelay(const proto::api::SyncerResponse& response);
  // Drops the pending loads the server has not listed for the lifetime, and
  // their times.
  void PruneLoadObjectStates();
  // Takes in the pending loads of a checksum answer.
  void UpdateLoadObjectStates(const proto::api::SyncerResponse& response);

  API* const api_;
  Database* const database_;
  Delegate* const delegate_;
  [[maybe_unused]] Metrics* const metrics_;  // the loop records no metric
  // The server's name of the last accepted filter base; 0 for none.
  uint64_t filter_base_checksum_ = 0;
  // The root list the filter base stands for (root_data only); null for
  // none.
  std::unique_ptr<proto::api::ChecksumRequest> filter_base_request_;
  // Object loads still pending, in order.
  google::protobuf::RepeatedPtrField<proto::api::LoadObjectState> load_object_states_;
  // When the server last listed each pending load, in microseconds.
  std::map<std::string, int64_t> load_object_state_times_;
};

}  // namespace syncer

#endif  // SYNCER_APP_RUNTIME_CHECKSUM_LOOP_H_
