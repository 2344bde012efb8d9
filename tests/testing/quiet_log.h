// For fuzz targets and benchmarks, whose inputs make many log lines: the
// log keeps its copies of the messages but writes none of them.

#ifndef TESTS_TESTING_QUIET_LOG_H_
#define TESTS_TESTING_QUIET_LOG_H_

namespace syncer {
namespace testing {

// Registers a channel that writes nothing, so that the log never installs
// its standard-error channel. Call before the first log line; later calls
// do nothing.
void KeepLogQuiet();

}  // namespace testing
}  // namespace syncer

#endif  // TESTS_TESTING_QUIET_LOG_H_
