// Order keys: making a key between two others, and reversing keys.

#include "syncer/core/base/order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace syncer {
namespace {

struct GenerateCase {
  const char* before;
  const char* after;
  const char* result;
};

TEST(OrderTest, GenerateTable) {
  const GenerateCase cases[] = {
      {"", "", "aaa"},            // both sides open
      {"aaa", "", "aab"},         // increment
      {"aaz", "", "abB"},         // carry turns z into B
      {"aZ", "", "aa"},           // Z is followed by a
      {"zzz", "", "zzzaaaa"},     // the increment overflows
      {"", "aaa", "aaZ"},         // decrement, a is preceded by Z
      {"", "aaB", "aZz"},         // borrow turns B into z
      {"abc", "abd", "abcaaaa"},  // increment and decrement both fail
      {"a", "aB", "aAaaaaaa"},    // only the marker A fits below aB
      {"b", "a", "aaa"},          // the bounds are in the wrong order
      {"abc", "abc", "aaa"},      // equal bounds
      {"", "B", "Aaaaaaa"},       // nothing but the marker below B
  };
  for (const GenerateCase& c : cases) {
    EXPECT_EQ(c.result, Order::Generate(c.before, c.after)) << c.before << " " << c.after;
  }
}

TEST(OrderTest, GenerateFromBoundsTheSchemeNeverMakes) {
  // Upper bounds ending in "A" come only from outside. Where a key fits
  // below the bound without its trailing "A"s, that key is made; where none
  // fits, and for bytes outside the scheme, the first key is.
  const GenerateCase cases[] = {
      {"", "A", "aaa"},          {"", "AA", "aaa"},     {"a", "aA", "aaa"},
      {"a", "aAA", "aaa"},       {"", "BA", "Aaaaaaa"}, {"a", "aBA", "aAaaaaaa"},
      {"a", "aBAA", "aAaaaaaa"},
  };
  for (const GenerateCase& c : cases) {
    EXPECT_EQ(c.result, Order::Generate(c.before, c.after)) << c.before << " " << c.after;
  }
  // A byte below every letter after the lower bound: nothing fits.
  EXPECT_EQ("aaa", Order::Generate("a", std::string("a\0", 2)));
}

// Any letters from outside: a key strictly between, or the first key.
TEST(OrderTest, GenerateFromArbitraryLettersNeverStops) {
  std::mt19937 random(7);
  const std::string letters = "AAAABBBBabyzZ";
  std::uniform_int_distribution<size_t> length(0, 5), letter(0, letters.size() - 1);
  auto make = [&]() {
    std::string key(length(random), ' ');
    for (char& c : key) c = letters[letter(random)];
    return key;
  };
  for (int i = 0; i < 20000; ++i) {
    const std::string before = make(), after = make();
    const std::string key = Order::Generate(before, after);
    if (key != "aaa") {
      ASSERT_TRUE(Order::IsValid(before, key, after)) << before << " < " << key << " < " << after;
    }
  }
}

TEST(OrderTest, Helpers) {
  EXPECT_EQ('a', Order::NextChar('Z'));
  EXPECT_EQ('C', Order::NextChar('B'));
  EXPECT_EQ('Z', Order::PrevChar('a'));
  EXPECT_EQ('y', Order::PrevChar('z'));
  EXPECT_EQ("", Order::Increment(""));
  EXPECT_EQ("", Order::Increment("zz"));
  EXPECT_EQ("bBB", Order::Increment("azz"));
  EXPECT_EQ("", Order::Decrement(""));
  EXPECT_EQ("", Order::Decrement("AB"));
  EXPECT_EQ("aZzz", Order::Decrement("aaAB"));
  EXPECT_FALSE(Order::IsValid("", "", ""));
  EXPECT_TRUE(Order::IsValid("", "a", ""));
  EXPECT_FALSE(Order::IsValid("a", "aA", ""));
  EXPECT_TRUE(Order::IsValid("a", "aAa", "b"));
  EXPECT_FALSE(Order::IsValid("a", "b", "b"));
}

TEST(OrderTest, ReverseTable) {
  EXPECT_EQ("~", Order::Reverse(""));
  EXPECT_EQ("z~", Order::Reverse("A"));
  EXPECT_EQ("Za~", Order::Reverse("aZ"));
  EXPECT_EQ("Za~", Order::Reverse("a1"));
  EXPECT_EQ("Aa~", Order::Reverse(std::string("z\xff", 2)));
}

// Fills a folder the way the handlers and editors do: new keys at either
// end and between neighbours, then checks every key made between any two.
TEST(OrderTest, KeysMadeByTheSchemeStayStrictlyBetweenTheirBounds) {
  std::mt19937 random(20261227);
  std::vector<std::string> keys = {Order::Generate("", "")};
  for (int i = 0; i < 3000; ++i) {
    // Position p inserts between keys[p - 1] and keys[p]; the ends are open.
    std::uniform_int_distribution<size_t> pick(0, keys.size());
    size_t p = pick(random);
    // Favour the ends, where folders grow.
    if (i % 4 == 0) p = 0;
    if (i % 4 == 1) p = keys.size();
    const std::string before = p == 0 ? "" : keys[p - 1];
    const std::string after = p == keys.size() ? "" : keys[p];
    const std::string key = Order::Generate(before, after);
    ASSERT_TRUE(Order::IsValid(before, key, after)) << before << " < " << key << " < " << after;
    ASSERT_NE('A', key.back()) << key;
    keys.insert(keys.begin() + p, key);
  }
  ASSERT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  ASSERT_EQ(keys.size(), std::set<std::string>(keys.begin(), keys.end()).size());

  std::uniform_int_distribution<size_t> pick(0, keys.size() - 1);
  for (int i = 0; i < 3000; ++i) {
    size_t a = pick(random), b = pick(random);
    if (a == b) continue;
    const std::string& before = keys[std::min(a, b)];
    const std::string& after = keys[std::max(a, b)];
    const std::string key = Order::Generate(before, after);
    ASSERT_TRUE(before < key && key < after) << before << " < " << key << " < " << after;
    ASSERT_NE(before + "A", key);
  }

  // Reversed keys sort the other way round.
  for (size_t i = 1; i < keys.size(); ++i) {
    ASSERT_GT(Order::Reverse(keys[i - 1]), Order::Reverse(keys[i]))
        << keys[i - 1] << " " << keys[i];
  }
}

}  // namespace
}  // namespace syncer
