/*
 * Moves packets through a descriptor that carries one packet per read or write. A derived class
 * opens it and hands it over with Adopt; a reader then alternates Wait and Read, and Interrupt
 * wakes it through a second descriptor. Close gives up both, after which waits report an
 * interruption and transfers fail with EBADF.
 */
#include "platform/tun/fd_tun_device.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace zv::platform {

FdTunDevice::~FdTunDevice() { FdTunDevice::Close(); }

bool FdTunDevice::Adopt(int fd, const std::string& name)
{
    // `fd` belongs to this object from the call on, so it is closed here when the interrupt cannot
    // be set up.
    if (!interrupt_.Open()) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    name_ = name;
    return true;
}

bool FdTunDevice::SetNonBlocking()
{
    if (fd_ < 0) return false;
    const int flags = ::fcntl(fd_, F_GETFL);
    return flags >= 0 && ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) == 0;
}

TunWait FdTunDevice::Wait(int timeout_ms)
{
    pollfd p[2] = {{fd_, POLLIN, 0}, {interrupt_.Fd(), POLLIN, 0}};
    // poll ignores negative descriptors, so without this check a closed device could wait for
    // ever.
    if (p[0].fd < 0) return TunWait::kInterrupted;
    for (;;) {
        const int r = ::poll(p, 2, timeout_ms);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return TunWait::kInterrupted;
        if (r == 0) return TunWait::kTimeout;
        // The interrupt stays signalled, so every later wait sees it too.
        if (p[1].revents & POLLIN) return TunWait::kInterrupted;
        // POLLERR or POLLHUP also report readable: the read says what is wrong.
        return TunWait::kReadable;
    }
}

void FdTunDevice::Interrupt() { interrupt_.Signal(); }

int FdTunDevice::Read(std::span<const std::span<uint8_t>> bufs, std::span<size_t> sizes, size_t offset)
{
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    // The shorter of the two spans limits the batch.
    const size_t n = bufs.size() < sizes.size() ? bufs.size() : sizes.size();
    size_t got = 0;
    int err = 0;
    while (got < n) {
        std::span<uint8_t> b = bufs[got];
        if (b.size() <= offset) {
            err = EINVAL;
            break;
        }
        // The packet lands after `offset` bytes of headroom, and the recorded size does not
        // include them.
        const ssize_t r = ::read(fd_, b.data() + offset, b.size() - offset);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            // An empty queue is no error: the batch ends, and the result is 0 if nothing was read.
            if (errno != EAGAIN && errno != EWOULDBLOCK) err = errno;
            break;
        }
        // A tun device never reads 0; a fake does when its test end is gone.
        if (r == 0) {
            err = ECONNRESET;
            break;
        }
        sizes[got++] = static_cast<size_t>(r);
    }
    // Packets already read take precedence: three packets followed by an error return 3, and the
    // error is not reported by this call.
    if (got == 0 && err != 0) {
        errno = err;
        return -1;
    }
    return static_cast<int>(got);
}

bool FdTunDevice::Sleep(int timeout_ms)
{
    pollfd p{interrupt_.Fd(), POLLIN, 0};
    if (p.fd < 0) return false;
    int r;
    do {
        r = ::poll(&p, 1, timeout_ms);
    } while (r < 0 && errno == EINTR);
    // True only if the full time passed; an interrupt or a poll error gives false.
    return r == 0;
}

ssize_t FdTunDevice::WritePacket(const uint8_t* data, size_t len) { return ::write(fd_, data, len); }

int FdTunDevice::Write(std::span<const std::span<const uint8_t>> packets, size_t offset, int* error)
{
    int whole = 0;
    int first_error = 0;
    for (std::span<const uint8_t> p : packets) {
        // A packet too short for its headroom is skipped and the rest are still tried.
        if (p.size() < offset) {
            if (!first_error) first_error = EINVAL;
            continue;
        }
        const size_t len = p.size() - offset;
        ssize_t r;
        do {
            // The comma expression sets errno and yields -1, so a closed device takes the same
            // path as a failed write.
            r = fd_ >= 0 ? WritePacket(p.data() + offset, len) : (errno = EBADF, -1);
        } while (r < 0 && errno == EINTR);
        if (r == static_cast<ssize_t>(len)) {
            ++whole;
        } else if (!first_error) {
            // Only the first failure is kept. A short write sets no errno, so it is reported as
            // EIO.
            first_error = r < 0 ? errno : EIO;
        }
    }
    if (error) *error = first_error;
    return whole;
}

void FdTunDevice::Close()
{
    if (fd_ >= 0) ::close(fd_);
    // Resetting the descriptor makes a second Close harmless; otherwise it could close a number
    // the system has since reused.
    fd_ = -1;
    name_.clear();
    interrupt_.Close();
}

}  // namespace zv::platform
