// StartupIndexer: adds the threads of the start-up load to the autocomplete
// on a thread of its own while the load goes on, so that parsing the store
// and indexing what was parsed overlap instead of following each other.
//
// The loading thread hands over each thread once it is parsed (Add); they
// reach the autocomplete in that order, each through the autocomplete's
// own AddThread, under its own lock. Finish waits until every handed-over
// thread is indexed. The caller owns the threads handed over and keeps them
// alive and unchanged until Finish returns.
//
// Add and Finish are called from one thread, the loading one.

#ifndef SYNCER_CORE_AUTOCOMPLETE_STARTUP_INDEXER_H_
#define SYNCER_CORE_AUTOCOMPLETE_STARTUP_INDEXER_H_

#include <thread>
#include <vector>

#include "syncer.pb.h"
#include "syncer/core/base/condvar.h"
#include "syncer/core/base/mutex.h"

namespace syncer {

class Autocomplete;

class StartupIndexer {
 public:
  // `autocomplete` must outlive the indexer.
  explicit StartupIndexer(Autocomplete* autocomplete);
  // Finishes first.
  ~StartupIndexer();

  StartupIndexer(const StartupIndexer&) = delete;
  StartupIndexer& operator=(const StartupIndexer&) = delete;

  void Add(const Thread* thread);
  // Returns once every thread added is indexed and the indexing thread has
  // ended. Later calls return at once.
  void Finish();

 private:
  // Threads are handed over in batches of this many, so that the loading
  // thread takes the lock once per batch.
  static constexpr size_t kBatch = 256;

  void Run();

  Autocomplete* const autocomplete_;
  // Filled by the loading thread alone.
  std::vector<const Thread*> batch_;
  Mutex mutex_;
  CondVar wake_;
  std::vector<const Thread*> queue_;  // guarded by mutex_
  bool finished_ = false;             // guarded by mutex_
  std::thread worker_;
};

}  // namespace syncer

#endif  // SYNCER_CORE_AUTOCOMPLETE_STARTUP_INDEXER_H_
