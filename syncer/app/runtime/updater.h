// Brings the local replica up to date through "update" (or "zero-update"
// while no update checkpoint is stored). Callers ask for an update and wait,
// with a time-out, for its result; calls that arrive while a worker waits to
// start are served by that worker's one series of server calls. A new worker
// begins its calls no sooner than one second after the previous one began,
// while that one still runs. A pause fails pending and new calls until the
// next Resume.
//
//   syncer::UpdaterImpl updater(application, metrics);
//   bool ok = updater.Update({}, 15);
//   updater.Pause();
//
// Owned by the application, which resumes and pauses it. The application
// and the metrics buffer are not owned and must outlive it.

#ifndef SYNCER_APP_RUNTIME_UPDATER_H_
#define SYNCER_APP_RUNTIME_UPDATER_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "syncer/core/base/condvar.h"
#include "syncer/core/base/mutex.h"
#include "syncer/core/base/thread_annotations.h"

namespace syncer {

class Application;
class Metrics;

class Updater {
 public:
  virtual ~Updater() = default;
  // Lets updates run again after a Pause.
  virtual void Resume() = 0;
  // Fails the pending calls, waits until every worker has ended and refuses
  // updates until Resume.
  virtual void Pause() = 0;
  // Asks for an update and waits at most `timeout_seconds` for it. True
  // when the serving worker's last answer was applied. `extra` has no
  // effect.
  virtual bool Update(const std::map<std::string, std::string>& extra, float timeout_seconds) = 0;
};

class UpdaterImpl : public Updater {
 public:
  UpdaterImpl(Application* application, Metrics* metrics);
  UpdaterImpl(const UpdaterImpl&) = delete;
  UpdaterImpl& operator=(const UpdaterImpl&) = delete;
  // Pauses first.
  ~UpdaterImpl() override;

  void Resume() override;
  void Pause() override;
  bool Update(const std::map<std::string, std::string>& extra, float timeout_seconds) override;

  // The results kept for callers that have not yet taken them.
  size_t results_for_testing();

 private:
  // A worker thread's body; it begins its calls no sooner than
  // `not_before_usec` (0 for at once) while another worker runs.
  void RunUpdates(int64_t not_before_usec);
  // Gives `result` to each call of `calls` whose caller still waits.
  void Publish(const std::set<int32_t>& calls, bool result) REQUIRES(mutex_);

  Mutex mutex_;
  CondVar cond_;  // results published, a worker ended, a pause or resume
  Application* const application_;
  Metrics* const metrics_;
  int32_t resumers_ GUARDED_BY(mutex_) = 0;
  bool pausing_ GUARDED_BY(mutex_) = false;
  bool paused_ GUARDED_BY(mutex_) = false;
  bool destroying_ GUARDED_BY(mutex_) = false;
  // The calls that wait for a worker that has not yet taken its batch.
  std::set<int32_t> batch_ GUARDED_BY(mutex_);
  // The calls whose caller still waits; a result is kept only for them,
  // and each caller removes its own when it leaves.
  std::set<int32_t> waiting_ GUARDED_BY(mutex_);
  int32_t running_workers_ GUARDED_BY(mutex_) = 0;  // took a batch, not yet published
  int32_t live_workers_ GUARDED_BY(mutex_) = 0;     // started and not yet ended
  int32_t next_call_ GUARDED_BY(mutex_) = 0;
  int64_t last_start_usec_ GUARDED_BY(mutex_) = 0;  // when a worker last began its calls
  std::map<int32_t, bool> results_ GUARDED_BY(mutex_);
};

}  // namespace syncer

#endif  // SYNCER_APP_RUNTIME_UPDATER_H_
