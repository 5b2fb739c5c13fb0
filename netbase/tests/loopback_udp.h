// A bound loopback datagram socket with a large receive buffer, for the
// datagram writer's tests; closed at the end.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "netbase/socketaddress.h"
#include "netbase/timeutils.h"

namespace netbase_test {

// Tests read the port from `address`, because the kernel picks it when the socket is bound.
struct LoopbackUdp {
    LoopbackUdp()
    {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // The bind above asked for port 0, so the kernel chose a free one; getsockname writes it
        // back into `a`.
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        address = talk_base::SocketAddress("127.0.0.1", ntohs(a.sin_port));
        int room = 4 << 20;
        // SO_RCVBUFFORCE may go past the system's receive buffer limit but needs a privilege; the
        // plain option is the fallback and is capped at that limit.
        if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    }
    ~LoopbackUdp() { ::close(fd); }
    // Reads what arrives until `want` datagrams came or 2 s passed.
    std::vector<std::string> Receive(size_t want) const
    {
        std::vector<std::string> got;
        const uint32_t start = talk_base::Time();
        // Larger than any UDP payload, so no datagram is cut short.
        char buf[70000];
        while (got.size() < want && talk_base::TimeSince(start) < 2000) {
            pollfd p{fd, POLLIN, 0};
            // Waiting in slices of 20 ms lets the loop check the 2 s limit again.
            if (::poll(&p, 1, 20) <= 0) continue;
            // Empties the socket before the next poll, so a burst can return more than `want`.
            for (;;) {
                const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n < 0) break;
                got.emplace_back(buf, static_cast<size_t>(n));
            }
        }
        return got;
    }
    int fd = -1;
    talk_base::SocketAddress address;
};

}  // namespace netbase_test
