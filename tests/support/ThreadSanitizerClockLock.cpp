// pthread_mutex_clocklock for the test programs of a ThreadSanitizer build
// (LUMIVOX_TSAN), which compile this file into each of them.
//
// std::timed_mutex waits with pthread_mutex_clocklock on the steady clock,
// and GCC 12's ThreadSanitizer does not intercept that call: it would see
// the mutex unlocked without having seen it locked ("unlock of an unlocked
// mutex") and then report races on everything the mutex guards. The
// program's own definition comes before the C library's, so the call lands
// here and waits with pthread_mutex_timedlock, which the sanitizer sees, on
// the same deadline moved to the realtime clock.
#include <cerrno>
#include <cstdint>
#include <pthread.h>
#include <time.h>

extern "C" int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock, const struct timespec* deadline) noexcept
{
    if (clock == CLOCK_REALTIME)
        return pthread_mutex_timedlock(mutex, deadline);
    if (clock != CLOCK_MONOTONIC)
        return EINVAL;
    constexpr int64_t kBillion = 1000000000;
    timespec now{};
    timespec real{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    clock_gettime(CLOCK_REALTIME, &real);
    const int64_t left = (int64_t(deadline->tv_sec) - now.tv_sec) * kBillion + (deadline->tv_nsec - now.tv_nsec);
    const int64_t at = int64_t(real.tv_sec) * kBillion + real.tv_nsec + left;
    const timespec realDeadline{time_t(at / kBillion), long(at % kBillion)};
    return pthread_mutex_timedlock(mutex, &realDeadline);
}
