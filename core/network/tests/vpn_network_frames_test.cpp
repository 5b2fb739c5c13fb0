// The network core's frame paths against the fake P2P manager: which channel
// a frame to a member takes for each member state, switch and send result,
// what is recorded, the relay message, the connect type, the relogin
// throttles, the forward records, and the checks and counts of frames in.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/burst.h"
#include "core/network/tests/network_session_fixture.h"
#include "vpn/utun/ethernet_driver.h"

using namespace vpnmsg;
using namespace zv_test;
using namespace member_funcs;

namespace {

// Sends single frames through the core in both directions and checks the traces they leave.
// Outbound, SendFrame hands a frame to OnReadVNCFrame; P2PCalls and RelayTypes then turn the
// fakes' logs into strings, TakeRecords runs the forward task to show the recorded channel, and
// ConnectType asks for the member's report. A table covers the choice of channel, and separate
// tests cover group frames, throttles, records and member events. Inbound, OnReceiveEthernetFrame
// is judged by its result, the driver's frames, the drop counters and the traffic figures. Several
// helpers clear shared logs, so the order in which a test calls them matters.
const uint8_t kOwnMac[6] = {0x02, 0x0A, 0x0E, 0x0D, 0x0C, 0x0B};  // AliceSession's
const uint8_t kBobMac[6] = {0x02, 0x0B, 0x0B, 0x0B, 0x0B, 0x02};
const uint8_t kCarolMac[6] = {0x02, 0x0C, 0x0C, 0x0C, 0x0C, 0x03};
constexpr uint32_t kBob = 1002;
// Means "no link" for P2P, TCP, relayed P2P and overlay ids. Forward server ids use 0 for that
// instead.
constexpr uint32_t kNone = 0xFFFFFFFF;

_MACADDR MacOfBytes(const uint8_t b[6])
{
    _MACADDR m;
    std::memcpy(m.b, b, 6);
    return m;
}

class FramePath : public NetworkSession {
protected:
    void SetUp() override
    {
        NetworkSession::SetUp();
        // The throttles belong to the process and not to the core, so a relogin in one test would
        // hold back the first one of the next. They are reset on both sides of a test.
        ProcessForwardThrottles().Reset();
    }
    void TearDown() override
    {
        ProcessForwardThrottles().Reset();
        NetworkSession::TearDown();
    }
    // Joins in the given vnc mode; the P2P manager's log starts empty.
    void JoinMode(uint32_t vnc_mode)
    {
        if (vnc_mode == 2) {
            ASSERT_EQ(Run(), 0);
            OnReactor([&] { core->OnConnect(false); });
            uint8_t run_mode[32] = {};
            bool ok = false;
            // Mode 2 is reached by handing the join result straight to the core on the reactor,
            // with the mode as the argument before run_mode. The other branch takes the fixture's
            // ordinary Join.
            OnReactor([&] { ok = core->OnJoinGroup(0, 1001, 0, 0, 0x0100007F, 0x3930, 2, run_mode); });
            ASSERT_TRUE(ok);
        } else {
            Join();
        }
        p2p = services.LastP2PManager();
        // The client is in its own member list, so a test that adds Bob has two members.
        AddMember(1001, "10.26.0.2", kOwnMac, 0);
        // Drops the messages of the join, so that Sent() starts with the test's own frames.
        core->stream->Clear();
    }
    void AddMember(uint32_t id, const char* ip, const uint8_t mac[6], uint32_t funcs, bool online = true,
                   const char* lan = nullptr, const char* lan_mask = nullptr)
    {
        auto m = std::make_shared<MyVPNGrpMbr>();
        m->id = id;
        m->sn = "SN-" + std::to_string(id);
        m->ip = ip;
        m->vip = inet_addr(ip);
        std::memcpy(m->mac.b, mac, 6);
        m->online = online;
        m->funcs = funcs;
        // lan_mask is read when lan is given and then must not be null. The text and the address
        // form are both filled in, as nothing here derives one from the other.
        if (lan) {
            m->lan_ip = lan;
            m->lan_mask = lan_mask;
            m->lan_ip_addr = inet_addr(lan);
            m->lan_mask_addr = inet_addr(lan_mask);
        }
        // The list is changed on the reactor. The online count is refreshed along with it, since a
        // broadcast goes out when another member is online.
        OnReactor([&] {
            core->Members().InsertMemeber(m);
            core->Members().UpdateOnlineMemberCount();
        });
        // Removes the calls and events of the insertion. Messages on the stream stay, so a test
        // that counts them may have to clear the stream itself.
        p2p->calls.Clear();
        listener.calls.Clear();
    }
    // A frame of `n` bytes from the host to `mac`, as the driver's sender thread hands it.
    bool SendFrame(const uint8_t mac[6], size_t n = 60)
    {
        // The IP addresses are Bob's whatever `mac` is. The member is found by the destination
        // MAC, so a frame to Carol's MAC goes to Carol in spite of Bob's address in it.
        const std::string f = Ipv4Frame(mac, kOwnMac, "10.26.0.2", "10.26.0.3", n);
        CRefObj<IBuffer> b = cpy2buf(f.data(), f.size());
        // True means the core dealt with the frame, not that it left: a frame dropped because the
        // relay is switched off also gives true.
        return core->OnReadVNCFrame(b.get());
    }
    // The P2P manager's calls, without the relogin tasks (see the throttle tests).
    std::string P2PCalls()
    {
        std::string out;
        for (const RecordedCall& c : p2p->calls.All()) {
            // rfind with position 0 tests for a prefix, so LoginUDP, LoginUDP6 and LoginTcp are
            // left out together.
            if (c.op == "ProcP2PInit" || c.op.rfind("Login", 0) == 0) continue;
            if (!out.empty()) out += " ";
            out += c.op + "(";
            for (size_t i = 0; i < c.args.size(); ++i) out += (i ? "," : "") + c.args[i];
            out += ")";
        }
        return out;
    }
    // The forward records handed over: "member:channel/protocol" each.
    std::string TakeRecords()
    {
        // The log is emptied before the task, so that it holds the task's calls alone, and again
        // afterwards. P2PCalls therefore has to be read before this helper.
        p2p->calls.Clear();
        OnReactor([&] { core->_ForwardTask(); });
        std::string out;
        for (const auto& a : p2p->calls.ArgsOf("PushMemberForwardInfo")) {
            if (!out.empty()) out += " ";
            // Channel 0 is direct P2P, 1 a forward server, 2 the relay, 3 the overlay and 4 the
            // overlay through its forwarder; protocol 0 is UDP and 1 TCP. "1002:1/0" thus reads:
            // Bob, forward server, UDP.
            out += a[0] + ":" + a[2] + "/" + a[3];
        }
        p2p->calls.Clear();
        return out;
    }
    std::string RelayTypes()
    {
        std::string out;
        for (const auto& [type, payload] : Sent()) {
            // Connect type reports travel on the same stream but carry no frame, so they are kept
            // out of the comparison.
            if (type == kConnectType) continue;
            // The longest text is a blank, "0x", eight hex digits and the closing zero: 12 bytes.
            char t[16];
            std::snprintf(t, sizeof t, "%s0x%X", out.empty() ? "" : " ", type);
            out += t;
        }
        return out;
    }
    EConnectType ConnectType(uint32_t id)
    {
        // Emptied first, so that the last event found below belongs to this request. If there is
        // none, the result is -1, which is how an unknown member shows.
        listener.calls.Clear();
        OnReactor([&] { core->OnConnectTypeChanged(static_cast<int>(id)); });
        const auto args = listener.Args("OnVPNConnectTypeChanged");
        // An event's arguments are joined by commas as member, force_forward and type. "1002,5,1"
        // has "1" after its last comma, hence type 1.
        return args.empty() ? static_cast<EConnectType>(-1)
                            : static_cast<EConnectType>(std::stoi(args.back().substr(args.back().rfind(',') + 1)));
    }

    std::shared_ptr<FakeP2PManager> p2p;
    SwitchScope switches;
};

// One row of the table: the state set up for Bob, the switches and the P2P manager before a single
// 60-byte frame, and the traces expected after it. A send operation not named in `fails` succeeds.
struct FrameCase {
    const char* name;
    uint32_t vnc_mode;
    uint8_t ff;
    uint32_t funcs;
    // Switches: tcp first, no forward servers, no relay.
    bool tcp_first, no_fwd, no_relay;
    // Links of the member.
    uint32_t p2p, p2p_tcp, fwd, fwd6, fwd_tcp, relay_p2p, overlay;
    uint8_t kcp;
    bool weak;
    const char* member_overlay_name;
    int overlay_state;
    // The P2P manager: UDP4 login and forwarding, UDP6 the same, TCP login, own overlay name.
    bool udp4, udp6, tcp;
    const char* own_overlay_name;
    std::map<std::string, int> fails;  // send operations that fail
    // Expected.
    const char* calls;
    // In the form of TakeRecords, and empty if the frame left no record.
    const char* record;
    const char* relay;
    // Asked for after the frame. It follows the links the member still has and not the channel the
    // frame took: when SendP2P fails on link 3 the frame goes to the relay, but the type stays
    // ECONNECT_P2P.
    EConnectType type;
};

const std::map<std::string, int> kOk;

// To read a row, take "ff5 tcp first". The member has UDP link 3 and TCP link 4, and force_forward
// 5 puts TCP first. SendP2PTcp(4,60) is set to fail, so a new TCP session is asked for and the
// frame goes out with SendP2P(3,60). The record is 1002:0/0, direct UDP, and nothing reaches the
// relay. Link 4 is still there afterwards, so the type remains ECONNECT_TCP_P2P. Requests such as
// SendP2PStunRequestEx stand in the call string at the place where the search makes them.
const FrameCase kFrameCases[] = {
    {"nothing up: punch, relay", 1, 0, 0, false, false, false, kNone, kNone, 0, 0, 0, kNone, kNone, 0, false, "", 0,
     false, false, false, "", kOk, "SendP2PStunRequestEx(1002,true)", "1002:2/1", "0x80007", ECONNECT_TCP_FORWARD},
    {"udp p2p", 1, 0, 0, false, false, false, 3, kNone, 0, 0, 0, kNone, kNone, 0, false, "", 0, false, false, false, "",
     kOk, "SendP2P(3,60)", "1002:0/0", "", ECONNECT_P2P},
    {"udp p2p fails: punch, relay", 1, 0, 0, false, false, false, 3, kNone, 0, 0, 0, kNone, kNone, 0, false, "", 0,
     false, false, false, "", {{"SendP2P", -1}}, "SendP2P(3,60) SendP2PStunRequestEx(1002,true)", "1002:2/1",
     "0x80007", ECONNECT_P2P},
    {"kcp when weak", 1, 0, kKcp, false, false, false, 3, kNone, 0, 0, 0, kNone, kNone, 1, true, "", 0, false, false,
     false, "", kOk, "SendP2PKcp(3,60)", "1002:0/0", "", ECONNECT_P2P},
    {"plain udp when not weak", 1, 0, kKcp, false, false, false, 3, kNone, 0, 0, 0, kNone, kNone, 1, false, "", 0,
     false, false, false, "", kOk, "SendP2P(3,60)", "1002:0/0", "", ECONNECT_P2P},
    {"kcp fails, then plain udp", 1, 0, kKcp, false, false, false, 3, kNone, 0, 0, 0, kNone, kNone, 1, true, "", 0,
     false, false, false, "", {{"SendP2PKcp", -1}}, "SendP2PKcp(3,60) SendP2P(3,60)", "1002:0/0", "", ECONNECT_P2P},
    {"tcp first without the tcp bit", 1, 0, 0, true, false, false, 3, 4, 0, 0, 0, kNone, kNone, 0, false, "", 0, false,
     false, false, "", kOk, "SendP2P(3,60)", "1002:0/0", "", ECONNECT_P2P},
    {"tcp first with the tcp bit", 1, 0, kTcpP2P, true, false, false, 3, 4, 0, 0, 0, kNone, kNone, 0, false, "", 0,
     false, false, false, "", kOk, "SendP2PTcp(4,60)", "1002:0/1", "", ECONNECT_TCP_P2P},
    {"udp first, tcp after the punch", 1, 0, kTcpP2P, false, false, false, kNone, 4, 0, 0, 0, kNone, kNone, 0, false,
     "", 0, false, false, false, "", kOk, "SendP2PStunRequestEx(1002,true) SendP2PTcp(4,60)", "1002:0/1", "",
     ECONNECT_TCP_P2P},
    {"no tcp link: tcp session asked", 1, 0, kTcpP2P, false, false, false, kNone, kNone, 0, 0, 0, kNone, kNone, 0,
     false, "", 0, false, false, false, "", kOk, "SendP2PStunRequestEx(1002,true) SendP2PTcpStunRequestEx(1002)",
     "1002:2/1", "0x80007", ECONNECT_TCP_FORWARD},
    {"ff5 tcp first", 1, 5, kTcpP2P, false, false, false, 3, 4, 0, 0, 0, kNone, kNone, 0, false, "", 0, false, false,
     false, "", {{"SendP2PTcp", -1}}, "SendP2PTcp(4,60) SendP2PTcpStunRequestEx(1002) SendP2P(3,60)", "1002:0/0", "",
     ECONNECT_TCP_P2P},
    {"ff5 uses its udp link", 1, 5, 0, false, false, false, 3, kNone, 0, 0, 0, kNone, kNone, 0, false, "", 0, false,
     false, false, "", kOk, "SendP2P(3,60)", "1002:0/0", "", ECONNECT_P2P},
    {"ff2 never p2p, tcp forward first", 1, 2, kTcpForward | kTcpP2P, false, false, false, 3, 4, 11, 0, 13, kNone,
     kNone, 0, false, "", 0, true, false, true, "", kOk, "SendFwdTcp(13,60)", "1002:1/1", "", ECONNECT_P2P_TCP},
    {"ff2 tcp forward fails, udp forward", 1, 2, kTcpForward, false, false, false, 3, kNone, 11, 0, 13, kNone, kNone,
     0, false, "", 0, true, false, true, "", {{"SendFwdTcp", -1}}, "SendFwdTcp(13,60) SendFwd(11,60,false)",
     "1002:1/0", "", ECONNECT_P2P_TCP},
    {"ff2 without the tcp forward bit", 1, 2, 0, false, false, false, 3, kNone, 11, 0, 13, kNone, kNone, 0, false, "",
     0, true, false, true, "", kOk, "SendFwd(11,60,false)", "1002:1/0", "", ECONNECT_P2P_FORWARD},
    {"udp forward", 1, 0, 0, false, false, false, kNone, kNone, 11, 0, 0, kNone, kNone, 0, false, "", 0, true, false,
     false, "", kOk, "SendP2PStunRequestEx(1002,true) SendFwd(11,60,false)", "1002:1/0", "", ECONNECT_P2P_FORWARD},
    {"failed udp forward tries no ipv6", 1, 0, 0, false, false, false, kNone, kNone, 11, 12, 0, kNone, kNone, 0, false,
     "", 0, true, true, false, "", {{"SendFwd", -1}}, "SendP2PStunRequestEx(1002,true) SendFwd(11,60,false)",
     "1002:2/1", "0x80007", ECONNECT_P2P_FORWARD},
    {"no forward id: index request, then ipv6", 1, 0, 0, false, false, false, kNone, kNone, 0, 12, 0, kNone, kNone, 0,
     false, "", 0, true, true, false, "", kOk,
     "SendP2PStunRequestEx(1002,true) SendP2PSvrIndexRequest(1002) SendFwd6(12,60,false)", "1002:1/0", "",
     ECONNECT_P2P_FORWARD},
    {"kcp asked of the forward server when weak", 1, 0, 0, false, false, false, kNone, kNone, 11, 0, 0, kNone, kNone,
     1, true, "", 0, true, false, false, "", kOk, "SendP2PStunRequestEx(1002,true) SendFwd(11,60,true)", "1002:1/0",
     "", ECONNECT_P2P_FORWARD},
    {"tcp forward after a failed udp one", 1, 1, kTcpForward, false, false, false, 3, kNone, 0, 0, 13, kNone, kNone, 0,
     false, "", 0, false, false, true, "", kOk, "SendFwdTcp(13,60)", "1002:1/1", "", ECONNECT_P2P_TCP},
    {"tcp forward without an id asks for it", 1, 1, kTcpForward, false, false, false, 3, kNone, 0, 0, 0, kNone, kNone,
     0, false, "", 0, false, false, true, "", kOk, "SendP2PSvrTcpIndexRequest(1002)", "1002:2/1", "0x80007",
     ECONNECT_TCP_FORWARD},
    {"other ff: no p2p", 1, 7, kTcpP2P, false, false, false, 3, 4, 0, 0, 0, kNone, kNone, 0, false, "", 0, false,
     false, false, "", kOk, "", "1002:2/1", "0x80007", ECONNECT_TCP_FORWARD},
    {"overlay", 1, 0, kOverlay, false, false, false, kNone, kNone, 0, 0, 0, kNone, 9, 0, false, "node-b", 0, false,
     false, false, "node-a", kOk, "SendP2PStunRequestEx(1002,true) SendDireRiz(9,60)", "1002:3/1", "",
     ECONNECT_DIRERIZ},
    {"overlay through its forwarder", 1, 0, kOverlay | kOverlayForward, false, false, false, kNone, kNone, 0, 0, 0,
     kNone, 9, 0, false, "node-b", 2, false, false, false, "node-a", kOk,
     "SendP2PStunRequestEx(1002,true) SendFrameByDireRiz(9,1001,1002,60)", "1002:4/1", "", ECONNECT_DIRERIZ_FORWARD},
    {"overlay without the member's name", 1, 0, kOverlay, false, false, false, kNone, kNone, 0, 0, 0, kNone, 9, 0,
     false, "", 0, false, false, false, "node-a", kOk,
     "SendP2PStunRequestEx(1002,true) SendDirerizNameRequest(1002)", "1002:2/1", "0x80007", ECONNECT_TCP_FORWARD},
    {"overlay fails: connect asked", 1, 0, kOverlay, false, false, false, kNone, kNone, 0, 0, 0, kNone, 9, 0, false,
     "node-b", 0, false, false, false, "node-a", {{"SendDireRiz", -1}},
     "SendP2PStunRequestEx(1002,true) SendDireRiz(9,60) addDirerizConnect(1002,node-b)", "1002:2/1", "0x80007",
     ECONNECT_TCP_FORWARD},  // the failed send forgot the overlay id
    {"overlay without an own node name", 1, 0, kOverlay, false, false, false, kNone, kNone, 0, 0, 0, kNone, 9, 0,
     false, "node-b", 0, false, false, false, "", kOk, "SendP2PStunRequestEx(1002,true)", "1002:2/1", "0x80007",
     ECONNECT_TCP_FORWARD},
    {"no forward servers", 1, 0, 0, false, true, false, kNone, kNone, 11, 0, 0, kNone, kNone, 0, false, "", 0, true,
     false, false, "", kOk, "SendP2PStunRequestEx(1002,true)", "1002:2/1", "0x80007", ECONNECT_TCP_FORWARD},
    {"no relay: the frame is gone", 1, 0, 0, false, false, true, kNone, kNone, 0, 0, 0, kNone, kNone, 0, false, "", 0,
     false, false, false, "", kOk, "SendP2PStunRequestEx(1002,true)", "", "", ECONNECT_TCP_FORWARD},

    {"dll udp p2p", 2, 0, 0, false, false, false, 3, kNone, 0, 0, 0, kNone, kNone, 0, false, "", 0, false, false, false,
     "", kOk, "SendP2P(3,60)", "1002:0/0", "", ECONNECT_P2P},
    {"dll: no kcp, tcp or overlay", 2, 0, kKcp | kTcpP2P | kOverlay, true, false, false, 3, 4, 0, 0, 0, kNone, 9, 1,
     true, "node-b", 0, false, false, false, "node-a", kOk, "SendP2P(3,60)", "1002:0/0", "", ECONNECT_P2P},
    {"dll relay to the member", 2, 0, 0, false, false, false, kNone, kNone, 0, 0, 0, kNone, kNone, 0, false, "", 0,
     false, false, false, "", kOk, "SendP2PStunRequestEx(1002,true)", "1002:2/1", "0x8012A", ECONNECT_TCP_FORWARD},
    {"dll relayed p2p records nothing", 2, 0, 0, false, false, false, kNone, kNone, 0, 0, 0, 5, kNone, 0, false, "", 0,
     false, false, false, "", kOk, "SendP2PStunRequestEx(1002,true) SendP2P(5,60)", "", "", ECONNECT_P2P},
    {"dll ff2 forward", 2, 2, kTcpForward, false, false, false, 3, kNone, 11, 0, 13, kNone, kNone, 0, false, "", 0,
     true, false, true, "", {{"SendFwdTcp", -1}}, "SendFwdTcp(13,60) SendFwd(11,60,false)", "1002:1/0", "",
     ECONNECT_P2P_TCP},
};

class FramePathTable : public FramePath, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FramePathTable, ChannelRecordRelayAndConnectType)
{
    const FrameCase& c = GetParam();
    // The mode decides which steps exist. In mode 2 a member with KCP, TCP and overlay set up
    // still gets SendP2P(3,60), and the relay message is 0x8012A where mode 1 sends 0x80007.
    JoinMode(c.vnc_mode);
    g_bP2PTcpFirst = c.tcp_first;
    g_bNoP2PFwd = c.no_fwd;
    g_bNoTCPFwd = c.no_relay;
    AddMember(kBob, "10.26.0.3", kBobMac, c.funcs);
    VpnMemberMgr& m = core->Members();
    // The rows with 0 and 5 use direct links, 5 with TCP ahead of UDP. The rows with 1, 2 and 7
    // have UDP link 3 as well and leave it alone.
    m.SetForceForward(kBob, c.ff);
    m.SetMbrP2PID(kBob, c.p2p);
    m.SetMbrP2PIDTcp(kBob, c.p2p_tcp);
    m.SetMbrFwdID(kBob, c.fwd);
    // The IPv6 id steps in when the IPv4 id is missing, not when its send fails. With fwd 0 the
    // frame goes out with SendFwd6(12,60,false); with fwd 11 failing it goes on to the relay and
    // 12 is not tried.
    m.SetMbrFwdID6(kBob, c.fwd6);
    m.SetMbrFwdIDTcp(kBob, c.fwd_tcp);
    // Sent with SendP2P like a direct link, here as SendP2P(5,60), but without a forward record.
    m.SetMbrRelayP2PID(kBob, c.relay_p2p);
    // State 2 together with kOverlayForward sends by SendFrameByDireRiz, which also names both
    // members. State 0 uses SendDireRiz with the overlay id alone.
    m.SetDirerizID(kBob, c.overlay, c.overlay_state);
    m.SetDirerizName(kBob, c.member_overlay_name);
    m.SetMbrKcp(kBob, c.kcp);
    // Weak and KCP have to come together. On a direct link SendP2PKcp is then tried before
    // SendP2P, provided the member has the kKcp bit; a UDP forward gets true as its last argument
    // even without that bit.
    m.SetMbrWeak(kBob, c.weak);
    p2p->login_udp.set(c.udp4);
    p2p->support_fwd.set(c.udp4);
    p2p->login_udp6.set(c.udp6);
    p2p->support_fwd6.set(c.udp6);
    p2p->tcp_login.set(c.tcp);
    p2p->direriz_name.set(c.own_overlay_name);
    p2p->send_results.set(c.fails);
    // Setting up the row may leave calls behind, and the expected string covers the frame alone.
    p2p->calls.Clear();

    EXPECT_TRUE(SendFrame(kBobMac));
    // Read before TakeRecords, which empties the log these calls are in.
    EXPECT_EQ(P2PCalls(), c.calls);
    EXPECT_EQ(RelayTypes(), c.relay);
    EXPECT_EQ(TakeRecords(), c.record);
    EXPECT_EQ(ConnectType(kBob), c.type);
}

INSTANTIATE_TEST_SUITE_P(Cases, FramePathTable, ::testing::ValuesIn(kFrameCases),
                         [](const ::testing::TestParamInfo<FrameCase>& i) {
                             std::string n;
                             // Test names may hold letters, digits and underscores, so "udp p2p"
                             // becomes udp_p2p. Two rows must not end up with the same name after
                             // this.
                             for (const char* p = i.param.name; *p; ++p) n += std::isalnum(*p) ? *p : '_';
                             return n;
                         });

TEST_F(FramePath, FailedOverlaySendForgetsTheOverlayId)
{
    JoinMode(1);
    AddMember(kBob, "10.26.0.3", kBobMac, kOverlay);
    core->Members().SetDirerizID(kBob, 9, 0);
    core->Members().SetDirerizName(kBob, "node-b");
    // The overlay send needs both node names. Without Bob's the core asks him for it, and without
    // its own it skips the overlay, so the failure tested here would not happen.
    p2p->direriz_name.set("node-a");
    p2p->send_results.set({{"SendDireRiz", -1}});
    SendFrame(kBobMac);
    // With the id gone the next frame does not try the dead link again, and the connect type no
    // longer reports the overlay.
    EXPECT_EQ(core->Members().GetMbrByID(kBob)->direriz_id, kNone);
}

TEST_F(FramePath, TheRelayStepSendsTheDevicesFrameItselfWithTheHeaderInItsHeadroom)
{
    JoinMode(1);
    AddMember(kBob, "10.26.0.3", kBobMac, 0);
    const std::string f = Ipv4Frame(kBobMac, kOwnMac, "10.26.0.2", "10.26.0.3", 1300);
    // Built like a buffer from the device, with free space in front of the 1300 bytes into which
    // the relay header fits without moving the frame.
    CRefObj<CFrameBuffer> fb = CFrameBuffer::Create(nullptr, CEthernetDriver::kFrameHeadroom, 1300);
    std::memcpy(fb->GetPointer(), f.data(), f.size());
    fb->SetSize(f.size());
    EXPECT_TRUE(core->OnReadVNCFrame(fb.get()));
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, kEthernetFrame);
    EXPECT_EQ(sent[0].second, f);
    ASSERT_EQ(core->stream->Buffers().size(), 1u);
    // The same address as fb: the stream got the device's buffer and not a copy. The payload
    // compared above is still the unchanged frame.
    EXPECT_EQ(core->stream->Buffers()[0].get(), static_cast<IBuffer*>(fb.get()));
    EXPECT_EQ(TakeRecords(), "1002:2/1");
}

TEST_F(FramePath, FrameToAnUnknownMacIsNotHandled)
{
    JoinMode(1);
    // Carol has not been added, so no member owns this MAC and the frame is refused before a
    // channel is looked for.
    EXPECT_FALSE(SendFrame(kCarolMac));
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(P2PCalls(), "");
}

TEST_F(FramePath, MulticastMacInNetworkLayerModeIsNotRelayed)
{
    JoinMode(1);
    // A group address of IPv4 multicast. Mode 1 refuses the frame, while mode 2 sends the same one
    // to every member.
    const uint8_t multicast[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
    EXPECT_FALSE(SendFrame(multicast));
    EXPECT_TRUE(Sent().empty());
}

TEST_F(FramePath, FrameToTheOwnMacGoesBackIntoTheInterface)
{
    JoinMode(1);
    AddMember(kBob, "10.26.0.3", kBobMac, 0);
    EXPECT_TRUE(SendFrame(kOwnMac, 80));
    // The frame is written to the driver's interface at its full 80 bytes.
    ASSERT_EQ(driver->Frames().size(), 1u);
    EXPECT_EQ(driver->Frames()[0].size(), 80u);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(P2PCalls(), "");
    uint64_t received = 0, sent = 0;
    core->GetTotalTraffic(received, sent);
    // A frame that loops back does not count as sent.
    EXPECT_EQ(sent, 0u);
}

TEST_F(FramePath, BroadcastsNeedTheSwitchAnOnlineMemberAndNoTunDriver)
{
    const uint8_t all[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    JoinMode(1);  // broadcast off
    AddMember(kBob, "10.26.0.3", kBobMac, 0);
    // With broadcast off the frame still counts as handled, so the result alone does not show that
    // nothing was sent.
    EXPECT_TRUE(SendFrame(all));
    EXPECT_TRUE(Sent().empty());

    VpnClientSession s = AliceSession();
    s.broadcast = 1;
    // The broadcast setting comes with the session, so the first session is stopped and a second
    // one joined with it switched on.
    OnReactor([&] { core->Stop(); });
    const E_Driver_Type was = g_eDriverType;
    g_eDriverType = E_DRIVER_TAP;  // the tun driver takes no broadcasts
    Join(s);
    // The driver type matters while joining and is put back at once, so that the global does not
    // leak into other tests.
    g_eDriverType = was;
    // The new session has its own P2P manager. With the old pointer AddMember would clear a log
    // that is no longer in use.
    p2p = services.LastP2PManager();
    AddMember(1001, "10.26.0.2", kOwnMac, 0);
    // The own entry 1001 is online but does not count as a receiver.
    EXPECT_TRUE(SendFrame(all));
    EXPECT_TRUE(Sent().empty()) << "no other member online";
    AddMember(kBob, "10.26.0.3", kBobMac, 0);
    EXPECT_TRUE(SendFrame(all));
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Sent()[0].first, kEthernetFrame);
    EXPECT_EQ(TakeRecords(), "") << "broadcasts are not recorded";
}

TEST_F(FramePath, BroadcastWithTheTunDriverIsRefusedWithALine)
{
    VpnClientSession s = AliceSession();
    s.broadcast = 1;
    const E_Driver_Type was = g_eDriverType;
    // Set just for the join, as in the test above. The session remembers which driver it runs on.
    g_eDriverType = E_DRIVER_TUN;
    Join(s);
    g_eDriverType = was;
    p2p = services.LastP2PManager();
    AddMember(1001, "10.26.0.2", kOwnMac, 0);
    AddMember(kBob, "10.26.0.3", kBobMac, 0);
    core->stream->Clear();
    const uint8_t all[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Handled, in the sense that no other step should pick the frame up, but dropped with a log
    // line.
    EXPECT_TRUE(SendFrame(all));
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(logged_has("[VpnNetworkBase] wintun not support broadcast"));
}

TEST_F(FramePath, DataLinkModeFloodsGroupFramesAndFullArpRequests)
{
    JoinMode(2);
    AddMember(kBob, "10.26.0.3", kBobMac, 0);
    // With this link a frame for Bob alone shows up as SendP2P, while a flooded one shows up on
    // the stream. That tells the two apart below.
    core->Members().SetMbrP2PID(kBob, 3);
    const uint8_t multicast[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
    EXPECT_TRUE(SendFrame(multicast));
    // An ARP request to Bob's MAC: 42 bytes are flooded, 41 go to Bob alone.
    std::string arp = Ipv4Frame(kBobMac, kOwnMac, "10.26.0.2", "10.26.0.3", 42);
    // Bytes 12 and 13 hold the Ethernet type, 0x0806 for ARP, and bytes 20 and 21 the operation, 1
    // for a request. The Ethernet header's 14 bytes and the 28 of an ARP packet make 42, so 41 is
    // one byte short of a full request.
    arp[12] = 0x08;
    arp[13] = 0x06;
    arp[20] = 0x00;
    arp[21] = 0x01;
    CRefObj<IBuffer> a42 = cpy2buf(arp.data(), 42);
    CRefObj<IBuffer> a41 = cpy2buf(arp.data(), 41);
    EXPECT_TRUE(core->OnReadVNCFrame(a42.get()));
    EXPECT_TRUE(core->OnReadVNCFrame(a41.get()));
    const auto sent = Sent();
    // The multicast frame and the 42-byte request. The 41-byte one went over Bob's P2P link.
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& [type, payload] : sent) {
        EXPECT_EQ(type, kForwardEx);
        // Bytes 4 to 7 of the message are the destination in big-endian order, and 0 there
        // addresses the whole group.
        EXPECT_EQ(GetBE32(reinterpret_cast<const uint8_t*>(payload.data()) + 4), 0u) << "to every member";
    }
    EXPECT_EQ(P2PCalls(), "SendP2P(3,41)");
    EXPECT_TRUE(SendFrame(kOwnMac));
    EXPECT_EQ(P2PCalls(), "SendP2P(3,41)") << "a frame to the own MAC leaves nothing";
}

TEST_F(FramePath, ConnectTypeReportIsLittleEndianAndOnlyForOnlineMembers)
{
    JoinMode(1);
    AddMember(kBob, "10.26.0.3", kBobMac, 0);
    core->Members().SetMbrP2PID(kBob, 3);
    // Makes the second field of the event differ from 0, so that it can be told from the other
    // two.
    core->Members().SetForceForward(kBob, 5);
    EXPECT_EQ(ConnectType(kBob), ECONNECT_P2P);
    EXPECT_EQ(listener.Args("OnVPNConnectTypeChanged"), std::vector<std::string>{"1002,5,1"});
    EXPECT_EQ(core->Members().GetMbrByID(kBob)->connect_type, ECONNECT_P2P);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, kConnectType);
    // 1002 is 0x3EA, so its bytes are EA 03 00 00, followed by type 1 as 01 00 00 00. The length
    // is given because the text contains zero bytes, at which the string would otherwise end.
    EXPECT_EQ(sent[0].second, std::string("\xEA\x03\x00\x00\x01\x00\x00\x00", 8));
    EXPECT_TRUE(logged_has("[VpnNetworkBase] connect type to SN-1002 is p2p"));

    core->stream->Clear();
    AddMember(1003, "10.26.0.4", kCarolMac, 0, false);
    // The listener is told about an offline member too, but no report goes to the server.
    EXPECT_EQ(ConnectType(1003), ECONNECT_TCP_FORWARD);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(ConnectType(4242), static_cast<EConnectType>(-1)) << "unknown member: nothing";
}

// ---- relogin throttles and forward records ----

TEST_F(FramePath, UdpReloginsAreThrottledToOnePerFiveSeconds)
{
    JoinMode(1);
    AddMember(kBob, "10.26.0.3", kBobMac, 0);
    // Settle lets the queued relogin run before the log is read. The log is then emptied, so that
    // the next call sees new logins alone.
    auto logins = [&] {
        clock.Settle();
        std::string out;
        for (const std::string& op : p2p->calls.Ops())
            if (op == "ProcP2PInit" || op.rfind("Login", 0) == 0) out += op + " ";
        p2p->calls.Clear();
        return out;
    };
    // No login is up in the fake manager, so the first frame starts a relogin for IPv4 and IPv6 at
    // once.
    SendFrame(kBobMac);
    EXPECT_EQ(logins(), "ProcP2PInit LoginUDP LoginUDP6 ");
    EXPECT_TRUE(logged_has("p2p server(ipv4) is not connected, now try to relogin, reconnect count=1"));
    EXPECT_TRUE(logged_has("p2p server(ipv6) is not connected, now try to relogin, reconnect count=1"));
    clock.Advance(3000);
    SendFrame(kBobMac);
    EXPECT_EQ(logins(), "");
    // Now 6 s after the first relogin but 3 s after the frame that was held back. The relogin
    // happens, so a refused attempt does not restart the five seconds.
    clock.Advance(3000);
    SendFrame(kBobMac);
    EXPECT_EQ(logins(), "ProcP2PInit LoginUDP LoginUDP6 ");
    EXPECT_TRUE(logged_has("p2p server(ipv4) is not connected, now try to relogin, reconnect count=2"));
}

TEST_F(FramePath, TcpReloginsAreThrottledToOnePerFifteenSeconds)
{
    JoinMode(1);
    AddMember(kBob, "10.26.0.3", kBobMac, kTcpForward);
    // With force_forward 2 and the TCP forward bit the frame heads for the TCP forward server, and
    // that step is what notices the missing TCP session.
    core->Members().SetForceForward(kBob, 2);
    p2p->login_udp.set(true);  // only the TCP session is down
    p2p->login_udp6.set(true);
    auto tcp_logins = [&] {
        clock.Settle();
        const size_t n = p2p->calls.Count("LoginTcp");
        p2p->calls.Clear();
        return n;
    };
    SendFrame(kBobMac);
    EXPECT_EQ(tcp_logins(), 1u);
    EXPECT_TRUE(logged_has("p2p tcp server is not connected, now try to relogin, reconnect count=1"));
    // 6 s would be enough for a UDP relogin but not for a TCP one.
    clock.Advance(6000);
    SendFrame(kBobMac);
    EXPECT_EQ(tcp_logins(), 0u);
    // 16 s after the first login and 10 s after the refused attempt: the fifteen seconds run from
    // the login.
    clock.Advance(10000);
    SendFrame(kBobMac);
    EXPECT_EQ(tcp_logins(), 1u);
    EXPECT_TRUE(logged_has("p2p tcp server is not connected, now try to relogin, reconnect count=2"));
}

TEST_F(FramePath, RecordsAreHandedOverOnceAndDroppedWithTheMember)
{
    JoinMode(1);
    AddMember(kBob, "10.26.0.3", kBobMac, 0);
    AddMember(1003, "10.26.0.4", kCarolMac, 0);
    core->Members().SetMbrP2PID(kBob, 3);
    SendFrame(kBobMac);
    // Two frames over the same channel leave one record for Bob.
    SendFrame(kBobMac);
    SendFrame(kCarolMac);
    // Compares the length alone, as the two records may come in either order.
    EXPECT_EQ(TakeRecords().size(), std::string("1002:0/0 1003:2/1").size());
    EXPECT_EQ(TakeRecords(), "") << "handed over once";
    SendFrame(kCarolMac);
    OnReactor([&] {
        // The pointer is taken before the deletion, since the event needs the member's data after
        // the list has let go of it.
        auto carol = core->Members().GetMbrByID(1003);
        core->Members().DeleteMemeber(1003);
        core->OnMemerDeleteEvent(*carol, 0);
    });
    EXPECT_EQ(TakeRecords(), "") << "a deleted member's record goes with it";

    VpnTrafficData sent, received;
    core->GetTrafficInfo(sent, received);
    // Two 60-byte frames to Bob over P2P give 120. Carol's two went through the relay and give
    // another 120, which stay in the overall figures after she is deleted.
    EXPECT_EQ(sent.p2p_udp, 120u);
    EXPECT_EQ(sent.relay, 120u);
    std::map<uint64_t, VpnTrafficData> ms, mr;
    core->GetTrafficInfo(ms, mr);
    ASSERT_EQ(ms.size(), 1u) << "the deleted member is not copied out";
    EXPECT_EQ(ms[kBob].sn, "SN-1002");
    uint64_t r = 0, s = 0;
    core->GetTotalTraffic(r, s);
    // The total still has the deleted member's share: 120 + 120.
    EXPECT_EQ(s, 240u);
}

TEST_F(FramePath, ForwardTaskRepeatsEveryTenSeconds)
{
    JoinMode(1);
    AddMember(kBob, "10.26.0.3", kBobMac, 0);
    SendFrame(kBobMac);
    // No one calls the task here; the clock passing ten seconds does. The second frame and advance
    // show that the timer sets itself again.
    clock.Advance(10000);
    EXPECT_EQ(p2p->calls.ArgsOf("PushMemberForwardInfo").size(), 1u);
    // Records are handed over once, so the second round needs a new frame to have something to
    // push.
    SendFrame(kBobMac);
    clock.Advance(10000);
    EXPECT_EQ(p2p->calls.ArgsOf("PushMemberForwardInfo").size(), 2u);
}

TEST_F(FramePath, MemberGoingOfflineLosesItsLinksAndRecord)
{
    JoinMode(1);
    AddMember(kBob, "10.26.0.3", kBobMac, 0);
    core->Members().SetMbrP2PID(kBob, 3);
    core->Members().SetMbrFwdID(kBob, 11);
    core->Members().SetDirerizID(kBob, 9, 2);
    SendFrame(kBobMac);
    auto before = core->Members().GetMbrByID(kBob);
    // A copy with one field changed, because the event compares the state before with the state
    // after.
    auto offline = std::make_shared<MyVPNGrpMbr>(*before);
    offline->online = false;
    // Raised by hand and on the reactor. The handler clears the links in the member list, so the
    // member is read again below.
    OnReactor([&] { core->OnMemerUpdateEvent(*before, *offline, 0); });
    EXPECT_EQ(p2p->calls.Count("CloseMbrP2P"), 1u);
    auto now = core->Members().GetMbrByID(kBob);
    EXPECT_EQ(now->p2p_id, kNone);
    EXPECT_EQ(now->fwd_id, 0u);
    EXPECT_EQ(now->direriz_id, kNone);
    // The frame sent above had left a record, which goes with the links. This call also empties
    // the P2P log, so CloseMbrP2P had to be counted before it.
    EXPECT_EQ(TakeRecords(), "");
    EXPECT_EQ(listener.Count("OnVPNConnectTypeChanged"), 1u);
}

TEST_F(FramePath, EleventhMemberGetsNoEarlyPunchButItsP2PInfo)
{
    JoinMode(1);
    size_t punches = 0, infos = 0;
    for (uint32_t i = 0; i < 11; ++i) {
        const uint8_t mac[6] = {0x02, 0x01, 0, 0, 0, static_cast<uint8_t>(i)};
        auto m = std::make_shared<MyVPNGrpMbr>();
        m->id = 2000 + i;
        std::memcpy(m->mac.b, mac, 6);
        m->online = true;
        // The insert event is raised directly, without adding the member to the list. The calls
        // pile up in the log, so the last counts cover all eleven members.
        OnReactor([&] { core->OnMemerInsertEvent(*m, 0); });
        punches = p2p->calls.Count("SendP2PStunRequestEx");
        infos = p2p->calls.Count("PushMemberP2PInfo");
    }
    // The eleventh member's punch is left to the time when a frame is sent to it, while its P2P
    // information is handed over right away.
    EXPECT_EQ(punches, 10u);
    EXPECT_EQ(infos, 11u);
}

// ---- frames in ----

TEST_F(FramePath, InboundFramesAreCheckedAndCountedByChannel)
{
    JoinMode(1);
    AddMember(kBob, "10.26.0.3", kBobMac, 0, true, "192.168.7.0", "255.255.255.0");
    AddMember(1003, "10.26.0.4", kCarolMac, 0);
    const uint8_t zero[6] = {};
    struct In {
        const char* src;
        uint32_t sender;
        uint16_t channel;
        uint8_t protocol;
        bool written;
    } frames[] = {
        {"10.26.0.3", kBob, 0, 0, true},    // P2P UDP
        {"192.168.7.9", kBob, 1, 1, true},  // forward TCP, from Bob's LAN
        {"10.26.0.3", 0, 2, 1, true},       // relayed, no sender named
        {"10.26.0.4", kBob, 0, 0, false},   // Carol's address from Bob
        {"10.26.0.2", kBob, 0, 0, false},   // this client's address
        {"10.26.0.2", 0, 2, 1, false},      // this client's address through the relay
        {"8.8.8.8", 0, 2, 1, false},        // nobody's address through the relay
        {"8.8.8.8", kBob, 3, 1, false},     // outside address
    };
    for (const In& f : frames) {
        // The source MAC is zero and frames still pass, so in mode 1 it is the source IP address
        // that is checked.
        const std::string frame = Ipv4Frame(kOwnMac, zero, f.src, "10.26.0.2", 100);
        EXPECT_EQ(core->OnReceiveEthernetFrame(frame.data(), frame.size(), nullptr, f.sender, f.channel, f.protocol),
                  f.written)
            << f.src << " from " << f.sender;
    }
    // 14 bytes of Ethernet header and 20 of IPv4 header make 34, so 33 bytes cannot hold a whole
    // source header and are refused.
    const std::string short_frame = Ipv4Frame(kOwnMac, zero, "10.26.0.3", "10.26.0.2", 33);
    EXPECT_FALSE(core->OnReceiveEthernetFrame(short_frame.data(), 33, nullptr, kBob, 0, 0));
    EXPECT_EQ(driver->Frames().size(), 3u);
    EXPECT_EQ(core->GetInboundDrops(InboundVerdict::kForgedSource), 3u);
    EXPECT_EQ(core->GetInboundDrops(InboundVerdict::kOwnSource), 1u);
    EXPECT_EQ(core->GetInboundDrops(InboundVerdict::kNoOwner), 1u);
    EXPECT_EQ(core->GetInboundDrops(InboundVerdict::kShort), 1u);

    VpnTrafficData sent, received;
    core->GetTrafficInfo(sent, received);
    // Three frames were accepted, one on each of these channels, at 100 bytes apiece. Refused
    // frames are not counted.
    EXPECT_EQ(received.p2p_udp, 100u);
    EXPECT_EQ(received.fwd_tcp, 100u);
    EXPECT_EQ(received.relay, 100u);
    EXPECT_EQ(received.direriz_p2p, 0u);
    uint64_t r = 0, s = 0;
    core->GetTotalTraffic(r, s);
    EXPECT_EQ(r, 300u);
    // Includes the relayed frame that named no sender: its source address led to Bob. Carol's
    // figure stays 0, although a frame bore her address.
    EXPECT_EQ(core->Members().GetMbrByID(kBob)->traffic.recv_bytes, 300);
    EXPECT_EQ(core->Members().GetMbrByID(1003)->traffic.recv_bytes, 0);
    EXPECT_TRUE(logged_has("[VpnNetworkBase] drop frame from member 1002"));
}

// Frames that arrive in one burst of the delivering thread are counted when
// it ends, to the same figures; a burst that ends after the core is gone
// counts nothing.
TEST_F(FramePath, InboundFramesOfABurstAreCountedWhenItEnds)
{
    JoinMode(1);
    AddMember(kBob, "10.26.0.3", kBobMac, 0);
    AddMember(1003, "10.26.0.4", kCarolMac, 0);
    const uint8_t zero[6] = {};
    const std::string bob = Ipv4Frame(kOwnMac, zero, "10.26.0.3", "10.26.0.2", 100);
    const std::string carol = Ipv4Frame(kOwnMac, zero, "10.26.0.4", "10.26.0.2", 60);
    uint64_t r = 0, s = 0;
    {
        // While this object lives, frames delivered by this thread are written at once, but their
        // counts are held back until its scope ends.
        zv::Burst burst;
        for (int i = 0; i < 40; ++i) {
            ASSERT_TRUE(core->OnReceiveEthernetFrame(bob.data(), bob.size(), nullptr, kBob, 0, 0));
            if (i % 4 == 0) {
                ASSERT_TRUE(core->OnReceiveEthernetFrame(bob.data(), bob.size(), nullptr, kBob, 1, 1));
            }
            if (i % 8 == 0) {
                ASSERT_TRUE(core->OnReceiveEthernetFrame(carol.data(), carol.size(), nullptr, 1003, 0, 0));
            }
        }
        core->GetTotalTraffic(r, s);
        EXPECT_EQ(r, 0u) << "counted when the burst ends";
    }
    core->GetTotalTraffic(r, s);
    // 40 frames from Bob over P2P, 10 over the TCP forward (i = 0, 4, ... 36) and 5 from Carol (i
    // = 0, 8, ... 32): 4000 + 1000 + 300 = 5300.
    EXPECT_EQ(r, 40u * 100 + 10u * 100 + 5u * 60);
    VpnTrafficData sent, received;
    core->GetTrafficInfo(sent, received);
    EXPECT_EQ(received.p2p_udp, 40u * 100 + 5u * 60);
    EXPECT_EQ(received.fwd_tcp, 10u * 100);
    // Bob's bytes from both channels together, 4000 + 1000. Held-back counts are kept apart by
    // member as well as by channel.
    EXPECT_EQ(core->Members().GetMbrByID(kBob)->traffic.recv_bytes, 5000);
    EXPECT_EQ(core->Members().GetMbrByID(1003)->traffic.recv_bytes, 300);

    {
        zv::Burst burst;
        ASSERT_TRUE(core->OnReceiveEthernetFrame(bob.data(), bob.size(), nullptr, kBob, 0, 0));
        // Destroys the core while the burst still has a frame to count. The end of the scope must
        // then not reach into the core, so nothing after this line may use it.
        OnReactor([this] { core.reset(); });
    }
}

TEST_F(FramePath, DataLinkModeBindsHostMacsButNoMembersOwn)
{
    JoinMode(2);
    AddMember(kBob, "10.26.0.3", kBobMac, 0);
    AddMember(1003, "10.26.0.4", kCarolMac, 0);
    const uint8_t host[6] = {0x02, 0x99, 0, 0, 0, 1};
    // The IP addresses belong to no member, and the first frame is accepted all the same: mode 2
    // goes by the source MAC.
    auto frame_from = [&](const uint8_t src[6]) { return Ipv4Frame(kOwnMac, src, "192.168.1.5", "192.168.1.6", 80); };
    std::string f = frame_from(host);
    EXPECT_TRUE(core->OnReceiveEthernetFrame(f.data(), f.size(), nullptr, kBob, 0, 0));
    unsigned id = 0;
    // The accepted frame taught the core that this host sits behind Bob, so frames for its MAC can
    // be sent to him.
    ASSERT_TRUE(core->Members().GetIDByMac(MacOfBytes(host), id));
    EXPECT_EQ(id, kBob);
    f = frame_from(kCarolMac);
    EXPECT_FALSE(core->OnReceiveEthernetFrame(f.data(), f.size(), nullptr, kBob, 0, 0));
    // The refused frame did not move Carol's MAC to Bob; the lookup still leads to 1003.
    ASSERT_TRUE(core->Members().GetIDByMac(MacOfBytes(kCarolMac), id));
    EXPECT_EQ(id, 1003u);
    f = frame_from(kOwnMac);
    EXPECT_FALSE(core->OnReceiveEthernetFrame(f.data(), f.size(), nullptr, kBob, 0, 0));
    f = frame_from(host);
    EXPECT_FALSE(core->OnReceiveEthernetFrame(f.data(), f.size(), nullptr, 4242, 0, 0)) << "unknown sender";
    // A relayed broadcast names no sender: written, not counted, binds nothing.
    const uint8_t other[6] = {0x02, 0x99, 0, 0, 0, 2};
    f = frame_from(other);
    EXPECT_TRUE(core->OnReceiveEthernetFrame(f.data(), f.size(), nullptr, 0, 2, 1));
    EXPECT_FALSE(core->Members().GetIDByMac(MacOfBytes(other), id));
    // The host's frame from Bob and the relayed one. The refused frames did not reach the driver.
    EXPECT_EQ(driver->Frames().size(), 2u);
    uint64_t r = 0, s = 0;
    core->GetTotalTraffic(r, s);
    // One frame of 80 bytes, the one with a known sender.
    EXPECT_EQ(r, 80u);
    // Carol's MAC and this client's own MAC, both used by Bob.
    EXPECT_EQ(core->GetInboundDrops(InboundVerdict::kForgedSource), 2u);
    EXPECT_EQ(core->GetInboundDrops(InboundVerdict::kUnknownSender), 1u);
}

TEST_F(FramePath, FourteenByteFrameIsWrittenAndThirteenIsNot)
{
    JoinMode(2);
    AddMember(kBob, "10.26.0.3", kBobMac, 0);
    // Two MAC addresses and a type field with no payload, the smallest complete Ethernet header.
    // Mode 2 needs no IP header, so the limit is lower than the 34 bytes of mode 1.
    std::string f(14, '\0');
    std::memcpy(f.data(), kOwnMac, 6);
    std::memcpy(f.data() + 6, kBobMac, 6);
    // The same buffer with its length given as one less, so the length alone decides.
    EXPECT_FALSE(core->OnReceiveEthernetFrame(f.data(), 13, nullptr, kBob, 2, 1));
    EXPECT_TRUE(core->OnReceiveEthernetFrame(f.data(), 14, nullptr, kBob, 2, 1));
    uint64_t r = 0, s = 0;
    core->GetTotalTraffic(r, s);
    EXPECT_EQ(r, 14u);
}

}  // namespace

namespace {

TEST_F(FramePath, QueriesOfMembersAddressesAndNames)
{
    JoinMode(1);
    AddMember(kBob, "10.26.0.3", kBobMac, 0, true, "192.168.7.0", "255.255.255.0");
    unsigned id = 0;
    EXPECT_TRUE(core->GetIDByIP(inet_addr("192.168.7.40"), id));
    EXPECT_EQ(id, kBob);
    EXPECT_FALSE(core->GetIDByIP(inet_addr("8.8.8.8"), id));
    std::vector<MyVPNGrpMbr> members;
    core->GetMbrs(members);
    // Bob and the client itself.
    EXPECT_EQ(members.size(), 2u);
    p2p->public_ip.set("203.0.113.9");
    EXPECT_EQ(core->GetPublicIp(), "203.0.113.9");
    p2p->server_rtt.set(42);
    EXPECT_EQ(core->GetP2PServerRTT(), 42);
    core->ChangeGroupName("renamed");
    // The name is kept in the session and in the group, and a rename has to reach both.
    EXPECT_EQ(core->GetSession().networkname, "renamed");
    EXPECT_EQ(core->GetGroup().name, "renamed");
}

TEST_F(FramePath, ExternalDescriptorIsUsedByTheNextStart)
{
    // Set before the start, as the descriptor is picked up when the driver is started during the
    // join.
    core->SetExternalVirtualNetCardFD(7);
    ASSERT_EQ(Run(), 0);
    OnReactor([&] { core->OnConnect(false); });
    // The join answer comes in as a message here, since handling it is what starts the driver.
    Deliver(vpnmsg::kJoinGroupRes, vpnmsg::EncodeJoinGroupReply(0, 1001, 0x0100007F, 0x3930));
    // The fake driver cannot run on a descriptor: the start fails with 215.
    EXPECT_TRUE(logged_has("[VpnNetworkBase] use external fd to run ethernet driver failed"));
    EXPECT_EQ(listener.Args("OnVNCInit"), std::vector<std::string>{"0"});
}

}  // namespace
