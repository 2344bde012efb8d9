// SettleFreedMemory, ReturnFreedPages: the allocator's housekeeping after
// a phase that frees many blocks.
//
// SettleFreedMemory has the allocator put the blocks freed so far in
// order now.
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

// Has the allocator give the system back the free pages it holds (in the
// holes that freed blocks left as well as at the heap's top). After a
// phase that frees many blocks among live ones (the start-up's load and
// its temporaries), those pages stay resident; what is allocated next
// takes fresh pages beside them, and the process's peak memory counts
// both. Under a millisecond at a million objects; nothing where the
// allocator cannot.
void ReturnFreedPages();

}  // namespace syncer

#endif  // SYNCER_CORE_BASE_SETTLE_HEAP_H_
