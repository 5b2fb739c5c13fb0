// SIGTERM and SIGINT end the program's event loop cleanly (exit status 0):
// the handler only writes a byte to a pipe, and the main thread, woken by the
// pipe, ends the QCoreApplication's loop. The signals' former actions come
// back when the instance goes.
#pragma once

#include <csignal>

#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

class QSocketNotifier;

class QuitOnSignals {
public:
    // Needs a QCoreApplication; one instance at a time.
    explicit QuitOnSignals(std::initializer_list<int> which);
    ~QuitOnSignals();
    QuitOnSignals(const QuitOnSignals&) = delete;
    QuitOnSignals& operator=(const QuitOnSignals&) = delete;

    // The signal that asked the loop to quit (0 while none came).
    int received() const;

private:
    std::unique_ptr<QSocketNotifier> notifier_;
    int fds_[2] = {-1, -1};
    std::vector<std::pair<int, struct sigaction>> former_;
};
