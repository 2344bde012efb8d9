// Where the host program's log goes: every message of the process log, one
// line each ("2026-01-02 10:11:12.345 ERROR [file:line] text"), appended
// to a file of its own or written to standard error.
//
//   std::string error;
//   if (!syncer::host::HostLog::Get()->Open(data_dir + "/syncer_host.log", &error)) ...
//   ... the run ...
//   syncer::host::HostLog::Get()->Close();
//
// The process log keeps its channels for the life of the process, so the
// host registers one channel, made on the first Get, and points it
// elsewhere run by run. While it is closed the messages go nowhere (they
// are still kept by the process log). Thread-safe.

#ifndef DESKTOP_HOST_HOST_LOG_H_
#define DESKTOP_HOST_HOST_LOG_H_

#include <cstdio>
#include <memory>
#include <string>

#include "syncer/core/log.h"
#include "syncer/core/mutex.h"

namespace syncer {
namespace host {

// What the log file is named in the data directory by default.
extern const char kHostLogName[];

class HostLog : public Log::Channel {
 public:
  // The channel, registered with the process log on the first call.
  static HostLog* Get();

  // Sends later messages to `path` (appended; a new file is the owner's
  // alone), or to standard error for "-". False with `error` set when the
  // file cannot be opened; the log is closed then.
  bool Open(const std::string& path, std::string* error);
  void Close();

  void AddMessage(const LogMessage& message) override;

 private:
  HostLog() = default;

  Mutex mutex_;
  FILE* file_ GUARDED_BY(mutex_) = nullptr;
  bool owns_file_ GUARDED_BY(mutex_) = false;
};

}  // namespace host
}  // namespace syncer

#endif  // DESKTOP_HOST_HOST_LOG_H_
