#include "desktop/host/host_signals.h"

#include <unistd.h>

#include <atomic>

namespace syncer {
namespace host {

namespace {

// Lock-free, so the handler may touch it.
std::atomic<int> received{0};

void OnSignal(int signal) {
  int none = 0;
  if (!received.compare_exchange_strong(none, signal)) _exit(128 + signal);
}

}  // namespace

HostSignals::HostSignals() {
  received = 0;
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // Calls under way go on; the run looks at the signal between its steps.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &old_interrupt_);
  sigaction(SIGTERM, &action, &old_terminate_);
}

HostSignals::~HostSignals() {
  sigaction(SIGINT, &old_interrupt_, nullptr);
  sigaction(SIGTERM, &old_terminate_, nullptr);
}

int HostSignals::Received() { return received.load(); }

std::string HostSignals::Name(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "signal " + std::to_string(signal);
  }
}

}  // namespace host
}  // namespace syncer
