/*
 * Checks the updater, the other way to bring the inbox up to date, through the application and
 * once directly. The first update makes a zero-update call; later ones send update calls from the
 * stored checkpoint while more data is announced. A failed call or apply fails the update, and a
 * pause refuses updates until the updater is resumed.
 */
#include "syncer/app/runtime/updater.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/syncer/app/runtime/application_fixture.h"

namespace syncer {
namespace testing {
namespace {

proto::api::SyncerResponse Page(const std::string& thread, bool more_data) {
  proto::api::SyncerResponse response;
  Thread* added = response.mutable_payloads()->add_threads();
  added->set_id(thread);
  added->set_sequence(1);
  response.mutable_payloads()->set_update_checkpoint_usec(7);
  response.set_more_data(more_data);
  return response;
}

class UpdaterTest : public ApplicationFixture {
 protected:
  UpdaterTest() { MakeApplication(/*use_updater=*/true); }
};

TEST_F(UpdaterTest, InboxUpdateIsAZeroUpdateThenUpdatesWhileMoreDataComes) {
  service_.AnswerWith("zero-update", Page("aaaAAthr001", false));
  const std::string path = FakeService::EndpointPath("update");
  service_.QueueReply(path, Reply::Message(Page("aaaAAthr002", true)));
  service_.QueueReply(path, Reply::Message(Page("aaaAAthr003", false)));
  EXPECT_TRUE(app_->UpdateInbox(false));
  EXPECT_TRUE(app_->UpdateInbox(false));
  // No waiting is needed here: UpdateInbox returns after the last page is applied, not after the
  // first.
  EXPECT_TRUE(Stored("aaaAAthr003"));
  EXPECT_EQ(RequestsTo("zero-update"), 1u);
  const auto sent = Sent<proto::api::UpdateRequest>("update");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].checkpoint_usec(), 7);
  // Both pages carry the checkpoint 7, so the second request equals the first byte for byte.
  EXPECT_EQ(sent[1].SerializePartialAsString(), sent[0].SerializePartialAsString());
  EXPECT_EQ(MetricCount("update_complete"), 2);

  // A failed call or apply is a failed update.
  service_.SetReply(path, Failure());
  EXPECT_FALSE(app_->UpdateInbox(false));
  EXPECT_EQ(MetricCount("update_failure"), 1);
  service_.ClearReplies();
  service_.AnswerWith("update", Page("aaaAAthr004", true));
  env_.FailAlways(FaultInjectionEnv::kWrite, ".log");
  EXPECT_FALSE(app_->UpdateInbox(false));
  env_.Reset();
  // Two pages, the failed call and the failed apply make four.
  EXPECT_EQ(RequestsTo("update"), 4u);  // no next page after the failed apply
}

TEST_F(UpdaterTest, StopPausesAHangingUpdateAndResumeLetsUpdatesRunAgain) {
  EXPECT_FALSE(CallStoppedWhileHanging("zero-update", [this] { return app_->UpdateInbox(false); }));
  // Paused: refused without a call.
  EXPECT_FALSE(app_->UpdateInbox(false));
  // Still the one request that was left hanging.
  EXPECT_EQ(RequestsTo("zero-update"), 1u);
  service_.ClearReplies();
  app_->StartUpdating(false);
  EXPECT_TRUE(app_->UpdateInbox(false));
  app_->StopUpdating(false, false);
}

TEST_F(UpdaterTest, ResultsOfCallersThatGaveUpAreNotKept) {
  UpdaterImpl updater(app_.get(), app_->metrics());
  // With a time-out of 0 the caller gives up at once, while its worker may still be running and
  // have a result to deliver.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(updater.Update({}, 0));
  EXPECT_TRUE(updater.Update({}, 60));
  updater.Pause();  // every worker has ended
  EXPECT_EQ(updater.results_for_testing(), 0u);
  EXPECT_FALSE(updater.Update({}, 60));
  updater.Resume();
  EXPECT_TRUE(updater.Update({}, 60));
}

}  // namespace
}  // namespace testing
}  // namespace syncer
