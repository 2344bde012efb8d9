// The bulk build of the autocomplete index: the tokens added while a fill
// runs are collected, sorted once and merged into the flat token tables.
// The flushes run while the index's lock is held; their threads only sort
// and merge what the lock guards and end before the flush returns.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "syncer/core/autocomplete/autocomplete.h"
#include "syncer/core/autocomplete/autocomplete_scoring.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/parallel_sort.h"

namespace syncer {

void Autocomplete::BuildInBulk(const std::function<void()>& fill) {
  BeginBulk();
  fill();
  EndBulk();
}

void Autocomplete::BeginBulk() {
  Lock lock(&mutex_);
  CHECK(!bulk_);
  bulk_ = true;
}

void Autocomplete::EndBulk() {
  Lock lock(&mutex_);
  CHECK(bulk_);
  // The entry tokens and the thread tokens go to tables of their own, so
  // the two flushes run side by side.
  std::thread entries([this] { FlushPendingTokens(); });
  FlushPendingThreadTokens();
  entries.join();
  bulk_ = false;
  // The short lists are built on a thread of their own (unless a build
  // still runs, or the build is held); a search that comes first builds the
  // one it needs.
  if (short_build_held_) {
    short_build_due_ = true;
  } else {
    StartShortBuilder();
  }
}

namespace {

// The positions of `tokens` in `less` order, equal ones in the order they
// were added. `key` gives each token the first eight bytes of the string
// `less` compares first, as Autocomplete::IdKey makes them: tokens whose
// keys differ are in the keys' order, so the sort moves and compares
// small pairs held in one array and reads a token's strings only
// where two keys are equal.
template <typename T, typename Key, typename Less>
std::vector<uint32_t> SortedOrder(const std::vector<T>& tokens, Key key, Less less) {
  struct Keyed {
    uint64_t key;
    uint32_t position;
  };
  std::vector<Keyed> keyed(tokens.size());
  for (uint32_t i = 0; i < keyed.size(); ++i) keyed[i] = Keyed{key(tokens[i]), i};
  ParallelSort(&keyed, [&](const Keyed& a, const Keyed& b) {
    if (a.key != b.key) return a.key < b.key;
    const T& x = tokens[a.position];
    const T& y = tokens[b.position];
    if (less(x, y)) return true;
    if (less(y, x)) return false;
    return a.position < b.position;
  });
  std::vector<uint32_t> order(keyed.size());
  for (size_t i = 0; i < keyed.size(); ++i) order[i] = keyed[i].position;
  return order;
}

// A weight as a number that orders weights as WeightAfter does: the
// greater weight first, NaN last, equal weights (0 and -0 among them)
// equal.
uint32_t WeightKey(float weight) {
  if (std::isnan(weight)) return ~uint32_t{0};
  if (weight == 0) weight = 0;
  uint32_t bits;
  std::memcpy(&bits, &weight, sizeof bits);
  // The bits in ascending order of the weights, then reversed.
  const uint32_t ascending = (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
  return ~ascending;
}

}  // namespace

void Autocomplete::FlushPendingTokens() {
  if (pending_tokens_.empty()) return;
  // Both orders compare (id, text), so the same tokens are equal in both
  // and the first one added of equal ones is the one kept. They are made
  // distinct in id order first; the text order of distinct tokens is then
  // total, and the collected array is freed before the second copy is made.
  // Each copy has room for the table's elements, so the merge reallocates
  // nothing.
  std::vector<Token> by_id;
  {
    const std::vector<uint32_t> order = SortedOrder(
        pending_tokens_, [](const Token& token) { return IdKey(*token.id); }, TokenById());
    by_id.reserve(order.size() + index_->tokens_by_id_.size());
    for (uint32_t i : order) {
      if (!by_id.empty() && !TokenById()(by_id.back(), pending_tokens_[i])) continue;
      by_id.push_back(std::move(pending_tokens_[i]));
    }
  }
  std::vector<Token>().swap(pending_tokens_);
  std::vector<Token> by_text;
  by_text.reserve(by_id.size() + index_->tokens_by_text_.size());
  for (uint32_t i : SortedOrder(
           by_id, [](const Token& token) { return IdKey(token.text); }, TokenByText())) {
    by_text.push_back(by_id[i]);
  }
  index_->tokens_by_id_.InsertSorted(&by_id);
  index_->tokens_by_text_.InsertSorted(&by_text);
}

void Autocomplete::FlushPendingThreadTokens() {
  if (pending_thread_tokens_.empty()) return;
  SortThreadTokens(&pending_thread_tokens_);
  index_->thread_tokens_.InsertSorted(&pending_thread_tokens_);
}

void Autocomplete::SortThreadTokens(std::vector<ThreadToken>* tokens) const {
  // No two thread tokens are equal (a Value's texts are distinct, and a
  // record's Values differ in match type or text), so the order is total.
  // A large sort goes through an array of the tokens' keys, laid out in
  // one bucket for each text, in the interned texts' order (a map, so text
  // order): each bucket is then sorted by the match type, the weight and
  // the thread's key, so that a comparison reads neither a string nor a
  // token. Only tokens equal in all of these (two threads whose ids share
  // their first eight bytes) are compared whole. Placing the texts walks
  // all of them, which a sort of fewer tokens than about twice as many
  // would not repay.
  const auto& texts = index_->thread_texts_;
  const size_t n = tokens->size();
  if (n < 2 * texts.size()) {
    ParallelSort(tokens, ThreadTokenLess());
    return;
  }
  struct Keyed {
    uint64_t type_and_weight;  // the match type, then WeightKey
    uint64_t thread_key;
    uint32_t position;
  };
  std::vector<Keyed> keyed(n);
  // Where each text's bucket begins, and the end.
  std::vector<uint32_t> starts(texts.size() + 1, 0);
  {
    std::unordered_map<const std::string*, uint32_t> places;
    places.reserve(texts.size());
    for (const auto& text : texts) {
      places.emplace(&text.first, static_cast<uint32_t>(places.size()));
    }
    std::vector<uint32_t> place_of(n);
    for (size_t i = 0; i < n; ++i) {
      auto place = places.find((*tokens)[i].text);
      if (place == places.end()) {
        // Not an interned text (no token of the index is one): no bucket
        // holds it.
        ParallelSort(tokens, ThreadTokenLess());
        return;
      }
      place_of[i] = place->second;
      ++starts[place->second + 1];
    }
    for (size_t t = 1; t < starts.size(); ++t) starts[t] += starts[t - 1];
    std::vector<uint32_t> next(starts.begin(), starts.end() - 1);
    for (uint32_t i = 0; i < n; ++i) {
      const ThreadToken& token = (*tokens)[i];
      const uint64_t type = static_cast<uint32_t>(token.match_type) ^ 0x80000000u;
      keyed[next[place_of[i]]++] = Keyed{type << 32 | WeightKey(token.weight), token.thread_key, i};
    }
  }
  auto less = [tokens](const Keyed& a, const Keyed& b) {
    if (a.type_and_weight != b.type_and_weight) return a.type_and_weight < b.type_and_weight;
    if (a.thread_key != b.thread_key) return a.thread_key < b.thread_key;
    return ThreadTokenLess()((*tokens)[a.position], (*tokens)[b.position]);
  };
  for (size_t t = 0; t + 1 < starts.size(); ++t) {
    std::sort(keyed.begin() + starts[t], keyed.begin() + starts[t + 1], less);
  }
  // The tokens put in that order in place, cycle by cycle: slot j takes
  // the token at keyed[j].position, and a slot once filled holds its own
  // position there.
  for (uint32_t i = 0; i < n; ++i) {
    if (keyed[i].position == i) continue;
    const ThreadToken held = (*tokens)[i];
    uint32_t j = i;
    while (keyed[j].position != i) {
      const uint32_t from = keyed[j].position;
      (*tokens)[j] = (*tokens)[from];
      keyed[j].position = j;
      j = from;
    }
    (*tokens)[j] = held;
    keyed[j].position = j;
  }
}

}  // namespace syncer
