#include "syncer/core/base/parallel_sort.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace syncer {
namespace {

// Sizes around the threshold, where a part falls below the size worth a
// split, and ones that do not split evenly.
TEST(ParallelSortTest, SortsAsStdSortDoes) {
  std::mt19937 random(7);
  for (size_t size : {size_t{0}, size_t{1}, kParallelSortMinimum - 1, kParallelSortMinimum,
                      kParallelSortMinimum + 3, size_t{3} * kParallelSortMinimum + 1,
                      size_t{100003}}) {
    // Few distinct keys, so that many elements tie on the key and only the
    // second member orders them.
    std::vector<std::pair<uint32_t, uint32_t>> elements;
    for (size_t i = 0; i < size; ++i) {
      elements.emplace_back(random() % 97, static_cast<uint32_t>(i));
    }
    std::shuffle(elements.begin(), elements.end(), random);
    std::vector<std::pair<uint32_t, uint32_t>> expected = elements;
    std::sort(expected.begin(), expected.end());
    ParallelSort(&elements, std::less<std::pair<uint32_t, uint32_t>>());
    EXPECT_EQ(elements, expected) << size;
  }
}

// Elements that own memory are moved, never copied into two places or lost.
TEST(ParallelSortTest, MovesOwningElements) {
  std::vector<std::string> elements;
  for (size_t i = 0; i < kParallelSortMinimum * 2 + 5; ++i) {
    elements.push_back(std::string(20, 'a') + std::to_string((i * 7919) % 100000));
  }
  std::vector<std::string> expected = elements;
  std::sort(expected.begin(), expected.end());
  ParallelSort(&elements, std::less<std::string>());
  EXPECT_EQ(elements, expected);
}

}  // namespace
}  // namespace syncer
