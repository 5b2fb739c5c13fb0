/*
 * Wraps an eventfd as a wake-up flag: Signal makes the descriptor readable and Clear makes it
 * quiet again. One mutex covers each use of the descriptor, so it cannot be closed here between
 * the check and the read or write. Without a descriptor both calls do nothing.
 */
#include "netlibs/reactor/wakeup_fd.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/logger/flogger.h"

bool CWakeupFd::Create()
{
    std::lock_guard<std::mutex> lock(lock_);
    return create_locked();
}

bool CWakeupFd::CreateIfNot()
{
    std::lock_guard<std::mutex> lock(lock_);
    return fd_ >= 0 || create_locked();
}

bool CWakeupFd::create_locked()
{
    destroy_locked();
    // The comma expression sets errno and yields -1, so a forced failure takes the same path as a
    // real one.
    int fd = s_fail_for_test.load() ? (errno = EMFILE, -1) : ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) {
        // Only the first of a run of failures is logged; a success resets this.
        if (!failing_) LOG_ERROR("[udploopback] create socket failed, errno = %u", static_cast<unsigned>(errno));
        failing_ = true;
        return false;
    }
    fd_ = fd;
    failing_ = false;
    return true;
}

void CWakeupFd::Destroy()
{
    std::lock_guard<std::mutex> lock(lock_);
    destroy_locked();
}

void CWakeupFd::Abandon()
{
    std::lock_guard<std::mutex> lock(lock_);
    fd_ = -1;
}

void CWakeupFd::destroy_locked()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void CWakeupFd::Signal()
{
    std::lock_guard<std::mutex> lock(lock_);
    if (fd_ < 0) return;
    uint64_t one = 1;
    // A failed write means a descriptor closed under us, which the worker's
    // next poll reports; nothing better can be done here.
    (void)!::write(fd_, &one, sizeof one);
}

// One read takes the whole count and zeroes it: three signals are cleared by a single call. With
// none pending the non-blocking read fails at once.
void CWakeupFd::Clear()
{
    std::lock_guard<std::mutex> lock(lock_);
    if (fd_ < 0) return;
    uint64_t count = 0;
    (void)!::read(fd_, &count, sizeof count);
}

int CWakeupFd::Descriptor()
{
    std::lock_guard<std::mutex> lock(lock_);
    return fd_;
}
