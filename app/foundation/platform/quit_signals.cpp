#include "app/foundation/platform/quit_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace {

std::atomic<int> g_write_fd{-1};
std::atomic<int> g_received{0};

extern "C" void OnQuitSignal(int sig)
{
    int saved = errno;
    g_received.store(sig);
    int fd = g_write_fd.load();
    if (fd >= 0) {
        char b = static_cast<char>(sig);
        [[maybe_unused]] ssize_t n = write(fd, &b, 1);
    }
    errno = saved;
}

}  // namespace

QuitOnSignals::QuitOnSignals(std::initializer_list<int> which)
{
    if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    g_write_fd.store(fds_[1]);
    notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [fd = fds_[0]] {
        char buf[64];
        while (read(fd, buf, sizeof buf) > 0) {
        }
        // exit(), not quit(): quit() first asks every visible window to close,
        // and one that hides on close instead (the main window with a tray)
        // refuses, so the signal would be lost.
        QCoreApplication::exit(0);
    });
    for (int s : which) {
        struct sigaction sa {};
        sa.sa_handler = OnQuitSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        struct sigaction former {};
        if (sigaction(s, &sa, &former) == 0)
            former_.emplace_back(s, former);
    }
}

QuitOnSignals::~QuitOnSignals()
{
    for (auto& [s, former] : former_)
        sigaction(s, &former, nullptr);
    g_write_fd.store(-1);
    notifier_.reset();
    for (int fd : fds_)
        if (fd >= 0)
            close(fd);
}

int QuitOnSignals::received() const { return g_received.load(); }
