// Qt's event queue hands work from one thread to another with synchronisation
// of its own, which ThreadSanitizer cannot see (Qt is not built with it), so
// it would report the handed-over data as raced. These mark such a handoff:
// release before posting, acquire first thing in the posted code. They do
// nothing in other builds.
#pragma once

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace velmora {

inline void handoffRelease(void* token) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(token);
#else
  (void)token;
#endif
}

inline void handoffAcquire(void* token) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(token);
#else
  (void)token;
#endif
}

}  // namespace velmora
