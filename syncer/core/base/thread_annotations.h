// Annotations for clang's thread-safety analysis (-Wthread-safety): which
// mutex guards a member, which mutex a function needs held. Other compilers
// see nothing.

#ifndef SYNCER_CORE_BASE_THREAD_ANNOTATIONS_H_
#define SYNCER_CORE_BASE_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
// The attributes only inform compile-time checks; they take no lock, so the code must still do its
// own locking.
#define SYNCER_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define SYNCER_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) SYNCER_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY SYNCER_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) SYNCER_THREAD_ANNOTATION(guarded_by(x))
// Covers the data a pointer points to; the pointer itself needs GUARDED_BY.
#define PT_GUARDED_BY(x) SYNCER_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRE(...) SYNCER_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) SYNCER_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define REQUIRES(...) SYNCER_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The caller must not hold the listed mutexes, as when the function locks them itself.
#define EXCLUDES(...) SYNCER_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRED_AFTER(...) SYNCER_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define RETURN_CAPABILITY(x) SYNCER_THREAD_ANNOTATION(lock_returned(x))
// Turns off checking inside the function's body; its callers are still checked against its other
// annotations.
#define NO_THREAD_SAFETY_ANALYSIS SYNCER_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif  // SYNCER_CORE_BASE_THREAD_ANNOTATIONS_H_
