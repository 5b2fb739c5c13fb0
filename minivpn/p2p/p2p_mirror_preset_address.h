// The preset mirror addresses: per kind (UDP or TCP, public or private,
// IPv4 or IPv6) an address and port this member declares as its own for
// P2P, in place of what the P2P servers observe (a port forwarding on its
// router, say). The network core sets them on its reactor while the P2P
// event loop reads them; each operation is whole under one lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "base/p2p_mirror_addr_type.h"
#include "core/services/p2p_services.h"
#include "netbase/ipaddress.h"

class p2p_mirror_preset_addr_mgr : public IP2PMirrorPresetAddrMgr {
public:
    static constexpr int kTypes = 8;

    p2p_mirror_preset_addr_mgr() = default;
    ~p2p_mirror_preset_addr_mgr() override = default;

    // False for a type above 7 or a text that is not an address of the
    // type's family (IPv4 for 0 to 3, IPv6 for 4 to 7); the slot then stays.
    bool set_mirror_addr(int type, const std::string& address, uint16_t port);
    // False for a type above 7 or an empty slot.
    bool get_mirror_addr(int type, std::string& address, uint16_t& port) const override;
    bool get_mirror_addr(int type, talk_base::IPAddress& address, uint16_t& port) const;
    void reset() override;

    // The local port to bind when none is configured: the first slot set
    // among the private and public IPv4 and then IPv6 kinds of the
    // transport; 0 when none is.
    uint16_t preset_udp_port() const;
    uint16_t preset_tcp_port() const;

private:
    struct Slot {
        uint8_t address[16] = {};  // network byte order; IPv4 in the first four
        uint16_t port_be = 0;
    };
    static bool ipv6_kind(int type) { return type >= 4 && type < kTypes; }
    uint16_t first_port(const int (&order)[4]) const;

    mutable std::mutex mu_;
    std::optional<Slot> slots_[kTypes];
};
