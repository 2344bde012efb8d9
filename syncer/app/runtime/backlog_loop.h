// The loop that fetches the account's backlog ("backlog") while the client
// runs in the background, at the cadence the server's answer asks for
// (next_backlog_ms), and applies each answer to the replica. The
// application starts it only in background mode.
//
// The pointers it receives are not owned and must outlive it.

#ifndef SYNCER_APP_RUNTIME_BACKLOG_LOOP_H_
#define SYNCER_APP_RUNTIME_BACKLOG_LOOP_H_

#include <string>

#include "api.pb.h"
#include "syncer/app/runtime/loop.h"

namespace syncer {

class API;
class Database;
class Delegate;

class BacklogLoop : public Loop {
 public:
  // The next cycle when the server names no cadence, and after a failure.
  static constexpr double kDefaultDelaySeconds = 60;
  // The least wait the server's cadence can ask for: a zero, sub-second or
  // negative value would otherwise fetch again at once, and for ever.
  static constexpr double kMinServerDelaySeconds = 5;

  BacklogLoop(API* api, Database* database, Delegate* delegate);
  ~BacklogLoop() override;

  std::string Name() const override { return "BacklogLoop"; }

  // The wait before the next cycle after `response`, in whole seconds.
  static double NextDelay(const proto::api::SyncerResponse& response);

 protected:
  void ExecuteUpdate() override;

 private:
  API* const api_;
  Database* const database_;
  Delegate* const delegate_;
};

}  // namespace syncer

#endif  // SYNCER_APP_RUNTIME_BACKLOG_LOOP_H_
