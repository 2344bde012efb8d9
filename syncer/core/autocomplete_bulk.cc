// The bulk build of the autocomplete index: the tokens added while a fill
// runs are collected, sorted once and put into the ordered tables in order,
// so that each table insertion lands next to the previous one instead of
// searching the whole tree.

#include "syncer/core/autocomplete.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

#include "syncer/core/log.h"

namespace syncer {

namespace {

// Inserts `sorted` (ordered by the set's comparator, equal ones in the
// order they were added) into `table` as one insertion each would: an
// element equal to one already there, or to an earlier one of `sorted`, is
// left out. Each insertion is hinted at the position after the previous
// one, which costs constant time while no older element lies in between.
template <typename Set, typename T>
void InsertSorted(Set* table, std::vector<T>* sorted) {
  auto hint = table->begin();
  for (T& element : *sorted) hint = std::next(table->insert(hint, std::move(element)));
  std::vector<T>().swap(*sorted);
}

}  // namespace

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
}

void Autocomplete::FlushPendingTokens() {
  if (pending_tokens_.empty()) return;
  std::vector<Token> by_id = pending_tokens_;
  std::stable_sort(by_id.begin(), by_id.end(), TokenById());
  InsertSorted(&index_->tokens_by_id_, &by_id);
  std::stable_sort(pending_tokens_.begin(), pending_tokens_.end(), TokenByText());
  InsertSorted(&index_->tokens_by_text_, &pending_tokens_);
}

void Autocomplete::FlushPendingThreadTokens() {
  if (pending_thread_tokens_.empty()) return;
  std::stable_sort(pending_thread_tokens_.begin(), pending_thread_tokens_.end(),
                   ThreadTokenLess());
  InsertSorted(&index_->thread_tokens_, &pending_thread_tokens_);
}

}  // namespace syncer
