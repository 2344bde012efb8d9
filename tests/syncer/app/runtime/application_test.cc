/*
 * Runs one Application per test against a loopback service and a database in a temporary folder,
 * either feeding it answers directly or letting its loops fetch them. Results are read in three
 * places: the requests the service recorded, the objects in the store, and what the delegate saw.
 * UpdateInbox and UpdateFromNetwork are checked as soon as they return, while the work of the
 * loops happens on other threads and is polled for up to kPatience. A test that needs an exact
 * request count for a loop stops updating first, so that nothing can add to it.
 */
#include "syncer/app/runtime/application.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "syncer/app/runtime/bulk_download_loop.h"
#include "syncer/app/runtime/loop.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/storage.h"
#include "tests/syncer/app/runtime/loop_fixture.h"

namespace syncer {
namespace testing {
namespace {

// Also records the notifications shown.
class NotifyingDelegate : public RecordingDelegate {
 public:
  // Shown notifications are counted under the mutex because a loop thread may deliver them while
  // the test thread reads the count.
  void ShowNotifications(
      const google::protobuf::RepeatedPtrField<Notification>& notifications) override {
    std::lock_guard<std::mutex> lock(mutex_);
    shown_ += notifications.size();
  }
  void ApplyChanges(Changes* changes) override {
    // The base class records the change set first, so a hook that looks at applied() finds this
    // one already counted. on_apply itself is read without the mutex.
    RecordingDelegate::ApplyChanges(changes);
    if (on_apply) on_apply();
  }
  // Set before any loop runs.
  std::function<void()> on_apply;
  int shown() {
    std::lock_guard<std::mutex> lock(mutex_);
    return shown_;
  }

 private:
  std::mutex mutex_;
  int shown_ = 0;
};

// Adding 1000 and dropping the first digit pads the number to three digits: 7 gives "1007", then
// "007", so the id is "aaaAAthr007" with the full 11 characters. Numbers must stay within 0 to
// 999, since 1000 would give "000" again.
std::string ThreadId(int n) { return "aaaAAthr" + std::to_string(1000 + n).substr(1); }

void AddThread(Payload* payload, int n) {
  Thread* thread = payload->add_threads();
  thread->set_id(ThreadId(n));
  thread->set_sequence(1);
}

class ApplicationTest : public ::testing::Test {
 protected:
  static constexpr char kUser[] = "UsrAEAAbcde";

  ApplicationTest()
      : api_(&delegate_, service_.api_base_url(), "token", service_.cdn_base_url(), "agent",
             kUser) {
    // The fault injecting environment has to be in place before Open, so that the store works
    // through it and a test can make its log writes fail later.
    database_.set_env_for_testing(&env_);
    EXPECT_TRUE(database_.Open(kUser, dir_.path(), "https://api.example.com/", false, true, true,
                               nullptr, nullptr));
    app_.reset(new Application(&api_, &database_, &delegate_, dir_.path() + "/elements", false));
  }
  ~ApplicationTest() override { app_.reset(); }

  size_t RequestsTo(const std::string& path) {
    size_t count = 0;
    for (const auto& request : service_.Requests()) count += request.path == path;
    return count;
  }
  // Returns true once at least `count` requests have arrived. More may follow, so a test that
  // needs an exact number has to count again after stopping.
  bool WaitForRequestsTo(const std::string& path, size_t count) {
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (RequestsTo(path) < count) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  bool Stored(int n) {
    Thread thread;
    return database_.storage()->Read(ThreadId(n), &thread, false);
  }
  // Needed for objects from bulk URLs, which a loop thread downloads and stores some time after
  // the call that queued them has returned.
  bool WaitUntilStored(int n) {
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (!Stored(n)) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // The order of declaration matters: api_ is built from the address of delegate_ and the URLs of
  // service_, and app_ points to api_, database_ and delegate_. Each must come after what it uses,
  // so that it is also destroyed before it.
  TempDir dir_;
  FaultInjectionEnv env_;
  FakeService service_;
  NotifyingDelegate delegate_;
  WindowsAPI api_;
  Database database_;
  std::unique_ptr<Application> app_;
};

TEST_F(ApplicationTest, ForegroundStartRunsTheLoopsAndStopsTwiceHarmlessly) {
  EXPECT_EQ(service_.RequestCount(), 0u);  // construction starts nothing
  // The foreground start has made its inbox request by the time it returns, so that request is
  // counted without waiting. The checksum request comes from a loop and is polled for.
  app_->StartUpdating(true);
  // No sync time is stored yet: the inbox update is a zero-partial.
  EXPECT_EQ(RequestsTo(FakeService::EndpointPath("zero-partial")), 1u);
  EXPECT_EQ(RequestsTo(FakeService::EndpointPath("partial")), 0u);
  // The bulk loop's empty queue starts the checksum loop.
  EXPECT_TRUE(WaitForRequestsTo(FakeService::EndpointPath("checksum-filter"), 1));
  app_->StopUpdating(false, false);
  app_->StopUpdating(false, false);
  // A stopped application can be started again. This second run is then stopped with both flags
  // set, the opposite of the stops above.
  app_->StartUpdating(false);
  app_->StopUpdating(true, true);
}

TEST_F(ApplicationTest, StopReturnsWhileAServerCallHangs) {
  Reply hang;
  hang.hang = true;
  service_.SetReply(FakeService::EndpointPath("checksum-filter"), hang);
  app_->StartUpdating(false);
  // Makes sure the call has reached the service before the stop. Nothing in this test releases the
  // hang, so StopUpdating can return only if it ends the call itself.
  ASSERT_TRUE(service_.WaitForHanging(1));
  // Cancels the call instead of waiting it out.
  app_->StopUpdating(false, false);
}

TEST_F(ApplicationTest, InboxUpdateIsAZeroPartialUntilASyncTimeIsStored) {
  proto::api::SyncerResponse first;
  // This is all the first answer carries, and it is enough to leave a sync time behind. The first
  // UpdateInbox finds none and asks zero-partial, the second finds one and asks partial, so each
  // endpoint ends with one request whatever flag was passed.
  first.mutable_payloads()->set_min_updated_usec(5);
  service_.AnswerWith("zero-partial", first);
  EXPECT_TRUE(app_->UpdateInbox(true));
  EXPECT_TRUE(app_->UpdateInbox(false));
  EXPECT_EQ(RequestsTo(FakeService::EndpointPath("zero-partial")), 1u);
  EXPECT_EQ(RequestsTo(FakeService::EndpointPath("partial")), 1u);

  Reply failure;
  failure.status = 500;
  service_.SetReply(FakeService::EndpointPath("partial"), failure);
  // A server error has to come back to the caller as false.
  EXPECT_FALSE(app_->UpdateInbox(false));
}

TEST_F(ApplicationTest, BackgroundStartAndStopInEachMode) {
  for (bool keep_saving : {false, true}) {
    for (bool keep_background : {false, true}) {
      SCOPED_TRACE(std::to_string(keep_saving) + std::to_string(keep_background));
      app_->StartBackgroundUpdating();
      app_->StopUpdating(keep_saving, keep_background);
      // The first stop may leave something running, depending on its flags. This full stop ends
      // it, so each of the four combinations begins from a stopped application.
      app_->StopUpdating(false, false);
    }
  }
}

TEST_F(ApplicationTest, WebsocketFrameIsAppliedAndItsBulkUrlFetchedOnce) {
  Payload bulk;
  AddThread(&bulk, 2);
  service_.AddBulkPayload("b1", bulk);
  app_->SetNotificationSource(Source_Type_NOTIFY);
  app_->StartUpdating(false);

  proto::api::SyncerResponse frame;
  AddThread(frame.mutable_payloads(), 1);
  frame.mutable_payloads()->add_notifications();
  // Both resources name the same URL, so the bulk queue has to drop the second one for the request
  // count below to be 1.
  for (int i = 0; i < 2; ++i) {
    proto::api::SyncerResource* resource = frame.add_resources();
    resource->set_type(proto::api::SyncerResource::PAYLOADS);
    resource->set_url(service_.bulk_url("b1"));
  }
  // Starting may already have applied something, so the test compares with this value and not with
  // zero. It asks for more, not for exactly one more, because the loops can apply changes at the
  // same time.
  const int applied = delegate_.applied();
  ASSERT_TRUE(app_->UpdateFromNetwork(frame, Source_Type_NOTIFY));
  EXPECT_GT(delegate_.applied(), applied);
  EXPECT_TRUE(Stored(1));
  EXPECT_EQ(delegate_.shown(), 1);
  EXPECT_TRUE(WaitUntilStored(2));
  app_->StopUpdating(false, false);
  // Counted after the stop, when no second download of the URL can still be on its way.
  EXPECT_EQ(RequestsTo("/bulk/b1"), 1u);

  // The same frame from another source shows nothing; an empty answer still
  // reaches the front end.
  frame.clear_resources();
  ASSERT_TRUE(app_->UpdateFromNetwork(frame, Source_Type_LISTEN));
  EXPECT_EQ(delegate_.shown(), 1);
  const int before_empty = delegate_.applied();
  ASSERT_TRUE(app_->UpdateFromNetwork(proto::api::SyncerResponse(), Source_Type_LISTEN));
  // An exact count is possible here because the loops are stopped and only this call reaches the
  // delegate.
  EXPECT_EQ(delegate_.applied(), before_empty + 1);
}

TEST_F(ApplicationTest, DestructionWithQueuedBulkPayloads) {
  Reply hang;
  hang.hang = true;
  service_.SetReply("/bulk/b1", hang);
  app_->StartUpdating(false);
  proto::api::SyncerResponse frame;
  for (const char* name : {"b1", "b2", "b3"}) {
    proto::api::SyncerResource* resource = frame.add_resources();
    resource->set_type(proto::api::SyncerResource::PAYLOADS);
    resource->set_url(service_.bulk_url(name));
  }
  ASSERT_TRUE(app_->UpdateFromNetwork(frame, Source_Type_LISTEN));
  // Only b1 hangs, so at this point the bulk loop is inside its first download and b2 and b3 are
  // still waiting behind it. The hang is never released, so the destructor has to cancel that call
  // and leave the queue unfinished.
  ASSERT_TRUE(service_.WaitForHanging(1));
  app_.reset();  // stops the bulk loop before the checksum loop it restarts
}

TEST_F(ApplicationTest, AnAnswerTheDatabaseRefusesChangesNothingElse) {
  // The frame below comes from this same source, so its notification would be shown if the answer
  // were accepted. A count of 0 therefore shows that the refusal held it back.
  app_->SetNotificationSource(Source_Type_NOTIFY);
  proto::api::SyncerResponse frame;
  AddThread(frame.mutable_payloads(), 1);
  frame.mutable_payloads()->add_notifications();
  proto::api::SyncerResource* resource = frame.add_resources();
  resource->set_type(proto::api::SyncerResource::PAYLOADS);
  resource->set_url(service_.bulk_url("b1"));
  // Every write to the store's log now fails until Reset, so the payload cannot be saved.
  env_.FailAlways(FaultInjectionEnv::kWrite, ".log");
  const int applied = delegate_.applied();
  EXPECT_FALSE(app_->UpdateFromNetwork(frame, Source_Type_NOTIFY));
  env_.Reset();
  EXPECT_EQ(delegate_.applied(), applied);
  EXPECT_EQ(delegate_.shown(), 0);
  // Updating was never started, so no loop could have emptied the queue: 0 means that the URL was
  // never queued.
  EXPECT_EQ(app_->bulk_download_loop()->QueuedCount(), 0u);
}

TEST_F(ApplicationTest, TheObjectAnAnswerWasFetchedForIsMarkedSafeToOpen) {
  struct Case {
    const char* object_id;
    const char* document_thread_id;  // stored as the document's thread, or null
    const char* safe_root;           // marked safe afterwards, or null
  };
  // The fifth character of an id gives its kind. Threads (A) and folders (O) are marked
  // themselves, while a document (B) passes the mark to its thread, so "aaaABdoc001" marks
  // "aaaAAthr012". If the thread id is malformed, as with "short", neither the document nor that
  // id is marked.
  const Case cases[] = {
      {"aaaAAthr011", nullptr, "aaaAAthr011"},
      {"aaaAOfld001", nullptr, "aaaAOfld001"},
      {"aaaABdoc001", "aaaAAthr012", "aaaAAthr012"},
      {"aaaABdoc002", "short", nullptr},
      {"aaaAAthr01", nullptr, nullptr},  // not an 11-character id
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object_id);
    proto::api::SyncerResponse response;
    if (c.document_thread_id != nullptr) {
      // The document arrives in the same answer that is applied for it, so its thread is not known
      // to the store beforehand.
      Document* document = response.mutable_payloads()->add_documents();
      document->set_id(c.object_id);
      document->set_sequence(1);
      document->set_thread_id(c.document_thread_id);
    }
    ASSERT_TRUE(app_->UpdateFromNetwork(response, Source_Type_LOAD_OBJECT, c.object_id));
    if (c.safe_root != nullptr) {
      EXPECT_TRUE(database_.IsRootIdSafeToOpen(c.safe_root));
    } else {
      EXPECT_FALSE(database_.IsRootIdSafeToOpen(c.object_id));
      if (c.document_thread_id != nullptr) {
        EXPECT_FALSE(database_.IsRootIdSafeToOpen(c.document_thread_id));
      }
    }
  }
}

TEST_F(ApplicationTest, StopFromALoopThreadIsRefusedInsteadOfWaitingForItself) {
  std::atomic<int> refused{0};
  delegate_.on_apply = [this, &refused] {
    // UpdateFromNetwork also reaches this hook, on the test's own thread. Without this check that
    // call would really stop the loops, and the bulk payload would never be fetched.
    if (!Loop::OnLoopThread()) return;
    app_->StopUpdating(false, false);
    // Reached only after StopUpdating has returned, so a count above zero proves that the loop
    // thread did not block waiting for its own end.
    ++refused;
  };
  Payload bulk;
  AddThread(&bulk, 3);
  service_.AddBulkPayload("b1", bulk);
  app_->StartUpdating(false);
  proto::api::SyncerResponse frame;
  proto::api::SyncerResource* resource = frame.add_resources();
  resource->set_type(proto::api::SyncerResource::PAYLOADS);
  resource->set_url(service_.bulk_url("b1"));
  ASSERT_TRUE(app_->UpdateFromNetwork(frame, Source_Type_LISTEN));
  EXPECT_TRUE(WaitUntilStored(3));
  const auto end = std::chrono::steady_clock::now() + kPatience;
  // The thread can be visible in the store before the front end is told about it, so the hook may
  // not have run yet when WaitUntilStored returns.
  while (refused == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GT(refused, 0);
  // This stop comes from the test thread and takes effect. It must precede clearing the hook,
  // which loops read without a lock, and the end of `refused`, which the hook holds by reference.
  app_->StopUpdating(false, false);
  delegate_.on_apply = nullptr;  // no loop runs now
}

}  // namespace
}  // namespace testing
}  // namespace syncer
