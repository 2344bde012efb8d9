#include "syncer/app/runtime/checksum_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "syncer/core/store/checksum.h"
#include "syncer/core/store/storage.h"
#include "tests/syncer/app/runtime/loop_fixture.h"

namespace syncer {
namespace testing {
namespace {

using syncer::testing::FakeService;
using syncer::testing::RecordedRequest;
using syncer::testing::Reply;

constexpr char kFilter[] = "checksum-filter";
constexpr char kChecksum[] = "checksum";
constexpr char kT1[] = "aaaAAthrd01";
constexpr char kT2[] = "aaaAAthrd02";
constexpr char kT3[] = "aaaAAthrd03";
constexpr char kT4[] = "aaaAAthrd04";

proto::api::ChecksumRequest ParseChecksum(const RecordedRequest& request) {
  proto::api::ChecksumRequest parsed;
  EXPECT_TRUE(parsed.ParseFromString(request.body));
  return parsed;
}

std::vector<std::string> RootIds(const proto::api::ChecksumRequest& request) {
  std::vector<std::string> ids;
  for (const proto::api::RootData& root : request.root_data()) ids.push_back(root.root_id());
  return ids;
}

class ChecksumLoopTest : public LoopFixture {
 protected:
  ChecksumLoopTest() : loop_(&api_, &database_, &delegate_, &metrics_) {}
  ~ChecksumLoopTest() override { loop_.Stop(); }

  // Stores threads at `sequence` and, for each signature that is not 0, the
  // receipt of the thread at the same position.
  void StoreThreads(const std::vector<std::string>& ids, int64_t sequence,
                    const std::vector<uint64_t>& signatures) {
    proto::api::SyncerResponse server;
    for (size_t i = 0; i < ids.size(); ++i) {
      Thread* thread = server.mutable_payloads()->add_threads();
      thread->set_id(ids[i]);
      thread->set_sequence(sequence);
      if (i < signatures.size() && signatures[i] != 0) {
        proto::api::RootData* marker = server.add_group_marker_updates();
        marker->set_root_id(ids[i]);
        marker->mutable_receipt()->set_signature(signatures[i]);
      }
    }
    ApplyServer(server);
  }

  void RunNow() {
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (!loop_.RunNow()) {
      ASSERT_LT(std::chrono::steady_clock::now(), end);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // Lets the scripted cycle end and stops the loop before it does anything
  // more. The cycle has ended once the service has `requests` requests in
  // all (its last call arrived) and RunNow acts again. The filter path's
  // fixed answer then hangs, so the next cycle waits in its first call
  // until the loop is stopping, and ends there.
  void StopAfterCycle(size_t requests) {
    ASSERT_TRUE(service_.WaitForRequests(requests));
    Reply hang;
    hang.status = 503;
    hang.hang = true;
    service_.SetReply(FakeService::EndpointPath(kFilter), hang);
    RunNow();
    ASSERT_TRUE(service_.WaitForHanging(1));
    std::thread stopper([this] { loop_.Stop(); });
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (!loop_.Stopping()) {
      ASSERT_LT(std::chrono::steady_clock::now(), end);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    service_.ReleaseHangs();
    stopper.join();
  }

  void QueueFilter(const proto::api::SyncerResponse& response) {
    service_.QueueReply(FakeService::EndpointPath(kFilter), Reply::Message(response));
  }
  void QueueChecksum(const proto::api::SyncerResponse& response) {
    service_.QueueReply(FakeService::EndpointPath(kChecksum), Reply::Message(response));
  }

  ChecksumLoop loop_;
};

TEST_F(ChecksumLoopTest, FilterBaseSendsOnlyChangesAndMismatchIsRefetched) {
  StoreThreads({kT1, kT2, kT3}, 1, {11, 22, 0});

  // No base yet, and the server knows none: the full list twice.
  QueueFilter(proto::api::SyncerResponse());
  proto::api::SyncerResponse named;
  named.set_filter_base_checksum_found(true);
  named.set_next_filter_base_checksum(77);
  named.set_checksum_loop_schedule_seconds(30);
  QueueFilter(named);
  loop_.Start();
  RunNow();
  StopAfterCycle(2);

  std::vector<RecordedRequest> filters = RequestsTo(kFilter);
  ASSERT_EQ(filters.size(), 3u);  // the last is the stopped cycle's
  for (int i = 0; i < 2; ++i) {
    const proto::api::ChecksumRequest full = ParseChecksum(filters[i]);
    EXPECT_EQ(RootIds(full), (std::vector<std::string>{kT1, kT2, kT3}));
    EXPECT_FALSE(full.has_filter_base_checksum());
    EXPECT_TRUE(full.use_receipt());
    EXPECT_TRUE(full.eliminate_checksums());
    EXPECT_EQ(full.root_data(0).receipt().signature(), 11u);
    EXPECT_FALSE(full.root_data(2).has_receipt());
  }
  EXPECT_TRUE(RequestsTo(kChecksum).empty());
  EXPECT_EQ(loop_.filter_base_checksum(), 77u);

  // T2's receipt changes, T3 goes away, T4 is new; T1 is as the base has it.
  StoreThreads({kT2, kT4}, 2, {23, 0});
  google::protobuf::RepeatedPtrField<std::string> gone;
  gone.Add(kT3);
  database_.checksum()->AddRootsBeingDestroyed(gone);

  proto::api::SyncerResponse mismatch;
  mismatch.set_filter_base_checksum_found(true);
  mismatch.add_root_ids_to_sync(kT2);
  mismatch.set_checksum_loop_schedule_seconds(30);
  QueueFilter(mismatch);
  proto::api::SyncerResponse refetched;
  Thread* thread = refetched.mutable_payloads()->add_threads();
  thread->set_id(kT2);
  thread->set_sequence(5);
  proto::api::LoadObjectState* state = refetched.add_load_object_states();
  state->set_id(kT2);
  state->set_user_action_id("0123456789abcdef0123456789abcdef");
  state->set_user_action_sequence(1);
  state->add_challenge_ids("aaaACsect01");
  QueueChecksum(refetched);
  const int applied = delegate_.applied();
  loop_.Start();
  RunNow();
  StopAfterCycle(5);

  filters = RequestsTo(kFilter);
  ASSERT_EQ(filters.size(), 5u);
  const proto::api::ChecksumRequest filter = ParseChecksum(filters[3]);
  EXPECT_EQ(filter.filter_base_checksum(), 77u);
  EXPECT_EQ(RootIds(filter), (std::vector<std::string>{kT2, kT4}));
  EXPECT_EQ(std::vector<std::string>(filter.remove_roots_from_filter_base().begin(),
                                     filter.remove_roots_from_filter_base().end()),
            std::vector<std::string>{kT3});
  std::vector<RecordedRequest> checksums = RequestsTo(kChecksum);
  ASSERT_EQ(checksums.size(), 1u);
  const proto::api::ChecksumRequest fetch = ParseChecksum(checksums[0]);
  EXPECT_EQ(RootIds(fetch), std::vector<std::string>{kT2});
  EXPECT_EQ(fetch.root_data(0).receipt().signature(), 23u);
  EXPECT_FALSE(fetch.root_data(0).has_user_action_id());

  // The refetched root is stored and handed to the front end; the base
  // stays (the answer named no new one).
  Thread stored;
  ASSERT_TRUE(database_.storage()->Read(kT2, &stored, false));
  EXPECT_EQ(stored.sequence(), 5);
  EXPECT_GT(delegate_.applied(), applied);
  EXPECT_EQ(loop_.filter_base_checksum(), 77u);
  ASSERT_EQ(loop_.load_object_states().size(), 1);

  // The next fetch of T2 continues the object load; the answer ends it,
  // and its destroyed root drops the base.
  mismatch.add_root_ids_to_destroy(kT4);
  QueueFilter(mismatch);
  proto::api::SyncerResponse done;
  done.add_load_object_ids_to_delete(kT2);
  QueueChecksum(done);
  loop_.Start();
  RunNow();
  StopAfterCycle(8);

  checksums = RequestsTo(kChecksum);
  ASSERT_EQ(checksums.size(), 2u);
  const proto::api::RootData continued = ParseChecksum(checksums[1]).root_data(0);
  EXPECT_EQ(continued.user_action_id(), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(continued.user_action_sequence(), 2);
  EXPECT_TRUE(loop_.load_object_states().empty());
  EXPECT_EQ(loop_.filter_base_checksum(), 0u);
}

TEST_F(ChecksumLoopTest, ServerDelayBelowTheFloorDoesNotSpin) {
  StoreThreads({kT1}, 1, {11});
  loop_.Start();
  // Missing, zero and negative schedules; each with roots to sync too.
  for (int schedule : {-1, 0, -7}) {
    for (bool sync : {false, true}) {
      SCOPED_TRACE(std::to_string(schedule) + (sync ? " sync" : ""));
      proto::api::SyncerResponse answer;
      answer.set_filter_base_checksum_found(true);
      if (schedule != -1) answer.set_checksum_loop_schedule_seconds(schedule);
      if (sync) answer.add_root_ids_to_sync(kT1);
      service_.AnswerWith(kFilter, answer);
      service_.ClearRequests();
      RunNow();
      ASSERT_TRUE(WaitForRequestsTo(kFilter, 1));
      if (sync) {
        ASSERT_TRUE(WaitForRequestsTo(kChecksum, 1));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      EXPECT_EQ(RequestsTo(kFilter).size(), 1u);
      EXPECT_EQ(RequestsTo(kChecksum).size(), sync ? 1u : 0u);
    }
  }
}

TEST_F(ChecksumLoopTest, PendingObjectLoadsAreBounded) {
  StoreThreads({kT1}, 1, {11});
  proto::api::SyncerResponse filter;
  filter.set_filter_base_checksum_found(true);
  filter.add_root_ids_to_sync(kT1);
  filter.set_checksum_loop_schedule_seconds(30);
  proto::api::SyncerResponse many;
  const size_t count = ChecksumLoop::kMaxLoadObjectStates + 500;
  for (size_t i = 0; i < count; ++i) {
    char id[16];
    std::snprintf(id, sizeof(id), "aaaAAx%05zu", i);
    many.add_load_object_states()->set_id(id);
  }
  QueueFilter(filter);
  QueueChecksum(many);
  loop_.Start();
  RunNow();
  StopAfterCycle(2);

  EXPECT_EQ(loop_.load_object_states().size(),
            static_cast<int>(ChecksumLoop::kMaxLoadObjectStates));
  EXPECT_LE(loop_.load_object_state_times_size(), ChecksumLoop::kMaxLoadObjectStates);
  // The server's order is kept: the first ones it listed stay.
  EXPECT_EQ(loop_.load_object_states().Get(0).id(), "aaaAAx00000");
}

TEST_F(ChecksumLoopTest, FailedCallKeepsTheBaseAndEndsTheCycle) {
  StoreThreads({kT1}, 1, {11});
  proto::api::SyncerResponse named;
  named.set_filter_base_checksum_found(true);
  named.set_next_filter_base_checksum(5);
  named.add_root_ids_to_sync(kT1);
  named.set_checksum_loop_schedule_seconds(30);
  QueueFilter(named);
  Reply error;
  error.status = 500;
  service_.QueueReply(FakeService::EndpointPath(kChecksum), error);
  loop_.Start();
  RunNow();
  StopAfterCycle(2);
  EXPECT_EQ(RequestsTo(kChecksum).size(), 1u);
  EXPECT_EQ(loop_.filter_base_checksum(), 5u);
}

}  // namespace
}  // namespace testing
}  // namespace syncer
