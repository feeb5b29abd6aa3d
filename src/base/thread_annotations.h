// Annotations for clang's thread-safety analysis (-Wthread-safety): they state
// which mutex guards a member and which functions expect a mutex held, and a
// clang build (or the clang check of a g++ build) rejects code that breaks
// them. Other compilers read them as documentation. The names carry the QV_
// prefix because absl, which gRPC brings in, defines the bare ones.
#pragma once

#if defined(__clang__)
#define QV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QV_THREAD_ANNOTATION(x)
#endif

// A type that is a lock (base::Mutex).
#define QV_CAPABILITY(name) QV_THREAD_ANNOTATION(capability(name))
// A type whose objects hold a lock for their lifetime (base::MutexLock).
#define QV_SCOPED_CAPABILITY QV_THREAD_ANNOTATION(scoped_lockable)
// The member or global is read and written only with `mu` held.
#define QV_GUARDED_BY(mu) QV_THREAD_ANNOTATION(guarded_by(mu))
// What the pointer points to is read and written only with `mu` held.
#define QV_PT_GUARDED_BY(mu) QV_THREAD_ANNOTATION(pt_guarded_by(mu))
// The function must be called with the mutexes held.
#define QV_REQUIRES(...) QV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The function must be called without the mutexes held (it takes them).
#define QV_EXCLUDES(...) QV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The function takes the mutexes and returns with them held.
#define QV_ACQUIRE(...) QV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// The function releases the mutexes, held on entry.
#define QV_RELEASE(...) QV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// The analysis skips this function: for the few primitives it cannot follow.
#define QV_NO_THREAD_SAFETY_ANALYSIS QV_THREAD_ANNOTATION(no_thread_safety_analysis)
