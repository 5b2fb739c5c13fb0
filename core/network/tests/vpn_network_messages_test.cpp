// The relay server's messages through the network core's message map, each
// handler with its payload checks, and the JSON common messages.
#include <gtest/gtest.h>

#include "core/network/tests/network_session_fixture.h"
#include "vpn/relay/relay_text.h"

using namespace vpnmsg;
using namespace zv_test;

namespace {

// Every test starts from a joined session in which this client is member 1001 at 10.26.0.2. The
// recordings made while joining are wiped in SetUp(), so what a test finds on p2p and listener
// came from the messages it delivered itself.
class RelayMessages : public NetworkSession {
protected:
    void SetUp() override
    {
        NetworkSession::SetUp();
        Join();
        // Fetched after Join(). A test that joins again and then looks at P2P calls has to fetch
        // it again, as ChangeForwardServerTable does.
        p2p = services.LastP2PManager();
        p2p->calls.Clear();
        listener.calls.Clear();
    }
    // The member the relayed frames come from.
    void AddBob()
    {
        auto bob = std::make_shared<MyVPNGrpMbr>();
        bob->id = 1002;
        bob->ip = "10.26.0.3";
        bob->vip = inet_addr("10.26.0.3");
        bob->online = true;
        // Runs on the reactor, like the other direct calls here that change the core, such as
        // OnConnect and SeparationMessage.
        OnReactor([&] { core->Members().InsertMemeber(bob); });
    }
    // The 0 is the message style the core accepts. CommonMessageSizesAndFormatErrors passes 1 and
    // sees it refused as a style failure.
    void Common(const std::string& json) { Deliver(kCommonMessage, EncodeCommonMessage(0, json)); }
    std::shared_ptr<FakeP2PManager> p2p;
};

// A frame from member 1002 to this client.
std::string Frame(size_t len)
{
    // The same address the member list test gives member 1001, 02-0A-0E-0D-0C-0B, so the frame is
    // addressed to this client.
    const uint8_t dst[6] = {0x02, 0x0A, 0x0E, 0x0D, 0x0C, 0x0B};
    const uint8_t src[6] = {};
    // len is the size of the whole frame, Ethernet header included. That is why Frame(13) is a
    // frame too short for its header.
    return Ipv4Frame(dst, src, "10.26.0.3", "10.26.0.2", len, 'f');
}

}  // namespace

// Five of the six deliveries carry frame data, but just two frames may reach the driver: the plain
// one of 60 bytes and the forwarded one of 70. The rest must be dropped without disturbing the
// order of those two.
TEST_F(RelayMessages, RelayedFramesGoToTheDriver)
{
    AddBob();
    Deliver(kEthernetFrame, Frame(60));
    Deliver(kEthernetFrame, Frame(13));  // no room for an Ethernet header: dropped
    Deliver(kForwardEx, EncodeForwardEx(1002, 1001, 0, AsBytes(Frame(70))));
    Deliver(kForwardEx, EncodeForwardEx(1002, 1001, 1, AsBytes(Frame(71))));  // not a frame
    // The length field still says 80 but the last byte is gone. The header takes 12 bytes, so 12 +
    // 80 - 1 gives the total of 91 in the log line expected below.
    std::string cut = EncodeForwardEx(1002, 1001, 0, AsBytes(Frame(80)));
    Deliver(kForwardEx, cut.substr(0, cut.size() - 1));
    // One byte less than the 12-byte header, so the size check has to come before any use of the
    // header fields.
    Deliver(kForwardEx, std::string(11, '\0'));
    auto frames = driver->Frames();
    // An ASSERT, because the lines below index the vector and would read past its end if a frame
    // were missing.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], Frame(60));
    EXPECT_EQ(frames[1], Frame(70));
    EXPECT_TRUE(logged_has("len field value out of VPNMSG_FORWARD_MESSAGE_EX_STRUCT total size = 91, data len = 80"));
    EXPECT_TRUE(logged_has("len field value out of VPNMSG_FORWARD_MESSAGE_EX_STRUCT total size = 11, data len = 0"));
}

// The fake driver's buffer_frames counter must equal the number of frames sent, which covers both
// routes, plain and forward-ex. Comparing the contents as well shows that each buffer starts at
// the frame itself, with the relay headers left out.
TEST_F(RelayMessages, ARelayedFrameReachesTheDriverAsABufferOfItsOwnWithoutACopy)
{
    AddBob();
    Deliver(kEthernetFrame, Frame(60));
    Deliver(kEthernetFrame, Frame(1300));
    Deliver(kForwardEx, EncodeForwardEx(1002, 1001, 0, AsBytes(Frame(900))));
    EXPECT_EQ(driver->buffer_frames.load(), 3);
    auto frames = driver->Frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1], Frame(1300));
    EXPECT_EQ(frames[2], Frame(900));
}

// A single count at the end covers both halves: the unknown type must add no frame, and the
// message with the altered type byte must still add its one.
TEST_F(RelayMessages, UnknownTypesAreIgnoredAndTheHighByteOfTheTypeIsNot)
{
    AddBob();
    Deliver(0x80333, "whatever");
    std::string msg = FrameMessage(kEthernetFrame, Frame(60));
    // Overwrites one byte of the type field in the finished message. The frame is still expected
    // at the driver, so this byte must take no part in choosing the handler.
    msg[15] = 0x7F;
    OnReactor([&] {
        // Deliver() takes a type and a payload, so a message with an altered header has to be
        // handed to SeparationMessage directly. The reference in b keeps the buffer alive during
        // the call.
        CRefObj<IBuffer> b = cpy2buf(msg.data(), msg.size());
        core->SeparationMessage(b->GetPointer(), static_cast<unsigned long>(b->GetSize()), b.get());
    });
    EXPECT_EQ(driver->Frames().size(), 1u);
}

// Each inner type must end in one P2P manager call that gets the sender's id and the untouched
// body. UDP and TCP connects share their methods and differ only in the last argument, "0" or "1".
// Both request variants of the P2P connect map to the same call.
TEST_F(RelayMessages, ForwardMessagesByInnerType)
{
    struct Case {
        uint32_t inner;
        const char* op;
        const char* kind;  // last argument, "" when none
    } cases[] = {
        {kInnerP2PConnectReq, "OnPassP2pCntRequest", "0"}, {kInnerP2PConnectReq2, "OnPassP2pCntRequest", "0"},
        {kInnerP2PConnectRes, "OnPassP2pCntResponse", "0"}, {kInnerTcpConnectReq, "OnPassP2pCntRequest", "1"},
        {kInnerTcpConnectRes, "OnPassP2pCntResponse", "1"}, {kInnerP2PSvrIdxReq, "OnPassP2PSvrIdxReq", ""},
        {kInnerP2PSvrIdxRes, "OnPassP2PSvrIdxRes", ""},     {kInnerP2PDisconnect, "OnPassP2PDisconnectNotify", ""},
        {kInnerDirerizNameReq, "OnPassDirerizNameReq", ""}, {kInnerDirerizNameRes, "OnPassDirerizNameRes", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        // Several rows expect the same method, so without this a record left by an earlier row
        // could satisfy a later one.
        p2p->calls.Clear();
        Deliver(kForward, EncodeForward(1002, 1001, c.inner, AsBytes(std::string("body"))));
        auto args = p2p->calls.LastArgs(c.op);
        ASSERT_GE(args.size(), 2u);
        EXPECT_EQ(args[0], "1002");
        EXPECT_EQ(args[1], "body");
        if (*c.kind) {
            EXPECT_EQ(args.back(), c.kind);
        }
    }
    p2p->calls.Clear();
    // An inner type outside the table must not fall through to some default call, hence the check
    // that the whole record is empty.
    Deliver(kForward, EncodeForward(1002, 1001, 0x80999, AsBytes(std::string("body"))));
    EXPECT_TRUE(p2p->calls.All().empty());
}

// A forward message must match its stated size exactly: too short is refused with one text, a
// surplus byte with another. Neither may reach the P2P manager.
TEST_F(RelayMessages, ForwardSizeChecks)
{
    Deliver(kForward, std::string(15, '\0'));
    EXPECT_TRUE(logged_has("Invalid Package."));
    // Has to stand before the next delivery, which puts this very text in the log.
    EXPECT_FALSE(logged_has("Invalid Forward Package."));
    Deliver(kForward, EncodeForward(1002, 1001, kInnerP2PConnectReq, AsBytes(std::string("b"))) + "x");
    EXPECT_TRUE(logged_has("[VpnNetworkBase] Invalid Forward Package."));
    EXPECT_TRUE(p2p->calls.All().empty());
}

// The round trip is the time between the keep-alive's echo and the reply on the fake clock. If the
// echo leaves at tick T and the reply comes at T + 25, the P2P manager gets "25" and the
// keep-alive tick becomes T + 25. The reply body is all zeros, so the 25 cannot come from there.
TEST_F(RelayMessages, EchoReplyUpdatesTheKeepAliveTickAndTheRoundTrip)
{
    ASSERT_TRUE(clock.Advance(60000));  // the keep-alive sends its echo
    ASSERT_TRUE(clock.Advance(25));
    Deliver(kForward, EncodeForward(1001, 1001, kInnerEchoReply, AsBytes(std::string(8, '\0'))));
    EXPECT_EQ(core->GetLastKeepAliveTick(), clock.TickMs());
    EXPECT_EQ(p2p->calls.LastArgs("UpdateToVpnSvrTime"), std::vector<std::string>{"25"});
}

TEST_F(RelayMessages, LinkDiagnosisPingIsAnsweredAndShortOnesAreRefused)
{
    // A probe is three big-endian words, the first being the id of the member that sends it. 1002
    // is not in the member list here, yet its ping is still answered.
    uint8_t body[12];
    PutBE32(body, 1002);
    PutBE32(body + 4, 7);
    PutBE32(body + 8, 9);
    Deliver(kForward, EncodeForward(1002, 1001, kInnerMbrPing, AsBytes(body, 12)));
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    ForwardMessage f;
    ASSERT_EQ(DecodeForward(AsBytes(sent[0].second), f), ForwardCheck::kOk);
    EXPECT_EQ(f.destination, 1002u);
    EXPECT_EQ(f.inner_type, kInnerMbrPong);
    // The pong carries this client's own id in the first word, 0x3e9 = 1001, and returns the other
    // two words as they came.
    EXPECT_EQ(HexText(f.inner_payload), "000003e9" "00000007" "00000009");
    // One byte short of the three words. Sent() keeps what was sent earlier, so a size that stays
    // at 1 means no second pong went out.
    Deliver(kForward, EncodeForward(1002, 1001, kInnerMbrPing, AsBytes(body, 11)));
    EXPECT_TRUE(logged_has("Invalid Package."));
    EXPECT_EQ(Sent().size(), 1u);
    // Unlike a ping, a pong needs a known sender. AddBob() was not called, so the lookup fails and
    // is logged.
    Deliver(kForward, EncodeForward(1002, 1001, kInnerMbrPong, AsBytes(body, 12)));
    EXPECT_TRUE(logged_has("find member failed when receive member pong, member id = 1002"));
    // A probe naming another member than its sender is neither answered nor counted.
    Deliver(kForward, EncodeForward(1003, 1001, kInnerMbrPing, AsBytes(body, 12)));
    EXPECT_EQ(Sent().size(), 1u);
    EXPECT_TRUE(logged_has("link diagnosis : probe of member 1003 names member 1002, dropped"));
}

// The document names no groups, so the listener must still get one, built from the network's own
// name. The member count of 2 includes this client, and the address table must resolve both
// members.
TEST_F(RelayMessages, MemberListWithoutNetGroupsGetsTheNetworksDefaultGroup)
{
    Deliver(kUpdateMembers,
            "<members reset=\"1\"><member id=\"1001\"><macaddr>02-0A-0E-0D-0C-0B</macaddr><ip>10.26.0.2</ip>"
            "<status>1</status></member><member id=\"1002\"><macaddr>02-0A-0F-0D-0C-0B</macaddr>"
            "<ip>10.26.0.3</ip><status>1</status></member></members>");
    EXPECT_EQ(listener.Args("OnVpnAllGroupUpdate"), std::vector<std::string>{"0/-1/alice-net;"});
    EXPECT_EQ(listener.Args("OnVpnAllMemberUpdate"), std::vector<std::string>{"2"});
    EXPECT_EQ(listener.Args("OnVpnMemberUpdateEnd"), std::vector<std::string>{"2"});
    EXPECT_EQ(listener.Args("OnVpnNetworkPhase"), std::vector<std::string>{"2,0"});
    EXPECT_EQ(services.LastFilterMgr()->calls.Count("SetResource"), 1u);
    _MACADDR mac;
    EXPECT_TRUE(core->GetMacByIP(inet_addr("10.26.0.3"), mac));
    EXPECT_EQ(mac.to_string(), "02-0A-0F-0D-0C-0B");
    EXPECT_TRUE(core->GetMacByIP(inet_addr("10.26.0.2"), mac));  // this client
    EXPECT_EQ(mac.to_string(), "02-0A-0E-0D-0C-0B");
    // Another member online: it is pre-punched and its P2P information pushed.
    EXPECT_EQ(p2p->calls.LastArgs("SendP2PStunRequestEx"), (std::vector<std::string>{"1002", "false"}));
    EXPECT_EQ(p2p->calls.LastArgs("PushMemberP2PInfo"), std::vector<std::string>{"1002"});
    // With reset 0 the document carries just the change. A logout needs no address, since the id
    // alone is enough to close that member's P2P link.
    Deliver(kUpdateMembers, "<members reset=\"0\"><member id=\"1002\" op=\"logout\"><status>0</status></member></members>");
    EXPECT_EQ(p2p->calls.LastArgs("CloseMbrP2P"), std::vector<std::string>{"1002"});
}

// In the network type the fixture joins, strategies stop at the type check, before the parser is
// called. Net resources do not depend on that type and still reach the listener and the filter.
TEST_F(RelayMessages, StrategiesOnlyInZeroTrustNetworks)
{
    Deliver(kUpdateStrategies, "{\"strategies\":[]}");
    EXPECT_TRUE(logged_has("[VpnNetworkBase] current network gour type is not zero trust type"));
    EXPECT_EQ(services.LastZeroTrustStrategy()->calls.Count("parse"), 0u);
    Deliver(kUpdateNetResource, "{\"resources\":[]}");
    EXPECT_EQ(listener.Count("OnVpnNetResouceUpdate"), 1u);
    EXPECT_EQ(services.LastFilterMgr()->calls.Count("SetResource"), 1u);
}

TEST_F(RelayMessages, StrategiesInAZeroTrustNetworkAreApplied)
{
    // A second join replaces the session from SetUp() with a zero-trust one, type 4, so the
    // listener's record has to be cleared again.
    Join(AliceSession(), AliceNetwork(4));
    listener.calls.Clear();
    // The filter has to be listening on the driver once the join is done, before the first
    // strategy arrives.
    EXPECT_EQ(driver->calls.Ops().back(), "AddEventListener");
    Deliver(kUpdateStrategies, "{\"strategies\":[]}");
    EXPECT_EQ(listener.Args("OnVpnUdateStrategies"), std::vector<std::string>{"{\"strategies\":[]}"});
    EXPECT_EQ(services.LastFilterMgr()->calls.Count("SetStrategyResource"), 1u);
    // The fake parser is told to fail, so the refusal does not depend on the text "bad". The
    // listener's count must stay at 1 and the rejected document must not be passed on.
    services.LastZeroTrustStrategy()->parse_result.set(false);
    Deliver(kUpdateStrategies, "bad");
    EXPECT_TRUE(logged_has("parse zero trust strategies data error"));
    EXPECT_EQ(listener.Count("OnVpnUdateStrategies"), 1u);
}

TEST_F(RelayMessages, AttributeOfKindZeroSetsTheVirtualAddressAndShowsHostOrderFields)
{
    // Puts member 1002 in the list first, so that the attribute has a member to change.
    Deliver(kUpdateMembers,
            "<members reset=\"1\"><member id=\"1002\"><macaddr>02-0A-0F-0D-0C-0B</macaddr><ip>10.26.0.3</ip>"
            "<status>1</status></member></members>");
    const uint8_t ip[4] = {10, 26, 0, 9};
    Deliver(kAttributeChange, EncodeAttributeChange(1002, 0, AsBytes(ip, 4)));
    // The listener sees the structure's bytes in little-endian order: 1002 = 0x3ea gives ea030000,
    // kind 0 gives 0000, length 4 gives 0400, and the address 0x0A1A0009 gives 09001a0a.
    EXPECT_EQ(listener.Args("OnUpdateMemberAttribute"), std::vector<std::string>{"ea030000" "0000" "0400" "09001a0a"});
    auto m = core->Members().GetMbrByID(1002);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->vip, 0x0A1A0009u);
    // The fixed part takes 4 + 2 + 2 = 8 bytes, so 7 must be dropped before the listener hears of
    // it.
    Deliver(kAttributeChange, std::string(7, '\0'));
    EXPECT_EQ(listener.Count("OnUpdateMemberAttribute"), 1u);
}

TEST_F(RelayMessages, NatReportOfAnUnknownMemberIsLogged)
{
    // No member 4242 exists, so the report has nowhere to be stored and the log line is the only
    // trace checked.
    Deliver(kNatReport, EncodeNatReport(4242, 3));
    EXPECT_TRUE(logged_has("can not find member(4242) when set nat type"));
}

TEST_F(RelayMessages, BypassRoutesAreKeptAndAnswerGatewayQueries)
{
    std::vector<BYPASS_ROUTE> routes(1);
    routes[0].id = 4;
    routes[0].gateway = "10.26.0.3";
    routes[0].netmask = "255.255.255.0";
    routes[0].target = "192.168.50.0";
    Deliver(kUpdateBypass, EncodeBypassMessage(1, routes));
    EXPECT_EQ(listener.Args("OnUpdateBypassInfo"), std::vector<std::string>{"1"});
    unsigned gw = 0;
    const unsigned target = inet_addr("192.168.50.7");
    EXPECT_TRUE(core->QueryGatewayByTarget(target, gw));
    EXPECT_EQ(gw, inet_addr("10.26.0.3"));
    // The same id a second time is reported as a conflict. The removal after it must still leave
    // no route behind that answers the query.
    Deliver(kUpdateBypass, EncodeBypassMessage(1, routes));
    EXPECT_TRUE(logged_has("add bypass conflict, id=4"));
    Deliver(kUpdateBypass, EncodeBypassMessage(3, routes));
    EXPECT_FALSE(core->QueryGatewayByTarget(target, gw));
    // Text that is not JSON and a valid document with an empty list are told apart by their log
    // lines.
    Deliver(kUpdateBypass, "{nope");
    EXPECT_TRUE(logged_has("OnBypassInfo parse data fail"));
    Deliver(kUpdateBypass, "{\"oper\":1,\"bypass\":[]}");
    EXPECT_TRUE(logged_has("OnBypassInfo strBypassCnt count is 0"));
}

TEST_F(RelayMessages, FirewallNameAndPrompt)
{
    Deliver(kUpdateFirewall, "");
    EXPECT_TRUE(logged_has("[VpnNetworkBase] Invalid firewall update data"));
    Deliver(kUpdateFirewall, "allow all");
    EXPECT_EQ(driver->calls.LastArgs("UpdateFirewallRules"), std::vector<std::string>{"allow all"});
    EXPECT_TRUE(logged_has("Update driver firewall rules: success"));

    Deliver(kChangeGroupName, "<g><name>office</name></g>");
    EXPECT_EQ(listener.Args("OnUpdateGroupName"), std::vector<std::string>{"office"});
    Deliver(kChangeGroupName, "<g></g>");
    EXPECT_TRUE(logged_has("OnChangeGroupName get result error, result is: <g></g>"));

    // Bodies of 64 and 65 bytes must both arrive, while one byte more than the encoded message
    // makes it unreadable. So three deliveries give a count of 2.
    Deliver(kPromptMessage, EncodePromptMessage(2, "Notice", std::string(64, 'm')));
    Deliver(kPromptMessage, EncodePromptMessage(2, "Notice", std::string(65, 'm')));
    std::string bad = EncodePromptMessage(2, "Notice", std::string(64, 'm'));
    Deliver(kPromptMessage, bad + "x");
    EXPECT_EQ(listener.Count("OnPromptMessage"), 2u);
    EXPECT_EQ(listener.Args("OnPromptMessage")[0], "2,Notice," + std::string(64, 'm') + ",1,1");
    EXPECT_TRUE(logged_has("receive Prompt Message, but can not parse it"));
    // A title longer than its area is cut to the area.
    std::string long_title = EncodePromptMessage(1, std::string(32, 'T'), "hi");
    // Raises the title's length byte to 200, far beyond the 32 bytes the title area holds. The
    // body must still be read from its own place, so "hi" arrives intact behind the cut title.
    long_title[3] = static_cast<char>(200);
    Deliver(kPromptMessage, long_title);
    EXPECT_EQ(listener.Args("OnPromptMessage")[2], "1," + std::string(32, 'T') + ",hi,1,1");
}

TEST_F(RelayMessages, ForcedForwardFillsTheMemberListsAndTheEncryptionMap)
{
    // The third value of each entry is what IsForceForward() returns: 1 for 1002 and 0 for 1003.
    // Member 1002, whose second and fourth values are both 0, must get no entry in the link map.
    Deliver(kForceForwardCfg, EncodeForceForwardCfg({{1002, 0, 1, 0}, {1003, 3, 0, 2}}));
    EXPECT_EQ(core->Members().IsForceForward(1002), 1);
    EXPECT_EQ(core->Members().IsForceForward(1003), 0);
    auto links = services.acceptor_links.links.get();
    EXPECT_EQ(links.count(1002), 0u);
    // Checked with count() and an ASSERT first, because operator[] on a missing key would insert
    // it.
    ASSERT_EQ(links.count(1003), 1u);
    EXPECT_EQ(links[1003], 4u);
    Deliver(kForceForwardCfg, "[]");
    EXPECT_TRUE(logged_has("OnForceForwardCfg strForceForwardCfg count is 0"));
}

// ---- common messages ------------------------------------------------------------------

TEST_F(RelayMessages, CommonMessageSizesAndFormatErrors)
{
    // The checks run in order: first the message must parse, then its style must be 0, then the
    // JSON must have the right field types, and last the type and sub_type must be known. Each
    // delivery gets one step further than the one before.
    Deliver(kCommonMessage, std::string(41, '\0'));
    EXPECT_TRUE(logged_has("[VpnNetworkBase] receive common message, bug can not parse it"));
    Deliver(kCommonMessage, EncodeCommonMessage(1, "{}"));
    EXPECT_TRUE(logged_has("receive common message, bug style failure(1)"));
    // The sub_type is a known one, but track_id is a string where a number is needed, so the
    // message fails on format.
    Common(R"({"track_id":"1","type":"session","sub_type":"join_group_response","content":{}})");
    EXPECT_TRUE(logged_has("receive common message, content format error"));
    Common(R"({"track_id":1,"type":"session","sub_type":"other","content":{}})");
    EXPECT_TRUE(logged_has("unknown common message"));
}

// A reply that cannot be used must leave the client unjoined, with member id 0 and mode 1. Port
// 70000 fails because it does not fit in 16 bits, mode 2 fails without its address words, and a
// nonzero code is a refusal.
TEST_F(RelayMessages, JsonJoinReplyTable)
{
    struct Case {
        const char* name;
        const char* content;
        bool joined;
        uint32_t mode;
        const char* line;
    } cases[] = {
        {"port out of range",
         R"({"code":0,"host_id":1001,"version":1,"functions":2,"public_ip":1,"public_port":70000,"run_mode":{"mode":1}})",
         false, 1, "parse common message failure"},
        {"mode 1",
         R"({"code":0,"host_id":1001,"version":1,"functions":2,"public_ip":1,"public_port":7,"run_mode":{"mode":1}})",
         true, 1, "vnc nl mode"},
        {"mode 2 without its words",
         R"({"code":0,"host_id":1001,"version":1,"functions":2,"public_ip":1,"public_port":7,"run_mode":{"mode":2}})",
         false, 1, "parse common message failure"},
        {"mode 2",
         R"({"code":0,"host_id":1001,"version":1,"functions":2,"public_ip":1,"public_port":7,"run_mode":{"mode":2,
             "net":1,"mask":2,"gateway":3,"ip_start":4,"ip_end":5,"dns1":6,"dns2":7,"lease":8,
             "ext_mode":{"disable_server_dhcp":true,"max_alloc_ip_count":12}}})",
         true, 2, "vnc dll mode"},
        {"refused",
         R"({"code":1,"host_id":0,"version":1,"functions":2,"public_ip":1,"public_port":7,"run_mode":{"mode":1}})",
         false, 1, "process common message failure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs a fresh run, since the previous one may have left a member id and mode 2
        // behind. The "refused" row, for example, follows a successful mode 2 join and expects id
        // 0 and mode 1.
        ASSERT_EQ(Run(), 0);
        OnReactor([&] { core->OnConnect(false); });
        Common(std::string(R"({"track_id":1,"type":"session","sub_type":"join_group_response","content":)") +
               c.content + "}");
        EXPECT_EQ(core->GetMemberID() != 0, c.joined);
        EXPECT_EQ(core->GetVncMode(), c.mode);
        EXPECT_TRUE(logged_has(c.line));
        if (c.mode == 1 && c.joined) {
            for (int i = 0; i < 32; ++i) EXPECT_EQ(core->GetRunModeContent()[i], 0);
        }
        if (c.mode == 2) {
            // The lease is the last of the eight words that fill the 32-byte block, so reading
            // back 8 shows that the block was filled to its end.
            EXPECT_EQ(UnpackRunMode(core->GetRunModeContent()).lease, 8u);
            EXPECT_TRUE(core->GetServerDhcpOff());
            EXPECT_EQ(core->GetMaxAllocIpCount(), 12u);
        }
    }
}

// Only the two addresses present in the reply may produce calls, each with its own kind number: 0
// for the public UDP IPv4 one and 7 for the private TCP IPv6 one. The calls are expected on the
// manager fetched in SetUp(), so Run() must not replace it.
TEST_F(RelayMessages, JsonJoinReplyPresetMirrorAddresses)
{
    ASSERT_EQ(Run(), 0);
    OnReactor([&] { core->OnConnect(false); });
    p2p->calls.Clear();
    Common(R"({"track_id":1,"type":"session","sub_type":"join_group_response","content":{"code":0,"host_id":1001,
        "version":1,"functions":2,"public_ip":1,"public_port":7,"run_mode":{"mode":1},
        "p2p_mirror_preset_addr":{"udp_public_ip4":{"ip":"1.2.3.4","port":9000},"tcp_private_ip6":{"ip":"fd00::1","port":9001}}}})");
    EXPECT_EQ(core->GetMemberID(), 1001u);
    auto calls = p2p->calls.ArgsOf("SetPresetP2PMirrorAddr");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"0", "1.2.3.4", "9000"}));
    EXPECT_EQ(calls[1], (std::vector<std::string>{"7", "fd00::1", "9001"}));
    EXPECT_EQ(services.mirror_addrs.calls.Count("reset"), 1u);
}

TEST_F(RelayMessages, UpdatePresetMirrorAddressesRestartsTheP2PModule)
{
    Common(R"({"track_id":2,"type":"public_net","sub_type":"update_p2p_mirror_preset_addr",
              "content":{"reset":true,"udp_private_ip4":{"ip":"10.0.0.1","port":1}}})");
    EXPECT_EQ(services.mirror_addrs.calls.Count("reset"), 1u);
    // The whole list is compared because the order matters: the address is set before Stop and
    // Run, so the restarted module begins with it.
    EXPECT_EQ(p2p->calls.Ops(), (std::vector<std::string>{"SetPresetP2PMirrorAddr", "Stop", "Run", "GetBindAddress"}));
    // This one has neither a port nor the reset flag and must be refused as a whole.
    Common(R"({"track_id":3,"type":"public_net","sub_type":"update_p2p_mirror_preset_addr",
              "content":{"udp_private_ip4":{"ip":"10.0.0.1"}}})");
    EXPECT_TRUE(logged_has("parse common message failure"));
}

// A server may be given as udp_ip4, as udp_ip6 or by the older addr and port pair, which counts as
// IPv4 when it holds a literal address. A host name there yields no usable address, so the session
// and the forward host id stay as they were and the listener is not told.
TEST_F(RelayMessages, ChangeForwardServerTable)
{
    struct Case {
        const char* name;
        const char* content;
        const char* v4;
        const char* v6;
        bool changed;
    } cases[] = {
        {"udp_ip6 only", R"({"host_id":77,"lic":"L1C-SECRET","udp_ip6":{"addr":"fd00::7","port":7000}})", "",
         "fd00::7:7000", true},
        {"udp_ip4 with local port", R"({"host_id":77,"lic":"L1C-SECRET","udp_ip4":{"addr":"1.2.3.4","port":7000,"local_port":0}})",
         "1.2.3.4:7000", "", true},
        {"legacy address", R"({"host_id":77,"lic":"L1C-SECRET","addr":"1.2.3.5","port":7001})", "1.2.3.5:7001", "", true},
        {"legacy host name", R"({"host_id":77,"lic":"L1C-SECRET","addr":"fwd.example","port":7001})", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Joining again clears the forward host id the previous row set. Otherwise the host name
        // row would find 77 instead of the 0 it expects.
        Join();
        p2p = services.LastP2PManager();
        listener.calls.Clear();
        Common(std::string(R"({"track_id":5,"type":"public_net","sub_type":"change_forward_server","content":)") +
               c.content + "}");
        const VpnClientSession s = core->GetSession();
        if (c.changed) {
            EXPECT_EQ(s.p2p_address, c.v4);
            EXPECT_EQ(s.p2p_address6, c.v6);
            EXPECT_EQ(s.p2p_key, "L1C-SECRET");
            EXPECT_EQ(core->GetFwdHostId(), 77u);
            EXPECT_EQ(listener.Count("OnNotifyChangeForwardServerEx"), 1u);
        } else {
            EXPECT_TRUE(logged_has("no udp4 and no udp6 server startup base info, forward serer hostid = 77"));
            EXPECT_EQ(listener.Count("OnNotifyChangeForwardServerEx"), 0u);
            EXPECT_EQ(core->GetFwdHostId(), 0u);
        }
    }
    // A host id alone, without key or address, already fails at parsing and not at the later
    // search for a usable server.
    Common(R"({"track_id":5,"type":"public_net","sub_type":"change_forward_server","content":{"host_id":77}})");
    EXPECT_TRUE(logged_has("parse common message failure"));
    // The access key never reaches the log.
    EXPECT_FALSE(logged_has("L1C-SECRET"));
    // Looks for the field name too, so printing the raw document with just the value masked would
    // also fail the test.
    EXPECT_FALSE(logged_has("\"lic\""));
}
