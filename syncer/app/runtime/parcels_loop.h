// The loop that fetches the parcels the store wants ("get-parcels"): side
// data of synced objects, such as document thumbnails and element resource
// manifests, that the server delivers apart from the objects. Each cycle
// asks for every wanted parcel and applies the answer, which stores them
// and drops their download records.
//
// It asks again at once while a cycle makes progress. A cycle after which
// the store still wants every parcel it asked for (the server left them
// out) waits kNoProgressDelaySeconds, so a parcel the server never returns
// does not make the loop ask as fast as the server answers.
//
// The pointers it receives are not owned and must outlive it.

#ifndef SYNCER_APP_RUNTIME_PARCELS_LOOP_H_
#define SYNCER_APP_RUNTIME_PARCELS_LOOP_H_

#include <string>

#include "syncer/app/runtime/loop.h"

namespace syncer {

class API;
class Database;
class Delegate;

class ParcelsLoop : public Loop {
 public:
  static constexpr double kIdleDelaySeconds = 60;
  static constexpr double kRetryDelaySeconds = 10;
  static constexpr double kNoProgressDelaySeconds = 60;

  ParcelsLoop(API* api, Database* database, Delegate* delegate);
  ~ParcelsLoop() override;

  std::string Name() const override { return "ParcelsLoop"; }

 protected:
  void ExecuteUpdate() override;

 private:
  API* const api_;
  Database* const database_;
  Delegate* const delegate_;
};

}  // namespace syncer

#endif  // SYNCER_APP_RUNTIME_PARCELS_LOOP_H_
