// BackgroundFree when the thread that would free cannot be started for
// want of memory. This suite's program replaces the global operator new so
// that a test can make the next allocation on its thread fail.

#include "syncer/core/base/background_free.h"

#include <cstdlib>
#include <memory>
#include <new>

#include "gtest/gtest.h"

namespace {

thread_local bool fail_next_new = false;

}  // namespace

void* operator new(std::size_t size) {
  if (fail_next_new) {
    fail_next_new = false;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace syncer {
namespace {

struct Freed {
  explicit Freed(bool* freed) : freed(freed) {}
  ~Freed() { *freed = true; }
  bool* freed;
};

// The thread's own state is the first allocation std::thread makes: with
// that refused, the object is freed at once on the calling thread and
// nothing leaves Free.
TEST(BackgroundFreeTest, FreesInlineWhenTheThreadCannotBeAllocated) {
  bool freed = false;
  auto object = std::make_unique<Freed>(&freed);
  BackgroundFree background;
  fail_next_new = true;
  EXPECT_NO_THROW(background.Free(std::move(object)));
  fail_next_new = false;
  EXPECT_TRUE(freed);
  // The next free has its thread again.
  bool second = false;
  background.Free(std::make_unique<Freed>(&second));
  background.Wait();
  EXPECT_TRUE(second);
}

}  // namespace
}  // namespace syncer
