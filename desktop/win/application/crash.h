// Entry points with which the front end ends the process on purpose, to
// exercise its crash reporting.

#ifndef DESKTOP_WIN_APPLICATION_CRASH_H_
#define DESKTOP_WIN_APPLICATION_CRASH_H_

class Crash {
 public:
  Crash() = delete;

  // Ends the process at once (SIGABRT), without clean-up.
  [[noreturn]] static void Abort();
  // Ends the process the way a write to an invalid address does (SIGSEGV).
  [[noreturn]] static void Segfault();
  // Logs "CHECK failed: false" at ERROR with this file, line and function,
  // and ends the process like a failed CHECK of the core.
  [[noreturn]] static void CheckFail();
};

#endif  // DESKTOP_WIN_APPLICATION_CRASH_H_
