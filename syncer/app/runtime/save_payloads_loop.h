// The loop that uploads the account's local edits: each cycle claims the
// store's dirty objects into one save request, sends it on the save path's
// own API client and applies the server's answer, which replaces temporary
// ids by real ones.
//
// A failed cycle (the call failed, or its answer could not be stored) is
// counted and retried after 2, 4, 8, 16, 32 and then every 60 seconds;
// during that back-off the store's requests for a save do not bring the
// next cycle earlier (RunNow still does). From the third failure in a row
// on, the delegate is told which threads have unsaved edits, and once more,
// with an empty list, after the next success. A save answered with success
// that settled none of the sent objects counts as such a failure too
// (without the error metric): the same edits would otherwise be sent for
// ever while the front end never hears that they are not saved.
//
// The application owns the loop; the pointers it receives are not owned and
// must outlive it.

#ifndef SYNCER_APP_RUNTIME_SAVE_PAYLOADS_LOOP_H_
#define SYNCER_APP_RUNTIME_SAVE_PAYLOADS_LOOP_H_

#include <string>

#include "api.pb.h"
#include "syncer.pb.h"
#include "syncer/app/runtime/loop.h"

namespace syncer {

class API;
class Database;
class Delegate;
class Metrics;

class SavePayloadsLoop : public Loop {
 public:
  // The next cycle when there was nothing to save.
  static constexpr double kIdleDelaySeconds = 60;

  SavePayloadsLoop(API* save_api, Database* database, Delegate* delegate, Metrics* metrics);
  ~SavePayloadsLoop() override;

  std::string Name() const override { return "SavePayloadsLoop"; }

  // The back-off after `failures` consecutive failed cycles, in seconds.
  static double BackoffSeconds(int failures);

  // Lists per thread the sections, temporary-id messages and cell sections
  // of `request` whose save failed; threads the store cannot read or that
  // are deleted are left out.
  void FillUnsavedChanges(const proto::api::SavePayloadsRequest& request, UnsavedChanges* unsaved);

 protected:
  void ExecuteUpdate() override;
  // A new thread starts with no failures counted.
  void OnStart() override { failures_ = 0; }

 private:
  // Records a failed cycle's error metric, then counts it.
  void Fail(const proto::api::SavePayloadsRequest& request, int status_code);
  // Counts a cycle without progress, reports the unsaved edits from the
  // third in a row on and backs off.
  void CountFailure(const proto::api::SavePayloadsRequest& request, int status_code);
  void SetSaving(bool saving);

  API* const api_;
  Database* const database_;
  Delegate* const delegate_;
  Metrics* const metrics_;
  // Only the loop's thread touches these.
  bool saving_ = false;  // the delegate was last told that saving is under way
  int failures_ = 0;     // consecutive failed cycles
};

}  // namespace syncer

#endif  // SYNCER_APP_RUNTIME_SAVE_PAYLOADS_LOOP_H_
