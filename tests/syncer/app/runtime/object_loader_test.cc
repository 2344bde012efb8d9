/*
 * Drives an object loader against a fake service whose replies each test scripts beforehand. A
 * test queues the replies, calls Await, mostly through the fixture's Load, and then checks four
 * things: the returned verdict, the response and changes handed back, the requests the service
 * received, and the metrics recorded. Pages are told apart by the thread id they carry. A hanging
 * reply holds a load between two pages, so that waiters for different stages can be compared.
 */
#include "syncer/app/runtime/object_loader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "syncer/app/handlers/handlers.h"
#include "syncer/core/store/checksum.h"
#include "tests/syncer/app/runtime/application_fixture.h"

namespace syncer {
namespace testing {
namespace {

// The object that Load asks for. kOther serves as the content of a second page, or as an object
// not loaded before.
constexpr char kThread[] = "aaaAAthr001";
constexpr char kOther[] = "aaaAAthr002";

// The response id stays kThread whatever `thread` is, so a later page of the same object can carry
// a different thread. `more_data` tells the loader whether to ask for another page.
proto::api::ObjectResponse Answer(const std::string& thread, bool more_data) {
  proto::api::ObjectResponse response;
  response.set_id(kThread);
  Thread* added = response.mutable_syncer_response()->mutable_payloads()->add_threads();
  added->set_id(thread);
  added->set_sequence(1);
  response.mutable_syncer_response()->set_more_data(more_data);
  return response;
}

// Carries an error and no payload. `should_retry` decides whether the loader sends the request
// again or gives up and reports the message.
proto::api::ObjectResponse Error(bool should_retry) {
  proto::api::ObjectResponse response;
  response.mutable_error()->set_message("no such thread");
  response.mutable_error()->set_should_retry(should_retry);
  return response;
}

// Reads the ids from the serialized form, in the order they appear there.
std::vector<std::string> ChangedIds(const Changes& changes) {
  ChangesData data;
  changes.Serialize(&data);
  return std::vector<std::string>(data.ids().begin(), data.ids().end());
}

class ObjectLoaderTest : public ApplicationFixture {
 protected:
  ObjectLoaderTest() { MakeApplication(); }

  ObjectLoader* loader() { return app_->handlers()->object_loader(); }

  // Clears both outputs first, so a value left by an earlier call cannot satisfy a later check.
  // Returns what Await returns: true when the wanted stage was reached, false on failure, stop or
  // time-out.
  bool Load(proto::handlers::LoadObject_Stage stage, double timeout_seconds = 60,
            const std::string& action = "action-1") {
    result_.Clear();
    changes_ = Changes(Changes::SOURCE_NETWORK);
    return loader()->Await(action, kThread, "", stage, &result_, &changes_, timeout_seconds, 0);
  }

  proto::handlers::LoadObject_Response result_;
  Changes changes_{Changes::SOURCE_NETWORK};
};

TEST_F(ObjectLoaderTest, ALoadIsFetchedAppliedAndHandedBack) {
  proto::api::ObjectResponse answer = Answer(kThread, false);
  // Set to a value other than the default, so that finding it in result_ proves it was copied from
  // the answer.
  answer.set_request_access(true);
  service_.AnswerWith("load-object", answer);
  ASSERT_TRUE(Load(proto::handlers::LoadObject::COMPLETE));
  EXPECT_TRUE(Stored(kThread));
  EXPECT_TRUE(database_.IsRootIdSafeToOpen(kThread));
  EXPECT_EQ(result_.id(), kThread);
  EXPECT_TRUE(result_.request_access());
  EXPECT_EQ(ChangedIds(changes_), std::vector<std::string>{kThread});

  const auto sent = Sent<proto::api::ObjectRequest>("load-object");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].id(), kThread);
  EXPECT_EQ(sent[0].user_action_id(), "action-1");
  EXPECT_TRUE(sent[0].use_receipt());
  EXPECT_EQ(MetricCount("initial_load_object"), 1);
  EXPECT_EQ(MetricCount("load_object_complete"), 1);
  EXPECT_EQ(MetricArg("load_object", "ms_since_install"), "-1");
  EXPECT_EQ(MetricArg("load_object", "ms_since_min_updated"), "");
}

TEST_F(ObjectLoaderTest, AFailedApplyIsAFailedLoad) {
  // Announces a further page on purpose: a loader that ignored the failed write would send a
  // second request, and the count of 1 below would catch it.
  service_.AnswerWith("load-object", Answer(kThread, true));
  env_.FailAlways(FaultInjectionEnv::kWrite, ".log");
  EXPECT_FALSE(Load(proto::handlers::LoadObject::FIRST_RESPONSE));
  // Lifts the write fault before the remaining checks and the teardown of the fixture.
  env_.Reset();
  EXPECT_EQ(MetricCount("load_object_failure"), 1);
  EXPECT_EQ(RequestsTo("load-object"), 1u);  // no next page after it
}

TEST_F(ObjectLoaderTest, StagesWaitForTheirPageAndGetTheLatestChanges) {
  const std::string path = FakeService::EndpointPath("load-object");
  service_.QueueReply(path, Reply::Message(Answer(kThread, true)));
  // Held back until ReleaseHangs. Until then the first page is applied and the load is not
  // complete, so FIRST_RESPONSE succeeds while COMPLETE has to wait.
  service_.QueueReply(path, HangThen(Answer(kOther, false)));
  EXPECT_TRUE(Load(proto::handlers::LoadObject::FIRST_RESPONSE));
  EXPECT_EQ(ChangedIds(changes_), std::vector<std::string>{kThread});
  // Makes sure the request for the second page has arrived, so the calls below meet a load that is
  // still in progress.
  ASSERT_TRUE(service_.WaitForHanging(1));
  // A stage-3 waiter with a short time-out gives up alone; a patient one
  // joins the same load and receives the last page's changes only.
  EXPECT_FALSE(Load(proto::handlers::LoadObject::COMPLETE, 0.05, "action-2"));
  // Starts at -1, which is neither false (0) nor true (1), so the check for 1 fails if Await never
  // stored a result.
  std::atomic<int> complete{-1};
  std::thread waiter([&] {
    proto::handlers::LoadObject_Response response;
    Changes changes(Changes::SOURCE_NETWORK);
    complete = loader()->Await("action-3", kThread, "", proto::handlers::LoadObject::COMPLETE,
                               &response, &changes, 60, 0);
    EXPECT_EQ(ChangedIds(changes), std::vector<std::string>{kOther});
  });
  service_.ReleaseHangs();
  waiter.join();
  EXPECT_EQ(complete, 1);
  const auto sent = Sent<proto::api::ObjectRequest>("load-object");
  // Three calls, two requests: one for each page. Joining a load sends nothing, and the second
  // page goes out under "action-1", the action that began the load, with sequence 1.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].user_action_sequence(), 1);
  EXPECT_EQ(sent[1].user_action_id(), "action-1");
  EXPECT_EQ(MetricCount("load_object_timeout"), 1);
}

TEST_F(ObjectLoaderTest, ServerErrors) {
  const std::string path = FakeService::EndpointPath("load-object");
  // A retryable error is retried once, with the sequence sent as 0.
  service_.QueueReply(path, Reply::Message(Error(true)));
  service_.QueueReply(path, Reply::Message(Answer(kThread, false)));
  EXPECT_TRUE(Load(proto::handlers::LoadObject::COMPLETE));
  auto sent = Sent<proto::api::ObjectRequest>("load-object");
  ASSERT_EQ(sent.size(), 2u);
  // An unset number also reads as 0, so presence is checked apart from the value.
  EXPECT_TRUE(sent[1].has_user_action_sequence());
  EXPECT_EQ(sent[1].user_action_sequence(), 0);
  EXPECT_EQ(MetricCount("load_object_retry"), 1);

  // A second retryable error ends the load.
  service_.QueueReply(path, Reply::Message(Error(true)));
  service_.QueueReply(path, Reply::Message(Error(true)));
  EXPECT_FALSE(Load(proto::handlers::LoadObject::COMPLETE));
  // The count covers the whole test: two requests from the first load and two from this one. A
  // third attempt would make it 5.
  EXPECT_EQ(RequestsTo("load-object"), 4u);

  // Any other error is handed to the editor.
  service_.QueueReply(path, Reply::Message(Error(false)));
  // No retry here: the load fails on the first reply, and its message reaches both the result and
  // the failure metric.
  EXPECT_FALSE(Load(proto::handlers::LoadObject::COMPLETE));
  EXPECT_EQ(result_.error_message(), "no such thread");
  EXPECT_EQ(MetricArg("load_object_failure", "error_message"), "no such thread");
}

TEST_F(ObjectLoaderTest, StopCancelsAHangingLoadAndRefusesNewOnes) {
  EXPECT_FALSE(CallStoppedWhileHanging(
      "load-object", [this] { return Load(proto::handlers::LoadObject::COMPLETE); }));

  proto::handlers::LoadObject_Response response;
  // A marker that must survive: a refused call returns false without writing to the response.
  response.set_id("untouched");
  Changes changes(Changes::SOURCE_NETWORK);
  // Asks for a different object and for the STARTED stage, so the refusal depends neither on the
  // cancelled load nor on waiting for a page.
  EXPECT_FALSE(loader()->Await("a", kOther, "", proto::handlers::LoadObject::STARTED, &response,
                               &changes, 60, 0));
  EXPECT_EQ(response.id(), "untouched");
}

}  // namespace
}  // namespace testing
}  // namespace syncer
