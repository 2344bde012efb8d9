#include "syncer/core/autocomplete/startup_indexer.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "syncer/core/autocomplete/autocomplete.h"
#include "tests/testing/account_generator.h"
#include "tests/testing/search_results.h"

namespace syncer {
namespace {

std::string Listing(Autocomplete* autocomplete, const std::string& query) {
  proto::autocomplete::Results results;
  autocomplete->Search(query, &results, ~0u, 0, nullptr, nullptr);
  return testing::ResultsWithoutClock(results);
}

// Threads handed over in many batches, some while the indexing thread is
// still at work on the ones before, reach the index as if each had been
// added in turn; the task given to Close runs after the last of them.
TEST(StartupIndexerTest, EveryBatchIsIndexedBeforeTheClosingTask) {
  Payload payload;
  testing::AccountGenerator generator(21);
  generator.Fill(testing::AccountSize::ForObjectCount(3000), &payload);
  ASSERT_GT(payload.threads_size(), 100);
  const proto::rollouts::RolloutState rollout;
  Autocomplete one_by_one(rollout, generator.user_id());
  for (const Thread& thread : payload.threads()) one_by_one.AddThread(thread, false);

  for (size_t batch : {size_t{1}, size_t{7}, size_t{64}}) {
    Autocomplete handed_over(rollout, generator.user_id());
    std::string at_close;
    {
      StartupIndexer indexer(&handed_over, batch);
      for (const Thread& thread : payload.threads()) indexer.Add(&thread);
      indexer.Close([&] { at_close = Listing(&handed_over, ""); });
      indexer.Finish();
    }
    for (const char* query : {"", "a", "de", "sam"}) {
      EXPECT_EQ(Listing(&handed_over, query), Listing(&one_by_one, query))
          << "batch " << batch << ", query '" << query << "'";
    }
    EXPECT_EQ(at_close, Listing(&one_by_one, "")) << "batch " << batch;
  }
}

}  // namespace
}  // namespace syncer
