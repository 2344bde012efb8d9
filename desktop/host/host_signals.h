// SIGINT and SIGTERM during a run of the stand-in host. The first signal is
// only recorded: the run sees it between its steps and ends in order, as a
// sign-out does (updating stopped, the views closed, the account
// disposed), prints its summary, removes its temporary folders and exits
// with 128 + the signal's number. A second signal ends the process at once
// with that status, after the cleanup set for it (the temporary folders
// removed); a third one ends it even while that cleanup runs. Once the
// run's work is done (Ignore), signals change nothing any more.
//
//   HostSignals signals;                  // for the run
//   signals.OnSecondSignal([](int signal) { ... remove the folders ... });
//   ...
//   signals.Ignore();                     // the account is disposed
//   if (HostSignals::Received() != 0) return 128 + HostSignals::Received();
//
// One object at a time. The handler only records the signal and wakes a
// thread of the object's own, which runs the cleanup outside the signal's
// context. The signals are blocked on the thread that makes the object,
// and so on every thread started while it lives: they reach the object's
// thread, which lives as long as the object, and not a short-lived thread
// of the run. When the object goes it leaves the process as it found it:
// the earlier handlers and the thread's mask back, no signal of its time
// left pending or recorded, the pipe closed.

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

  // The run's work is done: from now on SIGINT and SIGTERM are ignored, up
  // to the object's end, so that the run's last steps (the summary, the
  // removal of its folders, the process's exit) go as planned. Received()
  // keeps what came before.
  void Ignore();

  // The number of the first signal received while the object lives, 0
  // when none was. Any thread.
  static int Received();
  // "SIGINT", "SIGTERM".
  static std::string Name(int signal);

 private:
  // Waits for the signals the handler passes on; ends when the object goes.
  void Watch();

  struct sigaction old_interrupt_;
  struct sigaction old_terminate_;
  sigset_t old_mask_;
  std::mutex mutex_;
  std::function<void(int)> cleanup_;  // guarded by mutex_
  std::thread watcher_;
};

}  // namespace host
}  // namespace syncer

#endif  // DESKTOP_HOST_HOST_SIGNALS_H_
