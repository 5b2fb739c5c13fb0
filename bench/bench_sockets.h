// Blocking socket loops shared by the stream benchmarks.
#pragma once

#include <sys/socket.h>

#include <cstddef>

// Sends or receives exactly n bytes on a blocking socket; false when the
// connection failed or closed first.
inline bool write_all(int fd, const char* p, size_t n)
{
    while (n > 0) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

inline bool read_all(int fd, char* p, size_t n)
{
    while (n > 0) {
        ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}
