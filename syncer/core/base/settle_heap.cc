#include "syncer/core/base/settle_heap.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstddef>
#include <cstdlib>

namespace syncer {

void SettleFreedMemory() {
  // Too large for the allocator's caches of small blocks and well below
  // the size it maps on its own: finding it a block sorts the freed ones.
  constexpr size_t kBlockSize = 64 << 10;
  void* block = std::malloc(kBlockSize);
  // Keeps the compiler from taking the pair out.
  asm volatile("" : : "r"(block) : "memory");
  std::free(block);
}

void ReturnFreedPages() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace syncer
