/*
 * Builds clock reads, timeouts, sleeps and heap-held mutexes on POSIX calls. A timer is nothing
 * but an absolute CLOCK_MONOTONIC deadline in stop_time, which osal_timer_start sets and the other
 * timer functions compare with a fresh clock read. Steps of the wall clock therefore do not
 * stretch or shorten a timeout.
 */
#include "ecmaster/osal.h"

#include <cerrno>
#include <cstdlib>
#include <new>

namespace {

constexpr long kNanosecondsPerSecond = 1000000000L;

ec_timet readClock(clockid_t clock)
{
    ec_timet now{};
    clock_gettime(clock, &now);
    return now;
}

bool isBefore(const ec_timet& a, const ec_timet& b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

}  // namespace

extern "C" {

ec_timet osal_current_time(void)
{
    return readClock(CLOCK_MONOTONIC);
}

ec_timet osal_wall_time(void)
{
    return readClock(CLOCK_REALTIME);
}

void osal_time_diff(const ec_timet* start, const ec_timet* end, ec_timet* diff)
{
    diff->tv_sec = end->tv_sec - start->tv_sec;
    diff->tv_nsec = end->tv_nsec - start->tv_nsec;
    // Borrow a second when the nanoseconds go negative: from 1.9 s to 3.1 s gives 2 s and
    // -800000000 ns, which becomes 1 s and 200000000 ns.
    if (diff->tv_nsec < 0) {
        --diff->tv_sec;
        diff->tv_nsec += kNanosecondsPerSecond;
    }
}

void osal_timer_start(osal_timert* self, uint32 timeout_us)
{
    ec_timet now = osal_current_time();
    // Widened before multiplying, since a uint32 count of microseconds times 1000 does not fit in
    // 32 bits.
    long long ns = static_cast<long long>(now.tv_nsec) + static_cast<long long>(timeout_us) * 1000;
    self->stop_time.tv_sec = now.tv_sec + static_cast<time_t>(ns / kNanosecondsPerSecond);
    self->stop_time.tv_nsec = static_cast<long>(ns % kNanosecondsPerSecond);
}

boolean osal_timer_is_expired(osal_timert* self)
{
    ec_timet now = osal_current_time();
    return isBefore(now, self->stop_time) ? FALSE : TRUE;
}

uint32 osal_timer_remaining_us(osal_timert* self)
{
    ec_timet now = osal_current_time();
    if (!isBefore(now, self->stop_time)) return 0;
    ec_timet diff{};
    osal_time_diff(&now, &self->stop_time, &diff);
    // Rounds up, so a timer that still has 1 ns to run reports 1 and a result of 0 means expired.
    long long us = static_cast<long long>(diff.tv_sec) * 1000000 + (diff.tv_nsec + 999) / 1000;
    return us > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32>(us);
}

int osal_usleep(uint32 usec)
{
    ec_timet delay{};
    delay.tv_sec = usec / 1000000;
    delay.tv_nsec = static_cast<long>(usec % 1000000) * 1000;
    // After a signal, delay holds the unslept rest, so the loop sleeps only for that.
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &delay, &delay) == EINTR) {
    }
    return 0;
}

void* osal_mutex_create(void)
{
    auto* mutex = static_cast<osal_mutext*>(std::malloc(sizeof(osal_mutext)));
    if (mutex == nullptr) return nullptr;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // A low-priority holder inherits the priority of a thread waiting for the mutex.
    pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
    int rc = pthread_mutex_init(mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
        std::free(mutex);
        return nullptr;
    }
    return mutex;
}

void osal_mutex_destroy(void* mutex)
{
    if (mutex == nullptr) return;
    pthread_mutex_destroy(static_cast<osal_mutext*>(mutex));
    std::free(mutex);
}

void osal_mutex_lock(void* mutex)
{
    pthread_mutex_lock(static_cast<osal_mutext*>(mutex));
}

void osal_mutex_unlock(void* mutex)
{
    pthread_mutex_unlock(static_cast<osal_mutext*>(mutex));
}

}
