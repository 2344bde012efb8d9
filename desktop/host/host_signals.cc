#include "desktop/host/host_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <time.h>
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

// The two signals, as a set.
sigset_t Handled() {
  sigset_t both;
  sigemptyset(&both);
  sigaddset(&both, SIGINT);
  sigaddset(&both, SIGTERM);
  return both;
}

void SetAction(void (*handler)(int), struct sigaction* old_interrupt,
               struct sigaction* old_terminate) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // Calls under way go on; the run looks at the signal between its steps.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, old_interrupt);
  sigaction(SIGTERM, &action, old_terminate);
}

}  // namespace

HostSignals::HostSignals() {
  received = 0;
  count = 0;
  SetAction(OnSignal, &old_interrupt_, &old_terminate_);
  const sigset_t both = Handled();
  pthread_sigmask(SIG_BLOCK, &both, &old_mask_);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) == 0) {
    wake_read = fds[0];
    wake_write = fds[1];
    watcher_ = std::thread([this] { Watch(); });
  } else {
    // No thread of its own: the signals reach this one.
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
}

HostSignals::~HostSignals() {
  // A second signal's cleanup runs: the process ends with it, never before
  // it is done (the signals are blocked here: nothing else wakes this).
  while (count.load() >= 2 && watcher_.joinable()) pause();
  if (watcher_.joinable()) {
    const char stop = 0;
    while (write(wake_write.load(), &stop, 1) < 0 && errno == EINTR) {
    }
    watcher_.join();
  }
  // From here a signal stays pending on the threads that block it.
  sigaction(SIGINT, &old_interrupt_, nullptr);
  sigaction(SIGTERM, &old_terminate_, nullptr);
  // The handlers are restored: none writes to the pipe any more.
  const int read_end = wake_read.exchange(-1);
  const int write_end = wake_write.exchange(-1);
  if (read_end >= 0) close(read_end);
  if (write_end >= 0) close(write_end);
  // A signal of the object's time is not handed to the earlier handlers.
  const sigset_t both = Handled();
  const timespec now = {0, 0};
  while (sigtimedwait(&both, nullptr, &now) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  received = 0;
  count = 0;
}

void HostSignals::OnSecondSignal(std::function<void(int signal)> cleanup) {
  std::lock_guard<std::mutex> lock(mutex_);
  cleanup_ = std::move(cleanup);
}

void HostSignals::Ignore() { SetAction(SIG_IGN, nullptr, nullptr); }

void HostSignals::Watch() {
  // The one thread that takes the signals (see the constructor).
  const sigset_t both = Handled();
  pthread_sigmask(SIG_UNBLOCK, &both, nullptr);
  for (;;) {
    // Waits in poll, which a signal interrupts whatever SA_RESTART says, so
    // that a runtime that hands signals to their handler only as a call
    // returns (ThreadSanitizer's) hands them over here.
    pollfd readable = {wake_read.load(), POLLIN, 0};
    if (poll(&readable, 1, -1) < 0) continue;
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
