#pragma once
// Thread-safety annotations for clang's -Wthread-safety analysis; empty for other compilers.
//
// Mark a mutex-guarded field with LX_GUARDED_BY(mutex_), a function that expects a lock held
// with LX_REQUIRES(mutex_), one that must be called without it with LX_EXCLUDES(mutex_).
// The analysis only understands capabilities it can see, so guarded fields use
// platform::Mutex and its scoped locks (platform/thread/Mutex.h), never a bare std::mutex.
#if defined(__clang__)
#define LX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define LX_THREAD_ANNOTATION(x)
#endif

#define LX_CAPABILITY(x) LX_THREAD_ANNOTATION(capability(x))
#define LX_SCOPED_CAPABILITY LX_THREAD_ANNOTATION(scoped_lockable)
#define LX_GUARDED_BY(x) LX_THREAD_ANNOTATION(guarded_by(x))
#define LX_PT_GUARDED_BY(x) LX_THREAD_ANNOTATION(pt_guarded_by(x))
#define LX_ACQUIRED_BEFORE(...) LX_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define LX_ACQUIRED_AFTER(...) LX_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define LX_REQUIRES(...) LX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define LX_ACQUIRE(...) LX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define LX_RELEASE(...) LX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define LX_TRY_ACQUIRE(...) LX_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define LX_EXCLUDES(...) LX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define LX_ASSERT_CAPABILITY(x) LX_THREAD_ANNOTATION(assert_capability(x))
#define LX_RETURN_CAPABILITY(x) LX_THREAD_ANNOTATION(lock_returned(x))
// For the rare function the analysis cannot follow (say why beside it).
#define LX_NO_THREAD_SAFETY_ANALYSIS LX_THREAD_ANNOTATION(no_thread_safety_analysis)
