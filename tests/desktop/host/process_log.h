// The log of a host test process. The bridge's log channels live as long
// as the process, so the first host start fixes the log file for every
// later run in it; these helpers start the process with the log in a
// folder of its own that outlives every test, and read back what a run
// appended.
//
//   const size_t before = ProcessLogSize();
//   RunMain(...);
//   const std::string log = ProcessLogSince(before);

#ifndef TESTS_DESKTOP_HOST_PROCESS_LOG_H_
#define TESTS_DESKTOP_HOST_PROCESS_LOG_H_

#include <cstddef>
#include <string>

namespace syncer {
namespace host {

// Starts the host process (once) and returns its log file.
const std::string& ProcessLogFile();
// The log file's size now.
size_t ProcessLogSize();
// The log's text from byte `offset` on.
std::string ProcessLogSince(size_t offset);

}  // namespace host
}  // namespace syncer

#endif  // TESTS_DESKTOP_HOST_PROCESS_LOG_H_
