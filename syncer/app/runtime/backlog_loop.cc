/*
 * Fetches, applies and reports one backlog answer per cycle; each path through ExecuteUpdate ends
 * in ScheduleAgain, because the loop has no other timer for its next fetch.
 */
#include "syncer/app/runtime/backlog_loop.h"

#include <algorithm>

#include "api.pb.h"
#include "syncer/app/net/api.h"
#include "syncer/app/runtime/delegate.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/changes.h"

namespace syncer {

BacklogLoop::BacklogLoop(API* api, Database* database, Delegate* delegate)
    : api_(api), database_(database), delegate_(delegate) {}

BacklogLoop::~BacklogLoop() { Stop(); }

double BacklogLoop::NextDelay(const proto::api::SyncerResponse& response) {
  // A missing field gives 60 seconds, but a zero that was sent gives 5. The integer division drops
  // fractions: 12500 ms becomes 12 seconds, while 900 ms becomes 0 and is raised to 5.
  if (!response.payloads().has_next_backlog_ms()) return kDefaultDelaySeconds;
  const int seconds = response.payloads().next_backlog_ms() / 1000;
  return std::max(static_cast<double>(seconds), kMinServerDelaySeconds);
}

void BacklogLoop::ExecuteUpdate() {
  proto::api::BacklogRequest request;
  database_->FillBacklogRequest(&request);
  proto::api::SyncerResponse response;
  if (!api_->Backlog(request, &response)) {
    ScheduleAgain(kDefaultDelaySeconds);
    return;
  }
  {
    Changes changes(Changes::SOURCE_NETWORK);
    if (database_->ApplySyncerResponse(response, &changes, Source_Type_BACKLOG)) {
      changes.Log(Source_Type_BACKLOG);
      delegate_->ApplyChanges(&changes);
    }
  }
  // Also after a refused answer: the next fetch asks again from the same
  // checkpoint.
  ScheduleAgain(NextDelay(response));
}

}  // namespace syncer
