/*
 * Runs inbox updates through the application against the fake service and checks what is sent,
 * stored and counted. The first update makes one zero-partial call; later ones make partial calls,
 * page after page while the answers say there is more data. Fetches run on worker threads while
 * callers wait with time-outs, so the tests hold replies back to catch a fetch midway. Stopping
 * cancels a running fetch and refuses new ones until updating is started again.
 */
#include "syncer/app/runtime/partial_handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "syncer/app/runtime/worker_thread.h"
#include "syncer/core/database/preferences.h"
#include "tests/syncer/app/runtime/application_fixture.h"
#include "tests/testing/log_capture.h"

namespace syncer {
namespace testing {
namespace {

const std::string kAction(32, 'a');

// Adding 1000 and dropping the first digit pads the number to three digits: 1 gives "1001", then
// "001", so the id is "aaaAAthr001". Ids are distinct for 0 to 999 only.
std::string ThreadId(int n) { return "aaaAAthr" + std::to_string(1000 + n).substr(1); }

proto::api::SyncerResponse Page(int thread, bool more_data) {
  proto::api::SyncerResponse response;
  Thread* added = response.mutable_payloads()->add_threads();
  added->set_id(ThreadId(thread));
  added->set_sequence(1);
  // The next partial request sends this value back, which the first test checks.
  response.mutable_payloads()->set_min_updated_usec(5);
  response.set_more_data(more_data);
  return response;
}

class PartialHandlerTest : public ApplicationFixture {
 protected:
  PartialHandlerTest() {
    MakeApplication();
    database_.preferences()->EnableRolloutFlag("partial_eventual_sync");
  }

  bool Await(const std::string& action, double timeout_seconds) {
    return app_->partial_handler()->Await(false, action, proto::handlers::UpdateInbox::STARTED,
                                          timeout_seconds, 0);
  }
};

TEST_F(PartialHandlerTest, InboxUpdateIsAZeroPartialThenPagesOfPartials) {
  service_.AnswerWith("zero-partial", Page(1, false));
  service_.QueueReply(FakeService::EndpointPath("partial"), Reply::Message(Page(2, true)));
  // Queued replies are used in order: the first page announces more data and the second ends the
  // fetch.
  service_.QueueReply(FakeService::EndpointPath("partial"), Reply::Message(Page(3, false)));

  EXPECT_TRUE(app_->UpdateInbox(true));
  EXPECT_TRUE(Stored(ThreadId(1)));
  // The zero-partial alone does not set this mark; it is "1" after the pages have completed.
  EXPECT_EQ(database_.preferences()->Read("update_inbox_first_response_complete"), "");
  // Returns once the first page is applied; the second follows.
  EXPECT_TRUE(app_->UpdateInbox(false));
  EXPECT_TRUE(Eventually([&] { return Stored(ThreadId(3)); }));
  // Two fetches complete although three calls are made: the two pages belong to one fetch.
  EXPECT_TRUE(WaitForMetric("partial_v1_complete", 2));
  EXPECT_EQ(database_.preferences()->Read("update_inbox_first_response_complete"), "1");

  const auto zero = Sent<proto::api::PartialRequest>("zero-partial");
  ASSERT_EQ(zero.size(), 1u);
  EXPECT_TRUE(zero[0].user_initiated());
  EXPECT_EQ(zero[0].user_action_id().size(), 32u);
  const auto pages = Sent<proto::api::PartialRequest>("partial");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_FALSE(pages[0].user_initiated());
  // The first page of an action carries no sequence and the second carries 1, under the same
  // action id. The earlier zero-partial had an id of its own.
  EXPECT_FALSE(pages[0].has_user_action_sequence());
  EXPECT_EQ(pages[1].user_action_sequence(), 1);
  EXPECT_EQ(pages[1].user_action_id(), pages[0].user_action_id());
  EXPECT_NE(pages[0].user_action_id(), zero[0].user_action_id());
  EXPECT_EQ(pages[0].min_updated_usec(), 5);
  EXPECT_EQ(MetricCount("partial_v1"), 3);
}

TEST_F(PartialHandlerTest, WaitersOfOneActionShareItsFetchEachWithItsOwnTimeOut) {
  service_.SetReply(FakeService::EndpointPath("zero-partial"), HangThen(Page(1, false)));
  // Starts at -1, so that a waiter that never stored its result differs from one that got false
  // (0) or true (1).
  std::atomic<int> patient{-1};
  std::thread waiter([&] { patient = Await(kAction, 60); });
  // The fetch must be in flight before the short waits begin, or they would not be joining it.
  ASSERT_TRUE(service_.WaitForHanging(1));
  // Short waits give up alone; the fetch goes on for the patient waiter.
  EXPECT_FALSE(Await(kAction, 0.05));
  EXPECT_FALSE(Await(kAction, 0));
  EXPECT_EQ(MetricCount("partial_v1_timeout"), 2);
  service_.ReleaseHangs();
  waiter.join();
  EXPECT_EQ(patient, 1);
  EXPECT_EQ(RequestsTo("zero-partial"), 1u);
  EXPECT_TRUE(Stored(ThreadId(1)));
}

TEST_F(PartialHandlerTest, AFailedCallOrApplyFailsTheUpdate) {
  for (bool apply_fails : {false, true}) {
    SCOPED_TRACE(apply_fails);
    service_.ClearReplies();
    if (apply_fails) {
      // The page claims more data, so a fetch that went on after the failed apply would show up as
      // an extra request.
      service_.AnswerWith("zero-partial", Page(1, true));
      env_.FailAlways(FaultInjectionEnv::kWrite, ".log");
    } else {
      service_.SetReply(FakeService::EndpointPath("zero-partial"), Failure());
    }
    // The counter runs on through both passes, so each pass compares with its own start.
    const int failures = MetricCount("partial_v1_failure");
    EXPECT_FALSE(app_->UpdateInbox(false));
    env_.Reset();
    EXPECT_EQ(MetricCount("partial_v1_failure"), failures + 1);
  }
  // The failed apply ended the fetch: no page was asked for after it.
  EXPECT_EQ(RequestsTo("zero-partial"), 2u);
  EXPECT_FALSE(Stored(ThreadId(1)));
}

TEST_F(PartialHandlerTest, StopCancelsAHangingFetchAndRefusesNewOnes) {
  // Returns without the hang being released: the call is cancelled first.
  EXPECT_FALSE(
      CallStoppedWhileHanging("zero-partial", [this] { return app_->UpdateInbox(false); }));
  LogCapture log;
  EXPECT_FALSE(Await(kAction, 60));
  EXPECT_EQ(log.Count(LOG_WARN, "Skipping partial because PartialHandler is stopped."), 1);
  app_->StartUpdating(false);
  // Drops the hanging reply, so the next call gets the default answer.
  service_.ClearReplies();
  EXPECT_TRUE(Await(kAction, 60));
  app_->StopUpdating(false, false);
}

TEST_F(PartialHandlerTest, StopFromADelegateOnTheWorkerIsRefused) {
  std::atomic<int> refused{0};
  delegate_.set_on_apply([this, &refused] {
    // Applies on other threads are passed over; only a stop from the worker is under test. A stop
    // waits for running requests, so there it would wait for its own thread.
    if (!OnWorkerThread()) return;
    LogCapture log;
    app_->StopUpdating(false, false);
    refused += log.Count(LOG_ERROR, "StopUpdating refused on a worker thread");
  });
  service_.AnswerWith("zero-partial", Page(1, false));
  app_->StartUpdating(false);
  EXPECT_TRUE(app_->UpdateInbox(false));
  EXPECT_EQ(refused, 1);
  // The callback holds a reference to the local `refused`, so it is removed before that goes out
  // of scope.
  delegate_.set_on_apply(nullptr);
  app_->StopUpdating(false, false);
}

}  // namespace
}  // namespace testing
}  // namespace syncer
