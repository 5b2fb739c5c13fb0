// Whose frame may come in: in network-layer mode a member may only send IPv4
// packets from addresses it stands for (its virtual address, its LAN subnet,
// a bypass subnet it serves), and a frame that names no sender must come from
// an address another member stands for. Everything else is dropped before it
// reaches the virtual interface, so no member can speak with another's address.
#pragma once

#include <cstddef>
#include <cstdint>

// Network byte order throughout.
struct InboundMember {
    uint32_t id = 0;
    uint32_t vip = 0;
    uint32_t lan_net = 0;
    uint32_t lan_mask = 0;  // 0: no LAN subnet
};

// The look-ups the check needs; constant time each.
class IInboundDirectory {
public:
    virtual ~IInboundDirectory() = default;
    virtual bool MemberById(uint32_t id, InboundMember& out) = 0;
    // The member whose virtual address is `ip` or, unless `exact`, whose LAN
    // subnet holds it (longest prefix first).
    virtual bool OwnerOfAddress(uint32_t ip, bool exact, uint32_t& id) = 0;
    // The gateway of the longest bypass route that holds `ip`.
    virtual bool BypassGateway(uint32_t ip, uint32_t& gateway) = 0;
};

enum class InboundVerdict : uint8_t {
    kPass,
    kShort,          // shorter than an Ethernet and an IPv4 header
    kNotIPv4,        // another EtherType, or not IP version 4
    kUnknownSender,  // the named sender is no member
    kForgedSource,   // the source is none the sender stands for
    kNoOwner,        // no sender named, and no member stands for the source
    kOwnSource,      // the source, or the sender, is this client
    kCount,
};

// "short"...; for log lines and counters.
const char* InboundVerdictName(InboundVerdict v);

struct InboundCheck {
    InboundVerdict verdict = InboundVerdict::kPass;
    uint32_t member = 0;  // the member the frame is counted against when it passes
};

inline constexpr size_t kInboundMinIPv4Frame = 14 + 20;

// `sender`: the member the channel names, 0 when it names none; `own`: this
// client's member id.
InboundCheck CheckInboundSource(const uint8_t* frame, size_t length, uint32_t sender, uint32_t own,
                                IInboundDirectory& directory);
