// The channel the log registers when a message finds no channel: writes
// "[" file ":" line "] " and the message text to standard error, one record
// per message, its continuation lines marked (MarkContinuationLines).

#ifndef SYNCER_CORE_BASE_STDERR_LOG_CHANNEL_H_
#define SYNCER_CORE_BASE_STDERR_LOG_CHANNEL_H_

#include "syncer/core/base/log.h"

namespace syncer {

class StderrLogChannel : public Log::Channel {
 public:
  void AddMessage(const LogMessage& message) override;
};

}  // namespace syncer

#endif  // SYNCER_CORE_BASE_STDERR_LOG_CHANNEL_H_
