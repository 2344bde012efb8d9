// The process-wide start of the stand-in host, in the order the front end
// makes it: the calling thread marked as the bridge's main thread, the
// log's folder named and logging started, then the device version.
//
//   const std::string log_file = syncer::host::StartHostProcess(log_dir);
//   {
//     syncer::host::StandardErrorTo quiet("/dev/null");  // the console channel
//     ... the run ...
//   }
//
// The log channels live as long as the process, so only the first call
// does anything; later calls (tests run the host many times in one process)
// return the log file the first one chose.

#ifndef DESKTOP_HOST_HOST_PROCESS_H_
#define DESKTOP_HOST_HOST_PROCESS_H_

#include <string>

namespace syncer {
namespace host {

// Starts the process once, with the log file kavo.log in `log_dir`, and
// returns that file's path. The device version is set unless something
// else already did.
std::string StartHostProcess(const std::string& log_dir);

// Points the process's standard error at `path` (appended, created
// owner-only) for the object's life, then back. With an empty path it
// leaves standard error alone.
class StandardErrorTo {
 public:
  explicit StandardErrorTo(const std::string& path);
  ~StandardErrorTo();

  StandardErrorTo(const StandardErrorTo&) = delete;
  StandardErrorTo& operator=(const StandardErrorTo&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace host
}  // namespace syncer

#endif  // DESKTOP_HOST_HOST_PROCESS_H_
