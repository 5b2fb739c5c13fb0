/*
 * Checks the IPv4 source address of an incoming Ethernet frame against the member it should belong
 * to. Frame shape is tested first, so the address is read only from a long enough IPv4 frame. A
 * named sender is then checked against its own addresses; otherwise the directory looks up the
 * owner.
 */
#include "core/network/inbound_source.h"

#include <cstring>

const char* InboundVerdictName(InboundVerdict v)
{
    switch (v) {
    case InboundVerdict::kPass: return "pass";
    case InboundVerdict::kShort: return "short";
    case InboundVerdict::kNotIPv4: return "not ipv4";
    case InboundVerdict::kUnknownSender: return "unknown sender";
    case InboundVerdict::kForgedSource: return "forged source";
    case InboundVerdict::kNoOwner: return "no owner";
    case InboundVerdict::kOwnSource: return "own source";
    case InboundVerdict::kCount: break;
    }
    return "unknown";
}

InboundCheck CheckInboundSource(const uint8_t* frame, size_t length, uint32_t sender, uint32_t own,
                                IInboundDirectory& directory)
{
    InboundCheck r;
    if (!frame || length < kInboundMinIPv4Frame) {
        r.verdict = InboundVerdict::kShort;
        return r;
    }
    // A frame with a VLAN tag carries 0x8100 at bytes 12 and 13, so it also ends as kNotIPv4.
    if (frame[12] != 0x08 || frame[13] != 0x00 || (frame[14] >> 4) != 4) {
        r.verdict = InboundVerdict::kNotIPv4;
        return r;
    }
    uint32_t source = 0;
    // The source sits 12 bytes into the IP header, at frame offset 26. Copying keeps network byte
    // order, as the directory uses, and avoids an unaligned read.
    std::memcpy(&source, frame + 14 + 12, 4);

    if (sender != 0) {
        if (sender == own) {
            r.verdict = InboundVerdict::kOwnSource;
            return r;
        }
        InboundMember m;
        if (!directory.MemberById(sender, m)) {
            r.verdict = InboundVerdict::kUnknownSender;
            return r;
        }
        uint32_t gateway = 0;
        // The zero guards are needed: with lan_mask 0 both sides of the subnet comparison would be
        // 0 and every source would match.
        const bool ok = (m.vip != 0 && source == m.vip) ||
                        (m.lan_mask != 0 && (source & m.lan_mask) == (m.lan_net & m.lan_mask)) ||
                        (m.vip != 0 && directory.BypassGateway(source, gateway) && gateway == m.vip);
        r.verdict = ok ? InboundVerdict::kPass : InboundVerdict::kForgedSource;
        r.member = ok ? sender : 0;
        return r;
    }

    // No sender named: the owner, found as a frame to that address would find
    // it, must be another member.
    uint32_t owner = 0;
    bool found = directory.OwnerOfAddress(source, false, owner);
    if (!found) {
        uint32_t gateway = 0;
        // The gateway must be a member's virtual address exactly; one that merely lies in a LAN
        // subnet names no owner.
        found = directory.BypassGateway(source, gateway) && directory.OwnerOfAddress(gateway, true, owner);
    }
    if (!found) {
        r.verdict = InboundVerdict::kNoOwner;
        return r;
    }
    if (owner == own) {
        r.verdict = InboundVerdict::kOwnSource;
        return r;
    }
    r.member = owner;
    return r;
}
