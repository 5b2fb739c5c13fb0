// The channel order of a member: which steps a frame tries, in which order,
// which of them can carry it now, and the connect type that follows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/network/channel_order.h"
#include "core/other/global.h"

namespace {

using namespace member_funcs;

// "p2p udp+, relay+": each step, '+' where usable and '-' where not.
std::string Render(const ChannelOrder& o)
{
    // Only the first `count` entries are read, since those after them are not part of the order.
    // An order without steps renders as an empty string, which one of the cases expects.
    std::string out;
    for (uint8_t i = 0; i < o.count; ++i) {
        if (i) out += ", ";
        out += ChannelStepName(o.steps[i]);
        out += o.usable[i] ? '+' : '-';
    }
    return out;
}

MemberChannelState Member(uint8_t ff, uint32_t funcs)
{
    // Links and forward ids keep their defaults, which mean none: a plain member has no usable
    // step but the relay. The helpers below add to this state one group of fields at a time.
    MemberChannelState s;
    s.id = 7;
    s.online = true;
    s.force_forward = ff;
    s.funcs = funcs;
    return s;
}

// One row holds the inputs of MakeChannelOrder and the two results expected of it. The fields are
// filled by position, so a new one in the middle would shift each row.
struct OrderCase {
    const char* name;
    // True selects data-link mode, false network-layer mode.
    bool dll;
    MemberChannelState state;
    ChannelSwitches switches;
    P2PReadiness ready;
    // The whole order as Render writes it, unusable steps included, so a step that is missing and
    // one that is present but down are told apart.
    const char* order;
    // Follows from the first step marked '+', or is ECONNECT_TCP_FORWARD when there is none.
    EConnectType type;
};

// The two kinds of id mark absence differently: kNoChannelLink for a P2P link, 0 for a forward
// server. The state is taken and returned by value, so these helpers can be nested, as in
// Overlay(Kcp(With(...))). The cases use 3 and 4 for the UDP and TCP links, 11 and 13 for the UDP
// and TCP forward ids.
MemberChannelState With(MemberChannelState s, uint32_t p2p, uint32_t p2p_tcp = kNoChannelLink, uint32_t fwd = 0,
                        uint32_t fwd_tcp = 0)
{
    s.p2p_id = p2p;
    s.p2p_id_tcp = p2p_tcp;
    s.fwd_id = fwd;
    s.fwd_id_tcp = fwd_tcp;
    return s;
}

// These two values are only part of the condition. The KCP step also needs the kKcp bit and a UDP
// link, and the cases take away one of the four at a time.
MemberChannelState Kcp(MemberChannelState s, uint8_t kcp, bool weak)
{
    s.kcp = kcp;
    s.weak = weak;
    return s;
}

// The step is listed when the kOverlay bit and the overlay readiness are both there, and without
// the member's name it is listed but unusable. State 0 gives ECONNECT_DIRERIZ and state 2
// ECONNECT_DIRERIZ_FORWARD.
MemberChannelState Overlay(MemberChannelState s, bool name, uint32_t id, int state)
{
    s.has_direriz_name = name;
    s.direriz_id = id;
    s.direriz_state = state;
    return s;
}

// Serves the same UDP forward step as the IPv4 id, but counts only when the IPv6 readiness is set.
MemberChannelState Fwd6(MemberChannelState s, uint32_t id)
{
    s.fwd_id6 = id;
    return s;
}

// This link matters in data-link mode only; the network-layer order has no step for it.
MemberChannelState RelayP2P(MemberChannelState s, uint32_t id)
{
    s.relay_p2p_id = id;
    return s;
}

// The switches are, by position, TCP P2P first, no forward servers, no relay.
constexpr ChannelSwitches kNone{};
constexpr ChannelSwitches kTcpFirst{true, false, false};
constexpr ChannelSwitches kNoFwd{false, true, false};
constexpr ChannelSwitches kNoRelay{false, false, true};
constexpr ChannelSwitches kNoFwdNoRelay{false, true, true};
// Readiness is, by position, UDP over IPv4, UDP over IPv6, TCP and overlay. An id alone does not
// make a forward step usable: id 11 with kDown stays '-', and with kUdp4 it becomes '+'.
constexpr P2PReadiness kDown{};
constexpr P2PReadiness kUdp4{true, false, false, false};
constexpr P2PReadiness kUdp6{false, true, false, false};
constexpr P2PReadiness kTcp{false, false, true, false};
constexpr P2PReadiness kAll{true, true, true, true};
constexpr P2PReadiness kOverlayOnly{false, false, false, true};

// Most rows differ from a neighbour in a single input, so a failure points at one rule. Take "tcp
// first with kcp": the switch puts TCP in front, but there is no TCP link, so it shows '-'; the
// weak member's KCP step comes next and is usable, and the type is ECONNECT_P2P.
const OrderCase kCases[] = {
    // Network-layer mode, force_forward 0.
    {"plain member, nothing up", false, Member(0, 0), kNone, kDown, "p2p udp-, forward udp-, relay+",
     ECONNECT_TCP_FORWARD},
    {"udp link", false, With(Member(0, 0), 3), kNone, kDown, "p2p udp+, forward udp-, relay+", ECONNECT_P2P},
    {"kcp when weak", false, Kcp(With(Member(0, kKcp), 3), 1, true), kNone, kDown,
     "p2p kcp+, p2p udp+, forward udp-, relay+", ECONNECT_P2P},
    {"no kcp when not weak", false, Kcp(With(Member(0, kKcp), 3), 1, false), kNone, kDown,
     "p2p udp+, forward udp-, relay+", ECONNECT_P2P},
    {"no kcp when the member's kcp is 0", false, Kcp(With(Member(0, kKcp), 3), 0, true), kNone, kDown,
     "p2p udp+, forward udp-, relay+", ECONNECT_P2P},
    {"no kcp without the kcp bit", false, Kcp(With(Member(0, 0), 3), 1, true), kNone, kDown,
     "p2p udp+, forward udp-, relay+", ECONNECT_P2P},
    {"no kcp without a udp link", false, Kcp(Member(0, kKcp), 1, true), kNone, kDown,
     "p2p udp-, forward udp-, relay+", ECONNECT_TCP_FORWARD},
    {"tcp p2p after udp", false, With(Member(0, kTcpP2P), kNoChannelLink, 4), kNone, kDown,
     "p2p udp-, p2p tcp+, forward udp-, relay+", ECONNECT_TCP_P2P},
    {"udp before tcp when both are up", false, With(Member(0, kTcpP2P), 3, 4), kNone, kDown,
     "p2p udp+, p2p tcp+, forward udp-, relay+", ECONNECT_P2P},
    {"tcp link without the tcp bit is not used", false, With(Member(0, 0), kNoChannelLink, 4), kNone, kDown,
     "p2p udp-, forward udp-, relay+", ECONNECT_TCP_FORWARD},
    {"tcp first switch", false, With(Member(0, kTcpP2P), 3, 4), kTcpFirst, kDown,
     "p2p tcp+, p2p udp+, forward udp-, relay+", ECONNECT_TCP_P2P},
    {"tcp first switch without the tcp bit tries no tcp", false, With(Member(0, 0), 3, 4), kTcpFirst, kDown,
     "p2p udp+, forward udp-, relay+", ECONNECT_P2P},
    {"tcp first with kcp", false, Kcp(With(Member(0, kTcpP2P | kKcp), 3), 1, true), kTcpFirst, kDown,
     "p2p tcp-, p2p kcp+, p2p udp+, forward udp-, relay+", ECONNECT_P2P},
    {"overlay up", false, Overlay(Member(0, kOverlay), true, 9, 0), kNone, kOverlayOnly,
     "p2p udp-, overlay+, forward udp-, relay+", ECONNECT_DIRERIZ},
    {"overlay through its forwarder", false, Overlay(Member(0, kOverlay), true, 9, 2), kNone, kOverlayOnly,
     "p2p udp-, overlay+, forward udp-, relay+", ECONNECT_DIRERIZ_FORWARD},
    {"overlay without the member's name", false, Overlay(Member(0, kOverlay), false, 9, 0), kNone, kOverlayOnly,
     "p2p udp-, overlay-, forward udp-, relay+", ECONNECT_TCP_FORWARD},
    {"overlay without an own node name", false, Overlay(Member(0, kOverlay), true, 9, 0), kNone, kDown,
     "p2p udp-, forward udp-, relay+", ECONNECT_TCP_FORWARD},
    {"overlay id without the overlay bit", false, Overlay(Member(0, 0), true, 9, 0), kNone, kOverlayOnly,
     "p2p udp-, forward udp-, relay+", ECONNECT_TCP_FORWARD},
    {"udp forward over ipv4", false, With(Member(0, 0), kNoChannelLink, kNoChannelLink, 11), kNone, kUdp4,
     "p2p udp-, forward udp+, relay+", ECONNECT_P2P_FORWARD},
    {"udp forward id without a session", false, With(Member(0, 0), kNoChannelLink, kNoChannelLink, 11), kNone, kDown,
     "p2p udp-, forward udp-, relay+", ECONNECT_TCP_FORWARD},
    {"udp forward over ipv6", false, Fwd6(Member(0, 0), 12), kNone, kUdp6, "p2p udp-, forward udp+, relay+",
     ECONNECT_P2P_FORWARD},
    {"udp then tcp forward", false, With(Member(0, kTcpForward), kNoChannelLink, kNoChannelLink, 11, 13), kNone,
     kTcp, "p2p udp-, forward udp-, forward tcp+, relay+", ECONNECT_P2P_TCP},
    {"tcp forward id without the bit", false, With(Member(0, 0), kNoChannelLink, kNoChannelLink, 0, 13), kNone, kTcp,
     "p2p udp-, forward udp-, relay+", ECONNECT_TCP_FORWARD},
    {"no forward switch", false, With(Member(0, kTcpForward), kNoChannelLink, kNoChannelLink, 11, 13), kNoFwd, kAll,
     "p2p udp-, relay+", ECONNECT_TCP_FORWARD},
    {"no relay switch", false, Member(0, 0), kNoRelay, kDown, "p2p udp-, forward udp-", ECONNECT_TCP_FORWARD},
    {"both switches", false, With(Member(0, 0), 3), kNoFwdNoRelay, kDown, "p2p udp+", ECONNECT_P2P},

    // force_forward 5: P2P with TCP first, forward servers TCP first.
    {"ff5 tcp first", false, With(Member(5, kTcpP2P | kTcpForward), 3, 4, 11, 13), kNone, kAll,
     "p2p tcp+, p2p udp+, forward tcp+, forward udp+, relay+", ECONNECT_TCP_P2P},
    {"ff5 udp link is used", false, With(Member(5, 0), 3), kNone, kDown, "p2p udp+, forward udp-, relay+",
     ECONNECT_P2P},
    {"ff5 without links, forward tcp first", false,
     With(Member(5, kTcpForward), kNoChannelLink, kNoChannelLink, 11, 13), kNone, kAll,
     "p2p udp-, forward tcp+, forward udp+, relay+", ECONNECT_P2P_TCP},
    {"ff5 overlay", false, Overlay(Member(5, kOverlay), true, 9, 0), kNone, kOverlayOnly,
     "p2p udp-, overlay+, forward udp-, relay+", ECONNECT_DIRERIZ},

    // force_forward 2: never P2P nor overlay.
    {"ff2 skips a p2p link", false, Overlay(With(Member(2, kTcpP2P | kOverlay), 3, 4), true, 9, 0), kNone, kAll,
     "forward udp-, relay+", ECONNECT_TCP_FORWARD},
    {"ff2 tcp forward first", false, With(Member(2, kTcpForward), 3, 4, 11, 13), kNone, kAll,
     "forward tcp+, forward udp+, relay+", ECONNECT_P2P_TCP},
    {"ff2 udp forward when tcp is down", false, With(Member(2, kTcpForward), 3, 4, 11, 13), kNone, kUdp4,
     "forward tcp-, forward udp+, relay+", ECONNECT_P2P_FORWARD},

    // Any other force_forward value: forward servers UDP first, then the relay.
    {"ff1 udp forward first", false, With(Member(1, kTcpForward), 3, 4, 11, 13), kNone, kAll,
     "forward udp+, forward tcp+, relay+", ECONNECT_P2P_FORWARD},
    {"ff7 relay only", false, With(Member(7, 0), 3), kNone, kDown, "forward udp-, relay+", ECONNECT_TCP_FORWARD},
    {"ff7 nothing with both switches", false, With(Member(7, 0), 3), kNoFwdNoRelay, kAll, "", ECONNECT_TCP_FORWARD},

    // Data-link mode: UDP P2P only, the relayed P2P link, forwards, relay.
    {"dll plain", true, Member(0, 0), kNone, kDown, "p2p udp-, relayed p2p-, forward udp-, relay+",
     ECONNECT_TCP_FORWARD},
    {"dll no kcp, tcp or overlay", true,
     Overlay(Kcp(With(Member(0, kKcp | kTcpP2P | kOverlay), 3, 4), 1, true), true, 9, 0), kTcpFirst, kAll,
     "p2p udp+, relayed p2p-, forward udp-, relay+", ECONNECT_P2P},
    {"dll relayed link", true, RelayP2P(Member(0, 0), 5), kNone, kDown, "p2p udp-, relayed p2p+, forward udp-, relay+",
     ECONNECT_P2P},
    {"dll ff2", true, With(Member(2, kTcpForward), 3, 4, 11, 13), kNone, kAll,
     "relayed p2p-, forward tcp+, forward udp+, relay+", ECONNECT_P2P_TCP},
    {"dll no forward switch skips the relayed link", true, RelayP2P(Member(0, 0), 5), kNoFwd, kAll,
     "p2p udp-, relay+", ECONNECT_TCP_FORWARD},
    {"dll no relay switch", true, Member(7, 0), kNoRelay, kDown, "relayed p2p-, forward udp-", ECONNECT_TCP_FORWARD},
};

TEST(ChannelOrder, TableOfMembersSwitchesAndReadiness)
{
    for (const OrderCase& c : kCases) {
        // The order depends on these four arguments alone, so rows can be added or moved freely.
        const ChannelOrder o = MakeChannelOrder(c.dll, c.state, c.switches, c.ready);
        EXPECT_EQ(Render(o), c.order) << c.name;
        // The state is passed again because the step does not settle the type by itself: the
        // overlay step has two types, chosen by the member's overlay state.
        EXPECT_EQ(o.ConnectType(c.state), c.type) << c.name;
    }
}

// Over every combination: rules that hold for all members.
TEST(ChannelOrder, RulesHoldOverEveryCombination)
{
    // 0 and 5 are the values that allow P2P, 2 prefers TCP forward servers, and 1 and 7 stand for
    // all others.
    const uint8_t ffs[] = {0, 5, 2, 1, 7};
    // Bit b of the loop counter `f` selects bits[b], whatever the flags' own values are. With f =
    // 5, bits 0 and 2 are set, giving kTcpForward and kTcpP2P.
    const uint32_t bits[] = {kTcpForward, kOverlay, kTcpP2P, kKcp, kOverlayForward};
    size_t cases = 0;
    // Each counter packs independent yes-or-no inputs into its bits: three switches, six link
    // properties, four readiness flags. The checks use ASSERT, so the first broken rule ends the
    // test instead of repeating itself over millions of combinations.
    for (int dll = 0; dll < 2; ++dll)
        for (uint8_t ff : ffs)
            for (uint32_t f = 0; f < 32; ++f)
                for (int sw = 0; sw < 8; ++sw)
                    for (int links = 0; links < 64; ++links)
                        for (int rd = 0; rd < 16; ++rd) {
                            uint32_t funcs = 0;
                            for (int b = 0; b < 5; ++b)
                                if (f & (1u << b)) funcs |= bits[b];
                            MemberChannelState s = Member(ff, funcs);
                            // An absent P2P link must be kNoChannelLink and not 0, unlike the
                            // forward ids two lines on. The overlay, IPv6 forward and relayed link
                            // fields stay at their defaults, so this sweep never has those links
                            // up; the table above covers them.
                            s.p2p_id = (links & 1) ? 3 : kNoChannelLink;
                            s.p2p_id_tcp = (links & 2) ? 4 : kNoChannelLink;
                            s.fwd_id = (links & 4) ? 11 : 0;
                            s.fwd_id_tcp = (links & 8) ? 13 : 0;
                            s.kcp = (links & 16) ? 1 : 0;
                            s.weak = (links & 32) != 0;
                            const ChannelSwitches w{(sw & 1) != 0, (sw & 2) != 0, (sw & 4) != 0};
                            const P2PReadiness r{(rd & 1) != 0, (rd & 2) != 0, (rd & 4) != 0, (rd & 8) != 0};
                            const ChannelOrder o = MakeChannelOrder(dll != 0, s, w, r);
                            ++cases;
                            // Stated here independently of the code under test: with any other
                            // value no direct or overlay step may even be listed, usable or not.
                            const bool p2p_allowed = ff == 0 || ff == 5;
                            for (uint8_t i = 0; i < o.count; ++i) {
                                const ChannelStep st = o.steps[i];
                                if (!p2p_allowed) {
                                    ASSERT_NE(st, ChannelStep::kP2PUdp) << Render(o);
                                    ASSERT_NE(st, ChannelStep::kP2PTcp) << Render(o);
                                    ASSERT_NE(st, ChannelStep::kP2PKcp) << Render(o);
                                    ASSERT_NE(st, ChannelStep::kOverlay) << Render(o);
                                }
                                if (st == ChannelStep::kP2PKcp) {
                                    // The UDP link is not checked here, though the step needs it
                                    // too; the table has a case for that.
                                    ASSERT_TRUE(s.weak && s.kcp && (funcs & kKcp));
                                }
                                if (st == ChannelStep::kP2PTcp) {
                                    ASSERT_TRUE(funcs & kTcpP2P) << Render(o);
                                }
                                if (st == ChannelStep::kForwardTcp) {
                                    ASSERT_TRUE(funcs & kTcpForward) << Render(o);
                                }
                                // One switch removes both forward steps and the relayed P2P link
                                // as well.
                                if (st == ChannelStep::kForwardUdp || st == ChannelStep::kForwardTcp ||
                                    st == ChannelStep::kRelayP2P) {
                                    ASSERT_FALSE(w.no_p2p_fwd) << Render(o);
                                }
                                // The two modes share the UDP, forward and relay steps. KCP, TCP
                                // P2P and overlay belong to network-layer mode, the relayed link
                                // to data-link mode.
                                if (dll) {
                                    ASSERT_NE(st, ChannelStep::kP2PKcp);
                                    ASSERT_NE(st, ChannelStep::kP2PTcp);
                                    ASSERT_NE(st, ChannelStep::kOverlay);
                                } else {
                                    ASSERT_NE(st, ChannelStep::kRelayP2P);
                                }
                            }
                            // The relay, when on, is the last step and always usable.
                            if (!w.no_tcp_fwd) {
                                // Has to come before the next two checks, which read entry count -
                                // 1 and would index before the array if the order were empty.
                                ASSERT_GT(o.count, 0) << Render(o);
                                ASSERT_EQ(o.steps[o.count - 1], ChannelStep::kRelay) << Render(o);
                                ASSERT_TRUE(o.usable[o.count - 1]);
                            } else {
                                // With the relay switched off the order may be empty, so there is
                                // no last step to look at, only the absence of kRelay to confirm.
                                for (uint8_t i = 0; i < o.count; ++i) ASSERT_NE(o.steps[i], ChannelStep::kRelay);
                            }
                            // The connect type is the type of the first usable step.
                            EConnectType first = ECONNECT_TCP_FORWARD;
                            // Recomputes the type by hand: the first usable step decides and the
                            // later ones are ignored. When no step is usable, the initial
                            // ECONNECT_TCP_FORWARD stands.
                            for (uint8_t i = 0; i < o.count; ++i)
                                if (o.usable[i]) {
                                    first = ConnectTypeOf(o.steps[i], s);
                                    break;
                                }
                            ASSERT_EQ(o.ConnectType(s), first) << Render(o);
                        }
    // The product is 2,621,440. It guards the loops themselves: a range cut short would otherwise
    // pass unnoticed with fewer combinations checked.
    EXPECT_EQ(cases, 2u * 5 * 32 * 8 * 64 * 16);
}

// The arguments of getForwardType tell whether UDP and TCP forwarding are ready, in that order.
// The record's own links and force_forward do the rest, by the same rules as the table.
TEST(ChannelOrder, ForwardTypeOfAMemberRecordFollowsItsOrder)
{
    MyVPNGrpMbr m;
    m.id = 7;
    m.p2p_id = 3;
    m.fwd_id_tcp = 13;
    m.funcs = kTcpForward;
    m.force_forward = 2;
    // The UDP link 3 is up, but force_forward 2 rules P2P out, so TCP forward id 13 carries the
    // member. With 0, just below, the same link wins.
    EXPECT_EQ(m.getForwardType(false, true), ECONNECT_P2P_TCP);
    m.force_forward = 0;
    EXPECT_EQ(m.getForwardType(false, true), ECONNECT_P2P);
    m.p2p_id = kNoChannelLink;
    m.fwd_id = 11;
    m.force_forward = 1;
    // Both forward ids are now set and force_forward 1 puts UDP first. Taking away UDP readiness
    // moves the choice to TCP, and taking away both leaves the relay.
    EXPECT_EQ(m.getForwardType(true, true), ECONNECT_P2P_FORWARD);
    EXPECT_EQ(m.getForwardType(false, true), ECONNECT_P2P_TCP);
    EXPECT_EQ(m.getForwardType(false, false), ECONNECT_TCP_FORWARD);
}

TEST(ChannelOrder, ConnectTypeNamesAsLogged)
{
    // The position in the array is the numeric value of the connect type, so reordering the enum
    // or renaming a type breaks this test.
    const char* names[] = {"tcp forward", "p2p", "p2p forward", "p2p tcp", "tcp p2p", "direriz", "direriz forward"};
    for (int i = 0; i < 7; ++i) EXPECT_STREQ(ConnectTypeName(i), names[i]);
    // 7 and -1 lie just outside the range on either side. They must give a readable text, because
    // the function takes a plain number and not only valid types.
    EXPECT_STREQ(ConnectTypeName(7), "unknown");
    EXPECT_STREQ(ConnectTypeName(-1), "unknown");
}

}  // namespace
