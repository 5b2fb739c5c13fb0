/* libprocwatch: reports the processes running when it starts, then every
 * process start and exit on the machine, as JSON messages that the host pulls
 * one at a time.
 *
 * Order of calls: init(); start() on a thread of the host's own (it blocks
 * until stop()); getData() in a loop on one or more other threads; notify() at
 * any time while running; stop() from any thread. A new run begins with
 * init() and then start().
 *
 * getData(buffer, length): *length is the buffer's capacity on entry.
 *   100  the oldest message was copied (its bytes, no terminating zero) and
 *        *length set to its size;
 *   101  the oldest message is longer than *length: nothing copied, *length
 *        set to the size it needs; the message stays first for the next call;
 *   0    the plug-in is stopped (at once, or when a wait ends with stop()).
 * A null length gives 0; a null buffer or a negative length counts as a
 * capacity of 0. Every other function returns 0. */
#ifndef PROCWATCH_H
#define PROCWATCH_H

#if defined(__GNUC__)
#define PROCWATCH_EXPORT __attribute__((visibility("default")))
#else
#define PROCWATCH_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

PROCWATCH_EXPORT int init(void);
PROCWATCH_EXPORT int start(void);
PROCWATCH_EXPORT int stop(void);
PROCWATCH_EXPORT int getData(char* buffer, int* length);
PROCWATCH_EXPORT int notify(const char* text);

#ifdef __cplusplus
}
#endif

#endif
