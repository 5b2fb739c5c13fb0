/*
 * Holds an address as a family tag and up to 16 bytes in network order, and does the text,
 * comparison and prefix work on that form. Prefix and mask arithmetic first turns the bytes into
 * host-order integers, one for IPv4 and four for IPv6, so that shifts run from the leading bit.
 * Text goes through the system's inet_ntop and inet_pton. An address of family AF_UNSPEC stands
 * for no address and is what failed parsing or truncation gives.
 */
#include "netbase/ipaddress.h"

#include <arpa/inet.h>

#include <cstring>

namespace talk_base {

namespace {

// IPv6 as four big-endian 32-bit words, host order, for prefix arithmetic.
void V6Words(const IPAddress& ip, uint32_t words[4])
{
    // 2001:db8::1 becomes 0x20010DB8, 0, 0, 1. The words are copied with memcpy because the bytes
    // need not be aligned for a uint32_t.
    in6_addr a = ip.ipv6_address();
    for (int i = 0; i < 4; ++i) {
        uint32_t w;
        std::memcpy(&w, a.s6_addr + 4 * i, 4);
        words[i] = ntohl(w);
    }
}

in6_addr V6FromWords(const uint32_t words[4])
{
    in6_addr a{};
    for (int i = 0; i < 4; ++i) {
        uint32_t w = htonl(words[i]);
        std::memcpy(a.s6_addr + 4 * i, &w, 4);
    }
    return a;
}

int TrailingZeros(uint32_t w)
{
    return __builtin_ctz(w);  // callers never pass 0
}

}  // namespace

// All constructors clear the 16 bytes first, so an IPv4 address has zeros after its four.
IPAddress::IPAddress() : family_(AF_UNSPEC), bytes_{} {}

IPAddress::IPAddress(const in_addr& ip4) : family_(AF_INET), bytes_{}
{
    std::memcpy(bytes_, &ip4, 4);
}

IPAddress::IPAddress(const in6_addr& ip6) : family_(AF_INET6), bytes_{}
{
    std::memcpy(bytes_, &ip6, 16);
}

IPAddress::IPAddress(uint32_t ip_in_host_byte_order) : family_(AF_INET), bytes_{}
{
    uint32_t n = htonl(ip_in_host_byte_order);
    std::memcpy(bytes_, &n, 4);
}

// The family is not checked: on an IPv6 address this gives its first four bytes, so callers look
// at family() first.
in_addr IPAddress::ipv4_address() const
{
    in_addr a{};
    std::memcpy(&a, bytes_, 4);
    return a;
}

in6_addr IPAddress::ipv6_address() const
{
    in6_addr a{};
    std::memcpy(&a, bytes_, 16);
    return a;
}

uint32_t IPAddress::v4AddressAsHostOrderInteger() const
{
    if (family_ != AF_INET) return 0;
    uint32_t n;
    std::memcpy(&n, bytes_, 4);
    return ntohl(n);
}

std::string IPAddress::ToString() const
{
    if (family_ != AF_INET && family_ != AF_INET6) return std::string();
    // INET6_ADDRSTRLEN has room for the longest IPv6 text with its terminator, and so for IPv4 as
    // well.
    char buf[INET6_ADDRSTRLEN] = {0};
    if (!::inet_ntop(family_, bytes_, buf, sizeof(buf))) return std::string();
    return buf;
}

bool IPAddress::operator==(const IPAddress& other) const
{
    if (family_ != other.family_) return false;
    // Two unspecified addresses are equal whatever their bytes, which agrees with operator<
    // putting neither first.
    if (family_ == AF_UNSPEC) return true;
    if (family_ == AF_INET) return std::memcmp(bytes_, other.bytes_, 4) == 0;
    if (family_ == AF_INET6) return std::memcmp(bytes_, other.bytes_, 16) == 0;
    return false;
}

bool IPAddress::operator<(const IPAddress& other) const
{
    if (family_ != other.family_) {
        if (family_ == AF_UNSPEC) return true;
        if (family_ == AF_INET && other.family_ == AF_INET6) return true;
        return false;
    }
    if (family_ == AF_INET) return v4AddressAsHostOrderInteger() < other.v4AddressAsHostOrderInteger();
    // Network order puts the leading byte first, so a byte comparison is already a numeric one.
    if (family_ == AF_INET6) return std::memcmp(bytes_, other.bytes_, 16) < 0;
    return false;
}

bool IPAddress::operator>(const IPAddress& other) const
{
    return !(*this == other) && !(*this < other);
}

std::ostream& operator<<(std::ostream& os, const IPAddress& ip)
{
    return os << ip.ToString();
}

bool IPFromString(const std::string& str, IPAddress* out)
{
    // On text that is neither form, `out` is reset to the unspecified address, so no earlier value
    // survives a failure.
    if (!out) return false;
    in_addr a4{};
    // IPv4 needs all four decimal parts here, so "10.1" fails both attempts. A port or surrounding
    // space fails too.
    if (::inet_pton(AF_INET, str.c_str(), &a4) > 0) {
        *out = IPAddress(a4);
        return true;
    }
    in6_addr a6{};
    if (::inet_pton(AF_INET6, str.c_str(), &a6) > 0) {
        *out = IPAddress(a6);
        return true;
    }
    *out = IPAddress();
    return false;
}

bool IPFromAddrInfo(const struct addrinfo* info, IPAddress* out)
{
    // Unlike IPFromString, a failure leaves `out` as it was. Only this entry is read; the rest of
    // the list is the caller's to walk.
    if (!info || !info->ai_addr || !out) return false;
    if (info->ai_addr->sa_family == AF_INET6) {
        sockaddr_in6 s6;
        std::memcpy(&s6, info->ai_addr, sizeof(s6));
        *out = IPAddress(s6.sin6_addr);
        return true;
    }
    if (info->ai_addr->sa_family == AF_INET) {
        sockaddr_in s4;
        std::memcpy(&s4, info->ai_addr, sizeof(s4));
        *out = IPAddress(s4.sin_addr);
        return true;
    }
    return false;
}

bool IPIsAny(const IPAddress& ip)
{
    // The family comes first because the integer is 0 for other families too, which would make an
    // unspecified address pass as "any".
    if (ip.family() == AF_INET) return ip.v4AddressAsHostOrderInteger() == 0;
    if (ip.family() == AF_INET6) {
        in6_addr a = ip.ipv6_address();
        static const in6_addr any = IN6ADDR_ANY_INIT;
        return std::memcmp(&a, &any, sizeof(a)) == 0;
    }
    return false;
}

bool IPIsUnspec(const IPAddress& ip)
{
    return ip.family() == AF_UNSPEC;
}

IPAddress TruncateIP(const IPAddress& ip, int length)
{
    if (length < 0) return IPAddress();
    if (ip.family() != AF_INET && ip.family() != AF_INET6) return IPAddress();
    if (length == 0) return IPAddress(INADDR_ANY);  // 0.0.0.0 for both families
    if (ip.family() == AF_INET) {
        if (length >= 32) return ip;
        uint32_t mask = 0xFFFFFFFFu << (32 - length);
        return IPAddress(ip.v4AddressAsHostOrderInteger() & mask);
    }
    if (length >= 128) return ip;
    uint32_t words[4];
    V6Words(ip, words);
    int index = length / 32;
    int bits = length % 32;
    // The word where the prefix ends is cut, those after it are cleared. Length 48 gives index 1
    // and 16 bits, so word 1 is masked with 0xFFFF0000. Length 64 gives index 2 and 0 bits: that
    // word is cleared outright, as a shift by 32 is undefined.
    words[index] = bits == 0 ? 0 : (words[index] & (0xFFFFFFFFu << (32 - bits)));
    for (int i = index + 1; i < 4; ++i) words[i] = 0;
    return IPAddress(V6FromWords(words));
}

int CountIPMaskBits(const IPAddress& mask)
{
    uint32_t word = 0;
    int base = 0;
    if (mask.family() == AF_INET) {
        word = mask.v4AddressAsHostOrderInteger();
    } else if (mask.family() == AF_INET6) {
        uint32_t words[4];
        V6Words(mask, words);
        int i = 0;
        while (i < 4 && words[i] == 0xFFFFFFFFu) ++i;
        base = 32 * i;
        // Returns before words[i] would be read past the array.
        if (i == 4) return 128;
        word = words[i];
    } else {
        return 0;
    }
    if (word == 0) return base;
    return base + 32 - TrailingZeros(word);
}

const char* inet_ntop(int af, const void* src, char* dst, socklen_t size)
{
    // The leading :: is essential; without it the call would find this function and recurse.
    return ::inet_ntop(af, src, dst, size);
}

int inet_pton(int af, const char* src, void* dst)
{
    return ::inet_pton(af, src, dst);
}

bool ConvertInetNtop(const IPAddress& ip, char* buf, size_t size)
{
    if (!buf) return false;
    if (ip.family() == AF_INET) {
        in_addr a = ip.ipv4_address();
        // inet_ntop gives null when `size` is too small for the text and its terminator, which
        // comes back as false.
        return ::inet_ntop(AF_INET, &a, buf, static_cast<socklen_t>(size)) != nullptr;
    }
    if (ip.family() == AF_INET6) {
        in6_addr a = ip.ipv6_address();
        return ::inet_ntop(AF_INET6, &a, buf, static_cast<socklen_t>(size)) != nullptr;
    }
    return false;
}

// The same for a socket address; its port is not written.
bool ConvertInetNtop(const sockaddr_storage* addr, char* buf, size_t size)
{
    if (!addr || !buf) return false;
    if (addr->ss_family == AF_INET) {
        const auto* s4 = reinterpret_cast<const sockaddr_in*>(addr);
        return ::inet_ntop(AF_INET, &s4->sin_addr, buf, static_cast<socklen_t>(size)) != nullptr;
    }
    if (addr->ss_family == AF_INET6) {
        const auto* s6 = reinterpret_cast<const sockaddr_in6*>(addr);
        return ::inet_ntop(AF_INET6, &s6->sin6_addr, buf, static_cast<socklen_t>(size)) != nullptr;
    }
    return false;
}

}  // namespace talk_base
