// Running the repair helper (syncer_repair) on a repair's folder: a program
// of its own, started clean, in a process group of its own (a terminal's
// Ctrl-C or a signal meant for the caller's group does not reach it), with
// no descriptor of the caller but its standard input (/dev/null), output
// (the answer's pipe) and error; it ends itself when its caller dies. The
// caller waits for its answer until a deadline and then kills it; a helper
// that answered gets a short grace to exit before it is killed.

#ifndef SYNCER_CORE_DB_DB_REPAIR_HELPER_H_
#define SYNCER_CORE_DB_DB_REPAIR_HELPER_H_

#include <cstdint>
#include <string>

#include "leveldb/status.h"
#include "syncer/core/db/db_options.h"
#include "syncer/core/db/db_repair_answer.h"

namespace syncer {
namespace db {

// How a run of the helper ended.
struct HelperRun {
  bool started = false;
  std::string start_error;
  // A whole answer came, whatever happened after it.
  bool answered = false;
  RepairAnswer answer;
  // Killed at the deadline.
  bool overran = false;
  int wait_status = 0;
  int64_t elapsed_ms = 0;
};

// Runs `helper` on `folder` with the engine options of `options` and waits
// at most `deadline_ms` for it to end.
HelperRun RunRepairHelper(const std::string& helper, const std::string& folder,
                          const Options& options, int64_t deadline_ms);

// Whether a helper that ended so failed in the engine itself (its
// assertion's abort, a bad memory access): a repair that would fail again.
bool EngineCrashed(int wait_status);

// The build tree's helper, which the project's own programs and tests run
// when no other is found: defined by an object linked into them alone, and
// absent (a null address) everywhere else.
extern const char* const kBuildTreeRepairHelper __attribute__((weak));

}  // namespace db
}  // namespace syncer

#endif  // SYNCER_CORE_DB_DB_REPAIR_HELPER_H_
