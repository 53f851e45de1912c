#pragma once

// Clock, timers, sleeping and mutexes of the master library (monotonic clock).

#include <pthread.h>

#include "ecmaster/types.h"

typedef pthread_mutex_t osal_mutext;

typedef struct {
    ec_timet stop_time;
} osal_timert;

#ifdef __cplusplus
extern "C" {
#endif

// Monotonic time.
ec_timet osal_current_time(void);
// Wall-clock time.
ec_timet osal_wall_time(void);
// Difference end - start, normalised.
void osal_time_diff(const ec_timet* start, const ec_timet* end, ec_timet* diff);

void osal_timer_start(osal_timert* self, uint32 timeout_us);
boolean osal_timer_is_expired(osal_timert* self);
// Microseconds until the timer expires, 0 once expired.
uint32 osal_timer_remaining_us(osal_timert* self);

int osal_usleep(uint32 usec);

// Heap-allocated mutex with priority inheritance; null when out of resources.
void* osal_mutex_create(void);
void osal_mutex_destroy(void* mutex);
void osal_mutex_lock(void* mutex);
void osal_mutex_unlock(void* mutex);

#ifdef __cplusplus
}
#endif
