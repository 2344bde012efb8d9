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
#include <utility>
#include <vector>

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
// were added. The sort moves four-byte positions, so it needs no buffer of
// tokens.
template <typename T, typename Less>
std::vector<uint32_t> SortedOrder(const std::vector<T>& tokens, Less less) {
  std::vector<uint32_t> order(tokens.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  ParallelSort(&order, [&](uint32_t a, uint32_t b) {
    const T& x = tokens[a];
    const T& y = tokens[b];
    if (less(x, y)) return true;
    if (less(y, x)) return false;
    return a < b;
  });
  return order;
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
    const std::vector<uint32_t> order = SortedOrder(pending_tokens_, TokenById());
    by_id.reserve(order.size() + index_->tokens_by_id_.size());
    for (uint32_t i : order) {
      if (!by_id.empty() && !TokenById()(by_id.back(), pending_tokens_[i])) continue;
      by_id.push_back(std::move(pending_tokens_[i]));
    }
  }
  std::vector<Token>().swap(pending_tokens_);
  std::vector<Token> by_text;
  by_text.reserve(by_id.size() + index_->tokens_by_text_.size());
  by_text.assign(by_id.begin(), by_id.end());
  ParallelSort(&by_text, TokenByText());
  index_->tokens_by_id_.InsertSorted(&by_id);
  index_->tokens_by_text_.InsertSorted(&by_text);
}

void Autocomplete::FlushPendingThreadTokens() {
  if (pending_thread_tokens_.empty()) return;
  // No two thread tokens are equal (a Value's texts are distinct, and a
  // record's Values differ in match type or text), so the order is total.
  ParallelSort(&pending_thread_tokens_, ThreadTokenLess());
  index_->thread_tokens_.InsertSorted(&pending_thread_tokens_);
}

}  // namespace syncer
