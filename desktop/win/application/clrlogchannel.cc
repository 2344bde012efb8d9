#include "desktop/win/application/clrlogchannel.h"

#include <unistd.h>

#include "desktop/win/application/logline.h"

namespace {

constexpr char kResetEscape[] = "\033[0m";

}  // namespace

std::string CLRLogChannel::Line(const syncer::LogMessage& message, bool colour) {
  std::string line;
  if (colour) line += LogLevelColour(message.level());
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
