/*
 * Checks a metrics buffer through its public calls: Record, AddMetric and AddClientperfMetric
 * append items, and TakeRequest moves the whole content into a request message and returns false
 * when there was nothing to move. Restore puts a taken batch back. The tests look at what was kept
 * by taking a batch and reading it by position, so the order of the appending calls matters. The
 * source nav action id is the one piece of state kept per thread, while the buffer is shared by
 * the threads that use it.
 */
#include "syncer/app/runtime/metrics.h"

#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "syncer/core/base/log_text.h"
#include "syncer/core/base/timestamp.h"
#include "tests/testing/log_capture.h"

namespace syncer {
namespace {

// Sets nothing but the name, so a time stamp or argument found later was added by the buffer or by
// the test itself.
proto::metrics::Metric Named(const std::string& name) {
  proto::metrics::Metric metric;
  metric.set_name(name);
  return metric;
}

// Keeps the order of the batch, so comparing the result checks order as well as presence.
std::vector<std::string> Names(const proto::api::RecordMetricsRequest& request) {
  std::vector<std::string> names;
  for (const auto& metric : request.metrics()) names.push_back(metric.name());
  return names;
}

TEST(MetricsTest, NamesOutsideTheAlphabetAreLoggedAndDropped) {
  struct Case {
    // A std::string, because the case with an embedded zero byte needs its explicit length of 3; a
    // plain C string would end after "a" and pass as valid.
    std::string name;
    bool valid;
  } cases[] = {
      {"", true},
      {"save_payloads_error", true},
      {"ABC_09", true},
      {"save-error", false},
      {"a.b", false},
      {"with blank", false},
      {"caf\xc3\xa9", false},
      {std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.valid, IsValidName(c.name));
    // A fresh buffer for each case, so the result of TakeRequest tells whether this one name was
    // kept.
    Metrics metrics;
    testing::LogCapture log;
    metrics.AddMetric(Named(c.name));
    proto::api::RecordMetricsRequest batch;
    EXPECT_EQ(c.valid, metrics.TakeRequest(&batch));
    if (!c.valid) {
      // The log escapes the bytes that are not printable.
      EXPECT_EQ(
          std::vector<std::string>{SafeLogText("Illegal character in metric name: " + c.name)},
          log.Messages(LOG_ERROR));
    }
  }
}

TEST(MetricsTest, RecordStampsAndOrdersArgumentsByName) {
  Metrics metrics;
  proto::metrics::Metric stale = Named("opened");
  // A stamp far in the past. Finding a value of at least `before` in the batch shows that
  // AddMetric overwrites the stamp it is given.
  stale.set_client_usec(1);
  const int64_t before = timestamp();
  metrics.AddMetric(stale);
  // Passed as b, a, free text and expected back as a, b, free text. Blanks and non-ASCII bytes are
  // fine in argument names and values, unlike in metric names.
  metrics.Record("call", {{"b", "2"}, {"a", "1"}, {"free text \xe2\x9c\x93", "-1.5 x"}});

  proto::api::RecordMetricsRequest batch;
  ASSERT_TRUE(metrics.TakeRequest(&batch));
  ASSERT_EQ(2, batch.metrics_size());
  EXPECT_GE(batch.metrics(0).client_usec(), before);
  const auto& args = batch.metrics(1).arguments();
  ASSERT_EQ(3, args.size());
  EXPECT_EQ("a", args[0].name());
  EXPECT_EQ("1", args[0].value());
  EXPECT_EQ("b", args[1].name());
  EXPECT_EQ("free text \xe2\x9c\x93", args[2].name());
  EXPECT_EQ("-1.5 x", args[2].value());

  // The batch was handed over whole: a second take finds nothing and
  // replaces what the output held.
  EXPECT_FALSE(metrics.TakeRequest(&batch));
  EXPECT_EQ(0, batch.metrics_size());
}

TEST(MetricsTest, SourceNavActionIdIsPerThreadAndNeverOverridesTheMetricsOwn) {
  Metrics metrics;
  metrics.SetSourceNavActionId("nav1");
  metrics.Record("here");
  // Already carries an argument with the name the buffer would add. It must keep "mine" and not
  // gain a second argument, although "nav1" is set on this thread.
  proto::metrics::Metric own = Named("own");
  auto* argument = own.add_arguments();
  argument->set_name("source_nav_action_id");
  argument->set_value("mine");
  metrics.AddMetric(own);
  // Joined at once, so the batch order is fixed: here, own, elsewhere, cleared. The new thread
  // starts without an id and its metric gets no argument.
  std::thread([&] {
    EXPECT_EQ("", metrics.GetSourceNavActionId());
    metrics.Record("elsewhere");
  }).join();
  metrics.ClearSourceNavActionId();
  metrics.Record("cleared");

  proto::api::RecordMetricsRequest batch;
  ASSERT_TRUE(metrics.TakeRequest(&batch));
  ASSERT_EQ(4, batch.metrics_size());
  ASSERT_EQ(1, batch.metrics(0).arguments_size());
  EXPECT_EQ("nav1", batch.metrics(0).arguments(0).value());
  ASSERT_EQ(1, batch.metrics(1).arguments_size());
  EXPECT_EQ("mine", batch.metrics(1).arguments(0).value());
  EXPECT_EQ(0, batch.metrics(2).arguments_size());
  EXPECT_EQ(0, batch.metrics(3).arguments_size());
}

TEST(MetricsTest, RestorePutsTheBatchBackAfterNewerItemsAndRestamps) {
  Metrics metrics;
  metrics.Record("first");
  metrics.AddClientperfMetric(proto::clientperf::FOLDER_PERMALINK_END_TO_END, 12.5);
  proto::api::RecordMetricsRequest failed;
  ASSERT_TRUE(metrics.TakeRequest(&failed));
  // Read after the take, so the first stamp of "first" cannot be later than this. A stamp at or
  // after it is what Restore is expected to set.
  const int64_t taken = timestamp();

  // Recorded between the take and the restore, so it comes out ahead of the older "first".
  metrics.Record("second");
  metrics.Restore(failed);

  proto::api::RecordMetricsRequest batch;
  ASSERT_TRUE(metrics.TakeRequest(&batch));
  EXPECT_EQ((std::vector<std::string>{"second", "first"}), Names(batch));
  EXPECT_GE(batch.metrics(1).client_usec(), taken);
  ASSERT_EQ(1, batch.clientperf_metrics_size());
  EXPECT_EQ(proto::clientperf::FOLDER_PERMALINK_END_TO_END, batch.clientperf_metrics(0).metric());
  EXPECT_EQ(12.5, batch.clientperf_metrics(0).time());
}

TEST(MetricsTest, AFullBufferKeepsWhatItHasAndDropsNewItems) {
  Metrics metrics;
  testing::LogCapture log;
  // Goes 10 over this limit and the next loop 5 over the other. The two kinds have separate limits
  // but share one counter, hence 15 dropped, and one warning covers both.
  for (size_t i = 0; i < Metrics::kMaxMetrics + 10; ++i) metrics.Record("m" + std::to_string(i));
  for (size_t i = 0; i < Metrics::kMaxClientperfMetrics + 5; ++i) {
    metrics.AddClientperfMetric(proto::clientperf::FOLDER_PERMALINK_END_TO_END, i);
  }
  EXPECT_EQ(15u, metrics.dropped());
  EXPECT_EQ(1, log.Count(LOG_WARN, "Metrics buffer full")) << "one line per full period";

  proto::api::RecordMetricsRequest batch;
  ASSERT_TRUE(metrics.TakeRequest(&batch));
  ASSERT_EQ(static_cast<int>(Metrics::kMaxMetrics), batch.metrics_size());
  EXPECT_EQ("m0", batch.metrics(0).name());
  // The last name kept has index kMaxMetrics - 1, so the 10 newest were the ones refused and
  // nothing old was pushed out.
  EXPECT_EQ("m" + std::to_string(Metrics::kMaxMetrics - 1),
            batch.metrics(batch.metrics_size() - 1).name());
  EXPECT_EQ(static_cast<int>(Metrics::kMaxClientperfMetrics), batch.clientperf_metrics_size());

  // Taking the batch makes room again.
  metrics.Record("after");
  ASSERT_TRUE(metrics.TakeRequest(&batch));
  EXPECT_EQ((std::vector<std::string>{"after"}), Names(batch));
}

TEST(MetricsTest, ThreadsRecordAndTakeConcurrently) {
  Metrics metrics;
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&metrics, t] {
      metrics.SetSourceNavActionId("nav" + std::to_string(t));
      // The final sum of 4 * 200 = 800 holds for every interleaving only while 800 items fit the
      // buffer, since the takes below may all run before the threads record. Keep that in mind
      // when raising either constant.
      for (int i = 0; i < kEach; ++i) metrics.Record("m", {{"t", std::to_string(t)}});
    });
  }
  int taken = 0;
  proto::api::RecordMetricsRequest batch;
  // These takes race with the recording threads. An empty take returns false and adds nothing, and
  // each successful one replaces the batch, so no metric is counted twice.
  for (int i = 0; i < 50; ++i) {
    if (metrics.TakeRequest(&batch)) taken += batch.metrics_size();
  }
  for (std::thread& thread : threads) thread.join();
  // With the threads joined, this collects whatever the racing takes left behind.
  if (metrics.TakeRequest(&batch)) taken += batch.metrics_size();
  EXPECT_EQ(kThreads * kEach, taken);
}

}  // namespace
}  // namespace syncer
