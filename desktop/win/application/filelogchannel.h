// The file channel of the log: appends one line per message to "kavo.log"
// in the application base directory (see basedirectory.h):
//
//   2026-12-28T04:05:06 WARN [storage.cc:42] the text
//
// local time of writing, level word, source file name and line, message.
// The file is created with mode 0600 and opened for appending without any
// lock, so several processes can append to it at once; each line is built
// whole and written with one call, which also flushes it. When the file
// cannot be opened the console gets "ERROR Could not open log file for
// output." and the channel stays silent for good; a failed write silences
// it the same way.
//
// Called only by syncer::Log under its mutex.

#ifndef DESKTOP_WIN_APPLICATION_FILELOGCHANNEL_H_
#define DESKTOP_WIN_APPLICATION_FILELOGCHANNEL_H_

#include <ctime>
#include <string>

#include "syncer/core/base/log.h"

class FileLogChannel : public syncer::Log::Channel {
 public:
  // The name of the log file in the base directory.
  static constexpr char kFileName[] = "kavo.log";

  // Opens kFileName in the application base directory.
  FileLogChannel();
  // Opens `path` instead.
  explicit FileLogChannel(const std::string& path);
  ~FileLogChannel() override;

  FileLogChannel(const FileLogChannel&) = delete;
  FileLogChannel& operator=(const FileLogChannel&) = delete;

  void AddMessage(const syncer::LogMessage& message) override;

  // False once the file could not be opened or a write failed.
  bool good() const { return fd_ >= 0 && !failed_; }

  // The line written for `message` at local time `now`, with its end of
  // line.
  static std::string Line(const syncer::LogMessage& message, std::time_t now);

 private:
  int fd_ = -1;
  bool failed_ = false;
};

#endif  // DESKTOP_WIN_APPLICATION_FILELOGCHANNEL_H_
