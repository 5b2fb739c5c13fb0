#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/icmp/icmp_socket.h"

namespace zv::platform {
namespace {

class IcmpSocketLinux final : public IIcmpSocket {
public:
    ~IcmpSocketLinux() override
    {
        if (fd_.load() >= 0) ::close(fd_.load());
    }

    bool Open() override
    {
        if (fd_.load() >= 0) return true;
        fd_.store(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
        return fd_.load() >= 0;
    }

    bool SetReceiveTimeout(int milliseconds) override
    {
        timeval tv{};
        tv.tv_sec = milliseconds / 1000;
        tv.tv_usec = (milliseconds % 1000) * 1000;
        return fd_ >= 0 && ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
    }

    bool SetTtl(int ttl) override { return fd_ >= 0 && ::setsockopt(fd_, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) == 0; }

    bool SendTo(uint32_t address_be, const void* data, size_t length) override
    {
        if (fd_ < 0 || shut_.load()) return false;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = address_be;
        ssize_t n;
        do {
            n = ::sendto(fd_, data, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        } while (n < 0 && errno == EINTR);
        return n == static_cast<ssize_t>(length);
    }

    long ReceiveFrom(void* buffer, size_t capacity, uint32_t* from_be) override
    {
        if (fd_ < 0 || shut_.load()) return -1;
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        ssize_t n;
        do {
            n = ::recvfrom(fd_, buffer, capacity, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
        } while (n < 0 && errno == EINTR && !shut_.load());
        // A shut socket reads 0 bytes: that is no packet.
        if (n <= 0 || shut_.load()) return -1;
        if (from_be) *from_be = from.sin_addr.s_addr;
        return static_cast<long>(n);
    }

    void Shut() override
    {
        // The descriptor stays open until the owner lets the socket go, so a
        // read on another thread never meets a number reused meanwhile.
        shut_.store(true);
        const int fd = fd_.load();
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    }

    int handle() const override { return fd_.load(); }

private:
    std::atomic<int> fd_{-1};
    std::atomic<bool> shut_{false};
};

}  // namespace

std::unique_ptr<IIcmpSocket> MakeIcmpSocketLinux() { return std::make_unique<IcmpSocketLinux>(); }

uint16_t InternetChecksum(const void* data, size_t length)
{
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t sum = 0;
    // Words in network order; the sum's bytes come out in that order too.
    for (; length > 1; p += 2, length -= 2) sum += uint32_t{p[0]} << 8 | p[1];
    if (length) sum += uint32_t{p[0]} << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return htons(static_cast<uint16_t>(~sum));
}

}  // namespace zv::platform
