// StartupIndexer: adds the threads of the start-up load to the autocomplete
// on a thread of its own while the load goes on, so that parsing the store
// and indexing what was parsed overlap instead of following each other.
//
// The loading thread hands over each thread once it is parsed (Add); they
// reach the autocomplete in that order, each through the autocomplete's
// own AddThread, under its own lock. Close hands over the last ones and a
// task that the indexing thread runs once they are indexed (the rest of
// the fill), so that the loading thread goes on meanwhile. Finish waits
// until every handed-over thread is indexed and the task has run. The
// caller owns the threads handed over and what the task reads, and keeps
// them alive and unchanged until Finish returns.
//
// Add, Close and Finish are called from one thread, the loading one.

#ifndef SYNCER_CORE_AUTOCOMPLETE_STARTUP_INDEXER_H_
#define SYNCER_CORE_AUTOCOMPLETE_STARTUP_INDEXER_H_

#include <functional>
#include <thread>
#include <vector>

#include "syncer.pb.h"
#include "syncer/core/base/condvar.h"
#include "syncer/core/base/mutex.h"

namespace syncer {

class Autocomplete;

class StartupIndexer {
 public:
  // `autocomplete` must outlive the indexer. The threads are handed over
  // `batch` at a time (tests hand over small batches).
  explicit StartupIndexer(Autocomplete* autocomplete, size_t batch = kBatch);
  // Finishes first.
  ~StartupIndexer();

  StartupIndexer(const StartupIndexer&) = delete;
  StartupIndexer& operator=(const StartupIndexer&) = delete;

  void Add(const Thread* thread);
  // Hands over the threads not yet handed over and `then`, which the
  // indexing thread runs after indexing them; no thread is added after it.
  void Close(std::function<void()> then);
  // Returns once every thread added is indexed, the task given to Close
  // (if any) has run and the indexing thread has ended. Later calls return
  // at once.
  void Finish();

 private:
  // Threads are handed over in batches of this many, so that the loading
  // thread takes the lock once per batch. The indexing thread keeps up
  // with the load and sleeps between batches, and the scheduler may wake
  // it on the loading thread's core, where the two share that core until
  // the next balance (at 256 a batch the loading thread of a 50 ms start
  // at 100k objects on two cores waited for its core 6-10 ms in the median
  // start, up to 23 ms; at this size 1 ms, at most 7). The last batch is
  // what the indexing thread still has to do once the load ends (about
  // 1.5 ms at this size).
  static constexpr size_t kBatch = 2048;

  void Run();
  // Queues the threads not yet handed over, and the end.
  void HandOverLast() REQUIRES(mutex_);

  Autocomplete* const autocomplete_;
  const size_t batch_size_;
  // Filled by the loading thread alone.
  std::vector<const Thread*> batch_;
  Mutex mutex_;
  CondVar wake_;
  std::vector<const Thread*> queue_;  // guarded by mutex_
  bool finished_ = false;             // guarded by mutex_
  std::function<void()> then_;        // guarded by mutex_
  std::thread worker_;
};

}  // namespace syncer

#endif  // SYNCER_CORE_AUTOCOMPLETE_STARTUP_INDEXER_H_
