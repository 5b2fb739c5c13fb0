// links: netbase
// Any bytes as an HTTP-DNS server's reply: read through a socket pair with the
// resolver's own reader (status line, headers in blocks, Content-Length, the
// body), then split into addresses and a time to live.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "netbase/resolve/http_dns_resolver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 60000) return 0;  // one socket buffer, so the write never blocks
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    int buf = 1 << 20;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
    size_t put = 0;
    while (put < size) {
        const ssize_t n = ::write(fds[0], data + put, size - put);
        if (n <= 0) break;
        put += static_cast<size_t>(n);
    }
    ::close(fds[0]);
    std::string body;
    if (HttpDnsResolver::ReadReply(fds[1], body)) {
        if (body.empty() || body.size() > HttpDnsResolver::kMaxBody) __builtin_trap();
        std::vector<std::string> ips;
        int32_t ttl = 0;
        HttpDnsResolver::ParseBody(body, ips, ttl);
    }
    ::close(fds[1]);
    std::vector<std::string> ips;
    int32_t ttl = 0;
    HttpDnsResolver::ParseBody(std::string_view(reinterpret_cast<const char*>(data), size), ips, ttl);
    return 0;
}
