// IP addresses of either family as plain values, and the helpers the network
// base uses on them (text forms, prefixes, netmask lengths). Everything here is
// a value owned by one thread at a time.
#pragma once

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

namespace talk_base {

class IPAddress {
public:
    IPAddress();
    explicit IPAddress(const in_addr& ip4);
    explicit IPAddress(const in6_addr& ip6);
    explicit IPAddress(uint32_t ip_in_host_byte_order);

    int family() const { return family_; }
    in_addr ipv4_address() const;
    in6_addr ipv6_address() const;
    // Host-order value for IPv4; 0 for any other family.
    uint32_t v4AddressAsHostOrderInteger() const;

    std::string ToString() const;

    bool operator==(const IPAddress& other) const;
    bool operator!=(const IPAddress& other) const { return !(*this == other); }
    // unspecified < IPv4 < IPv6; within a family by numeric value.
    bool operator<(const IPAddress& other) const;
    bool operator>(const IPAddress& other) const;

private:
    int32_t family_;
    uint8_t bytes_[16];
};

std::ostream& operator<<(std::ostream& os, const IPAddress& ip);

bool IPFromString(const std::string& str, IPAddress* out);
bool IPFromAddrInfo(const struct addrinfo* info, IPAddress* out);
bool IPIsAny(const IPAddress& ip);
bool IPIsUnspec(const IPAddress& ip);
IPAddress TruncateIP(const IPAddress& ip, int length);
int CountIPMaskBits(const IPAddress& mask);

const char* inet_ntop(int af, const void* src, char* dst, socklen_t size);
int inet_pton(int af, const char* src, void* dst);

bool ConvertInetNtop(const IPAddress& ip, char* buf, size_t size);
bool ConvertInetNtop(const sockaddr_storage* addr, char* buf, size_t size);

}  // namespace talk_base
