#include "syncer/core/base/settle_heap.h"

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

}  // namespace syncer
