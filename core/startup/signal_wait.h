// The daemon's signal plumbing: the signals the main thread waits for, taken
// from a signalfd beside a wake-up descriptor, and the crash handlers of
// SIGSEGV, SIGABRT and SIGFPE, which run on an alternate stack and do only
// async-signal-safe work (one line by write(2), then _exit).
#pragma once

#include <signal.h>

#include <string>
#include <vector>

#include "base/wake_event.h"

// SIGINT, SIGTERM, SIGUSR1 and SIGUSR2.
sigset_t WaitedSignals();

// Blocks the waited signals in the calling thread (threads made afterwards
// inherit the mask) and ignores SIGPIPE, so writes to closed sockets and
// devices return errors. Call first, before any thread exists.
bool BlockWaitedSignals();

class SignalWait {
public:
    SignalWait() = default;
    ~SignalWait();
    SignalWait(const SignalWait&) = delete;
    SignalWait& operator=(const SignalWait&) = delete;

    // Makes the signalfd (the signals must be blocked already) and the
    // wake-up descriptor. Safe to call again.
    bool Open();
    // Waits at most `timeout_ms` for a signal or a wake-up; appends the
    // signals taken, in arrival order. Without descriptors it only sleeps.
    void WaitOnce(int timeout_ms, std::vector<int>& signals);
    // Async-signal-safe; makes a current or the next WaitOnce return.
    void Wake();

private:
    int signal_fd_ = -1;
    WakeEvent wake_;
};

// The catch line written for a crash signal, as "[main] ==========> catch
// signal N <==========" inside a log line of the usual shape.
std::string CrashLineForTest(int sig);

// Installs the crash handlers. `log_path` is the current log file, which the
// handler appends its line to (besides standard error) when the info level
// is on. A handler a sanitizer runtime installed before is kept and runs
// after our line, so its report still comes.
bool InstallCrashHandlers(const std::string& log_path);
