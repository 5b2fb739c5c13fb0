// The order in which frames to one member try the channels, worked out in one
// place from the member's channel fields, the process switches and what the
// P2P manager has ready. The outbound frame path walks this order, and the
// connect type reported for the member is the order's first step that can
// carry a frame now, so what is reported is what the frames take.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vpn/vpn_member_records.h"

class IVpnP2PManager;

// A link id or overlay id that names no link.
inline constexpr uint32_t kNoChannelLink = 0xFFFFFFFF;
// True when a member record names a channel (not kNoChannelLink).
inline bool IsChannelLink(uint32_t link) { return link != kNoChannelLink; }

// Function bits of a member that the channel choice reads.
namespace member_funcs {
inline constexpr uint32_t kTcpForward = 0x800;      // TCP forward through the P2P service
inline constexpr uint32_t kOverlay = 0x2000;        // overlay link
inline constexpr uint32_t kTcpP2P = 0x4000;         // TCP P2P sends and TCP hole punching
inline constexpr uint32_t kKcp = 0x8000;            // KCP on the UDP P2P link
inline constexpr uint32_t kOverlayForward = 0x10000;  // overlay frames as forward messages
}  // namespace member_funcs

// The fields of one member record that decide its channel, read together (a
// copy under the member table's lock), so one frame is decided on one state.
struct MemberChannelState {
    uint32_t id = 0;
    uint8_t force_forward = 0;
    uint8_t kcp = 0;
    bool weak = false;
    bool online = false;
    uint32_t funcs = 0;
    uint32_t p2p_id = kNoChannelLink;
    uint32_t p2p_id_tcp = kNoChannelLink;
    uint32_t relay_p2p_id = kNoChannelLink;
    uint32_t fwd_id = 0;
    uint32_t fwd_id6 = 0;
    uint32_t fwd_id_tcp = 0;
    uint32_t direriz_id = kNoChannelLink;
    int32_t direriz_state = 0;
    bool has_direriz_name = false;

    // Reads the fields of `m`; the caller holds the lock its writers hold,
    // or owns `m` alone.
    static MemberChannelState Of(const MyVPNGrpMbr& m);
};

// The process switches of the channel choice (g_bP2PTcpFirst, g_bNoP2PFwd, g_bNoTCPFwd).
struct ChannelSwitches {
    bool p2p_tcp_first = false;
    bool no_p2p_fwd = false;
    bool no_tcp_fwd = false;

    static ChannelSwitches FromGlobals();
};

// What the P2P manager has ready now.
struct P2PReadiness {
    bool udp4 = false;     // IPv4 UDP session logged in, and its server forwards
    bool udp6 = false;     // the same over IPv6
    bool tcp = false;      // TCP relay connection logged in
    bool overlay = false;  // this client has an overlay node name

    // Asks `p2p` (none: nothing is ready). The overlay name is only asked
    // when `state` could use the overlay, since it is a text.
    static P2PReadiness Of(IVpnP2PManager* p2p, const MemberChannelState& state);
    // What a frame's walk down the order needs: only `overlay`, which adds
    // a step. Each forward step asks the manager itself when the walk comes
    // to it, so the order's usable flags go unread there, and a frame the
    // first step takes asks nothing more.
    static P2PReadiness ForWalk(IVpnP2PManager* p2p, const MemberChannelState& state);
};

enum class ChannelStep : uint8_t {
    kP2PKcp,      // the UDP P2P link through KCP
    kP2PUdp,      // the UDP P2P link; when it cannot carry the frame, ask for hole punching
    kP2PTcp,      // the TCP P2P link; when missing or failing, ask for a TCP session
    kOverlay,     // the overlay link, plainly or through its forwarder
    kRelayP2P,    // data-link mode: the relayed P2P link
    kForwardUdp,  // a forward server of the P2P service over UDP (IPv4, else IPv6)
    kForwardTcp,  // a forward server over the P2P service's TCP relay connection
    kRelay,       // the relay server
};

// "p2p udp"...; for log lines and test output.
const char* ChannelStepName(ChannelStep step);

struct ChannelOrder {
    static constexpr size_t kMaxSteps = 8;
    ChannelStep steps[kMaxSteps] = {};
    // True where the step can carry a frame now (its link or id is there and,
    // for the forward servers, the P2P manager is logged in to one).
    bool usable[kMaxSteps] = {};
    uint8_t count = 0;

    void Add(ChannelStep step, bool can_use)
    {
        if (count == kMaxSteps) return;
        steps[count] = step;
        usable[count] = can_use;
        ++count;
    }
    // The type of the first usable step; "tcp forward" (0) when none is.
    EConnectType ConnectType(const MemberChannelState& state) const;
};

// `dll`: the network runs in data-link mode (vnc mode 2).
//
// Network-layer mode, by force_forward:
//   0   P2P (UDP first: KCP, UDP, TCP; TCP first with p2p_tcp_first), overlay,
//       forward servers UDP then TCP, relay;
//   5   P2P TCP first, overlay, forward servers TCP then UDP, relay;
//   2   forward servers TCP then UDP, relay;
//   any other value: forward servers UDP then TCP, relay.
// KCP only while the member's link is weak and both sides allow KCP; TCP P2P,
// the overlay and TCP forwarding only when the member's function bits allow
// them; no forward servers with no_p2p_fwd, no relay with no_tcp_fwd.
// Data-link mode: UDP P2P (force_forward 0 or 5), the relayed P2P link and the
// forward servers (unless no_p2p_fwd), the relay (unless no_tcp_fwd).
ChannelOrder MakeChannelOrder(bool dll, const MemberChannelState& state, const ChannelSwitches& switches,
                              const P2PReadiness& ready);

// The order in which a link-diagnosis probe to a member tries the channels,
// from the same pieces as the frame path's order so a probe measures what
// the frames take: the P2P links as above (never KCP: the probe measures the
// UDP link itself), then, unless no_p2p_fwd, the relayed P2P link and the
// forward servers (UDP over IPv4 only), and last the relay, which always takes it.
ChannelOrder MakeProbeOrder(const MemberChannelState& state, const ChannelSwitches& switches,
                            const P2PReadiness& ready);

// How a member is reached when frames take `step`.
EConnectType ConnectTypeOf(ChannelStep step, const MemberChannelState& state);

// "tcp forward", "p2p"...; "unknown" for other values.
const char* ConnectTypeName(int type);
