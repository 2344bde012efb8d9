// The stand-in host program as a function, so that tests run it the way a
// person does: the command line checked, the data directory and the log
// set up, the process started (StartHostProcess: main thread, logging,
// device version), the service chosen (a real server or the loopback
// fake), one run or script, the summary, and the temporary data directory
// removed.
//
//   return syncer::host::HostMain(argc, argv, std::cout, std::cerr);
//
// Returns the exit status: 0 when the sync (and the save) or the script
// completed, 1 when not (a failed sync or save, script commands the core
// refused), 128 + the signal's number after SIGINT or SIGTERM (the run
// ended in order, see HostSignals), 2 for a bad command line (nothing is made on disk then) or a
// script that stopped at a line that cannot run (a malformed line, an
// unknown `$NAME`, an unreadable file). Calls do not overlap within a
// process.

#ifndef DESKTOP_HOST_HOST_MAIN_H_
#define DESKTOP_HOST_HOST_MAIN_H_

#include <ostream>
#include <string>

namespace syncer {
namespace host {

// The generated account of a run against the fake service.
constexpr unsigned kHostAccountSeed = 29;
// The program's version and build, for the device version and the user
// agent.
extern const char kHostVersion[];
constexpr int kHostBuild = 1;

// The operating system's name and release ("Linux 6.1.0-18-amd64").
std::string HostSystemVersion();

int HostMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// Makes later HostMain runs hold their end up to the process's exit:
// standard error stays pointed at /dev/null (unless `--log -`), so that no
// log line of a thread still ending reaches the terminal after the
// summary, and SIGINT and SIGTERM stay ignored once the run's work is
// done, so that a signal during the summary, the removal of the folders or
// the exit handlers (which remove the loopback service's certificates)
// changes neither the words nor the status. For the program; tests keep
// their standard error and signal handlers.
void HoldTheEndUntilExit();

}  // namespace host
}  // namespace syncer

#endif  // DESKTOP_HOST_HOST_MAIN_H_
