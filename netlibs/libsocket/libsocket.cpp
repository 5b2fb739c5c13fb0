/*
 * Connects a TCP socket within a time limit by making it non-blocking for the connect, waiting
 * with poll and then putting it into blocking mode. The stream overload of connect resolves the
 * host, runs the descriptor overload and passes success or a late failure to the stream's
 * callbacks, which tcp_stream forwards to its upper stream. Error numbers travel between these
 * steps in errno.
 */
#include "netlibs/libsocket/libsocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/logger/flogger.h"
#include "base/str_util.h"
#include "base/tickcount.h"
#include "netbase/nethelpers.h"

namespace zovo {

tcp_stream::tcp_stream(int family) : fd_(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    if (fd_ < 0) last_error_ = errno;
}

tcp_stream::~tcp_stream() { close_socket(); }

void tcp_stream::close_socket()
{
    // Both on_disconnect and the destructor come here, so a second call must do nothing.
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    fd_ = -1;
}

int tcp_stream::read(void* buffer, int len)
{
    // A negative length becomes 0; converted to size_t it would turn into a huge one.
    return static_cast<int>(::recv(fd_, buffer, static_cast<size_t>(len < 0 ? 0 : len), 0));
}

int tcp_stream::write(const void* data, int len)
{
    // A write to a connection the daemon closed must fail, not end the application.
    return static_cast<int>(::send(fd_, data, static_cast<size_t>(len < 0 ? 0 : len), MSG_NOSIGNAL));
}

int tcp_stream::on_connect() { return upper_ ? upper_->on_connect() : 0; }

int tcp_stream::on_disconnect(int code)
{
    // The upper stream is told first, while the descriptor is still open.
    int r = upper_ ? upper_->on_disconnect(code) : 0;
    close_socket();
    return r;
}

address::address(const std::string& host, uint16_t port)
{
    talk_base::IPAddress ip;
    if (talk_base::ResolveHostname(host, ip)) {
        addr_ = talk_base::SocketAddress(ip, port);
        ip_ = ip.ToString();
    } else {
        addr_ = talk_base::SocketAddress(host, port);
    }
    // An unresolved host keeps its name here, as in "name:80", and leaves ip_ empty.
    endpoint_ = (ip_.empty() ? host : ip_) + ":" + std::to_string(port);
}

namespace {

short poll_events(int kind)
{
    switch (kind) {
    case 0: return POLLIN;
    case 1: return POLLOUT;
    default: return POLLPRI;
    }
}

// One wait of at most `ms` milliseconds (negative: no limit); a signal does
// not cut it short.
int wait_once(int fd, short events, int ms)
{
    uint64_t deadline = gettickcount() + static_cast<uint64_t>(ms < 0 ? 0 : ms);
    for (;;) {
        pollfd p{fd, events, 0};
        int r = ::poll(&p, 1, ms);
        if (r >= 0) {
            // poll counts an invalid descriptor as a ready one, so without this a closed
            // descriptor would look readable or writable.
            if (r > 0 && (p.revents & POLLNVAL)) {
                errno = EBADF;
                return -1;
            }
            return r;
        }
        if (errno != EINTR) return -1;
        if (ms >= 0) {
            uint64_t now = gettickcount();
            if (now >= deadline) return 0;
            // A signal 300 ms into a 1000 ms wait leaves 700 ms for the next poll.
            ms = static_cast<int>(deadline - now);
        }
    }
}

}  // namespace

int isavailable(int fd, int timeout_ms, int kind)
{
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    short events = poll_events(kind);
    if (timeout_ms < 0) return wait_once(fd, events, -1);
    // Whole seconds first, so that a long wait is made of short ones.
    int remaining = timeout_ms;
    // 2500 ms is waited as 1000, 1000 and 500; a time-out of 0 skips the loop and polls once
    // without blocking.
    while (remaining > 1000) {
        int r = wait_once(fd, events, 1000);
        if (r != 0) return r;
        remaining -= 1000;
    }
    return wait_once(fd, events, remaining);
}

int connect(const socket& s, const address& to, int timeout_ms)
{
    int flags = ::fcntl(s.fd, F_GETFL, 0);
    if (flags < 0 || ::fcntl(s.fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        LOG_ERROR("[libsocket] set socket no block mode failed. code->%d \r\n", errno);
        return CONNECT_FAILED;
    }

    sockaddr_storage ss{};
    int len = to.sockaddr().ToSockAddrStorage(&ss);
    if (len <= 0) {
        errno = EADDRNOTAVAIL;  // the host did not resolve
        return CONNECT_REFUSED_AT_ONCE;
    }
    if (::connect(s.fd, reinterpret_cast<sockaddr*>(&ss), static_cast<socklen_t>(len)) != 0) {
        // An interrupted connect goes on in the background just like one in progress, so both are
        // waited for.
        if (errno != EINPROGRESS && errno != EINTR) return CONNECT_REFUSED_AT_ONCE;
        int w = isavailable(s.fd, timeout_ms, 1);
        if (w == 0) return CONNECT_TIMEOUT;
        if (w < 0) return CONNECT_FAILED;
        // A failed connect also makes the socket writable; only SO_ERROR tells it from a
        // successful one.
        int err = 0;
        socklen_t elen = sizeof err;
        if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &elen) != 0) return CONNECT_FAILED;
        if (err != 0) {
            errno = err;
            return CONNECT_FAILED;
        }
    }

    // Clears the flag even if it was set before the call, so a connected socket is always
    // blocking.
    if (::fcntl(s.fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        LOG_ERROR("[libsocket] restore socket to blocking mode failed. code->%d", errno);
        return CONNECT_FAILED;
    }
    return CONNECT_OK;
}

int connect(istream* stream, const char* host, uint16_t port, int timeout_ms)
{
    if (!stream || !host || !*host) return CONNECT_FAILED;
    address to(host, port);
    int r = connect(socket(stream->fd()), to, timeout_ms);
    if (r == CONNECT_FAILED) {
        // The number is taken before on_disconnect, whose shutdown and close may change errno.
        int err = zovo::error();
        stream->on_disconnect(err);
        return CONNECT_FAILED;
    }
    // A time-out or an immediate refusal returns without telling the stream, so its descriptor
    // stays open.
    if (r != CONNECT_OK) return r;
    return stream->on_connect();
}

}  // namespace zovo
