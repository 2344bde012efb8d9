// The console channel of the log: one line per message on standard error,
// coloured by level when standard error is a terminal.
//
//   syncer::Log::instance()->AddChannel(std::make_shared<CLRLogChannel>());
//
// Called only by syncer::Log under its mutex, so lines never interleave.

#ifndef DESKTOP_WIN_APPLICATION_CLRLOGCHANNEL_H_
#define DESKTOP_WIN_APPLICATION_CLRLOGCHANNEL_H_

#include <string>

#include "syncer/core/base/log.h"

class CLRLogChannel : public syncer::Log::Channel {
 public:
  CLRLogChannel() = default;

  void AddMessage(const syncer::LogMessage& message) override;

  // The line written for `message`, with its end of line. With `colour` the
  // text is wrapped in the ANSI escapes of the level's colour (gray, green,
  // yellow, red for DATA, INFO, WARN, ERROR; none for other levels) and a
  // reset.
  static std::string Line(const syncer::LogMessage& message, bool colour);
};

#endif  // DESKTOP_WIN_APPLICATION_CLRLOGCHANNEL_H_
