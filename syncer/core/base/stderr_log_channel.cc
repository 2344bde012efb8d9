/*
 * Builds each record as one string, prefix included, before marking its continuation lines, then
 * writes it to standard error and flushes.
 */
#include "syncer/core/base/stderr_log_channel.h"

#include <iostream>
#include <string>

#include "syncer/core/base/log_text.h"

namespace syncer {

void StderrLogChannel::AddMessage(const LogMessage& message) {
  std::cerr << MarkContinuationLines("[" + message.file() + ":" + std::to_string(message.line()) +
                                     "] " + message.message())
            << std::endl;
}

}  // namespace syncer
