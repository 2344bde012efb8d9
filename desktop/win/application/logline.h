// The parts of a log line that the console and the file channels share: the
// level word and colour, the bare name of the source file, and the write.

#ifndef DESKTOP_WIN_APPLICATION_LOGLINE_H_
#define DESKTOP_WIN_APPLICATION_LOGLINE_H_

#include <string>

#include "syncer.pb.h"

// "DATA", "INFO", "WARN", "ERROR"; "NO" followed by "COMMIT" for any other
// level.
const char* LogLevelWord(int level);

// The ANSI escape that sets the console colour of `level`: gray, green,
// yellow and red for DATA, INFO, WARN and ERROR; empty (colour unchanged)
// for any other level.
const char* LogLevelColour(int level);

// The level word, " [", the file-name part of the source file ('/' and '\'
// both separate directories), ":", the line, "] " and the message text,
// without an end of line; each line of it after the first begins with
// syncer::kLogContinuation.
std::string LogLineBody(const syncer::LogMessage& message);

// Writes all of `line` to the file descriptor `fd` in as few calls as the
// system allows (one, for a file opened for appending or a terminal); false
// at the first failed call.
bool WriteLine(int fd, const std::string& line);

#endif  // DESKTOP_WIN_APPLICATION_LOGLINE_H_
