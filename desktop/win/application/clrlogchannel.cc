#include "desktop/win/application/clrlogchannel.h"

#include <unistd.h>

#include "desktop/win/application/logline.h"

namespace {

// The console colours 7, 10, 14 and 12 (gray, green, yellow, red).
const char* ColourEscape(int level) {
  switch (level) {
    case syncer::LogMessage::DATA:
      return "\033[37m";
    case syncer::LogMessage::INFO:
      return "\033[92m";
    case syncer::LogMessage::WARN:
      return "\033[93m";
    case syncer::LogMessage::ERROR:
      return "\033[91m";
    default:
      return "";
  }
}

constexpr char kResetEscape[] = "\033[0m";

}  // namespace

std::string CLRLogChannel::Line(const syncer::LogMessage& message, bool colour) {
  std::string line;
  if (colour) line += ColourEscape(message.level());
  line += LogLineBody(message);
  if (colour) line += kResetEscape;
  line += '\n';
  return line;
}

void CLRLogChannel::AddMessage(const syncer::LogMessage& message) {
  // One write per line, so that another writer of standard error cannot
  // split it.
  WriteLine(STDERR_FILENO, Line(message, isatty(STDERR_FILENO) == 1));
}
