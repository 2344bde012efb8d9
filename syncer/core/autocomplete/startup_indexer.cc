/*
 * Pointers gather in a batch without locking, move to a queue under the mutex, and are swapped out
 * by one worker that indexes them unlocked. Closing and finishing both flush the remainder and set
 * the end flag, after which the worker makes one last pass.
 */
#include "syncer/core/autocomplete/startup_indexer.h"

#include <algorithm>
#include <utility>

#include "syncer/core/autocomplete/autocomplete.h"

namespace syncer {

// worker_ is declared last, so the mutex, queue and flags are constructed before Run can touch
// them.
StartupIndexer::StartupIndexer(Autocomplete* autocomplete, size_t batch)
    : autocomplete_(autocomplete),
      batch_size_(std::max(batch, size_t{1})),
      wake_(&mutex_),
      worker_([this] { Run(); }) {
  batch_.reserve(batch_size_);
}

StartupIndexer::~StartupIndexer() { Finish(); }

void StartupIndexer::Add(const Thread* thread) {
  batch_.push_back(thread);
  if (batch_.size() < batch_size_) return;
  Lock lock(&mutex_);
  queue_.insert(queue_.end(), batch_.begin(), batch_.end());
  batch_.clear();
  wake_.Signal();
}

void StartupIndexer::Close(std::function<void()> then) {
  Lock lock(&mutex_);
  then_ = std::move(then);
  HandOverLast();
}

void StartupIndexer::Finish() {
  if (!worker_.joinable()) return;
  {
    Lock lock(&mutex_);
    HandOverLast();
  }
  worker_.join();
}

void StartupIndexer::HandOverLast() {
  queue_.insert(queue_.end(), batch_.begin(), batch_.end());
  batch_.clear();
  finished_ = true;
  wake_.Signal();
}

void StartupIndexer::Run() {
  std::vector<const Thread*> taken;
  std::function<void()> then;
  while (true) {
    bool last = false;
    {
      Lock lock(&mutex_);
      while (queue_.empty() && !finished_) wake_.Wait();
      taken.swap(queue_);
      // Read under the same lock as the swap, so true means that taken holds the final threads.
      last = finished_;
      if (last) then.swap(then_);
    }
    for (const Thread* thread : taken) autocomplete_->AddThread(*thread, /*from_fragment=*/false);
    taken.clear();
    if (last) {
      if (then) then();
      return;
    }
  }
}

}  // namespace syncer
