// The loop that finalizes pending parcels: element resource manifests the
// store received but cannot use until the files they name are local. For
// each manifest it merges the resource hashes into the element resource
// store, downloads the missing files from the content network and then
// stores the parcel as a data record. A manifest whose files could not all
// be fetched stays pending and is retried after a minute; the next attempt
// fetches only what is still missing.
//
// While the element resource store has not started successfully the loop
// does nothing and schedules nothing.
//
// The pointers it receives are not owned and must outlive it.

#ifndef SYNCER_APP_RUNTIME_PENDING_PARCELS_LOOP_H_
#define SYNCER_APP_RUNTIME_PENDING_PARCELS_LOOP_H_

#include <string>

#include "syncer.pb.h"
#include "syncer/app/runtime/loop.h"

namespace syncer {

class API;
class Database;
class Delegate;
class ElementResourceStore;

class PendingParcelsLoop : public Loop {
 public:
  static constexpr double kIdleDelaySeconds = 60;
  static constexpr double kRetryDelaySeconds = 60;

  PendingParcelsLoop(API* api, Database* database, Delegate* delegate,
                     ElementResourceStore* element_resource_store);
  ~PendingParcelsLoop() override;

  std::string Name() const override { return "PendingParcelsLoop"; }

  // Merges the manifest's hashes into the element resource store and
  // downloads its missing files. A manifest in the pblite form is rewritten
  // in `parcel` in the binary form. True when every file is present.
  // Requires a successful start of the element resource store.
  bool ProcessResourceManifestParcel(Parcel* parcel);

 protected:
  void ExecuteUpdate() override;

 private:
  API* const api_;
  Database* const database_;
  Delegate* const delegate_;
  ElementResourceStore* const element_resource_store_;
};

}  // namespace syncer

#endif  // SYNCER_APP_RUNTIME_PENDING_PARCELS_LOOP_H_
