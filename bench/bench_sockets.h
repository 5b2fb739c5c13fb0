// Blocking socket loops shared by the benchmarks.
#pragma once

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

// Spins (yielding) until `done`, at most `ms` milliseconds; false on time-out.
inline bool WaitFor(const std::function<bool()>& done, int ms = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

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

// The raw baseline of datagram benches: `per_iteration` datagrams of `size`
// bytes sent with sendto and read back with recvfrom on loopback, each read
// waiting at most 200 ms.
struct RawUdpRun {
    uint64_t sent = 0;
    uint64_t got = 0;
    uint64_t bytes = 0;
    double seconds = 0;
};

inline RawUdpRun RawUdpLoopback(benchmark::State& state, size_t size, int per_iteration)
{
    RawUdpRun run;
    int tx = ::socket(AF_INET, SOCK_DGRAM, 0), rx = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(rx, reinterpret_cast<sockaddr*>(&at), sizeof at);
    socklen_t len = sizeof at;
    ::getsockname(rx, reinterpret_cast<sockaddr*>(&at), &len);
    timeval tv{0, 200000};
    ::setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::vector<char> frame(size, 'r'), in(2048);
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int i = 0; i < per_iteration; ++i) {
            ::sendto(tx, frame.data(), size, 0, reinterpret_cast<sockaddr*>(&at), sizeof at);
            ++run.sent;
            const ssize_t r = ::recvfrom(rx, in.data(), in.size(), 0, nullptr, nullptr);
            if (r > 0) {
                ++run.got;
                run.bytes += static_cast<uint64_t>(r);
            }
        }
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ::close(tx);
    ::close(rx);
    return run;
}
