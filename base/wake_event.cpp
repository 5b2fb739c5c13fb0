/*
 * Wraps a Linux eventfd, whose counter grows with each signal and falls to zero on a read; a
 * stored -1 marks the closed state.
 */
#include "base/wake_event.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

bool WakeEvent::Open()
{
    if (Fd() >= 0) return true;
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return false;
    fd_.store(fd, std::memory_order_release);
    return true;
}

void WakeEvent::Signal()
{
    const int fd = Fd();
    if (fd < 0) return;
    const uint64_t one = 1;
    // Only a full counter fails, and that is readable already.
    (void)!::write(fd, &one, sizeof one);
}

void WakeEvent::Drain()
{
    const int fd = Fd();
    if (fd < 0) return;
    // One read takes the whole count, so two signals need one drain.
    uint64_t count = 0;
    (void)!::read(fd, &count, sizeof count);
}

void WakeEvent::Close()
{
    // The exchange hands the number to one caller only, so that two calls cannot close it twice.
    const int fd = fd_.exchange(-1, std::memory_order_acq_rel);
    if (fd >= 0) ::close(fd);
}
