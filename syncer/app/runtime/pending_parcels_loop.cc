/*
 * Turns pending parcels into stored records, one cycle at a time on the loop's thread. Each cycle
 * reads the pending list, has ProcessResourceManifestParcel make a parcel's files local, and only
 * then saves that parcel and hands the resulting changes to the delegate. Parcels fail
 * independently, and a single delay collected over the whole list decides when the next cycle
 * comes.
 */
#include "syncer/app/runtime/pending_parcels_loop.h"

#include <vector>

#include "syncer/app/net/api.h"
#include "syncer/app/runtime/delegate.h"
#include "syncer/app/runtime/element_resource_store.h"
#include "syncer/core/base/log.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/storage.h"

namespace syncer {

PendingParcelsLoop::PendingParcelsLoop(API* api, Database* database, Delegate* delegate,
                                       ElementResourceStore* element_resource_store)
    : api_(api),
      database_(database),
      delegate_(delegate),
      element_resource_store_(element_resource_store) {}

// Stops here, not in the base class: once this part is destroyed, a virtual call from the loop's
// thread no longer reaches this ExecuteUpdate.
PendingParcelsLoop::~PendingParcelsLoop() { Stop(); }

bool PendingParcelsLoop::ProcessResourceManifestParcel(Parcel* parcel) {
  const std::string config_id = parcel->key();
  ElementResourceStore::HashesByConfig incoming;
  ElementResourceStore::Hashes& hashes = incoming[config_id];
  if (!ElementResourceStore::ExtractHashes(*parcel, &hashes)) {
    // The manifest may still be in the pblite form it arrives in.
    ElementResourceManifest manifest;
    if (!manifest.ParsePartialFromPbLiteString(parcel->data())) return false;
    LOG(ERROR) << "Found pending parcel key: " << config_id
               << " with PbLite data; attempting to reserialize";
    // ExecuteUpdate saves this same parcel afterwards, so the binary form is what gets stored.
    parcel->clear_data();
    manifest.SerializePartialToString(parcel->mutable_data());
    hashes.clear();
    if (!ElementResourceStore::ExtractHashes(*parcel, &hashes)) return false;
  }
  element_resource_store_->MergeHashes(incoming);

  bool result = true;
  for (const auto& entry : hashes) {
    const std::string& hash = entry.second;
    if (element_resource_store_->HasLocalFile(config_id, hash)) continue;
    // The file's presence decides, not the call's answer.
    api_->CdnDownloadHashToPath(hash, element_resource_store_->LocalFileName(config_id, hash));
    // One missing file makes the answer false for good, yet the remaining files are still tried.
    result = element_resource_store_->HasLocalFile(config_id, hash) && result;
  }
  return result;
}

void PendingParcelsLoop::ExecuteUpdate() {
  if (!element_resource_store_->Initialize()) return;
  std::vector<Parcel> parcels;
  if (!database_->storage()->ReadPendingParcels(&parcels) || parcels.empty()) {
    ScheduleAgain(kIdleDelaySeconds);
    return;
  }
  double delay = 0;
  for (Parcel& parcel : parcels) {
    if (Stopping()) return;
    bool ok = false;
    if (parcel.type() != Parcel::ELEMENT_RESOURCE_MANIFEST) {
      LOG(ERROR) << "Found pending parcel of unexpected type: " << static_cast<int>(parcel.type())
                 << " key: " << parcel.key();
    } else {
      ok = ProcessResourceManifestParcel(&parcel);
    }
    // Of three parcels whose second fails, the first and third are still processed and the delay
    // stays 60; with no failure at all it stays 0 and the next cycle follows at once.
    if (!ok) {
      delay = kRetryDelaySeconds;
      continue;
    }
    Changes changes(Changes::SOURCE_NETWORK);
    if (database_->storage()->SaveParcel(parcel, &changes)) {
      changes.Log(Source_Type_FINALIZE_PARCELS);
      delegate_->ApplyChanges(&changes);
    } else if (changes.leveldb_write_error()) {
      // Still pending; trying again at once would fail the same way.
      delay = kRetryDelaySeconds;
    }
  }
  ScheduleAgain(delay);
}

}  // namespace syncer
