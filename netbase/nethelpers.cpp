/*
 * Turns host names into addresses, either as a list for one family or as a single address picked
 * from such a list. The list form asks the DNS cache and keeps the entries that convert. The
 * one-address forms build on it: if it reports an error they try an IPv4 host-entry lookup,
 * otherwise Choose decides between the first IPv4 address and an IPv6 candidate. Forms without an
 * ipv4_only argument read the process-wide switch once and pass it on, so one lookup works with
 * one value throughout.
 */
#include "netbase/nethelpers.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "netbase/resolve/o_dnscache.h"
#include "netbase/resolve/system_resolver.h"

namespace talk_base {

std::atomic<bool> g_b_ipv4_only{false};

namespace {

// A connected UDP socket sends nothing; connecting it only asks the kernel for
// a route and a source address, which is what "reachable" means here.
bool ProbeIPv6(const IPAddress& ip)
{
    bool ok = false;
    char local_text[INET6_ADDRSTRLEN] = {0};
    int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        sockaddr_in6 dst{};
        dst.sin6_family = AF_INET6;
        dst.sin6_port = htons(1900);
        dst.sin6_addr = ip.ipv6_address();
        sockaddr_in6 local{};
        socklen_t len = sizeof(local);
        // The order matters: only after connect does getsockname return the source address the
        // kernel picked for this destination.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof(dst)) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
            ::inet_ntop(AF_INET6, &local.sin6_addr, local_text, sizeof(local_text))) {
            ok = true;
        }
        ::close(fd);
    }
    if (ok)
        std::printf("get_output_ip6: %s\n", local_text);
    else
        std::printf("get %s output ip6 failed\n", ip.ToString().c_str());
    return ok;
}

// IPv6 when there is one and the lookup may use it, else the IPv4 address.
bool Choose(const IPAddress* v4, const IPAddress* v6, bool ipv4_only, IPAddress& address)
{
    // With only an IPv6 address and ipv4_only set, pick is the null v4, so the lookup fails
    // instead of returning IPv6.
    const IPAddress* pick = (v6 && !ipv4_only) ? v6 : v4;
    if (!pick) return false;
    address = *pick;
    return true;
}

bool FirstAddressOf(const hostent* h, IPAddress& address)
{
    // The address list ends with a null pointer, so a null first entry means there are no
    // addresses.
    if (!h || h->h_addrtype != AF_INET || h->h_length != 4 || !h->h_addr_list || !h->h_addr_list[0]) return false;
    in_addr a;
    std::memcpy(&a, h->h_addr_list[0], 4);
    address = IPAddress(a);
    return true;
}

}  // namespace

int ResolveHostname(const char* host, const char* service, int family, std::vector<IPAddress>* addresses)
{
    if (!addresses) return -1;
    if (!host && !service) return -1;
    addresses->clear();
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = family;
    addrinfo* result = nullptr;
    int rc = dnscache_getaddrinfo(host, nullptr, &hints, &result);
    if (rc != 0) return rc;
    for (addrinfo* ai = result; ai; ai = ai->ai_next) {
        if (family != 0 && ai->ai_family != family) continue;
        IPAddress ip;
        // Entries that do not convert are dropped, so a return of 0 can come with an empty list
        // and callers have to check for that.
        if (IPFromAddrInfo(ai, &ip)) addresses->push_back(ip);
    }
    dnscache_freeaddrinfo(result);
    return 0;
}

int ResolveHostname(const std::string& host, int family, std::vector<IPAddress>* addresses)
{
    return ResolveHostname(host.c_str(), nullptr, family, addresses);
}

bool ResolveHostname(const std::string& host, IPAddress& address)
{
    return ResolveHostname(host, address, g_b_ipv4_only.load());
}

bool ResolveHostname(const std::string& host, IPAddress& address, bool ipv4_only)
{
    std::vector<IPAddress> list;
    // Only an error leads to the host-entry lookup; a successful but empty answer returns false
    // below without a second query.
    if (ResolveHostname(host, 0, &list) != 0) {
        hostent* h = dnscache_gethostbyname(host.c_str());
        if (!h) return false;
        bool ok = FirstAddressOf(h, address);
        dnscache_freehost(h);
        return ok;
    }
    if (list.empty()) return false;
    const IPAddress* first_v4 = nullptr;
    const IPAddress* chosen_v6 = nullptr;
    for (const auto& ip : list) {
        if (ip.family() == AF_INET && !first_v4) first_v4 = &ip;
        // chosen_v6 is tested before the probe, so probing stops at the first IPv6 address with a
        // route. The pointers stay valid because list is not changed after this.
        if (ip.family() == AF_INET6 && !chosen_v6 && ProbeIPv6(ip)) chosen_v6 = &ip;
    }
    return Choose(first_v4, chosen_v6, ipv4_only, address);
}

bool ResolveHostname(const char* host, const char* service, IPAddress& address, int family)
{
    return ResolveHostname(host, service, address, family, g_b_ipv4_only.load());
}

bool ResolveHostname(const char* host, const char* service, IPAddress& address, int family, bool ipv4_only)
{
    std::vector<IPAddress> list;
    if (ResolveHostname(host, service, family, &list) != 0) {
        // The fallback yields IPv4 only, so it cannot serve an IPv6 request, and without a host
        // there is no name to look up.
        if (!host || family == AF_INET6) return false;
        return FirstAddressOf(netbase::SystemResolver()->GetHostByName(host), address);
    }
    const IPAddress* v4 = nullptr;
    const IPAddress* v6 = nullptr;
    for (const auto& ip : list) {
        if (ip.family() == AF_INET && !v4) v4 = &ip;
        if (ip.family() == AF_INET6 && !v6) v6 = &ip;
    }
    return Choose(v4, v6, ipv4_only, address);
}

}  // namespace talk_base
