// SettleFreedMemory: has the allocator put the blocks freed so far in
// order now, at a moment nobody waits on it.
//
// glibc's malloc leaves freed blocks on an unsorted list, and an
// allocation that finds no ready block of its size sorts them into their
// bins, up to 10,000 of them. After a phase that frees many blocks (the
// start-up's temporaries), that allocation is made by whatever comes next,
// the first search typed, say, and pays for them: 0.3 to 0.6 ms after the
// start of a million-object account. The start-up calls this at its end
// instead. Elsewhere it is one allocation and its release.

#ifndef SYNCER_CORE_BASE_SETTLE_HEAP_H_
#define SYNCER_CORE_BASE_SETTLE_HEAP_H_

namespace syncer {

void SettleFreedMemory();

}  // namespace syncer

#endif  // SYNCER_CORE_BASE_SETTLE_HEAP_H_
