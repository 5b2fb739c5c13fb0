// Plain blocking loopback sockets for the stream tests.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace zvtest {

// A connected blocking TCP socket to 127.0.0.1:port, or -1.
inline int DialLoopback(uint16_t port)
{
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// Two connected loopback TCP sockets; `nonblocking_a` makes the first one fit
// a stream on a reactor. False (and nothing open) on failure.
inline bool ConnectedPair(int& a, int& b, bool nonblocking_a)
{
    a = b = -1;
    int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (l < 0 || ::bind(l, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(l, 1) != 0 ||
        ::getsockname(l, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (l >= 0) ::close(l);
        return false;
    }
    a = DialLoopback(ntohs(addr.sin_port));
    if (a >= 0) b = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(l);
    if (a >= 0 && b >= 0 && (!nonblocking_a || ::fcntl(a, F_SETFL, ::fcntl(a, F_GETFL, 0) | O_NONBLOCK) == 0))
        return true;
    if (a >= 0) ::close(a);
    if (b >= 0) ::close(b);
    a = b = -1;
    return false;
}

}  // namespace zvtest
