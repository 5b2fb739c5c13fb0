/*
 * Keeps a host name, an IP address, a port and an IPv6 scope together, and converts them to and
 * from text and the system's sockaddr structures. A name starts without an address, and
 * SetResolvedIP adds one later while the name stays. The comparisons go by address first and look
 * at names only where the address is the "any" one. Ports are held in host byte order and swapped
 * only at the sockaddr boundary.
 */
#include "netbase/socketaddress.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

namespace talk_base {

namespace {

// Digits up to the first non-digit, 0 when there are none, kept to 16 bits.
uint16_t ParsePort(const std::string& text)
{
    // Only the low 16 bits survive, so accumulate modulo 2^16 and never overflow.
    uint32_t v = 0;
    // "65616" gives 80, as 65616 - 65536 = 80, and "80/x" gives 80 because the slash ends the
    // loop. The value before masking is at most 655359, well within 32 bits.
    for (char c : text) {
        if (c < '0' || c > '9') break;
        v = (v * 10 + static_cast<uint32_t>(c - '0')) & 0xFFFFu;
    }
    return static_cast<uint16_t>(v);
}

}  // namespace

SocketAddress::SocketAddress() : port_(0), scope_id_(0), literal_(false) {}

SocketAddress::SocketAddress(const std::string& hostname, int port) : SocketAddress()
{
    SetIP(hostname);
    SetPort(port);
}

SocketAddress::SocketAddress(const IPAddress& ip, int port) : SocketAddress()
{
    SetIP(ip);
    SetPort(port);
}

SocketAddress::SocketAddress(uint32_t ip_as_host_order_integer, int port) : SocketAddress()
{
    SetIP(ip_as_host_order_integer);
    SetPort(port);
}

SocketAddress::SocketAddress(const SocketAddress& addr) = default;
SocketAddress& SocketAddress::operator=(const SocketAddress& addr) = default;

void SocketAddress::Clear()
{
    hostname_.clear();
    ip_ = IPAddress();
    port_ = 0;
    scope_id_ = 0;
    literal_ = false;
}

void SocketAddress::SetIP(const std::string& hostname)
{
    hostname_ = hostname;
    literal_ = IPFromString(hostname, &ip_);
    // Drops the address of an earlier call, so a new name cannot be paired with an old address.
    if (!literal_) ip_ = IPAddress();
    scope_id_ = 0;
}

// Setting a bare address forgets the name. To keep the name of a host that has just been looked
// up, use SetResolvedIP.
void SocketAddress::SetIP(const IPAddress& ip)
{
    hostname_.clear();
    literal_ = false;
    ip_ = ip;
    scope_id_ = 0;
}

void SocketAddress::SetIP(uint32_t ip_as_host_order_integer)
{
    SetIP(IPAddress(ip_as_host_order_integer));
}

void SocketAddress::SetResolvedIP(const IPAddress& ip)
{
    ip_ = ip;
    scope_id_ = 0;
}

void SocketAddress::SetPort(int port)
{
    // Keeps the low 16 bits without a range check: 70000 becomes 4464.
    port_ = static_cast<uint16_t>(port);
}

bool SocketAddress::IsAnyIP() const
{
    return IPIsAny(ip_);
}

// True only for a name that still lacks an address; it turns false once SetResolvedIP stores one.
bool SocketAddress::IsUnresolvedIP() const
{
    return IPIsUnspec(ip_) && !literal_ && !hostname_.empty();
}

std::string SocketAddress::HostAsURIString() const
{
    // A name is preferred even after it has been resolved. A literal is printed from the parsed
    // address instead, so its text may differ from what was passed in.
    if (!hostname_.empty() && !literal_) return hostname_;
    std::string text = ip_.ToString();
    if (ip_.family() != AF_INET6) return text;
    // Built by appending: g++ 12 at -O3 warns falsely (-Wrestrict) on "[" + s + "]".
    std::string bracketed;
    // The brackets keep the colons of an IPv6 address apart from the one before the port, as in
    // "[::1]:80".
    bracketed.reserve(text.size() + 2);
    bracketed.push_back('[');
    bracketed.append(text);
    bracketed.push_back(']');
    return bracketed;
}

std::string SocketAddress::ToString() const
{
    std::string text = HostAsURIString();
    text.push_back(':');
    text.append(std::to_string(port_));
    return text;
}

bool SocketAddress::FromString(const std::string& str)
{
    // Without brackets the first colon ends the host, so IPv6 text has to come in brackets. A
    // missing colon returns false and leaves the object unchanged.
    if (str.empty() || str[0] != '[') {
        size_t colon = str.find(':');
        if (colon == std::string::npos) return false;
        SetPort(ParsePort(str.substr(colon + 1)));
        SetIP(str.substr(0, colon));
        return true;
    }
    size_t close = str.rfind(']');
    if (close == std::string::npos) return true;
    // The search starts at the bracket to pass over the address's own colons. In "[::1]:80" the
    // bracket is at 4 and the colon at 5, so the port text is "80" and the host is the 3
    // characters from 1, "::1".
    size_t colon = str.find(':', close);
    if (colon == std::string::npos) return false;
    SetPort(ParsePort(str.substr(colon + 1)));
    SetIP(str.substr(1, close - 1));
    return true;
}

bool SocketAddress::EqualIPs(const SocketAddress& addr) const
{
    // Two names with the same specific address are equal; for the "any" address the names must
    // match too.
    return ip_ == addr.ip_ && (!IPIsAny(ip_) || hostname_ == addr.hostname_);
}

bool SocketAddress::EqualPorts(const SocketAddress& addr) const
{
    return port_ == addr.port_;
}

bool SocketAddress::operator==(const SocketAddress& addr) const
{
    return EqualIPs(addr) && EqualPorts(addr);
}

bool SocketAddress::operator<(const SocketAddress& addr) const
{
    if (ip_ < addr.ip_) return true;
    if (addr.ip_ < ip_) return false;
    // Names are compared in just the case where EqualIPs looks at them, which keeps this order in
    // step with operator== for use as a map key.
    if (IPIsAny(ip_) && hostname_ != addr.hostname_) return hostname_ < addr.hostname_;
    return port_ < addr.port_;
}

void SocketAddress::ToSockAddr(sockaddr_in* saddr) const
{
    std::memset(saddr, 0, sizeof(*saddr));
    // For any other family the structure stays all zero, and the caller gets no other sign of it.
    if (ip_.family() != AF_INET) return;
    saddr->sin_family = AF_INET;
    saddr->sin_port = htons(port_);
    if (IPIsAny(ip_))
        saddr->sin_addr.s_addr = INADDR_ANY;
    else
        saddr->sin_addr = ip_.ipv4_address();
}

// Returns the length to hand to the socket calls, or 0 when there is neither an IPv4 nor an IPv6
// address to write.
int SocketAddress::ToSockAddrStorage(sockaddr_storage* saddr) const
{
    std::memset(saddr, 0, sizeof(*saddr));
    if (ip_.family() == AF_INET) {
        auto* s4 = reinterpret_cast<sockaddr_in*>(saddr);
        s4->sin_family = AF_INET;
        s4->sin_addr = ip_.ipv4_address();
        s4->sin_port = htons(port_);
        return static_cast<int>(sizeof(sockaddr_in));
    }
    if (ip_.family() == AF_INET6) {
        auto* s6 = reinterpret_cast<sockaddr_in6*>(saddr);
        s6->sin6_family = AF_INET6;
        s6->sin6_addr = ip_.ipv6_address();
        s6->sin6_port = htons(port_);
        s6->sin6_scope_id = static_cast<uint32_t>(scope_id_);
        s6->sin6_flowinfo = 0;
        return static_cast<int>(sizeof(sockaddr_in6));
    }
    return 0;
}

std::ostream& operator<<(std::ostream& os, const SocketAddress& addr)
{
    return os << addr.ToString();
}

bool SocketAddressFromSockAddrStorage(const sockaddr_storage& saddr, SocketAddress* out)
{
    if (!out) return false;
    if (saddr.ss_family == AF_INET) {
        const auto* s4 = reinterpret_cast<const sockaddr_in*>(&saddr);
        *out = SocketAddress(IPAddress(s4->sin_addr), ntohs(s4->sin_port));
        return true;
    }
    if (saddr.ss_family == AF_INET6) {
        const auto* s6 = reinterpret_cast<const sockaddr_in6*>(&saddr);
        *out = SocketAddress(IPAddress(s6->sin6_addr), ntohs(s6->sin6_port));
        // Has to follow the assignment, which resets the scope to 0.
        out->SetScopeID(static_cast<int>(s6->sin6_scope_id));
        return true;
    }
    return false;
}

}  // namespace talk_base
