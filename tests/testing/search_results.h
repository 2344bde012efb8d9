// What tests compare of two autocomplete answers: the serialised results
// without what follows the clock from one search to the next (the recency
// features and the score of the threads that have them; their order still
// shows the score).

#ifndef TESTS_TESTING_SEARCH_RESULTS_H_
#define TESTS_TESTING_SEARCH_RESULTS_H_

#include <string>

#include "autocomplete.pb.h"

namespace syncer {
namespace testing {

inline std::string ResultsWithoutClock(proto::autocomplete::Results results) {
  for (auto& group : *results.mutable_results()) {
    for (auto& entry : *group.mutable_entries()) {
      auto* features = entry.mutable_features();
      if (!features->has_thread_recency_1() && !features->has_thread_recency_2()) continue;
      features->clear_thread_recency_1();
      features->clear_thread_recency_2();
      entry.clear_score();
    }
  }
  return results.SerializeAsString();
}

}  // namespace testing
}  // namespace syncer

#endif  // TESTS_TESTING_SEARCH_RESULTS_H_
