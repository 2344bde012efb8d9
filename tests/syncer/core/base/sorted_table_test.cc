#include "syncer/core/base/sorted_table.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "tests/testing/account_generator.h"

namespace syncer {
namespace {

// Ordered by key only, so that equal elements can differ in `tag` and show
// which of them a table kept.
struct Element {
  int key = 0;
  std::string tag;
};
struct ByKey {
  bool operator()(const Element& a, const Element& b) const { return a.key < b.key; }
};

using Table = SortedTable<Element, ByKey>;
using Model = std::set<Element, ByKey>;

std::vector<std::pair<int, std::string>> Contents(const Table& table) {
  std::vector<std::pair<int, std::string>> out;
  for (const Element& e : table) out.emplace_back(e.key, e.tag);
  return out;
}

std::vector<std::pair<int, std::string>> Contents(const Model& model) {
  std::vector<std::pair<int, std::string>> out;
  for (const Element& e : model) out.emplace_back(e.key, e.tag);
  return out;
}

// Random insertions, erasures and sorted runs on a table and on a std::set
// side by side, past many rebuilds of the array, with the order, the kept
// element of equal ones, the size and the bounded walks compared as they go.
// The keys are spread at random, or mostly rise (as a load in key order
// does, with the largest often erased and inserted again), which appends.
TEST(SortedTableTest, ReadsLikeAnOrderedSetThroughRebuilds) {
  for (const bool rising : {false, true}) {
    SCOPED_TRACE(rising ? "rising keys" : "random keys");
    testing::Random random(3);
    Table table;
    Model model;
    for (int step = 0; step < 20000; ++step) {
      const int key = rising ? step / 3 + static_cast<int>(random.Uniform(4))
                             : static_cast<int>(random.Uniform(3000));
      const std::string tag = std::to_string(step);
      const uint64_t action = random.Uniform(100);
      if (action < 55) {
        EXPECT_EQ(table.insert(Element{key, tag}), model.insert(Element{key, tag}).second);
      } else if (action < 97) {
        EXPECT_EQ(table.erase(Element{key, ""}), model.erase(Element{key, ""}));
      } else {
        // A sorted run with repeats: the first of equal ones counts.
        std::vector<Element> run;
        for (int i = 0; i < 400; ++i) {
          run.push_back(Element{static_cast<int>(random.Uniform(3000)), tag + "/" + std::to_string(i)});
        }
        std::stable_sort(run.begin(), run.end(), ByKey());
        for (const Element& e : run) model.insert(e);
        table.InsertSorted(&run);
        EXPECT_TRUE(run.empty());
      }
      ASSERT_EQ(table.size(), model.size()) << step;
      EXPECT_EQ(table.count(Element{key, ""}), model.count(Element{key, ""}));
      if (step % 97 == 0) {
        ASSERT_EQ(Contents(table), Contents(model)) << step;
        const int from = static_cast<int>(random.Uniform(3100));
        auto t = table.lower_bound(Element{from, ""});
        auto m = model.lower_bound(Element{from, ""});
        for (int i = 0; i < 50 && m != model.end(); ++i, ++t, ++m) {
          ASSERT_TRUE(t != table.end());
          EXPECT_EQ(t->key, m->key);
          EXPECT_EQ(t->tag, m->tag);
        }
        if (m == model.end()) {
          EXPECT_TRUE(t == table.end());
        }
      }
    }
    EXPECT_EQ(Contents(table), Contents(model));
  }
}

// An element erased from the array and inserted again takes its old place
// with the new contents; one still there keeps the old contents.
TEST(SortedTableTest, ReinsertedElementReplacesTheErasedOne) {
  Table table;
  std::vector<Element> run = {{1, "a"}, {2, "b"}, {2, "c"}, {3, "d"}};
  table.InsertSorted(&run);
  EXPECT_EQ(Contents(table), (std::vector<std::pair<int, std::string>>{{1, "a"}, {2, "b"}, {3, "d"}}));
  EXPECT_FALSE(table.insert(Element{3, "e"}));
  EXPECT_EQ(table.erase(Element{2, ""}), 1u);
  EXPECT_EQ(table.erase(Element{2, ""}), 0u);
  EXPECT_EQ(table.count(Element{2, ""}), 0u);
  EXPECT_TRUE(table.insert(Element{2, "f"}));
  EXPECT_TRUE(table.insert(Element{0, "g"}));
  EXPECT_EQ(Contents(table),
            (std::vector<std::pair<int, std::string>>{{0, "g"}, {1, "a"}, {2, "f"}, {3, "d"}}));
  EXPECT_EQ(table.lower_bound(Element{2, ""})->tag, "f");
  EXPECT_EQ(table.size(), 4u);
}

// The ranks of probes searched side by side are those of each searched
// alone: the array sizes on both sides of each power of two, keys that
// and probes below, between, on and above them, several at once.
TEST(SortedTableTest, RanksSearchedTogetherAreEachOnesRank) {
  for (int size = 0; size <= 70; ++size) {
    Table table;
    std::vector<Element> run;
    for (int i = 0; i < size; ++i) run.push_back(Element{2 * i, ""});
    table.InsertSorted(&run);
    ASSERT_EQ(table.size(), static_cast<size_t>(size));
    std::vector<Element> probes;
    for (int key = -1; key <= 2 * size; ++key) probes.push_back(Element{key, ""});
    for (size_t count = 1; count <= 4; ++count) {
      for (size_t first = 0; first + count <= probes.size(); ++first) {
        size_t ranks[4];
        table.ApproximateRanks(probes.data() + first, count, ranks);
        for (size_t p = 0; p < count; ++p) {
          EXPECT_EQ(ranks[p], table.ApproximateRank(probes[first + p]))
              << "size " << size << ", key " << probes[first + p].key;
        }
      }
    }
  }
}

}  // namespace
}  // namespace syncer
