/*
 * Checks what happens when a worker thread cannot be started, for the partial handler, the object
 * loader and the updater alike, and that the worker mark follows the scope that sets it. The
 * failure is switched on by a test hook, and the same calls are repeated after a restart to show
 * that they recover.
 */
#include "syncer/app/runtime/worker_thread.h"

#include <gtest/gtest.h>

#include "syncer/app/handlers/handlers.h"
#include "syncer/app/runtime/object_loader.h"
#include "syncer/app/runtime/partial_handler.h"
#include "syncer/app/runtime/updater.h"
#include "tests/syncer/app/runtime/application_fixture.h"
#include "tests/testing/log_capture.h"

namespace syncer {
namespace testing {
namespace {

class WorkerThreadTest : public ApplicationFixture {
 protected:
  // The switch is not part of the application object, so it is turned off here as well, lest it
  // reach later tests.
  ~WorkerThreadTest() override { SetWorkerThreadsFailForTesting(false); }
};

// Without a worker a request would never finish, and every stop waits for
// its requests to finish.
TEST_F(WorkerThreadTest, AWorkerThatCannotStartFailsItsCallAtOnce) {
  for (bool use_updater : {false, true}) {
    SCOPED_TRACE(use_updater);
    MakeApplication(use_updater);
    app_->StartUpdating(false);
    LogCapture log;
    SetWorkerThreadsFailForTesting(true);
    // The 60 second time-out is far longer than the call should take: it has to fail without
    // waiting for a worker that does not exist.
    EXPECT_FALSE(app_->partial_handler()->Await(false, std::string(32, 'a'),
                                                proto::handlers::UpdateInbox::STARTED, 60, 0));
    EXPECT_FALSE(app_->handlers()->object_loader()->Await(
        "a", "aaaAAthr001", "", proto::handlers::LoadObject::STARTED, nullptr, nullptr, 60, 0));
    EXPECT_FALSE(app_->updater()->Update({}, 60));
    // One error for each of the three calls.
    EXPECT_EQ(log.Count(LOG_ERROR, "Could not start a worker thread"), 3);
    SetWorkerThreadsFailForTesting(false);
    // This returns only if the failed calls are no longer counted as running.
    app_->StopUpdating(false, false);
    // The next calls start workers again.
    app_->StartUpdating(false);
    EXPECT_TRUE(app_->updater()->Update({}, 60));
    EXPECT_TRUE(app_->handlers()->object_loader()->Await(
        "a", "aaaAAthr001", "", proto::handlers::LoadObject::COMPLETE, nullptr, nullptr, 60, 0));
    app_.reset();
  }
}

TEST(WorkerMarkTest, MarksItsThreadForItsLifetime) {
  EXPECT_FALSE(OnWorkerThread());
  {
    ScopedWorkerThread outer;
    {
      // Marks nest: the end of the inner one must leave the thread marked for the outer one.
      ScopedWorkerThread inner;
      EXPECT_TRUE(OnWorkerThread());
    }
    EXPECT_TRUE(OnWorkerThread());
  }
  EXPECT_FALSE(OnWorkerThread());
}

}  // namespace
}  // namespace testing
}  // namespace syncer
