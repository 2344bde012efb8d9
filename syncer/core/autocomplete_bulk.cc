// The bulk build of the autocomplete index: the tokens added while a fill
// runs are collected, sorted once and merged into the flat token tables.
// The flushes run while the index's lock is held; their threads only sort
// and merge what the lock guards and end before the flush returns.

#include "syncer/core/autocomplete.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

#include "syncer/core/log.h"
#include "syncer/core/parallel_sort.h"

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
  // The one-character lists are built by the first search that reads them:
  // every record is marked, so that search lists them in one pass.
}

namespace {

// The pending tokens in `less` order, equal ones in the order they were
// added, copied (or with `move`, moved) out of `tokens`. The sort moves
// four-byte positions, so it needs no buffer of tokens besides the result.
// The positions of `tokens` in `less` order, equal ones in the order they
// were added.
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

// The tokens at `order`, copied (or with `move`, moved) out of `tokens`.
template <typename T>
std::vector<T> Gathered(std::vector<T>* tokens, const std::vector<uint32_t>& order, bool move) {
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

// The pending tokens in `less` order, equal ones in the order they were
// added, copied (or with `move`, moved) out of `tokens`. The sort moves
// four-byte positions, so it needs no buffer of tokens besides the result.
template <typename T, typename Less>
std::vector<T> SortedCopy(std::vector<T>* tokens, Less less, bool move) {
  return Gathered(tokens, SortedOrder(*tokens, less), move);
}

}  // namespace

void Autocomplete::FlushPendingTokens() {
  if (pending_tokens_.empty()) return;
  // The two orders are sorted side by side; the copy by text moves the
  // tokens once the copy by id is made.
  std::vector<Token> by_id;
  std::thread sort_by_id([&] { by_id = SortedCopy(&pending_tokens_, TokenById(), false); });
  std::vector<uint32_t> text_order = SortedOrder(pending_tokens_, TokenByText());
  sort_by_id.join();
  index_->tokens_by_id_.InsertSorted(&by_id);
  std::vector<Token> by_text = Gathered(&pending_tokens_, text_order, true);
  std::vector<Token>().swap(pending_tokens_);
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
