#include "syncer/app/runtime/bulk_download_loop.h"

#include <algorithm>

#include "api.pb.h"
#include "syncer/app/net/api.h"
#include "syncer/app/runtime/delegate.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/timestamp.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/changes.h"

namespace syncer {

BulkDownloadLoop::BulkDownloadLoop(API* api, Database* database, Delegate* delegate,
                                   Loop* checksum_loop)
    : api_(api), database_(database), delegate_(delegate), checksum_loop_(checksum_loop) {}

BulkDownloadLoop::~BulkDownloadLoop() { Stop(); }

void BulkDownloadLoop::QueueUrl(const std::string& url) {
  {
    Lock lock(&queue_mutex_);
    if (!queued_urls_.insert(url).second) return;
    queue_.push_back(url);
  }
  // RunNow is dropped while a cycle runs, and that cycle may already have
  // found the queue empty; ScheduleAgain acts during a cycle.
  if (!RunNow()) ScheduleAgain(0);
}

size_t BulkDownloadLoop::QueuedCount() {
  Lock lock(&queue_mutex_);
  return queued_urls_.size();
}

void BulkDownloadLoop::SetRetryDelayForTesting(double seconds) {
  Lock lock(&queue_mutex_);
  first_retry_seconds_ = seconds;
  max_retry_seconds_ = seconds * 20;
}

double BulkDownloadLoop::TakeDueRetries() {
  const int64_t now = timestamp();
  int64_t next = -1;
  for (auto it = retries_.begin(); it != retries_.end();) {
    if (it->second.due_micros <= now) {
      queue_.push_back(it->first);
      rounds_[it->first] = it->second.rounds;
      it = retries_.erase(it);
      continue;
    }
    if (next < 0 || it->second.due_micros < next) next = it->second.due_micros;
    ++it;
  }
  if (next < 0) return -1;
  return static_cast<double>(next - now) / 1e6;
}

void BulkDownloadLoop::PopFront(const std::string& url) {
  // Only this loop's thread removes entries, so the front is still `url`.
  CHECK(*queue_.begin() == url);
  queue_.pop_front();
}

bool BulkDownloadLoop::DownloadAndApply(const std::string& url, bool* stopped) {
  proto::api::SyncerResponse response;
  if (!api_->DownloadBulkPayload(url, response.mutable_payloads())) {
    if (Stopping()) {
      *stopped = true;
      return false;
    }
    response.clear_payloads();
    if (!api_->DownloadBulkPayload(url, response.mutable_payloads())) {
      if (Stopping()) {
        *stopped = true;
        return false;
      }
      LOG(WARN) << "BULK Skipping after two attempts: " << url;
      return false;
    }
  }
  Changes changes(Changes::SOURCE_NETWORK);
  if (!database_->ApplySyncerResponse(response, &changes, Source_Type_BULK_PAYLOAD)) {
    LOG(WARN) << "BULK Payload could not be stored: " << url;
    // The front end is warned of a failed store write (a full disk).
    if (changes.leveldb_write_error()) delegate_->ApplyChanges(&changes);
    return false;
  }
  changes.Log(Source_Type_BULK_PAYLOAD);
  delegate_->ApplyChanges(&changes);
  return true;
}

void BulkDownloadLoop::ExecuteUpdate() {
  std::string url;
  bool has_url = false;
  double next_retry = -1;
  {
    Lock lock(&queue_mutex_);
    next_retry = TakeDueRetries();
    has_url = !queue_.empty();
    if (has_url) url = queue_.front();
  }
  if (!has_url && next_retry < 0) {
    // Nothing left: the checksum pass follows the downloads. The loop
    // sleeps until a URL is queued.
    checksum_loop_->Start();
    checksum_loop_->RunNow();
    return;
  }
  if (!has_url) {
    // Only set-aside URLs are left: the checksum loop is not held for them.
    checksum_loop_->Start();
    checksum_loop_->RunNow();
    ScheduleAgain(next_retry);
    return;
  }

  checksum_loop_->Stop();
  if (Stopping()) return;
  bool stopped = false;
  const bool ok = DownloadAndApply(url, &stopped);
  if (stopped) return;

  Lock lock(&queue_mutex_);
  PopFront(url);
  if (ok) {
    queued_urls_.erase(url);
    rounds_.erase(url);
  } else {
    const int rounds = rounds_[url] + 1;
    rounds_.erase(url);
    if (rounds > kMaxRetryRounds) {
      LOG(WARN) << "BULK Giving up after " << rounds << " rounds: " << url;
      queued_urls_.erase(url);
    } else {
      double delay = first_retry_seconds_;
      for (int i = 1; i < rounds && delay < max_retry_seconds_; ++i) delay *= 2;
      delay = std::min(delay, max_retry_seconds_);
      retries_[url] = Retry{rounds, timestamp() + static_cast<int64_t>(delay * 1e6)};
    }
  }
  ScheduleAgain(0);
}

}  // namespace syncer
