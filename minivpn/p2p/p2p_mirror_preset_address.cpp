/*
 * Stores one optional address and port per kind, and answers lookups by kind or by a preference
 * order over four kinds. Text is parsed on the way in and kept as raw address bytes with the port
 * in network order; the getters convert back. One mutex guards the slots, while parsing and
 * conversion work on local copies outside it.
 */
#include "minivpn/p2p/p2p_mirror_preset_address.h"

#include <arpa/inet.h>

#include <cstring>

namespace {

enum : int {
    kUdpPublic4 = 0,
    kUdpPrivate4 = 1,
    kTcpPublic4 = 2,
    kTcpPrivate4 = 3,
    kUdpPublic6 = 4,
    kUdpPrivate6 = 5,
    kTcpPublic6 = 6,
    kTcpPrivate6 = 7,
};

}  // namespace

bool p2p_mirror_preset_addr_mgr::set_mirror_addr(int type, const std::string& address, uint16_t port)
{
    if (type < 0 || type >= kTypes) return false;
    Slot slot;
    const int af = ipv6_kind(type) ? AF_INET6 : AF_INET;
    // A failed parse, including an address of the wrong family for the kind, returns before the
    // slot is touched, so the earlier value stays.
    if (::inet_pton(af, address.c_str(), slot.address) != 1) return false;
    slot.port_be = htons(port);
    std::lock_guard<std::mutex> g(mu_);
    slots_[type] = slot;
    return true;
}

bool p2p_mirror_preset_addr_mgr::get_mirror_addr(int type, std::string& address, uint16_t& port) const
{
    talk_base::IPAddress ip;
    if (!get_mirror_addr(type, ip, port)) return false;
    address = ip.ToString();
    return true;
}

bool p2p_mirror_preset_addr_mgr::get_mirror_addr(int type, talk_base::IPAddress& address, uint16_t& port) const
{
    if (type < 0 || type >= kTypes) return false;
    Slot slot;
    {
        std::lock_guard<std::mutex> g(mu_);
        if (!slots_[type]) return false;
        slot = *slots_[type];
    }
    if (ipv6_kind(type)) {
        in6_addr a6;
        std::memcpy(&a6, slot.address, sizeof a6);
        address = talk_base::IPAddress(a6);
    } else {
        in_addr a4;
        std::memcpy(&a4, slot.address, sizeof a4);
        address = talk_base::IPAddress(a4);
    }
    port = ntohs(slot.port_be);
    return true;
}

void p2p_mirror_preset_addr_mgr::reset()
{
    std::lock_guard<std::mutex> g(mu_);
    for (auto& s : slots_) s.reset();
}

uint16_t p2p_mirror_preset_addr_mgr::first_port(const int (&order)[4]) const
{
    std::lock_guard<std::mutex> g(mu_);
    // The first filled slot wins even if its port is 0, so a result of 0 does not prove that all
    // four are empty.
    for (int type : order)
        if (slots_[type]) return ntohs(slots_[type]->port_be);
    return 0;
}

uint16_t p2p_mirror_preset_addr_mgr::preset_udp_port() const
{
    // Private goes before public and IPv4 before IPv6: with only public IPv4 port 5000 and private
    // IPv6 port 6000 set, the result is 5000.
    static const int kOrder[4] = {kUdpPrivate4, kUdpPublic4, kUdpPrivate6, kUdpPublic6};
    return first_port(kOrder);
}

uint16_t p2p_mirror_preset_addr_mgr::preset_tcp_port() const
{
    static const int kOrder[4] = {kTcpPrivate4, kTcpPublic4, kTcpPrivate6, kTcpPublic6};
    return first_port(kOrder);
}
