#include "desktop/host/host_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

namespace syncer {
namespace host {

namespace {

// Lock-free, so the handler may touch them.
std::atomic<int> received{0};
std::atomic<int> count{0};
// The pipe through which the handler wakes the watching thread: the
// signal's number, one byte each; 0 from the object's destructor.
// Atomics, since the handler reads them while the object's constructor
// and destructor change them.
std::atomic<int> wake_read{-1};
std::atomic<int> wake_write{-1};

void OnSignal(int signal) {
  int none = 0;
  received.compare_exchange_strong(none, signal);
  const int seen = ++count;
  const int wake = wake_write.load();
  // The watcher may be stuck in its cleanup: a third signal ends at once.
  if (seen > 2 || wake < 0) {
    if (seen > 1) _exit(128 + signal);
    return;
  }
  const int saved_errno = errno;
  const char byte = static_cast<char>(signal);
  if (seen == 2 && write(wake, &byte, 1) != 1) _exit(128 + signal);
  errno = saved_errno;
}

}  // namespace

HostSignals::HostSignals() {
  received = 0;
  count = 0;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) == 0) {
    wake_read = fds[0];
    wake_write = fds[1];
    watcher_ = std::thread([this] { Watch(); });
  }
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
  // A second signal's cleanup runs: the process ends with it, never before
  // it is done.
  while (count.load() >= 2 && watcher_.joinable()) pause();
  if (watcher_.joinable()) {
    const char stop = 0;
    while (write(wake_write.load(), &stop, 1) < 0 && errno == EINTR) {
    }
    watcher_.join();
    // The handlers are restored: none writes to the pipe any more.
    const int read_end = wake_read.exchange(-1);
    const int write_end = wake_write.exchange(-1);
    close(read_end);
    close(write_end);
  }
}

void HostSignals::OnSecondSignal(std::function<void(int signal)> cleanup) {
  std::lock_guard<std::mutex> lock(mutex_);
  cleanup_ = std::move(cleanup);
}

void HostSignals::Watch() {
  for (;;) {
    char byte = 0;
    const ssize_t got = read(wake_read, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got != 1 || byte == 0) return;
    std::function<void(int)> cleanup;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      cleanup = cleanup_;
    }
    if (cleanup) cleanup(byte);
    _exit(128 + byte);
  }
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
