// A TCP end driven byte by byte from a test, with blocking calls bounded in
// time: it stands in for the other member of a TCP link (or its listener)
// so a test can send exactly the pre-heads and messages it wants and read
// what the code under test sent.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "netlibs/kwstream/zovo_msg_head.h"

namespace zv_test {

class RawTcp {
public:
    RawTcp() = default;
    explicit RawTcp(int fd) : fd_(fd) {}
    ~RawTcp() { Close(); }
    RawTcp(const RawTcp&) = delete;
    RawTcp& operator=(const RawTcp&) = delete;
    RawTcp(RawTcp&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }

    int fd() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    void Close()
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // A listener on ip:port (0: any free port) with address and port reuse on.
    static RawTcp Listen(const char* ip, uint16_t port)
    {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        sockaddr_in a = Addr(ip, port);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
            ::close(fd);
            return RawTcp();
        }
        return RawTcp(fd);
    }

    static RawTcp Connect(const char* ip, uint16_t port)
    {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = Addr(ip, port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return RawTcp();
        }
        return RawTcp(fd);
    }

    // A socket bound to a free port (on every address) that never listens:
    // a connect to that port is refused for as long as it is held, and no
    // neighbour can take the port meanwhile.
    static RawTcp Refusing()
    {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = Addr("0.0.0.0", 0);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return RawTcp();
        }
        return RawTcp(fd);
    }

    // A port free on every loopback address at the moment of the call, for
    // code under test that binds it itself (to it, port 0 means another
    // port, not any free one).
    static uint16_t FreePort()
    {
        RawTcp l = Listen("0.0.0.0", 0);
        return l.LocalPort();
    }

    uint16_t LocalPort() const
    {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }

    RawTcp Accept(int timeout_ms = 5000)
    {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) != 1) return RawTcp();
        return RawTcp(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
    }

    bool Send(const void* data, size_t n)
    {
        return ::send(fd_, data, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
    }
    template <class C>
    bool Send(const C& bytes)
    {
        return Send(bytes.data(), bytes.size());
    }
    void ShutWrite() { ::shutdown(fd_, SHUT_WR); }

    // Exactly n bytes, or false at the deadline or at the end of the stream.
    bool Read(size_t n, std::string& out, int timeout_ms = 5000)
    {
        out.clear();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (out.size() < n) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
            char buf[4096];
            const ssize_t r = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
            if (r <= 0) return false;
            out.append(buf, static_cast<size_t>(r));
        }
        return true;
    }

    // One framed message (header included), or false.
    bool ReadMessage(std::string& out, int timeout_ms = 5000)
    {
        std::string head;
        if (!Read(_ZOVO_MSG_HEAD::kSize, head, timeout_ms)) return false;
        const uint32_t total = _ZOVO_MSG_HEAD::TotalLength(head.data());
        if (total < _ZOVO_MSG_HEAD::kSize || total > (1u << 20)) return false;
        std::string body;
        if (!Read(total - _ZOVO_MSG_HEAD::kSize, body, timeout_ms)) return false;
        out = head + body;
        return true;
    }
    // The next message of `type`, skipping others (keep-alives), or false.
    bool ReadMessageOfType(uint32_t type, std::string& out, int timeout_ms = 5000)
    {
        for (int i = 0; i < 64; ++i) {
            if (!ReadMessage(out, timeout_ms)) return false;
            if (_ZOVO_MSG_HEAD::Type(out.data()) == type) return true;
        }
        return false;
    }

    // True when the other end closed (or reset) within the time.
    bool ClosedWithin(int timeout_ms = 5000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
            char buf[4096];
            const ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
            if (r <= 0) return true;
        }
    }

    static sockaddr_in Addr(const char* ip, uint16_t port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, ip, &a.sin_addr);
        return a;
    }

private:
    int fd_ = -1;
};

// A framed message of `type` with `body`, header word 0 as given.
inline std::string FramedMessage(uint32_t type, const std::string& body, uint32_t word0 = 0)
{
    std::string m(_ZOVO_MSG_HEAD::kSize, '\0');
    _ZOVO_MSG_HEAD::Write(m.data(), type, static_cast<uint32_t>(_ZOVO_MSG_HEAD::kSize + body.size()));
    _ZOVO_MSG_HEAD::SetWord0(m.data(), word0);
    return m + body;
}

}  // namespace zv_test
