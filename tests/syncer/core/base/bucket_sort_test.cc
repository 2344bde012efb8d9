#include "syncer/core/base/bucket_sort.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace syncer {
namespace {

using Element = std::pair<uint32_t, uint32_t>;

// Buckets by the first member's range: one bucket, fewer buckets than
// keys (each bucket sorts several), as many as keys, more than keys (some
// empty), and every element in the last bucket.
TEST(BucketSortTest, SortsAsStdSortDoes) {
  std::mt19937 random(11);
  for (size_t size : {size_t{0}, size_t{1}, size_t{2}, size_t{257}, size_t{50000}}) {
    for (uint32_t keys : {1u, 7u, 1000u}) {
      for (size_t buckets : {size_t{1}, size_t{3}, size_t{1000}, size_t{5000}}) {
        std::vector<Element> elements;
        for (size_t i = 0; i < size; ++i) {
          elements.emplace_back(random() % keys, static_cast<uint32_t>(random()));
        }
        std::vector<Element> expected = elements;
        std::sort(expected.begin(), expected.end());
        const uint32_t span = (keys + static_cast<uint32_t>(buckets) - 1) / buckets;
        // The same with the buckets given, which move with the elements.
        std::vector<Element> given = elements;
        std::vector<uint32_t> buckets_of;
        for (const Element& e : given) buckets_of.push_back(e.first / span);
        BucketSort(
            &elements, buckets, [&](const Element& e) { return e.first / span; },
            std::less<Element>());
        EXPECT_EQ(elements, expected) << size << " elements, " << keys << " keys, " << buckets
                                      << " buckets";
        BucketSort(&given, &buckets_of, buckets, std::less<Element>());
        EXPECT_EQ(given, expected)
            << size << " elements, " << keys << " keys, " << buckets << " buckets given";
        for (size_t i = 0; i < given.size(); ++i) {
          ASSERT_EQ(buckets_of[i], given[i].first / span) << i;
        }
      }
    }
    // Every element in the highest bucket.
    std::vector<Element> elements;
    for (size_t i = 0; i < size; ++i) elements.emplace_back(random() % 5, i);
    std::vector<Element> expected = elements;
    std::sort(expected.begin(), expected.end());
    BucketSort(&elements, 64, [](const Element&) { return size_t{63}; }, std::less<Element>());
    EXPECT_EQ(elements, expected) << size;
  }
}

// Elements that own memory are moved, never copied into two places or lost.
TEST(BucketSortTest, MovesOwningElements) {
  std::vector<std::string> elements;
  for (size_t i = 0; i < 5000; ++i) {
    elements.push_back(std::string(20, 'a' + static_cast<char>(i % 26)) +
                       std::to_string((i * 7919) % 100000));
  }
  std::vector<std::string> expected = elements;
  std::sort(expected.begin(), expected.end());
  BucketSort(
      &elements, 26, [](const std::string& s) { return static_cast<size_t>(s[0] - 'a'); },
      std::less<std::string>());
  EXPECT_EQ(elements, expected);
}

}  // namespace
}  // namespace syncer
