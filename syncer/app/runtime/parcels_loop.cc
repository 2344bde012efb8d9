/*
 * Asks the server for the parcels on the store's wanted list, applies the answer, then reads the
 * list again and compares it with the request to choose the delay before the next cycle.
 */
#include "syncer/app/runtime/parcels_loop.h"

#include <set>
#include <tuple>

#include "api.pb.h"
#include "syncer/app/net/api.h"
#include "syncer/app/runtime/delegate.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/storage.h"

namespace syncer {

namespace {

using Wanted = std::set<std::tuple<int, std::string, std::string>>;

// A set makes the comparison ignore order and duplicates. The version is part of each entry, so
// the same parcel wanted at a newer version counts as a change.
Wanted WantedSet(const google::protobuf::RepeatedPtrField<Parcel>& parcels) {
  Wanted wanted;
  for (const Parcel& parcel : parcels) {
    wanted.emplace(parcel.type(), parcel.key(), parcel.version());
  }
  return wanted;
}

}  // namespace

ParcelsLoop::ParcelsLoop(API* api, Database* database, Delegate* delegate)
    : api_(api), database_(database), delegate_(delegate) {}

ParcelsLoop::~ParcelsLoop() { Stop(); }

void ParcelsLoop::ExecuteUpdate() {
  proto::api::GetParcelsRequest request;
  request.set_from_parcels_loop(true);
  if (!database_->FillGetParcelsRequest(&request)) {
    ScheduleAgain(kIdleDelaySeconds);
    return;
  }
  proto::api::SyncerResponse response;
  if (!api_->GetParcels(request, &response)) {
    ScheduleAgain(kRetryDelaySeconds);
    return;
  }
  {
    Changes changes(Changes::SOURCE_NETWORK);
    if (database_->ApplySyncerResponse(response, &changes, Source_Type_GET_PARCELS)) {
      changes.Log(Source_Type_GET_PARCELS);
      delegate_->ApplyChanges(&changes);
    }
  }

  // Progress: the wanted list changed, because parcels arrived or because
  // writes during the call queued new ones (whose wake-up this cycle
  // swallowed).
  google::protobuf::RepeatedPtrField<Parcel> still_wanted;
  database_->storage()->ReadDownloadParcels(&still_wanted);
  // Having asked for A and B, a list of only B, or of A, B and C, differs and the next cycle is
  // due at once. If A and B are both still wanted and nothing else is, it waits 60 seconds.
  const bool progress = WantedSet(still_wanted) != WantedSet(request.parcels());
  ScheduleAgain(progress ? 0 : kNoProgressDelaySeconds);
}

}  // namespace syncer
