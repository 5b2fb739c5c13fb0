/*
 * Builds a waitable flag from a mutex and a condition variable. Setting and resetting change the
 * flag under the mutex; waiters loop on it under the same mutex, and a successful wait on an
 * automatic event clears it before unlocking, so one set lets one wait through.
 */
#include "base/event.h"

#include <cerrno>
#include <ctime>
#include <new>

namespace zovo {

event_t* event_create(bool manual_reset, bool initially_signalled)
{
    auto* e = new (std::nothrow) event_t;
    if (!e) return nullptr;
    e->signalled = initially_signalled ? 1 : 0;
    e->manual_reset = manual_reset ? 1 : 0;
    if (pthread_mutex_init(&e->mutex, nullptr) != 0) {
        delete e;
        return nullptr;
    }
    pthread_condattr_t ca;
    bool ok = pthread_condattr_init(&ca) == 0;
    // The condition must measure by the clock event_timedwait reads its deadline from; the default
    // is the wall clock.
    ok = ok && pthread_condattr_setclock(&ca, CLOCK_MONOTONIC) == 0;
    ok = ok && pthread_cond_init(&e->cond, &ca) == 0;
    pthread_condattr_destroy(&ca);
    if (!ok) {
        pthread_mutex_destroy(&e->mutex);
        delete e;
        return nullptr;
    }
    return e;
}

int event_wait(event_t* e)
{
    if (!e || pthread_mutex_lock(&e->mutex) != 0) return -1;
    int rc = 0;
    // A wake-up proves nothing by itself: it may be spurious, or another waiter may have taken the
    // signal first.
    while (!e->signalled) {
        if (pthread_cond_wait(&e->cond, &e->mutex) != 0) {
            rc = -1;
            break;
        }
    }
    if (rc == 0 && !e->manual_reset) e->signalled = 0;
    pthread_mutex_unlock(&e->mutex);
    return rc;
}

// The deadline is fixed once, so repeated wake-ups don't extend the wait. With 0 ms it polls the
// flag.
int event_timedwait(event_t* e, long milliseconds)
{
    if (milliseconds == -1) return event_wait(e);
    if (!e || milliseconds < 0) return -1;
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += (milliseconds % 1000) * 1000000L;
    // Nanoseconds must stay below one second: 1500 ms from 10.7 s gives 11 s and 1200000000 ns,
    // carried to 12 s and 200000000 ns.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    if (pthread_mutex_lock(&e->mutex) != 0) return -1;
    int rc = 0;
    while (!e->signalled) {
        int w = pthread_cond_timedwait(&e->cond, &e->mutex, &deadline);
        if (w == ETIMEDOUT) {
            // The flag may be set while the timed-out waiter regains the mutex; the signal then
            // wins.
            rc = e->signalled ? 0 : 1;
            break;
        }
        if (w != 0) {
            rc = -1;
            break;
        }
    }
    if (rc == 0 && !e->manual_reset) e->signalled = 0;
    pthread_mutex_unlock(&e->mutex);
    return rc;
}

int event_set(event_t* e)
{
    if (!e || pthread_mutex_lock(&e->mutex) != 0) return -1;
    e->signalled = 1;
    int rc = e->manual_reset ? pthread_cond_broadcast(&e->cond) : pthread_cond_signal(&e->cond);
    pthread_mutex_unlock(&e->mutex);
    return rc == 0 ? 0 : -1;
}

int event_reset(event_t* e)
{
    if (!e || pthread_mutex_lock(&e->mutex) != 0) return -1;
    e->signalled = 0;
    pthread_mutex_unlock(&e->mutex);
    return 0;
}

// No thread may still be waiting on or using the event.
void event_destroy(event_t* e)
{
    if (!e) return;
    pthread_cond_destroy(&e->cond);
    pthread_mutex_destroy(&e->mutex);
    delete e;
}

const char* event_code_name(int code)
{
    switch (code) {
    case -1:
        return "event_error";
    case 0:
        return "event_ok";
    case 1:
        return "event_timeout";
    default:
        return "unknown event code";
    }
}

}  // namespace zovo
