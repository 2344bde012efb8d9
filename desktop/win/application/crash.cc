#include "desktop/win/application/crash.h"

#include <sys/mman.h>

#include "syncer/core/base/log.h"

void Crash::Abort() { syncer::internal::AbortProcess(); }

void Crash::Segfault() {
  // A page that may not be written: the store below faults as a stray
  // pointer's would, without relying on what the compiler makes of a null
  // dereference.
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page != MAP_FAILED) *static_cast<volatile char*>(page) = 1;
  syncer::internal::AbortProcess();
}

void Crash::CheckFail() {
  CHECK(false);
  syncer::internal::AbortProcess();
}
