/*
 * Checks how the bulk loop works through its queue of URLs and when it lets the checksum loop run.
 * Tests queue URLs that the loopback service answers with one thread each, then poll the store,
 * the queue length and the recorded requests, since both loops work on their own threads. The
 * order of the recorded paths shows which step came first. The checksum loop is expected to stay
 * quiet until the queue is empty, whether its URLs were applied or given up.
 */
#include "syncer/app/runtime/bulk_download_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "syncer/app/runtime/checksum_loop.h"
#include "syncer/core/store/storage.h"
#include "tests/syncer/app/runtime/loop_fixture.h"

namespace syncer {
namespace testing {
namespace {

using syncer::testing::Reply;

// The condition is tested before the clock, so one that already holds returns at once. A timeout
// gives false, which callers turn into a test failure.
bool WaitUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::string ThreadId(int n) {
  std::string id = "aaaAAthr" + std::to_string(1000 + n).substr(1);
  return id;
}

Payload OneThread(int n) {
  Payload payload;
  Thread* thread = payload.add_threads();
  thread->set_id(ThreadId(n));
  thread->set_sequence(1);
  return payload;
}

class BulkDownloadLoopTest : public LoopFixture {
 protected:
  // bulk_ keeps a pointer to checksum_, so checksum_ has to be declared, and thus built, before
  // it.
  BulkDownloadLoopTest()
      : checksum_(&api_, &database_, &delegate_, &metrics_),
        bulk_(&api_, &database_, &delegate_, &checksum_) {}
  ~BulkDownloadLoopTest() override {
    // The bulk loop goes first because it starts the checksum loop when its queue runs empty. In
    // the opposite order it could start the checksum loop again after that had been stopped.
    bulk_.Stop();
    checksum_.Stop();
  }

  bool Stored(int n) {
    Thread thread;
    return database_.storage()->Read(ThreadId(n), &thread, false);
  }

  // The paths of the requests so far, in order.
  std::vector<std::string> Paths() {
    std::vector<std::string> paths;
    for (const auto& request : service_.Requests()) paths.push_back(request.path);
    return paths;
  }
  size_t Count(const std::string& path) {
    size_t count = 0;
    for (const std::string& p : Paths()) count += p == path;
    return count;
  }

  ChecksumLoop checksum_;
  BulkDownloadLoop bulk_;
};

TEST_F(BulkDownloadLoopTest, QueuedPayloadsAppliedWhileTheChecksumLoopWaits) {
  const std::string filter = syncer::testing::FakeService::EndpointPath("checksum-filter");
  Reply first = Reply::Message(OneThread(1));
  first.hang = true;
  // This queued reply serves the first request only. The payload added next is the lasting answer
  // and serves the second download of the same URL at the end of the test.
  service_.QueueReply("/bulk/a", first);
  service_.AddBulkPayload("a", OneThread(1));
  service_.AddBulkPayload("b", OneThread(2));
  bulk_.Start();
  bulk_.QueueUrl(service_.bulk_url("a"));
  bulk_.QueueUrl(service_.bulk_url("a"));  // queued once
  bulk_.QueueUrl(service_.bulk_url("b"));
  ASSERT_TRUE(service_.WaitForHanging(1));
  // A URL counts as queued until its download is finished, so the hanging "a" is still included:
  // "a" and "b" make 2, and the repeated "a" adds nothing.
  EXPECT_EQ(bulk_.QueuedCount(), 2u);
  EXPECT_EQ(Count(filter), 0u);
  service_.ReleaseHangs();

  ASSERT_TRUE(WaitUntil([&] { return Count(filter) >= 1; }));
  EXPECT_TRUE(Stored(1));
  EXPECT_TRUE(Stored(2));
  EXPECT_EQ(Count("/bulk/a"), 1u);
  EXPECT_EQ(Count("/bulk/b"), 1u);
  // The checksum pass came after both downloads.
  const std::vector<std::string> paths = Paths();
  // paths.size() stands for "no filter request seen yet", so only the first one is kept, while
  // last_bulk moves on with each download. For the paths a, b, filter this gives 1 and 2, and 1 <
  // 2 passes.
  size_t last_bulk = 0, first_filter = paths.size();
  for (size_t i = 0; i < paths.size(); ++i) {
    if (paths[i].rfind("/bulk/", 0) == 0) last_bulk = i;
    if (paths[i] == filter && first_filter == paths.size()) first_filter = i;
  }
  EXPECT_LT(last_bulk, first_filter);

  // Downloaded, it can be queued again.
  EXPECT_EQ(bulk_.QueuedCount(), 0u);
  // A URL is refused as a duplicate only while it is in the queue, so this one is fetched a second
  // time.
  bulk_.QueueUrl(service_.bulk_url("a"));
  ASSERT_TRUE(WaitUntil([&] { return Count("/bulk/a") == 2; }));
}

TEST_F(BulkDownloadLoopTest, AFailingUrlIsSetAsideAndItsObjectsArriveLater) {
  bulk_.SetRetryDelayForTesting(0.05);
  Reply error;
  error.status = 500;
  // Two rounds of two attempts fail, the third round succeeds.
  for (int i = 0; i < 4; ++i) service_.QueueReply("/bulk/bad", error);
  // The lasting answer for "bad", reached once the four queued errors are used up. The fifth
  // request is thus the first to succeed, hence the count of 5 below.
  service_.AddBulkPayload("bad", OneThread(1));
  service_.AddBulkPayload("good", OneThread(2));
  bulk_.Start();
  bulk_.QueueUrl(service_.bulk_url("bad"));
  bulk_.QueueUrl(service_.bulk_url("good"));

  ASSERT_TRUE(WaitUntil([&] { return Stored(1); }));
  EXPECT_TRUE(Stored(2));
  EXPECT_EQ(Count("/bulk/bad"), 5u);
  // The good URL did not wait for the bad one's retries.
  const std::vector<std::string> paths = Paths();
  std::vector<size_t> bad;
  size_t good = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (paths[i] == "/bulk/bad") bad.push_back(i);
    if (paths[i] == "/bulk/good") good = i;
  }
  ASSERT_EQ(bad.size(), 5u);
  // The first round makes bad[0] and bad[1], and bad[2] opens the second. In an order such as bad,
  // bad, good, bad, bad, bad, good is 2 and bad[2] is 3, so the good URL went ahead of the
  // retries.
  EXPECT_LT(good, bad[2]);
  // Polled because the object can be seen in the store shortly before its URL leaves the queue.
  ASSERT_TRUE(WaitUntil([&] { return bulk_.QueuedCount() == 0; }));
}

TEST_F(BulkDownloadLoopTest, APayloadTheStoreRefusedIsAppliedOnItsRetry) {
  bulk_.SetRetryDelayForTesting(0.05);
  std::atomic<int> calls{0};
  service_.SetHandler("/bulk/refused", [this, &calls](const syncer::testing::RecordedRequest&) {
    // The store's next write, the payload's, fails the first time.
    if (calls++ == 0) env_.FailNth(FaultInjectionEnv::kWrite, 1, ".log");
    return Reply::Message(OneThread(1));
  });
  bulk_.Start();
  bulk_.QueueUrl(service_.bulk_url("refused"));
  ASSERT_TRUE(WaitUntil([&] { return Stored(1); }));
  ASSERT_TRUE(WaitUntil([&] { return bulk_.QueuedCount() == 0; }));
  bulk_.Stop();
  // One download whose payload was refused and one that was stored: a failed write has to lead to
  // a new request, just as a failed download does.
  EXPECT_EQ(Count("/bulk/refused"), 2u);
  EXPECT_EQ(env_.failures(FaultInjectionEnv::kWrite), 1);
}

TEST_F(BulkDownloadLoopTest, AUrlThatNeverWorksIsGivenUpAndReleasesTheChecksumLoop) {
  bulk_.SetRetryDelayForTesting(0.01);
  bulk_.Start();
  bulk_.QueueUrl(service_.bulk_url("missing"));  // 404 every time
  ASSERT_TRUE(WaitUntil([&] { return bulk_.QueuedCount() == 0; }));
  // Each round makes two attempts, and the first round comes on top of the kMaxRetryRounds
  // retries. With a constant of 3, for instance, that would be 2 * 4 = 8 requests.
  EXPECT_EQ(Count("/bulk/missing"), 2u * (BulkDownloadLoop::kMaxRetryRounds + 1));
  ASSERT_TRUE(WaitUntil(
      [&] { return Count(syncer::testing::FakeService::EndpointPath("checksum-filter")) >= 1; }));
}

TEST_F(BulkDownloadLoopTest, UrlsQueuedRightAfterADownloadAreNotLost) {
  // Each URL is queued as soon as the previous one is applied, while that
  // cycle may still be finishing: a wake-up lost there would stall the
  // test.
  bulk_.Start();
  for (int n = 0; n < 30; ++n) {
    // The service must know the payload before its URL is queued, because the loop may ask for it
    // at once and would get an error instead.
    service_.AddBulkPayload("p" + std::to_string(n), OneThread(n));
    bulk_.QueueUrl(service_.bulk_url("p" + std::to_string(n)));
    // Each round uses a thread id of its own, so an object stored by an earlier round cannot
    // satisfy the wait.
    ASSERT_TRUE(WaitUntil([&] { return Stored(n); })) << n;
  }
  // An empty-queue cycle may be running now; one more URL must still go.
  service_.AddBulkPayload("last", OneThread(99));
  bulk_.QueueUrl(service_.bulk_url("last"));
  ASSERT_TRUE(WaitUntil([&] { return Stored(99); }));
}

}  // namespace
}  // namespace testing
}  // namespace syncer
