// The loop that downloads bulk payloads: large payloads a server answer
// names by URL (its resources) instead of carrying them. Each cycle
// downloads and applies the oldest queued URL. While URLs are queued the
// checksum loop is held stopped; when the queue is empty the loop starts
// the checksum loop and runs it at once, so a checksum pass always follows
// the downloads.
//
// A download that fails twice in a row, or whose payload the store refuses,
// is moved aside: later URLs go first, and the checksum loop is not held
// for it. It is tried again after a back-off (kFirstRetrySeconds, doubling
// up to kMaxRetrySeconds) and given up after kMaxRetryRounds such rounds.
//
// The queue survives Stop and Start. The pointers it receives are not owned
// and must outlive it.

#ifndef SYNCER_APP_RUNTIME_BULK_DOWNLOAD_LOOP_H_
#define SYNCER_APP_RUNTIME_BULK_DOWNLOAD_LOOP_H_

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>

#include "syncer/app/runtime/loop.h"
#include "syncer/core/base/mutex.h"
#include "syncer/core/base/thread_annotations.h"

namespace syncer {

class API;
class Database;
class Delegate;

class BulkDownloadLoop : public Loop {
 public:
  static constexpr double kFirstRetrySeconds = 30;
  static constexpr double kMaxRetrySeconds = 600;
  static constexpr int kMaxRetryRounds = 5;

  BulkDownloadLoop(API* api, Database* database, Delegate* delegate, Loop* checksum_loop);
  ~BulkDownloadLoop() override;

  std::string Name() const override { return "BulkDownloadLoop"; }

  // Queues `url` unless it is queued already (also when set aside for a
  // retry) and wakes the loop, also while a cycle runs. Any thread.
  void QueueUrl(const std::string& url) EXCLUDES(queue_mutex_);

  // The URLs waiting, set aside ones included. Any thread.
  size_t QueuedCount() EXCLUDES(queue_mutex_);

  // Shortens the back-off of set-aside URLs (first wait `seconds`, doubling
  // up to 20 times that); for tests.
  void SetRetryDelayForTesting(double seconds) EXCLUDES(queue_mutex_);

 protected:
  void ExecuteUpdate() override;

 private:
  // A URL that failed, waiting for its next attempt.
  struct Retry {
    int rounds = 0;          // failed rounds so far
    int64_t due_micros = 0;  // in syncer::timestamp()
  };

  // Downloads `url` (a second time at once after a failure) and applies it.
  // False when it failed; *stopped when a Stop interrupted it.
  bool DownloadAndApply(const std::string& url, bool* stopped);
  // With the mutex held: removes `url` from the front of the queue.
  void PopFront(const std::string& url) REQUIRES(queue_mutex_);
  // With the mutex held: moves the retries that are due to the queue's back;
  // returns the seconds until the next one is due (-1 for none left).
  double TakeDueRetries() REQUIRES(queue_mutex_);

  API* const api_;
  Database* const database_;
  Delegate* const delegate_;
  Loop* const checksum_loop_;

  Mutex queue_mutex_;
  std::set<std::string> queued_urls_ GUARDED_BY(queue_mutex_);  // queue_ and retries_
  std::deque<std::string> queue_ GUARDED_BY(queue_mutex_);
  std::map<std::string, Retry> retries_ GUARDED_BY(queue_mutex_);
  // Rounds already failed by URLs now back in queue_.
  std::map<std::string, int> rounds_ GUARDED_BY(queue_mutex_);
  double first_retry_seconds_ GUARDED_BY(queue_mutex_) = kFirstRetrySeconds;
  double max_retry_seconds_ GUARDED_BY(queue_mutex_) = kMaxRetrySeconds;
};

}  // namespace syncer

#endif  // SYNCER_APP_RUNTIME_BULK_DOWNLOAD_LOOP_H_
