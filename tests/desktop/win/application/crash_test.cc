// The front end's ways of ending the process on purpose.

#include "desktop/win/application/crash.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

TEST(CrashDeathTest, EachEntryEndsTheProcessItsOwnWay) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(Crash::Abort(), "");
  // An invalid write; the sanitizers report it before the process ends.
  EXPECT_DEATH(Crash::Segfault(), "");
  EXPECT_DEATH(Crash::CheckFail(), "crash\\.cc:[0-9]+\\] CHECK failed: false");
}

}  // namespace
