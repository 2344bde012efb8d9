/*
 * Prints each log message to standard error as "[file:line] text" and flushes it.
 */
#include "syncer/core/stderr_log_channel.h"

#include <iostream>

namespace syncer {

void StderrLogChannel::AddMessage(const LogMessage& message) {
  std::cerr << "[" << message.file() << ":" << message.line() << "] " << message.message()
            << std::endl;
}

}  // namespace syncer
