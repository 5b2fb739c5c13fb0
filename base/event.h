// Events: a signalled flag with manual or automatic reset. Timed waits run on
// the monotonic clock, so setting the wall clock never ends a wait early or
// stretches it.
#pragma once

#include <pthread.h>

namespace zovo {

struct event_t {
    unsigned char signalled;
    unsigned char manual_reset;
    pthread_mutex_t mutex;
    pthread_cond_t cond;
};

event_t* event_create(bool manual_reset, bool initially_signalled);
// 0 on success, -1 on failure.
int event_wait(event_t* e);
// 0 signalled, 1 time-out, -1 failure; -1 ms waits for ever.
int event_timedwait(event_t* e, long milliseconds);
int event_set(event_t* e);
int event_reset(event_t* e);
void event_destroy(event_t* e);
// The name of a wait's result code (-1, 0, 1), for log lines.
const char* event_code_name(int code);

}  // namespace zovo
