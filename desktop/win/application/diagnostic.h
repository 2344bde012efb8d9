// The plain-text report of the installation that a user attaches to a
// problem report: the installer's setup logs, the listing of the client's
// folder under the user's local data folder, and per installed version the
// embedded browser's log and the client's log.
//
// On this platform the roaming and local application-data folders are the
// XDG config and data folders ($XDG_CONFIG_HOME or ~/.config,
// $XDG_DATA_HOME or ~/.local/share). Paths are joined with "/" and bounded
// by the system's path limit; error lines carry the strerror text.

#ifndef DESKTOP_WIN_APPLICATION_DIAGNOSTIC_H_
#define DESKTOP_WIN_APPLICATION_DIAGNOSTIC_H_

#include <ostream>

namespace diagnostic {

// Writes the report to `out`, flushing after every line and every copied
// chunk. A missing or unreadable file or folder is reported inside the
// report and the next step runs. False when the report stopped early: the
// application-data folders could not be determined or a top-level path
// exceeds the path limit; the lines written until then stay written.
bool GenerateDiagnostic(std::ostream* out);

}  // namespace diagnostic

#endif  // DESKTOP_WIN_APPLICATION_DIAGNOSTIC_H_
