/*
 * Turns address text into sockets for the two ends of a TCP connection. The two parsers only split
 * text and never resolve names. ListenSock takes a numeric address and builds the listening socket
 * step by step, closing the descriptor on each failure after it is made. AcceptErrorPasses sorts
 * accept errors into skip or stop, and WaitConnected ends a non-blocking connect. No state is kept
 * between calls.
 */
#include "netlibs/kwstream/sockutil.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/logger/flogger.h"

namespace kwstream {

bool get_ip_port(const char* text, std::string& host, uint16_t& port)
{
    if (!text || !*text) return false;
    std::string s(text);
    // For "[::1]:443" the bracket closes at index 4, the host is "::1" and the port starts at
    // index 6. Here the ':' after the bracket is required, unlike in ParseListenText.
    size_t colon;
    if (s[0] == '[') {
        size_t close = s.find(']');
        if (close == std::string::npos || close + 1 >= s.size() || s[close + 1] != ':') return false;
        host = s.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = s.rfind(':');
        if (colon == std::string::npos) return false;
        host = s.substr(0, colon);
    }
    // Text without leading digits gives port 0 and still returns true, so callers that need a real
    // port must check it.
    port = static_cast<uint16_t>(std::strtoul(s.c_str() + colon + 1, nullptr, 10));
    return true;
}

bool ParseListenText(const char* text, std::string& host, int& port)
{
    if (!text) return false;
    std::string s(text);
    if (!s.empty() && s[0] == '[') {
        size_t close = s.find(']');
        if (close == std::string::npos) return false;
        host = s.substr(1, close - 1);
        port = 0;
        if (close + 1 < s.size() && s[close + 1] == ':') port = std::atoi(s.c_str() + close + 2);
        return true;
    }
    // ":80" gives an empty host, which ListenSock takes as every IPv4 address.
    size_t colon = s.find(':');
    if (colon == std::string::npos) return false;
    host = s.substr(0, colon);
    port = std::atoi(s.c_str() + colon + 1);
    return true;
}

int ListenSock(const char* address, int port, bool reuseport, int rcvbuf, int sndbuf)
{
    const char* text = address && *address ? address : "0.0.0.0";
    sockaddr_storage ss{};
    socklen_t len = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
    // inet_pton returns 1 only for a numeric address, so a host name falls through both tests and
    // ends in -1.
    if (inet_pton(AF_INET, text, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        len = sizeof *v4;
    } else if (inet_pton(AF_INET6, text, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        len = sizeof *v6;
    } else {
        return -1;
    }
    int s = ::socket(ss.ss_family, SOCK_STREAM, 0);
    if (s < 0) return -1;
    // Accepted sockets inherit these sizes, and the TCP window scale is settled during the
    // handshake, so they must be set before listen. A refusal is only logged.
    if (rcvbuf > 0) {
        if (::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf) == 0)
            LOG_INFO("[CSockAcceptor] Receive buffer set to %d bytes OK before listen", rcvbuf);
        else
            LOG_ERROR("[CSockAcceptor] Set SO_RCVBUF failed before listen, errcode = %d", errno);
    }
    if (sndbuf > 0) {
        if (::setsockopt(s, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf) == 0)
            LOG_INFO("[CSockAcceptor] Send buffer set to %d bytes OK before listen", sndbuf);
        else
            LOG_ERROR("[CSockAcceptor] Set SO_SNDBUF failed before listen, errcode = %d", errno);
    }
    int fl = ::fcntl(s, F_GETFL, 0);
    if (fl < 0 || ::fcntl(s, F_SETFL, fl | O_NONBLOCK) != 0) {
        ::close(s);
        return -1;
    }
    ::fcntl(s, F_SETFD, FD_CLOEXEC);
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (reuseport) ::setsockopt(s, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    // Keeps an IPv6 socket off IPv4 traffic, so an IPv4 listener can hold the same port.
    if (ss.ss_family == AF_INET6 && ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0) {
        std::perror("setsockopt");
        ::close(s);
        return -1;
    }
    if (::bind(s, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(s, 128) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

bool AcceptErrorPasses(int err)
{
    switch (err) {
    case ECONNABORTED:
    case EINTR:
    case EPROTO:
    case ENOBUFS:
    case ENOMEM:
    // Network errors already pending on the new connection.
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case ENETUNREACH:
        return true;
    // Anything else, EAGAIN included, gives false, so the accept loop must handle an empty queue
    // itself.
    default:
        return false;
    }
}

bool WaitConnected(int s, int timeout_ms)
{
    pollfd p{s, POLLOUT, 0};
    int pr;
    do {
        pr = ::poll(&p, 1, timeout_ms);
    } while (pr < 0 && errno == EINTR);
    // A failed connect also makes the socket writable, so only SO_ERROR tells success from
    // failure. A timeout leaves pr at 0 and gives false.
    int soerr = 0;
    socklen_t sl = sizeof soerr;
    return pr > 0 && ::getsockopt(s, SOL_SOCKET, SO_ERROR, &soerr, &sl) == 0 && soerr == 0;
}

}  // namespace kwstream
