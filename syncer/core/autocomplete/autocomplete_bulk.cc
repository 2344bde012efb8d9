// The bulk build of the autocomplete index: the tokens added while a fill
// runs are collected, sorted once and merged into the flat token tables.
// The flushes run while the index's lock is held; their threads only sort
// and merge what the lock guards and end before the flush returns.

#include "syncer/core/autocomplete/autocomplete.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "syncer/core/base/bucket_sort.h"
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

// A token's place in a sort: the first eight bytes of the string the sort
// compares first, as Autocomplete::IdKey makes them, and the token's
// position.
struct KeyedPosition {
  uint64_t key;
  uint32_t position;
};

// The positions of `tokens` in `compare` order (a three-way comparison),
// equal ones in the order they were added. `key` gives each token its
// KeyedPosition key: tokens whose keys differ are in the keys' order, so
// the sort moves and compares small pairs held in one array and reads a
// token's strings only where two keys are equal, once for the pair.
template <typename T, typename Key, typename Compare>
std::vector<KeyedPosition> SortedOrder(const std::vector<T>& tokens, Key key, Compare compare) {
  std::vector<KeyedPosition> keyed(tokens.size());
  for (uint32_t i = 0; i < keyed.size(); ++i) keyed[i] = KeyedPosition{key(tokens[i]), i};
  ParallelSort(&keyed, [&](const KeyedPosition& a, const KeyedPosition& b) {
    if (a.key != b.key) return a.key < b.key;
    const int c = compare(tokens[a.position], tokens[b.position]);
    return c != 0 ? c < 0 : a.position < b.position;
  });
  return keyed;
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
    const std::vector<KeyedPosition> order = SortedOrder(
        pending_tokens_, [](const Token& token) { return IdKey(*token.id); },
        TokenById::Compare);
    by_id.reserve(order.size() + index_->tokens_by_id_.size());
    for (const KeyedPosition& at : order) {
      Token& token = pending_tokens_[at.position];
      if (!by_id.empty() && !TokenById()(by_id.back(), token)) continue;
      by_id.push_back(std::move(token));
    }
  }
  std::vector<Token>().swap(pending_tokens_);
  std::vector<Token> by_text;
  by_text.reserve(by_id.size() + index_->tokens_by_text_.size());
  for (const KeyedPosition& at : SortedOrder(
           by_id, [](const Token& token) { return IdKey(token.text); }, TokenByText::Compare)) {
    by_text.push_back(by_id[at.position]);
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
  // A large sort puts the tokens in one bucket for each text, in the
  // interned texts' order (a map, so text order), and then sorts each
  // bucket: there every comparison finds the same text, by its address,
  // and reads no string. Numbering the texts walks all of them, which a
  // sort of fewer tokens than about twice as many would not repay.
  const auto& texts = index_->thread_texts_;
  if (tokens->size() < 2 * texts.size()) {
    ParallelSort(tokens, ThreadTokenLess());
    return;
  }
  std::vector<uint32_t> buckets_of(tokens->size());
  {
    std::unordered_map<const std::string*, uint32_t> numbers;
    numbers.reserve(texts.size());
    for (const auto& text : texts) {
      numbers.emplace(&text.first, static_cast<uint32_t>(numbers.size()));
    }
    for (size_t i = 0; i < tokens->size(); ++i) {
      auto number = numbers.find((*tokens)[i].text);
      if (number == numbers.end()) {
        // Not an interned text (no token of the index is one): no bucket
        // holds it.
        ParallelSort(tokens, ThreadTokenLess());
        return;
      }
      buckets_of[i] = number->second;
    }
  }
  BucketSort(tokens, &buckets_of, texts.size(), ThreadTokenLess());
}

}  // namespace syncer
