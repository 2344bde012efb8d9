// SIGINT and SIGTERM during a run of the stand-in host. The first signal is
// only recorded: the run sees it between its steps and ends in order, as a
// sign-out does (updating stopped, the views closed, the account
// disposed), prints its summary, removes its temporary folders and exits
// with 128 + the signal's number. A second signal ends the process at once
// with that status.
//
//   HostSignals signals;                  // for the run
//   ...
//   if (HostSignals::Received() != 0) return 128 + HostSignals::Received();
//
// One object at a time; the handlers go back to the earlier ones when it
// goes.

#ifndef DESKTOP_HOST_HOST_SIGNALS_H_
#define DESKTOP_HOST_HOST_SIGNALS_H_

#include <signal.h>

#include <string>

namespace syncer {
namespace host {

class HostSignals {
 public:
  // Installs the handlers and forgets any signal of an earlier run.
  HostSignals();
  ~HostSignals();

  HostSignals(const HostSignals&) = delete;
  HostSignals& operator=(const HostSignals&) = delete;

  // The number of the first signal received, 0 when none was. Any thread.
  static int Received();
  // "SIGINT", "SIGTERM".
  static std::string Name(int signal);

 private:
  struct sigaction old_interrupt_;
  struct sigaction old_terminate_;
};

}  // namespace host
}  // namespace syncer

#endif  // DESKTOP_HOST_HOST_SIGNALS_H_
