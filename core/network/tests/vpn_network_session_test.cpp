// The relay session of the network core on a manual clock with a fake relay
// stream: the bytes of the upgrade text and the join, the join reply and its
// failures, keep-alive and the join deadline, the disconnect path.
#include <gtest/gtest.h>

#include "base/frame_buffer.h"

#include "core/network/tests/network_session_fixture.h"

using namespace vpnmsg;
using namespace zv_test;

namespace {

std::string Hex(const std::string& s) { return HexText(AsBytes(s)); }

}  // namespace

// Run only announces the attempt; the upgrade text and the join are both written when the stream
// reports its connect.
TEST_F(NetworkSession, ConnectSendsTheUpgradeTextAndTheSeventyByteJoin)
{
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(listener.Count("OnVpnConnectBegin"), 1u);
    OnReactor([&] { core->OnConnect(false); });
    EXPECT_EQ(listener.Count("OnVpnConnectOk"), 1u);
    auto sent = core->stream->Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0],
              "POST multiplex KWREMT/1.0\r\nHost: 127.0.0.1:7443\r\nUser-Agent: ZudadizuDid/6.15.2 (mac; x64; local)\r\n\r\n");
    ASSERT_EQ(sent[1].size(), 70u);
    // The 70 bytes are a 20-byte header and a 50-byte body. The header holds the whole length in
    // little-endian order (46000000 is 70), while the numbers after the credential are big-endian.
    // The credential takes offsets 24 to 55 and depends on the session's join key, so the expected
    // bytes come from the same helper instead of a literal.
    uint8_t cred[32];
    WriteJoinCredential(AliceSession().join_key, cred);
    EXPECT_EQ(Hex(sent[1]), "00000000" "0000" "0000" "46000000" "05000800" "00000000" "89130000" +
                                HexText(AsBytes(cred, 32)) + "00000002" "0003edda" "0004" "05" "02" "0000");
}

TEST_F(NetworkSession, UpgradeHostIsTheNetworksRelayElseTheSessionsServer)
{
    VpnGroupItem g = AliceNetwork();
    g.server = "relay.example:443";
    ASSERT_EQ(Run(AliceSession(), g), 0);
    OnReactor([&] { core->OnConnect(false); });
    EXPECT_NE(core->stream->Sent()[0].find("Host: relay.example:443\r\n"), std::string::npos);
}

TEST_F(NetworkSession, MultiLinkAndIpv6ChangeTheJoin)
{
    g_bMLink = true;
    // The probe tells the families apart by the colon in the destination, so an IPv6 destination
    // yields fd00::2, the address the join extension must then carry.
    VpnIPHelper::SetProbe([](const char* destination, std::string& ip) {
        ip = std::strchr(destination, ':') ? "fd00::2" : "127.0.0.1";
        return true;
    });
    ASSERT_EQ(Run(), 0);
    OnReactor([&] { core->OnConnect(false); });
    // The flag is global to the process, so it goes back to false as soon as the join is written
    // and before the checks on its bytes.
    g_bMLink = false;
    const std::string join = core->stream->Sent()[1];
    const std::string ext = JoinExtensionText("fd00::2");
    ASSERT_EQ(join.size(), 70u + ext.size());
    // Against the plain join, 0003edda has become 0003edde: the bit 0x4 is added and the other
    // bits stay. The field keeps its offset of 60 because the extension is appended after byte 70
    // and moves nothing in front of it.
    EXPECT_EQ(Hex(join.substr(60, 4)), "0003edde");
    EXPECT_EQ(join.substr(70), ext);
}

TEST_F(NetworkSession, ServerWithoutPortIsRefusedWith213)
{
    // The address is refused inside Run itself, so the caller learns of it from the return value.
    // The listener has seen the begin event by then and gets no failure or disconnect event to
    // match it.
    EXPECT_EQ(Run(AliceSession("127.0.0.1")), 213);
    EXPECT_TRUE(logged_has("[VpnNetworkBase] vpn server address error, 127.0.0.1"));
    EXPECT_EQ(listener.calls.Ops(), std::vector<std::string>{"OnVpnConnectBegin"});
}

TEST_F(NetworkSession, SixteenByteReplyJoinsInNlModeAndBringsTheNetworkUp)
{
    Join();
    EXPECT_EQ(core->GetMemberID(), 1001u);
    EXPECT_EQ(core->GetServerVersion(), 0u);
    EXPECT_EQ(core->GetVncMode(), 1u);
    EXPECT_TRUE(logged_has("joined group OK. client id: 1001, server version: 0, server functions: 0, vnc nl mode"));
    EXPECT_EQ(listener.Args("OnVpnNetworkPhase"),
              (std::vector<std::string>{"3,0", "3,1", "6,0", "6,2"}));  // the fake P2P manager does not run
    EXPECT_EQ(listener.Args("OnVpnNetworkSuccess"), std::vector<std::string>{"16777343,14640"});
    EXPECT_EQ(listener.Count("OnVNCLoad"), 1u);
    EXPECT_EQ(listener.Args("OnVNCInit"), std::vector<std::string>{"1"});
    EXPECT_TRUE(driver_tun);
    ASSERT_EQ(driver->calls.All().size(), 2u);  // Run, then the filter left out of a plain network
    EXPECT_EQ(driver->calls.All()[0].args[0], "02-0A-0E-0D-0C-0B");
    EXPECT_EQ(driver->calls.Ops()[1], "RemoveEventListener");
    auto p2p = services.LastP2PManager();
    ASSERT_TRUE(p2p);
    EXPECT_EQ(p2p->calls.Count("UpdateToVpnSvrTime"), 1u);
    EXPECT_EQ(p2p->calls.Count("Run"), 1u);
    EXPECT_EQ(services.LastNatDetect()->calls.All().back().args[0], "127.0.0.1:3478");
    EXPECT_EQ(listener.Count("OnP2PModuleRunning"), 1u);
}

// A reply shorter than the fixed sixteen bytes is dropped whole, but a bad item after them costs
// only that item: with 31 bytes instead of 32 the join still stands and the mode stays 1. The last
// case puts an item of another type first, so the reader has to step over its 24 bytes to find
// type 2.
TEST_F(NetworkSession, JoinReplyTable)
{
    struct Case {
        const char* name;
        std::string payload;
        bool joined;
        uint32_t mode;
        const char* line;
    };
    const Case cases[] = {
        {"15 bytes", std::string(15, '\0'), false, 1, "Invalid Package."},
        {"type 2 of 31 bytes", EncodeJoinGroupReply(0, 1001, 0, 0, true, 3, 4, {{2, std::string(31, 'x')}}), true, 1,
         "tlv value size error, dmc size = 32, tlv value size = 31"},
        {"second item type 2 of 32",
         EncodeJoinGroupReply(0, 1001, 0, 0, true, 3, 4, {{1, std::string(24, 'a')}, {2, std::string(32, 'b')}}),
         true, 2, "vnc dll mode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Run(), 0);
        OnReactor([&] { core->OnConnect(false); });
        Deliver(kJoinGroupRes, c.payload);
        EXPECT_EQ(core->GetMemberID() != 0, c.joined);
        EXPECT_EQ(core->GetVncMode(), c.mode);
        EXPECT_TRUE(logged_has(c.line));
        if (c.mode == 2) {
            // The first item is filled with 'a' and the second with 'b', so this byte proves that
            // the content was taken from the right item. In this mode the driver is asked for
            // without a tun device.
            EXPECT_EQ(core->GetRunModeContent()[0], 'b');
            EXPECT_FALSE(driver_tun);
            EXPECT_EQ(driver_mode, VNC_MODE_DLL);
        }
    }
}

TEST_F(NetworkSession, RefusedJoinsSetTheReasonCloseAndReportTheResult)
{
    struct Case {
        uint32_t result;
        // Results 1 to 4 each have a reason of their own; 9 stands for a result outside that list
        // and leaves 0xFFFFFFFF, the value also reported when no reason was set.
        uint32_t reason;
    } cases[] = {{1, 1004}, {2, 1}, {3, 1005}, {4, 1006}, {9, 0xFFFFFFFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        listener.calls.Clear();
        ASSERT_EQ(Run(), 0);
        OnReactor([&] { core->OnConnect(false); });
        // The count is taken after Run because starting a session can close the stream of the
        // round before, which must not be mistaken for the close caused by the refusal.
        const int before = core->stream->disconnects;
        Deliver(kJoinGroupRes, EncodeJoinGroupReply(c.result, 0, 0, 0));
        EXPECT_EQ(core->GetDisconnectReason(), c.reason);
        EXPECT_EQ(core->stream->disconnects, before + 1);
        EXPECT_EQ(listener.Args("OnVpnJoinGroupFail"), std::vector<std::string>{std::to_string(c.result)});
        // The reason set by the reply has to last until the stream reports its end, since the
        // disconnect event carries it as its first field.
        OnReactor([&] { core->OnDisconnect(core->stream.get(), 0); });
        ASSERT_EQ(listener.Count("OnVpnNetworkDisconnect"), 1u);
        EXPECT_EQ(listener.Args("OnVpnNetworkDisconnect")[0], std::to_string(c.reason) + ",false,false,0,0");
    }
}

TEST_F(NetworkSession, VirtualInterfaceFailureEndsTheJoinWith215)
{
    // The server accepts the join here and the failure is local: the driver does not start. The
    // phase therefore ends at 3,2 instead of 3,1, the stream is closed from this side and the
    // driver is let go, with no success event.
    driver->run_result = false;
    ASSERT_EQ(Run(), 0);
    OnReactor([&] { core->OnConnect(false); });
    Deliver(kJoinGroupRes, EncodeJoinGroupReply(0, 1001, 0, 0));
    EXPECT_EQ(core->GetDisconnectReason(), 215u);
    EXPECT_EQ(listener.Args("OnVNCInit"), std::vector<std::string>{"0"});
    EXPECT_EQ(listener.Args("OnVpnNetworkPhase").back(), "3,2");
    EXPECT_EQ(listener.Count("OnVpnNetworkSuccess"), 0u);
    EXPECT_EQ(core->stream->disconnects, 1);
    EXPECT_FALSE(core->GetDriver());
}

// The timer fires once per interval and compares the time since the last sign of life with a limit
// of 100000 ms. At exactly 100000 the limit is not yet passed and an echo goes out; at 100001 it
// is, so the stream is closed and nothing is sent.
TEST_F(NetworkSession, KeepAliveSendsTheEchoAtTheLimitAndGivesUpOneMillisecondLater)
{
    struct Case {
        uint64_t interval;
        bool echo;
    } cases[] = {{100000, true}, {100001, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        // The interval is set before Join so that the timer of the new session starts with it.
        CVpnRelaySettings::SetKeepAliveIntervalMs(c.interval);
        Join();
        const int before = core->stream->disconnects;
        const uint64_t joined_at = clock.TickMs();
        ASSERT_TRUE(clock.Advance(c.interval));
        auto sent = Sent();
        if (c.echo) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].first, kForward);
            ASSERT_EQ(sent[0].second.size(), 43u);  // a 63-byte message
            ForwardMessage f;
            ASSERT_EQ(DecodeForward(AsBytes(sent[0].second), f), ForwardCheck::kOk);
            EXPECT_EQ(f.sender, 1001u);
            // The echo is a forward request addressed to its own sender.
            EXPECT_EQ(f.destination, 1001u);
            EXPECT_EQ(f.inner_type, kInnerEchoReply);
            uint64_t tick = 0;
            // The tick is little-endian on the wire, so the loop starts at byte 7 and shifts down
            // to byte 0. The value is the clock at the moment of sending.
            for (int i = 7; i >= 0; --i) tick = tick << 8 | f.inner_payload[i];
            EXPECT_EQ(tick, joined_at + c.interval);
            EXPECT_EQ(core->stream->disconnects, before);
        } else {
            EXPECT_TRUE(sent.empty());
            EXPECT_TRUE(logged_has("[VpnNetworkBase] client keepalive timed out"));
            EXPECT_EQ(core->stream->disconnects, before + 1);
        }
    }
}

// Echoes go out at 60000, 120000 and 180000 ms after the join. The last one is 120000 ms after the
// only echo reply, beyond the 100000 limit, so it is the member list at 150000 that keeps the
// session open.
TEST_F(NetworkSession, EchoRepliesAndMemberListsKeepTheSessionAlive)
{
    Join();
    ASSERT_TRUE(clock.Advance(60000));  // echo
    // The payload is eight zero bytes and not the tick that was sent: the arrival of a reply
    // counts, whatever tick it carries.
    Deliver(kForward, EncodeForward(1001, 1001, kInnerEchoReply, AsBytes(std::string(8, '\0'))));
    EXPECT_EQ(core->GetLastKeepAliveTick(), clock.TickMs());
    ASSERT_TRUE(clock.Advance(60000));  // 60000 since the reply: echo again
    ASSERT_TRUE(clock.Advance(30000));
    Deliver(kUpdateMembers, "<members reset=\"1\"></members>");
    EXPECT_EQ(core->GetLastKeepAliveTick(), clock.TickMs());
    ASSERT_TRUE(clock.Advance(30000));
    EXPECT_EQ(Sent().size(), 3u);
    EXPECT_EQ(core->stream->disconnects, 0);
    EXPECT_FALSE(logged_has("keepalive timed out"));
}

TEST_F(NetworkSession, NoJoinReplyClosesTheStreamAtTheJoinDeadline)
{
    ASSERT_EQ(Run(), 0);
    ASSERT_TRUE(clock.Advance(1000));
    OnReactor([&] { core->OnConnect(false); });  // the deadline counts from the connect again
    // This is 30999 ms after Run, so a deadline still counted from Run would already have closed
    // the stream.
    ASSERT_TRUE(clock.Advance(29999));
    EXPECT_EQ(core->stream->disconnects, 0);
    ASSERT_TRUE(clock.Advance(1));
    EXPECT_EQ(core->stream->disconnects, 1);
    EXPECT_TRUE(logged_has("no join reply from the vpn server in 30000 ms"));
    OnReactor([&] { core->OnDisconnect(core->stream.get(), 0); });
    EXPECT_EQ(listener.Args("OnVpnNetworkDisconnect"), std::vector<std::string>{"4294967295,false,false,0,0"});
}

TEST_F(NetworkSession, JoinDeadlineIsASettingAndTheJoinKillsIt)
{
    CVpnRelaySettings::SetJoinTimeoutMs(500);
    Join();
    // Twice the deadline passes without a close, which shows that the join reply stopped the
    // timer.
    ASSERT_TRUE(clock.Advance(1000));
    EXPECT_EQ(core->stream->disconnects, 0);
    // This session never gets its connect, so the 500 ms run from Run itself: open at 499, closed
    // at 500.
    ASSERT_EQ(Run(), 0);
    const int before = core->stream->disconnects;  // the new Run closed the old session's stream
    ASSERT_TRUE(clock.Advance(499));
    EXPECT_EQ(core->stream->disconnects, before);
    ASSERT_TRUE(clock.Advance(1));
    EXPECT_EQ(core->stream->disconnects, before + 1);
}

TEST_F(NetworkSession, CloseReportsThisSidesInitiativeAndResetClearsTheSession)
{
    Join();
    OnReactor([&] { core->Close(); });
    EXPECT_EQ(core->stream->disconnects, 1);
    // The test keeps its own reference so that the stream can still be looked at, and notified a
    // second time, after the session has ended.
    CRefObj<FakeStreamHandle> stream = core->stream;
    OnReactor([&] { core->OnDisconnect(stream.get(), 0x68); });
    // The second field is true because Close was called on this side, and the last is the error of
    // the stream, 0x68 or 104. The reason stays at 0xFFFFFFFF.
    EXPECT_EQ(listener.Args("OnVpnNetworkDisconnect"), std::vector<std::string>{"4294967295,true,false,0,104"});
    EXPECT_EQ(core->GetMemberID(), 0u);
    EXPECT_FALSE(core->IsInitiative());
    EXPECT_TRUE(stream->detached);
    EXPECT_EQ(driver->calls.Ops().back(), "Stop");
    // A second notification of the same stream finds no session.
    OnReactor([&] { core->OnDisconnect(stream.get(), 0); });
    EXPECT_EQ(listener.Count("OnVpnNetworkDisconnect"), 1u);
    EXPECT_TRUE(logged_has("[VpnNetworkBase] vpn stream hander is null"));
    // Nothing runs on after the session ended: no echo, no time-out.
    ASSERT_TRUE(clock.Advance(300000));
    EXPECT_TRUE(Sent().empty());
}

TEST_F(NetworkSession, ADisconnectOfAnEarlierStreamDoesNotEndTheCurrentSession)
{
    Join();
    CRefObj<FakeStreamHandle> old = core->stream;
    core->stream = new FakeStreamHandle();
    ASSERT_EQ(Run(), 0);  // a new session on a new stream
    EXPECT_TRUE(old->detached);
    // The notification names its stream, and one that is not the current stream is ignored.
    // Without that comparison a late report from the old connection would tear down the new
    // session.
    OnReactor([&] { core->OnDisconnect(old.get(), 0); });
    EXPECT_EQ(listener.Count("OnVpnNetworkDisconnect"), 0u);
}

// A forced logout only records the reason and leaves the stream open, whereas a leave-group
// message, which has no payload, replaces the reason with 1003 and closes the stream from this
// side.
TEST_F(NetworkSession, ServerLeaveGroupAndForcedLogoutSetTheReason)
{
    Join();
    Deliver(kForceLogout, EncodeForceLogout(0x402));
    EXPECT_EQ(core->GetDisconnectReason(), 0x402u);
    EXPECT_EQ(core->stream->disconnects, 0);  // the server closes
    EXPECT_TRUE(logged_has("OnForceLogout is called, reason=1026"));
    Deliver(kForceLogout, std::string(7, '\0'));
    EXPECT_TRUE(logged_has("Invalid Package."));
    Deliver(kLeaveGroup, "");
    EXPECT_EQ(core->GetDisconnectReason(), 1003u);
    EXPECT_EQ(core->stream->disconnects, 1);
}

TEST_F(NetworkSession, SendsWithoutAStreamAnswerMinusOne)
{
    EXPECT_EQ(core->SendToVPNSvr(kEthernetFrame, "x", 1), -1);
    EXPECT_EQ(core->SendForwardRequest(2, kInnerMbrPing, "x", 1), -1);
    EXPECT_EQ(core->SendForwardRequestExByVPNSvr(2, 0, "x", 1), -1);
}

// The message header takes 20 bytes, so 20 bytes of headroom are just enough and 19 force a copy.
// The result is 1320 both ways, 1300 of frame and 20 of header, and only the identity of the
// buffer handed to the stream tells the two paths apart.
TEST_F(NetworkSession, AFrameWithHeadroomTakesTheMessageHeaderInFrontAndIsSentItself)
{
    Join();
    const std::string frame(1300, 'q');
    struct Case {
        uint32_t headroom;
        bool in_place;
    } cases[] = {{20, true}, {42, true}, {19, false}, {0, false}};
    for (const Case& c : cases) {
        core->stream->Clear();
        CRefObj<CFrameBuffer> fb = CFrameBuffer::Create(nullptr, c.headroom, 1300);
        std::memcpy(fb->GetPointer(), frame.data(), frame.size());
        fb->SetSize(frame.size());
        EXPECT_EQ(core->SendFrameToVPNSvr(fb.get()), 1320) << c.headroom;
        auto sent = Sent();
        ASSERT_EQ(sent.size(), 1u) << c.headroom;
        EXPECT_EQ(sent[0].first, kEthernetFrame);
        EXPECT_EQ(sent[0].second, frame);
        EXPECT_EQ(core->stream->Buffers()[0].get() == static_cast<IBuffer*>(fb.get()), c.in_place) << c.headroom;
    }
    // Any other buffer is copied into a message of its own.
    core->stream->Clear();
    CRefObj<IBuffer> plain = cpy2buf(frame.data(), frame.size());
    EXPECT_EQ(core->SendFrameToVPNSvr(plain.get()), 1320);
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Sent()[0].second, frame);
    // The caller's buffer must come back unchanged, as the header goes into the copy.
    EXPECT_EQ(std::string(plain->GetPointer(), plain->GetSize()), frame);
}

TEST_F(NetworkSession, FrameThroughTheRelayIsThirteenBytesEmptyAndRefusedAbove65535)
{
    Join();
    // An empty frame is legal, even with a null pointer, and travels as one zero byte after the
    // 12-byte prefix of sender 1001, destination 1002 and two zero fields. That makes 13 bytes; a
    // frame with content gets no such extra byte.
    EXPECT_GT(core->SendForwardRequestExByVPNSvr(1002, 0, nullptr, 0), 0);
    std::string big(65536, 'b');
    EXPECT_EQ(core->SendForwardRequestExByVPNSvr(1002, 0, big.data(), big.size()), -1);
    EXPECT_GT(core->SendForwardRequestExByVPNSvr(1002, 0, big.data(), 65535), 0);
    auto sent = Sent();
    // The frame of 65536 bytes was refused before anything reached the stream, so only two
    // messages are there.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].first, kForwardEx);
    EXPECT_EQ(Hex(sent[0].second), "000003e9" "000003ea" "0000" "0000" "00");
    EXPECT_EQ(sent[1].second.size(), 12u + 65535u);
}

TEST_F(NetworkSession, NatResultIsReportedToTheRelayAndStored)
{
    Join();
    core->on_nat_detect_result(NAT_TYPE_PORT_RESTRICTED_CONE);
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, kNatReport);
    // The report holds the member id 1001, the result 4 and a zero word, all big-endian.
    EXPECT_EQ(Hex(sent[0].second), "000003e9" "00000004" "00000000");
    EXPECT_TRUE(logged_has("on nat detect, result = 4, desc = port restricted cone"));
    EXPECT_EQ(services.LastP2PManager()->calls.Ops().back(), "SetNatType");
}

// The listener calls Run from inside the disconnect event, so the core has to finish clearing the
// old session before it raises the event. Clearing afterwards would wipe the new server, detach
// the new stream or kill the new join timer, which the checks below cover one by one.
TEST_F(NetworkSession, ASessionStartedFromTheDisconnectEventIsKept)
{
    Join();
    // The handler replaces the core's stream, so the old one needs a reference of its own for the
    // length of the call.
    CRefObj<FakeStreamHandle> old = core->stream;
    listener.on_disconnect = [&] {
        core->stream = new FakeStreamHandle();
        EXPECT_EQ(core->Run(AliceSession("127.0.0.1:7444"), AliceNetwork(), _LINK_DIAGNOSIS_CONFIG{}), 0);
    };
    OnReactor([&] { core->OnDisconnect(old.get(), 0); });
    // The handler is taken out again so that a later disconnect does not start yet another
    // session.
    listener.on_disconnect = nullptr;
    EXPECT_EQ(core->GetSession().server, "127.0.0.1:7444");
    EXPECT_FALSE(core->stream->detached);
    ASSERT_TRUE(clock.Advance(30000));  // the new session's join deadline still runs
    EXPECT_EQ(core->stream->disconnects, 1);
}
