/*
 * Applies the same random sets to a SortedMap and a std::map, looks up one random key in both
 * after each set, and compares size and full contents on every 101st step, starting with step 0.
 */
#include "syncer/core/base/sorted_map.h"

#include <map>
#include <string>

#include "gtest/gtest.h"
#include "tests/testing/account_generator.h"

namespace syncer {
namespace {

// Random sets and overwrites, past many rebuilds of the table, read like a
// std::map.
TEST(SortedMapTest, ReadsLikeAMapThroughRebuilds) {
  testing::Random random(7);
  SortedMap<std::string> map;
  std::map<std::string, std::string> model;
  for (int step = 0; step < 20000; ++step) {
    const std::string key = "k" + std::to_string(random.Uniform(3000));
    // The value holds the step, so no two sets write the same one and a stale value left by an
    // overwrite shows.
    const std::string value = "v" + std::to_string(step);
    map.Set(key, value);
    model[key] = value;
    if (step % 101 == 0) {
      ASSERT_EQ(map.size(), model.size());
      for (const auto& [k, v] : model) {
        const std::string* found = map.Find(k);
        ASSERT_NE(found, nullptr) << k;
        EXPECT_EQ(*found, v);
      }
    }
    // Drawn from a wider range than the keys set, so some probes must miss in both maps.
    const std::string probe = "k" + std::to_string(random.Uniform(3100));
    const std::string* found = map.Find(probe);
    auto it = model.find(probe);
    ASSERT_EQ(found != nullptr, it != model.end()) << probe;
    if (found != nullptr) {
      EXPECT_EQ(*found, it->second);
    }
  }
  EXPECT_EQ(map.Find(""), nullptr);
}

}  // namespace
}  // namespace syncer
