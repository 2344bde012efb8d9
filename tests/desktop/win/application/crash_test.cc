// The front end's ways of ending the process on purpose.

#include "desktop/win/application/crash.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>

namespace {

// Whether a sanitizer handles faults in this build: it reports an invalid
// write and exits with its own status instead of dying by the signal.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

bool ExitedWithAFailure(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

TEST(CrashDeathTest, EachEntryEndsTheProcessItsOwnWay) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(Crash::Abort(), "");
  // An invalid write, not an abort: the signal, or the sanitizer's report
  // of the fault.
  if (kSanitized) {
    EXPECT_EXIT(Crash::Segfault(), ExitedWithAFailure, "Sanitizer: SEGV on unknown address");
  } else {
    EXPECT_EXIT(Crash::Segfault(), ::testing::KilledBySignal(SIGSEGV), "");
  }
  EXPECT_DEATH(Crash::CheckFail(), "crash\\.cc:[0-9]+\\] CHECK failed: false");
}

}  // namespace
