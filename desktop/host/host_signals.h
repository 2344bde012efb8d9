// SIGINT and SIGTERM during a run of the stand-in host. The first signal is
// only recorded: the run sees it between its steps and ends in order, as a
// sign-out does (updating stopped, the views closed, the account
// disposed), prints its summary, removes its temporary folders and exits
// with 128 + the signal's number. A second signal ends the process at once
// with that status, after the cleanup set for it (the temporary folders
// removed); a third one ends it even while that cleanup runs.
//
//   HostSignals signals;                  // for the run
//   signals.OnSecondSignal([](int signal) { ... remove the folders ... });
//   ...
//   if (HostSignals::Received() != 0) return 128 + HostSignals::Received();
//
// One object at a time; the handlers go back to the earlier ones when it
// goes. The handler only records the signal and wakes a thread of the
// object's own, which runs the cleanup outside the signal's context.

#ifndef DESKTOP_HOST_HOST_SIGNALS_H_
#define DESKTOP_HOST_HOST_SIGNALS_H_

#include <signal.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace syncer {
namespace host {

class HostSignals {
 public:
  // Installs the handlers and forgets any signal of an earlier run.
  HostSignals();
  ~HostSignals();

  HostSignals(const HostSignals&) = delete;
  HostSignals& operator=(const HostSignals&) = delete;

  // Sets what a second signal does before the process ends: `cleanup` runs
  // on the object's thread with the signal's number, while the run's other
  // threads go on. Replaces the earlier one.
  void OnSecondSignal(std::function<void(int signal)> cleanup);

  // The number of the first signal received, 0 when none was. Any thread.
  static int Received();
  // "SIGINT", "SIGTERM".
  static std::string Name(int signal);

 private:
  // Waits for the signals the handler passes on; ends when the object goes.
  void Watch();

  struct sigaction old_interrupt_;
  struct sigaction old_terminate_;
  std::mutex mutex_;
  std::function<void(int)> cleanup_;  // guarded by mutex_
  std::thread watcher_;
};

}  // namespace host
}  // namespace syncer

#endif  // DESKTOP_HOST_HOST_SIGNALS_H_
