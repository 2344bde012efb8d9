/*
 * Keeps a per-thread stack of the countdowns whose guards are alive, so that nested code can tell
 * it runs inside such a call. Guards push and remove entries; ThreadHoldsCount searches them.
 */
#include "desktop/win/application/scopedcount.h"

#include <algorithm>
#include <vector>

namespace {

// The countdowns that mark the current thread, innermost last.
std::vector<const Countdown*>& MarkedCounts() {
  static thread_local std::vector<const Countdown*> marked;
  return marked;
}

}  // namespace

ScopedCount::ScopedCount(Countdown* countdown, Kind kind)
    : countdown_(countdown),
      held_(kind == kCount && countdown->TryAdd()),
      marked_(held_ || kind == kMarkOnly) {
  if (marked_) MarkedCounts().push_back(countdown_);
}

ScopedCount::~ScopedCount() {
  if (marked_) {
    std::vector<const Countdown*>& marked = MarkedCounts();
    // Removes the innermost match: base() points one past it, so {A, B, A} loses index 2.
    marked.erase(std::find(marked.rbegin(), marked.rend(), countdown_).base() - 1);
  }
  if (held_) countdown_->Release();
}

bool ThreadHoldsCount(const Countdown* countdown) {
  const std::vector<const Countdown*>& marked = MarkedCounts();
  return std::find(marked.begin(), marked.end(), countdown) != marked.end();
}
