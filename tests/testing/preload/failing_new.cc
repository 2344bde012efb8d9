// A library to preload (LD_PRELOAD) into a program built without
// sanitizers: its operator new counts the program's allocations and throws
// std::bad_alloc at one of them, as an allocator out of memory does, so
// that a test can fail each allocation of a run in turn.
//
//   SYNCER_FAILING_NEW_AT     the number (from 1) of the allocation that
//                             fails; unset or 0: none does
//   SYNCER_FAILING_NEW_COUNT  a file that gets the number of allocations
//                             made, when the program exits
//
// Every other form of new of the C++ library calls this one, and every
// delete frees with free().

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> allocations{0};

long FailAt() {
  static const long at = [] {
    const char* text = std::getenv("SYNCER_FAILING_NEW_AT");
    return text != nullptr ? std::strtol(text, nullptr, 10) : 0L;
  }();
  return at;
}

__attribute__((destructor)) void WriteCount() {
  const char* file = std::getenv("SYNCER_FAILING_NEW_COUNT");
  if (file == nullptr) return;
  char text[32];
  const int length = std::snprintf(text, sizeof(text), "%ld\n", allocations.load());
  const int fd = open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (write(fd, text, static_cast<size_t>(length)) < 0) {
  }
  close(fd);
}

}  // namespace

void* operator new(std::size_t size) {
  if (++allocations == FailAt()) throw std::bad_alloc();
  void* memory = std::malloc(size > 0 ? size : 1);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}
