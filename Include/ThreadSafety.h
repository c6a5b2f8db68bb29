#ifndef ENGINE_THREADSAFETY_H
#define ENGINE_THREADSAFETY_H

// Lock rules the compiler checks: clang's -Wthread-safety reads these
// attributes; other compilers see nothing. Put GUARDED_BY on members a mutex
// protects, REQUIRES on functions that expect it held, ACQUIRE/RELEASE on
// functions that take or drop it, EXCLUDES on functions that take it
// themselves.
#if defined(__clang__)
#define ENGINE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ENGINE_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) ENGINE_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY ENGINE_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) ENGINE_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) ENGINE_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) ENGINE_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) ENGINE_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) ENGINE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) ENGINE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ENGINE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) ENGINE_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) ENGINE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) ENGINE_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS ENGINE_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif
