/*
 * Writes the process log's messages to a file or to stderr, one stamped line each. Get registers a
 * single channel with the process log, Open and Close choose its target, and AddMessage drops
 * messages while there is none. The mutex lets the target change while other threads log.
 */
#include "desktop/host/host_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace syncer {
namespace host {

const char kHostLogName[] = "syncer_host.log";

namespace {

const char* LevelName(int level) {
  switch (level) {
    case LOG_DATA:
      return "DATA";
    case LOG_INFO:
      return "INFO";
    case LOG_WARN:
      return "WARN";
    case LOG_ERROR:
      return "ERROR";
    default:
      return "DEBUG";
  }
}

}  // namespace

// static
HostLog* HostLog::Get() {
  // Shared with the process log, which never lets go of its channels.
  static HostLog* const log = [] {
    std::shared_ptr<HostLog> channel(new HostLog());
    Log::instance()->AddChannel(channel);
    return channel.get();
  }();
  return log;
}

bool HostLog::Open(const std::string& path, std::string* error) {
  // Closing first means that a failed open leaves no target, not the old one.
  Close();
  if (path == "-") {
    Lock lock(&mutex_);
    file_ = stderr;
    // Keeps Close from closing the process's stderr.
    owns_file_ = false;
    return true;
  }
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  FILE* file = fd < 0 ? nullptr : fdopen(fd, "a");
  if (file == nullptr) {
    *error = "cannot open the log file " + path + ": " + std::strerror(errno);
    // Comes after the error text is built, since close may change errno.
    if (fd >= 0) close(fd);
    return false;
  }
  Lock lock(&mutex_);
  file_ = file;
  owns_file_ = true;
  return true;
}

void HostLog::Close() {
  Lock lock(&mutex_);
  if (owns_file_) fclose(file_);
  file_ = nullptr;
  owns_file_ = false;
}

void HostLog::AddMessage(const LogMessage& message) {
  Lock lock(&mutex_);
  if (file_ == nullptr) return;
  const time_t seconds = static_cast<time_t>(message.time() / 1000000);
  tm local = {};
  localtime_r(&seconds, &local);
  char when[32];
  strftime(when, sizeof(when), "%Y-%m-%d %H:%M:%S", &local);
  // The time is in microseconds: 1700000000123456 gives second 1700000000 and ".123".
  fprintf(file_, "%s.%03d %s [%s:%d] %s\n", when, static_cast<int>(message.time() / 1000 % 1000),
          LevelName(message.level()), message.file().c_str(), message.line(),
          message.message().c_str());
  // Flushed per message, so a crash does not lose buffered lines.
  fflush(file_);
}

}  // namespace host
}  // namespace syncer
