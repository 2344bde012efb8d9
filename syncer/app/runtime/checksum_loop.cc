/*
 * Runs the checksum cycle in ExecuteUpdate: it lists the stored roots, sends that list or its
 * difference from the filter base, applies the answer to the database and, when the answer names
 * roots to sync, makes a second call and applies that too. Every way out of a cycle that is not a
 * stop calls ScheduleAgain, which keeps the loop going. Two pieces of state pass between cycles:
 * the filter base, whose value and list must change together, and the pending loads, which are
 * pruned before the second request and merged after its answer.
 */
#include "syncer/app/runtime/checksum_loop.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "syncer/app/net/api.h"
#include "syncer/app/runtime/delegate.h"
#include "syncer/core/base/timestamp.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/checksum.h"

namespace syncer {

ChecksumLoop::ChecksumLoop(API* api, Database* database, Delegate* delegate, Metrics* metrics)
    : api_(api), database_(database), delegate_(delegate), metrics_(metrics) {}

// Stops while the members and the ExecuteUpdate override still exist; in the base class's
// destructor both would already be gone.
ChecksumLoop::~ChecksumLoop() { Stop(); }

void ChecksumLoop::ResetFilterBase() {
  filter_base_checksum_ = 0;
  filter_base_request_.reset();
}

double ChecksumLoop::ServerDelay(const proto::api::SyncerResponse& response) {
  // A negative schedule counts as none.
  return std::max(static_cast<double>(response.checksum_loop_schedule_seconds()),
                  kMinServerDelaySeconds);
}

proto::api::ChecksumRequest ChecksumLoop::BuildChecksumRequest(
    const proto::api::ChecksumRequest& full) const {
  proto::api::ChecksumRequest request = full;
  if (filter_base_request_ == nullptr) return request;

  // The copy keeps the flags of `full`; only the root list is replaced by the differences. With
  // base A/s1, B/s1, C/s1 and `full` A/s1, B/s2, D/s1 (id/signature), the request carries B and D
  // and removes C.
  request.clear_root_data();
  request.set_filter_base_checksum(filter_base_checksum_);
  std::map<std::string, const proto::api::RootData*> base;
  for (const proto::api::RootData& root : filter_base_request_->root_data()) {
    base[root.root_id()] = &root;
  }
  std::set<std::string> seen;
  for (const proto::api::RootData& root : full.root_data()) {
    seen.insert(root.root_id());
    auto it = base.find(root.root_id());
    // ExecuteUpdate fills in no checksum, so for its lists the receipt signature alone decides.
    if (it != base.end() && it->second->checksum() == root.checksum() &&
        it->second->receipt().signature() == root.receipt().signature()) {
      continue;
    }
    *request.add_root_data() = root;
  }
  for (const proto::api::RootData& root : filter_base_request_->root_data()) {
    if (seen.count(root.root_id()) == 0) request.add_remove_roots_from_filter_base(root.root_id());
  }
  return request;
}

void ChecksumLoop::ExecuteUpdate() {
  proto::api::ChecksumRequest full;
  full.set_use_receipt(true);
  full.set_eliminate_checksums(true);
  database_->checksum()->ForEachRoot(
      [&full](const std::string& root_id, const ChecksumValue& value) {
        proto::api::RootData* root = full.add_root_data();
        root->set_root_id(root_id);
        if (value.has_receipt()) *root->mutable_receipt() = value.receipt();
      });
  if (Stopping()) return;

  proto::api::SyncerResponse filter_response;
  if (!api_->ChecksumFilter(BuildChecksumRequest(full), &filter_response)) {
    ScheduleAgain(kRetryDelaySeconds);
    return;
  }
  if (Stopping()) return;

  if (!filter_response.filter_base_checksum_found()) {
    // The server no longer knows the base (or there was none): send
    // everything.
    ResetFilterBase();
    filter_response.Clear();
    if (!api_->ChecksumFilter(full, &filter_response)) {
      ScheduleAgain(kRetryDelaySeconds);
      return;
    }
    if (Stopping()) return;
  }

  // Zero names no new base: a base the server still knows stays in use with its old list, so later
  // differences are still taken against the right roots.
  if (filter_response.next_filter_base_checksum() != 0) {
    filter_base_checksum_ = filter_response.next_filter_base_checksum();
    filter_base_request_ = std::make_unique<proto::api::ChecksumRequest>();
    *filter_base_request_->mutable_root_data() = full.root_data();
  }
  if (Stopping()) return;

  // Destroyed roots leave the base's list out of date.
  if (filter_response.root_ids_to_destroy_size() > 0) ResetFilterBase();

  {
    Changes changes(Changes::SOURCE_NETWORK);
    if (database_->ApplySyncerResponse(filter_response, &changes, Source_Type_CHECKSUM)) {
      delegate_->ApplyChanges(&changes);
    }
  }
  if (Stopping()) return;

  // Taken from the filter answer and also used after the second call, whose own schedule is not
  // read.
  const double delay = ServerDelay(filter_response);
  if (filter_response.root_ids_to_sync_size() == 0) {
    ScheduleAgain(delay);
    return;
  }
  if (Stopping()) return;

  PruneLoadObjectStates();
  proto::api::ChecksumRequest request;
  database_->FillChecksumRequest(&request, filter_response, load_object_states_);
  if (Stopping()) return;

  proto::api::SyncerResponse response;
  if (!api_->Checksum(request, &response)) {
    ScheduleAgain(kRetryDelaySeconds);
    return;
  }
  if (Stopping()) return;

  {
    Changes changes(Changes::SOURCE_NETWORK);
    if (database_->ApplySyncerResponse(response, &changes, Source_Type_CHECKSUM)) {
      changes.Log(Source_Type_CHECKSUM);
      delegate_->ApplyChanges(&changes);
    }
  }
  // Runs even when a stop has been asked for, so that the loads in an answer already received are
  // there after a restart.
  UpdateLoadObjectStates(response);
  if (!Stopping()) ScheduleAgain(delay);
}

void ChecksumLoop::PruneLoadObjectStates() {
  // With the clock at 1,000,000,000 the limit is 400,000,000: a load listed at 399,999,999 goes
  // and one listed at 400,000,000 stays.
  const double oldest =
      static_cast<double>(timestamp()) - static_cast<double>(kLoadObjectStateLifetimeMicros);
  for (auto it = load_object_state_times_.begin(); it != load_object_state_times_.end();) {
    if (static_cast<double>(it->second) < oldest) {
      it = load_object_state_times_.erase(it);
    } else {
      ++it;
    }
  }
  google::protobuf::RepeatedPtrField<proto::api::LoadObjectState> kept;
  // The times decide: a state with no time left is dropped, and the order of the rest is kept.
  for (proto::api::LoadObjectState& state : load_object_states_) {
    if (load_object_state_times_.count(state.id()) > 0) kept.Add()->Swap(&state);
  }
  load_object_states_.Swap(&kept);
}

void ChecksumLoop::UpdateLoadObjectStates(const proto::api::SyncerResponse& response) {
  std::set<std::string> handled;
  for (const proto::api::LoadObjectState& state : response.load_object_states()) {
    handled.insert(state.id());
  }
  for (const std::string& id : response.load_object_ids_to_delete()) handled.insert(id);
  for (const proto::api::RootData& root : response.group_marker_updates()) {
    handled.insert(root.root_id());
  }

  const int64_t now = timestamp();
  for (const proto::api::LoadObjectState& state : response.load_object_states()) {
    load_object_state_times_[state.id()] = now;
  }

  // Newly listed states go first, then the old ones the answer did not mention. Old A, B, C with
  // an answer that lists B and D and deletes C gives B, D, A. A keeps its old time and so can
  // still expire.
  google::protobuf::RepeatedPtrField<proto::api::LoadObjectState> states =
      response.load_object_states();
  for (proto::api::LoadObjectState& state : load_object_states_) {
    if (handled.count(state.id()) == 0) states.Add()->Swap(&state);
  }
  load_object_states_.Swap(&states);

  // Bound both: the newest states are first in the list, and the times of
  // the least recently listed loads go first.
  while (load_object_states_.size() > static_cast<int>(kMaxLoadObjectStates)) {
    load_object_states_.RemoveLast();
  }
  if (load_object_state_times_.size() > kMaxLoadObjectStates) {
    std::vector<std::pair<int64_t, std::string>> by_time;
    by_time.reserve(load_object_state_times_.size());
    for (const auto& entry : load_object_state_times_) {
      by_time.emplace_back(entry.second, entry.first);
    }
    const size_t excess = by_time.size() - kMaxLoadObjectStates;
    // nth_element moves the `excess` smallest pairs to the front without a full sort; pairs
    // compare by time first, then by id. With 1,003 times, excess is 3 and the three oldest are
    // erased.
    std::nth_element(by_time.begin(), by_time.begin() + excess, by_time.end());
    for (size_t i = 0; i < excess; ++i) load_object_state_times_.erase(by_time[i].second);
  }
}

}  // namespace syncer
