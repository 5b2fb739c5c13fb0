/*
 * Builds a UDP socket that sends datagrams to its own address, and guards its descriptor and
 * address with one mutex. Public calls take the lock and the helpers ending in _locked expect it
 * held, so a helper must never call back into a public method. A new socket is stored only after
 * every setup step has succeeded; until then the object has none, and Write and Read return 0.
 */
#include "netlibs/reactor/udp_loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/logger/flogger.h"

bool CUdpLoopback::Create()
{
    CAutoLock lock(lock_);
    return create_locked();
}

bool CUdpLoopback::CreateIfNot()
{
    CAutoLock lock(lock_);
    // An existing socket is kept, and with it the port that Write sends to.
    return socket_ >= 0 || create_locked();
}

bool CUdpLoopback::create_locked()
{
    // The old socket goes first, so a failed attempt leaves socket_ at -1.
    destroy_locked();
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        LOG_ERROR("[udploopback] create socket failed, errno = %u", static_cast<unsigned>(errno));
        return false;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname below reads it back, and Write needs it
    // as the destination.
    a.sin_port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        // Saved before close, which may overwrite errno.
        unsigned e = static_cast<unsigned>(errno);
        ::close(s);
        LOG_ERROR("[udploopback] bind socket address failed, errno = %u, family = %d, address = %u, port = %u", e,
                  static_cast<int>(a.sin_family), static_cast<unsigned>(ntohl(a.sin_addr.s_addr)),
                  static_cast<unsigned>(ntohs(a.sin_port)));
        return false;
    }
    socklen_t len = sizeof a;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        unsigned e = static_cast<unsigned>(errno);
        ::close(s);
        LOG_ERROR("[udploopback] get socket name failed, errno = %u", e);
        return false;
    }
    int fl = ::fcntl(s, F_GETFL, 0);
    if (fl < 0 || ::fcntl(s, F_SETFL, fl | O_NONBLOCK) != 0) {
        unsigned e = static_cast<unsigned>(errno);
        ::close(s);
        LOG_ERROR("[udploopback] ioctl socket failed, errno = %u", e);
        return false;
    }
    socket_ = s;
    addr_ = a;
    return true;
}

void CUdpLoopback::Destroy()
{
    CAutoLock lock(lock_);
    destroy_locked();
}

void CUdpLoopback::Abandon()
{
    CAutoLock lock(lock_);
    socket_ = -1;
}

void CUdpLoopback::destroy_locked()
{
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
}

int CUdpLoopback::Write(const void* data, size_t len)
{
    // Under the lock: a descriptor closed by the worker may be reused at once
    // by another socket, which must never receive our control word.
    CAutoLock lock(lock_);
    if (socket_ < 0) return 0;
    // Gives -1 when the send fails, for instance when it would block.
    return static_cast<int>(
        ::sendto(socket_, data, len, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&addr_), sizeof addr_));
}

int CUdpLoopback::Read(void* buf, size_t size)
{
    CAutoLock lock(lock_);
    if (socket_ < 0) return 0;
    // Must not block, since the lock is held and writers would wait behind it.
    ssize_t n = ::recv(socket_, buf, size, MSG_DONTWAIT);
    if (n < 0) {
        // Calls the locked helper because this thread already holds lock_. The read still reports
        // -1, and the new socket usually has another port and descriptor.
        if (errno == ENOTCONN) create_locked();
        return -1;
    }
    return static_cast<int>(n);
}

int CUdpLoopback::Socket()
{
    CAutoLock lock(lock_);
    return socket_;
}
