// The traffic figures the network core keeps for the traffic uploads: bytes by
// channel and protocol, for one member or summed over all of them.
#pragma once

#include <cstdint>
#include <string>

// Direction of counted bytes.
enum ETrafficeType : int32_t {
    ETRAFFIC_UPLOAD = 0,    // sent to a member
    ETRAFFIC_DOWNLOAD = 1,  // received from a member
};

// The channel a frame took; the values of VpnForwardInfo::channel.
enum ETrafficeChannel : int32_t {
    ETRAFFIC_CHANNEL_P2P = 0,              // a P2P link
    ETRAFFIC_CHANNEL_FORWARD = 1,          // a forward server of the P2P service
    ETRAFFIC_CHANNEL_RELAY = 2,            // the relay server
    ETRAFFIC_CHANNEL_DIRERIZ = 3,          // the overlay link
    ETRAFFIC_CHANNEL_DIRERIZ_FORWARD = 4,  // the overlay link through its forwarder
};

struct VpnTrafficData {
    uint64_t member_id = 0;  // 0 in the totals
    std::string sn;          // filled from the member table when copied out
    uint64_t p2p_udp = 0;
    uint64_t p2p_tcp = 0;
    uint64_t fwd_udp = 0;
    uint64_t fwd_tcp = 0;
    uint64_t relay = 0;
    uint64_t direriz_p2p = 0;
    uint64_t direriz_fwd = 0;

    // The counter of a channel and protocol (protocol 0 UDP, other TCP);
    // null for a channel no counter has.
    uint64_t* Counter(int channel, uint8_t protocol)
    {
        switch (channel) {
        case ETRAFFIC_CHANNEL_P2P: return protocol ? &p2p_tcp : &p2p_udp;
        case ETRAFFIC_CHANNEL_FORWARD: return protocol ? &fwd_tcp : &fwd_udp;
        case ETRAFFIC_CHANNEL_RELAY: return &relay;
        case ETRAFFIC_CHANNEL_DIRERIZ: return &direriz_p2p;
        case ETRAFFIC_CHANNEL_DIRERIZ_FORWARD: return &direriz_fwd;
        default: return nullptr;
        }
    }
    bool operator==(const VpnTrafficData&) const = default;

    // What was counted since `base`, counter by counter, when both are of the
    // same member; otherwise this record. A counter below its base was reset:
    // its value is what was counted since.
    VpnTrafficData operator-(const VpnTrafficData& base) const
    {
        if (member_id != base.member_id || sn != base.sn) return *this;
        VpnTrafficData d = *this;
        auto since = [](uint64_t now, uint64_t was) { return now >= was ? now - was : now; };
        d.p2p_udp = since(p2p_udp, base.p2p_udp);
        d.p2p_tcp = since(p2p_tcp, base.p2p_tcp);
        d.fwd_udp = since(fwd_udp, base.fwd_udp);
        d.fwd_tcp = since(fwd_tcp, base.fwd_tcp);
        d.relay = since(relay, base.relay);
        d.direriz_p2p = since(direriz_p2p, base.direriz_p2p);
        d.direriz_fwd = since(direriz_fwd, base.direriz_fwd);
        return d;
    }
};
