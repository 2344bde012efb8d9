// The backlog and metrics loops against the fake service.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "syncer/app/runtime/backlog_loop.h"
#include "syncer/app/runtime/metrics_loop.h"
#include "syncer/core/store/storage.h"
#include "tests/syncer/app/runtime/loop_fixture.h"

namespace syncer {
namespace testing {
namespace {

using syncer::testing::Reply;

// Makes a cycle due once the loop is idle.
void RunWhenIdle(Loop* loop) {
  const auto end = std::chrono::steady_clock::now() + kPatience;
  // RunNow returns false while the loop cannot take the request, for example during a cycle, so it
  // is retried. The ASSERT only leaves this helper: after a timeout the calling test goes on and
  // fails further down.
  while (!loop->RunNow()) {
    ASSERT_LT(std::chrono::steady_clock::now(), end);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

TEST(BacklogDelayTest, ServerCadenceInWholeSecondsWithAFloor) {
  struct Case {
    const char* name;
    bool has;
    int ms;
    double seconds;
  };
  // Milliseconds are cut to whole seconds and then raised to at least 5: 12999 gives 12, while
  // 1500 gives 1 and so 5. A value of zero that is present counts as an answer and gets the floor
  // of 5, not the 60 used when the field is absent.
  const Case cases[] = {
      {"absent", false, 0, 60},
      {"whole seconds", true, 12999, 12},
      {"below the floor", true, 1500, 5},
      {"sub-second", true, 999, 5},
      {"zero", true, 0, 5},
      {"negative", true, -5000, 5},
  };
  for (const Case& c : cases) {
    proto::api::SyncerResponse response;
    if (c.has) response.mutable_payloads()->set_next_backlog_ms(c.ms);
    EXPECT_EQ(BacklogLoop::NextDelay(response), c.seconds) << c.name;
  }
}

class BacklogLoopTest : public LoopFixture {
 protected:
  BacklogLoopTest() : loop_(&api_, &database_, &delegate_) {}
  // Stops the loop even when an ASSERT has ended the test early, while the fixture members it
  // points to still exist.
  ~BacklogLoopTest() override { loop_.Stop(); }
  BacklogLoop loop_;
};

TEST_F(BacklogLoopTest, FetchesAndAppliesTheBacklog) {
  proto::api::SyncerResponse response;
  Thread* thread = response.mutable_payloads()->add_threads();
  thread->set_id("aaaAAthrd01");
  thread->set_sequence(3);
  // An hour until the next cycle, so that no second backlog request can spoil the exact count
  // below.
  response.mutable_payloads()->set_next_backlog_ms(3600000);
  service_.AnswerWith("backlog", response);
  loop_.Start();
  RunWhenIdle(&loop_);
  ASSERT_TRUE(delegate_.WaitForApplied(1));
  loop_.Stop();

  const auto sent = RequestsTo("backlog");
  ASSERT_EQ(sent.size(), 1u);
  proto::api::BacklogRequest request;
  ASSERT_TRUE(request.ParseFromString(sent[0].body));
  EXPECT_TRUE(request.use_element_index());
  Thread stored;
  EXPECT_TRUE(database_.storage()->Read("aaaAAthrd01", &stored, false));
}

class MetricsLoopTest : public LoopFixture {
 protected:
  MetricsLoopTest() : loop_(&api_, &metrics_) {}
  ~MetricsLoopTest() override { loop_.Stop(); }
  MetricsLoop loop_;
};

TEST_F(MetricsLoopTest, UploadsOnlyWhenSomethingIsBuffered) {
  loop_.Start();
  RunWhenIdle(&loop_);  // empty: no call
  metrics_.Record("first_metric");
  // Whichever of the two cycles picks up the metric, the other finds the buffer empty, so exactly
  // one upload is expected.
  RunWhenIdle(&loop_);
  ASSERT_TRUE(WaitForRequestsTo("metrics", 1));
  loop_.Stop();
  const auto sent = RequestsTo("metrics");
  ASSERT_EQ(sent.size(), 1u);
  proto::api::RecordMetricsRequest request;
  ASSERT_TRUE(request.ParseFromString(sent[0].body));
  ASSERT_EQ(request.metrics_size(), 1);
  EXPECT_EQ(request.metrics(0).name(), "first_metric");
  proto::api::RecordMetricsRequest left;
  // TakeRequest returns false when nothing is buffered, which shows that a successful upload does
  // not put its batch back.
  EXPECT_FALSE(metrics_.TakeRequest(&left));
}

TEST_F(MetricsLoopTest, AFailedUploadPutsTheMetricsBack) {
  Reply error;
  error.status = 500;
  service_.SetReply(syncer::testing::FakeService::EndpointPath("metrics"), error);
  // Recorded before the start, so the very first cycle already has something to upload.
  metrics_.Record("kept_metric");
  loop_.Start();
  RunWhenIdle(&loop_);
  ASSERT_TRUE(WaitForRequestsTo("metrics", 1));
  // The next cycle is 20 seconds away: the batch is back in the buffer once
  // the cycle has ended.
  RunWhenIdle(&loop_);
  // The cycle just made due may have taken the batch out again for another failing upload. The
  // buffer is therefore read only after the stop, and the number of requests is not checked.
  loop_.Stop();
  proto::api::RecordMetricsRequest left;
  ASSERT_TRUE(metrics_.TakeRequest(&left));
  bool found = false;
  // Looks for the name instead of comparing the size, so other metrics in the buffer do not
  // matter.
  for (const auto& metric : left.metrics()) found = found || metric.name() == "kept_metric";
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace testing
}  // namespace syncer
