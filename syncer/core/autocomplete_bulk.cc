// The bulk build of the autocomplete index: the tokens added while a fill
// runs are collected, sorted once and merged into the flat token tables.

#include "syncer/core/autocomplete.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

#include "syncer/core/log.h"

namespace syncer {

void Autocomplete::BuildInBulk(const std::function<void()>& fill) {
  {
    Lock lock(&mutex_);
    CHECK(!bulk_);
    bulk_ = true;
  }
  fill();
  Lock lock(&mutex_);
  FlushPendingTokens();
  FlushPendingThreadTokens();
  bulk_ = false;
  // The one-character lists are built by the first search that reads them:
  // every record is marked, so that search lists them in one pass.
}

namespace {

// The pending tokens in `less` order, equal ones in the order they were
// added, copied (or with `move`, moved) out of `tokens`. The sort moves
// four-byte positions, so it needs no buffer of tokens besides the result.
template <typename T, typename Less>
std::vector<T> SortedCopy(std::vector<T>* tokens, Less less, bool move) {
  std::vector<uint32_t> order(tokens->size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const T& x = (*tokens)[a];
    const T& y = (*tokens)[b];
    if (less(x, y)) return true;
    if (less(y, x)) return false;
    return a < b;
  });
  std::vector<T> sorted;
  sorted.reserve(order.size());
  for (uint32_t i : order) {
    if (move) {
      sorted.push_back(std::move((*tokens)[i]));
    } else {
      sorted.push_back((*tokens)[i]);
    }
  }
  return sorted;
}

}  // namespace

void Autocomplete::FlushPendingTokens() {
  if (pending_tokens_.empty()) return;
  std::vector<Token> by_id = SortedCopy(&pending_tokens_, TokenById(), false);
  index_->tokens_by_id_.InsertSorted(&by_id);
  std::vector<Token> by_text = SortedCopy(&pending_tokens_, TokenByText(), true);
  std::vector<Token>().swap(pending_tokens_);
  index_->tokens_by_text_.InsertSorted(&by_text);
}

void Autocomplete::FlushPendingThreadTokens() {
  if (pending_thread_tokens_.empty()) return;
  // No two thread tokens are equal (a Value's texts are distinct, and a
  // record's Values differ in match type or text), so the order is total.
  std::sort(pending_thread_tokens_.begin(), pending_thread_tokens_.end(), ThreadTokenLess());
  index_->thread_tokens_.InsertSorted(&pending_thread_tokens_);
}

}  // namespace syncer
