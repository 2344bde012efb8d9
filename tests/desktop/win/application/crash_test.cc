// The front end's ways of ending the process on purpose.

#include "desktop/win/application/crash.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>

#include "tests/testing/sanitizer.h"

namespace {

bool ExitedWithAFailure(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

TEST(CrashDeathTest, EachEntryEndsTheProcessItsOwnWay) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(Crash::Abort(), "");
  // An invalid write, not an abort: the signal, or the report of the
  // sanitizer, which handles the fault and exits.
  if (syncer::testing::kSanitized) {
    EXPECT_EXIT(Crash::Segfault(), ExitedWithAFailure, "Sanitizer: SEGV on unknown address");
  } else {
    EXPECT_EXIT(Crash::Segfault(), ::testing::KilledBySignal(SIGSEGV), "");
  }
  EXPECT_DEATH(Crash::CheckFail(), "crash\\.cc:[0-9]+\\] CHECK failed: false");
}

}  // namespace
