// The overlay link on loopback: two links with two test overlays meeting at
// one hub, and one link against a raw socket playing the overlay process,
// which sends exactly the handshake or frame a case needs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/json_util.h"
#include "base/manual_clock.h"
#include "core/network/tests/direriz_fixture.h"
#include "core/network/tests/network_doubles.h"
#include "platform/process/fake_process_system.h"
#include "vpn/tests/log_capture.h"

using namespace zv_test;
using namespace direriz_test;
using H = _ZOVO_MSG_HEAD;

namespace {

// Four bytes, highest first, as the envelope carries its ids: 9 becomes 00 00 00 09.
std::string Be32(uint32_t v)
{
    std::string s(4, '\0');
    s[0] = char(v >> 24), s[1] = char(v >> 16), s[2] = char(v >> 8), s[3] = char(v);
    return s;
}

// The 12 bytes ahead of an enclosed frame: source, destination, a field that is normally zero and
// the frame length, high byte first. The length is passed apart from the frame so a case can make
// them disagree.
std::string Envelope(uint32_t source, uint32_t destination, uint16_t zero, uint16_t n, const std::string& frame)
{
    std::string e = Be32(source) + Be32(destination);
    e += char(zero >> 8);
    e += char(zero);
    e += char(n >> 8);
    e += char(n);
    return e + frame;
}

// The JSON after the header. The parse result is not checked here, so the caller's expectations on
// the fields have to catch bad text. The message must be at least a header long, or substr throws.
Json::Value Body(const std::string& message)
{
    Json::Value v;
    ZvParseJson(message.substr(H::kSize), v);
    return v;
}

// ---------------------------------------------------------------- two links

TEST_F(OverlayLinkPair, TheLargerIdDialsAndFramesCrossBothWays)
{
    Connect();
    // Side a is member 7 and side b is member 9, so the one connection is dialled by b.
    EXPECT_EQ(a->link->DialCount(), 0u);
    EXPECT_EQ(b->link->DialCount(), 1u);
    const Announce at7 = a->listener.LastConnect(), at9 = b->listener.LastConnect();
    EXPECT_EQ(at7.member, 9u);
    EXPECT_EQ(at7.node, "node-9");
    EXPECT_EQ(at7.type, 1);
    EXPECT_EQ(at9.member, 7u);
    EXPECT_EQ(at9.node, "node-7");  // the node dialled
    EXPECT_NE(at7.conn_id, 0u);
    EXPECT_NE(at9.conn_id, 0u);

    // The two sends use different forms. The first carries the bare frame without ids, so the
    // receiver reports source 0 below; the second wraps it with source 7 and destination 9, so 7
    // is reported.
    ASSERT_EQ(b->link->sendDireriz(at9.conn_id, "frame-9-to-7", 12), 0);
    ASSERT_EQ(a->link->sendFrameByDireriz(at7.conn_id, 7, 9, "frame-7-to-9", 12), 0);
    // Frames arrive on other threads, so the test polls for them before looking at their content.
    ASSERT_TRUE(WaitUntil([&] { return a->network.Frames().size() == 1 && b->network.Frames().size() == 1; }));
    const auto got7 = a->network.Frames()[0], got9 = b->network.Frames()[0];
    EXPECT_EQ(got7.frame, "frame-9-to-7");
    EXPECT_EQ(got7.source, 0u);
    EXPECT_EQ(got7.channel, 3);
    EXPECT_EQ(got7.protocol, 1);
    EXPECT_EQ(got9.frame, "frame-7-to-9");
    EXPECT_EQ(got9.source, 7u);
    // Both directions used the same joined connection.
    EXPECT_EQ(hub.Joined(), 1u);
}

TEST_F(OverlayLinkPair, ALiveNameIsAnnouncedAgainAndNothingIsDialled)
{
    Connect();
    const Announce first = b->listener.LastConnect();
    // The same name again: announced again, nothing dialled.
    b->link->addConnectTask(7, "node-7", false);
    // Connects counts announcements, not connections: the second one carries the id of the first.
    ASSERT_TRUE(WaitUntil([&] { return b->listener.Connects() == 2; }));
    EXPECT_EQ(b->listener.LastConnect().conn_id, first.conn_id);
    EXPECT_EQ(b->link->DialCount(), 1u);
}

TEST_F(OverlayLinkPair, ANewNameClosesTheLiveConnectionAndIsDialled)
{
    Connect();
    const Announce first = b->listener.LastConnect();
    // Both ends hear that the old connection is gone; the new name is dialled.
    b->link->addConnectTask(7, "node-7b", false);
    // Waiting on both listeners matters, as each end learns of the closing at its own time.
    ASSERT_TRUE(WaitUntil([&] { return b->listener.Disconnects() == 1 && a->listener.Disconnects() == 1; }))
        << b->listener.Disconnects() << " " << a->listener.Disconnects();
    EXPECT_TRUE(WaitUntil([&] { return b->link->DialCount() == 2; }));
    EXPECT_FALSE(b->link->HasConnection(first.conn_id));
    // The latest event still belongs to the old connection, so nothing has been announced for the
    // new name by then.
    EXPECT_EQ(b->listener.Events().back().conn_id, first.conn_id);
}

TEST_F(OverlayLinkPair, ARequestNamingAnotherNodeThanTheMemberTableIsClosed)
{
    // Member 7's node, as this side learnt it, is not the one that dials.
    a->book.Set(9, "node-elsewhere");
    b->link->addConnectTask(7, "node-7", false);
    // The log line marks the point where the request was judged. Checking the counts earlier would
    // pass even if the connection were about to be accepted.
    ASSERT_TRUE(WaitUntil([&] { return logged_has("which is not its node"); }));
    EXPECT_EQ(a->listener.Connects(), 0u);
    EXPECT_EQ(b->listener.Connects(), 0u);
}

// ---------------------------------------------------------------- dialling

TEST_F(OverlayLink, AFailedDialIsTriedAgainOnlyTenSecondsAfterItBegan)
{
    ManualClock clock;
    // Listening and closing again yields a port number where nobody listens, so the dial is
    // refused.
    RawTcp closed = RawTcp::Listen("127.0.0.1", 0);
    const uint16_t nobody = closed.LocalPort();
    closed.Close();
    Side& s = MakeSide(10, nobody, &clock);
    ASSERT_EQ(s.link->Start(), 0);

    s.link->addConnectTask(9, "node-9", false);
    // Asked twice in a row: the second request finds the first attempt running or just failed, and
    // must not add a dial.
    s.link->addConnectTask(9, "node-9", false);
    ASSERT_TRUE(WaitUntil([&] { return s.link->DialCount() == 1 && !s.link->IsConnectThreadAlive(); }));
    // The handshake handler reports the failed attempt separately from the connect thread ending,
    // so both are awaited before the clock moves.
    ASSERT_TRUE(WaitUntil([&] { return logged_has("[DireRizHandshakeHandler] OnDisconnect: 9"); }));

    // Seconds since the first attempt and the dials expected by then. At 9 the wait is not over,
    // at 10 the second dial starts, and at 15 just 5 seconds have passed since that one, so the
    // count stays 2.
    struct Step {
        int64_t seconds_after;
        uint64_t dials;
    } steps[] = {{0, 1}, {9, 1}, {10, 2}, {15, 2}};
    for (const Step& step : steps) {
        // Set from the fixed start, not added to the previous step.
        clock.SetUnixSeconds(ManualClock::kStartUnixSeconds + step.seconds_after);
        s.link->addConnectTask(9, "node-9", false);
        // The dial runs on its own thread; the count is compared once that thread has ended.
        ASSERT_TRUE(WaitUntil([&] { return !s.link->IsConnectThreadAlive(); }));
        EXPECT_EQ(s.link->DialCount(), step.dials) << step.seconds_after << " s after the first attempt";
    }
    EXPECT_EQ(s.listener.Connects(), 0u);
}

TEST_F(OverlayLink, TheSmallerIdOnlyChecksAndNothingRunsWhileStopped)
{
    RawTcp overlay = RawTcp::Listen("127.0.0.1", 0);
    Side& s = MakeSide(7, overlay.LocalPort());
    // This request comes before Start and must be dropped, not kept for later.
    s.link->addConnectTask(9, "node-9", false);  // not running yet
    ASSERT_EQ(s.link->Start(), 0);
    s.link->addConnectTask(9, "node-9", true);
    // Covers both requests: a connection made at any moment since the listener opened would wait
    // in its backlog and be accepted here. The full 300 ms pass when all is well.
    EXPECT_FALSE(overlay.Accept(300).ok());
    EXPECT_EQ(s.link->DialCount(), 0u);
}

TEST_F(OverlayLink, TheRequestNamesTheNodeThePortAndThisSide)
{
    RawTcp overlay = RawTcp::Listen("127.0.0.1", 0);
    Side& s = MakeSide(10, overlay.LocalPort());
    ASSERT_EQ(s.link->Start(), 0);
    s.link->addConnectTask(9, "node-9", false);
    RawTcp peer = overlay.Accept();
    ASSERT_TRUE(peer.ok());
    std::string req;
    ASSERT_TRUE(peer.ReadMessage(req));
    // Type 1 is the handshake request; the answer to it has type 2.
    EXPECT_EQ(H::Type(req.data()), 1u);
    EXPECT_EQ(H::Word0(req.data()), 0u);
    // The length in the header counts the header itself as well as the body.
    EXPECT_EQ(H::TotalLength(req.data()), req.size());
    const Json::Value v = Body(req);
    EXPECT_EQ(v["peerNode"].asString(), "node-9");
    // The port this side listens on, not the overlay port it dialled.
    EXPECT_EQ(v["dstPort"].asInt(), s.link->settings().listen_port);
    EXPECT_EQ(v["content"]["mbrID"].asUInt(), 10u);
    EXPECT_NE(v["content"]["connID"].asUInt(), 0u);
    // Written styled, as jsoncpp's styled writer does.
    EXPECT_NE(req.find("\n"), std::string::npos);
}

TEST_F(OverlayLink, ResponsesDecideWhetherTheDialledConnectionStands)
{
    // Announced and closed are separate outcomes: text that is not a JSON object is neither
    // announced nor closed, while an object with missing or wrong ids closes the connection. The
    // expected type is compared just in the announced case.
    struct Case {
        const char* name;
        std::string response;
        bool announced;
        bool closed;
        int type;
    } cases[] = {
        {"good", R"({"connType":2,"content":{"mbrID":9,"connID":5}})", true, false, 2},
        {"member 0", R"({"connType":1,"content":{"mbrID":0,"connID":5}})", false, true, 0},
        {"connection 0", R"({"content":{"mbrID":9,"connID":0}})", false, true, 0},
        {"no content", R"({"connType":1})", false, true, 0},
        {"another member", R"({"content":{"mbrID":8,"connID":5}})", false, true, 0},
        {"not json", "not json", false, false, 0},
        {"not an object", "[1,2]", false, false, 0},
        {"content not an object", R"({"content":7})", false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own listener and side, so counts start at zero and no earlier attempt
        // delays the dial.
        RawTcp overlay = RawTcp::Listen("127.0.0.1", 0);
        Side& s = MakeSide(10, overlay.LocalPort());
        ASSERT_EQ(s.link->Start(), 0);
        // The dial is for member 9, which is why the answer naming member 8 is turned down.
        s.link->addConnectTask(9, "node-9", false);
        RawTcp peer = overlay.Accept();
        ASSERT_TRUE(peer.ok());
        std::string req;
        ASSERT_TRUE(peer.ReadMessage(req));
        ASSERT_TRUE(peer.Send(Handshake(2, c.response)));
        if (c.announced) {
            ASSERT_TRUE(WaitUntil([&] { return s.listener.Connects() == 1; }));
            EXPECT_EQ(s.listener.LastConnect().type, c.type);
            EXPECT_EQ(s.listener.LastConnect().member, 9u);
            EXPECT_EQ(s.link->ConnectionCount(), 1u);
        }
        // The time limit has two uses. When closing is expected, 3000 ms is an upper bound and the
        // call returns early; when it is not, the whole 300 ms are spent watching that the stream
        // stays open.
        EXPECT_EQ(peer.ClosedWithin(c.closed ? 3000 : 300), c.closed);
        if (!c.announced) {
            EXPECT_EQ(s.listener.Connects(), 0u);
        }
        s.link->Stop();
    }
}

// ---------------------------------------------------------------- accepting

TEST_F(OverlayLink, RequestsDecideWhetherTheAcceptedConnectionStands)
{
    // The outcomes differ from those for responses: here a request that is not JSON closes the
    // connection, and one without content leaves it open and unanswered.
    struct Case {
        const char* name;
        std::string request;
        bool answered;
        bool closed;
    } cases[] = {
        {"good", R"({"peerNode":"node-9","connType":2,"content":{"mbrID":9,"connID":77}})", true, false},
        {"no content", R"({"peerNode":"node-9","connType":1})", false, false},
        {"member 0", R"({"peerNode":"node-9","content":{"mbrID":0,"connID":77}})", false, true},
        {"connection 0", R"({"peerNode":"node-9","content":{"mbrID":9}})", false, true},
        {"other node", R"({"peerNode":"node-8","content":{"mbrID":9,"connID":77}})", false, true},
        {"unknown member", R"({"peerNode":"node-9","content":{"mbrID":5,"connID":77}})", false, true},
        {"not json", "{", false, true},
        {"a string id", R"({"peerNode":"node-9","content":{"mbrID":"9","connID":77}})", false, true},
    };
    // The second argument is the overlay port to dial. Connections come in from the test here, so
    // nothing needs to listen on it.
    Side& s = MakeSide(7, 1);
    // The member table knows just member 9. Member 5 is therefore unknown, and a request from 9
    // under "node-8" contradicts the table.
    s.book.Set(9, "node-9");
    ASSERT_EQ(s.link->Start(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One side serves all cases, so announcements are compared with the count before the case.
        const size_t before = s.listener.Connects();
        RawTcp raw = Dial(s);
        ASSERT_TRUE(raw.ok());
        ASSERT_TRUE(raw.Send(Handshake(1, c.request)));
        std::string res;
        if (c.answered) {
            ASSERT_TRUE(raw.ReadMessage(res));
            EXPECT_EQ(H::Type(res.data()), 2u);
            const Json::Value v = Body(res);
            // The answer carries this side's own member id and connection id, not those the
            // request sent.
            EXPECT_EQ(v["content"]["mbrID"].asUInt(), 7u);
            EXPECT_NE(v["content"]["connID"].asUInt(), 0u);
            ASSERT_TRUE(WaitUntil([&] { return s.listener.Connects() == before + 1; }));
            EXPECT_EQ(s.listener.LastConnect().type, 2);
            EXPECT_EQ(s.listener.LastConnect().node, "node-9");
        } else {
            EXPECT_EQ(raw.ClosedWithin(c.closed ? 3000 : 300), c.closed);
            EXPECT_EQ(s.listener.Connects(), before);
        }
    }
}

TEST_F(OverlayLink, FramesReachTheNetworkOnTheChannelOfTheConnectionType)
{
    // Type 1 goes to channel 3 and type 2 to channel 4; type 0 is treated like type 1.
    struct Case {
        int conn_type;
        uint16_t channel;
    } cases[] = {{1, 3}, {2, 4}, {0, 3}};
    for (const Case& c : cases) {
        Side& s = MakeSide(7, 1);
        ASSERT_EQ(s.link->Start(), 0);
        RawTcp raw = Dial(s);
        Establish(s, raw, c.conn_type);
        ASSERT_TRUE(raw.Send(FramedMessage(0x80007, "bare-frame", 0x3a6e7076)));
        ASSERT_TRUE(raw.Send(FramedMessage(0x8012A, Envelope(9, 7, 0, 8, "enclosed"))));
        // These two messages carry no frame for the network, so four messages are expected to give
        // two frames.
        ASSERT_TRUE(raw.Send(FramedMessage(0x80118, "ping")));
        ASSERT_TRUE(raw.Send(FramedMessage(0x80119, "pong")));
        ASSERT_TRUE(WaitUntil([&] { return s.network.Frames().size() == 2; }));
        const auto frames = s.network.Frames();
        EXPECT_EQ(frames[0].frame, "bare-frame");
        // A bare frame names no sender; the enclosed one below takes its source from the envelope.
        EXPECT_EQ(frames[0].source, 0u);
        EXPECT_EQ(frames[0].channel, c.channel);
        EXPECT_EQ(frames[1].frame, "enclosed");
        EXPECT_EQ(frames[1].source, 9u);
        EXPECT_EQ(frames[1].channel, c.channel);
        s.link->Stop();
    }
}

TEST_F(OverlayLink, EnvelopesFromOthersOrForOthersAreDroppedAndCounted)
{
    Side& s = MakeSide(7, 1);
    ASSERT_EQ(s.link->Start(), 0);
    RawTcp raw = Dial(s);
    Establish(s, raw);
    // Envelopes with a foreign source or destination raise the drop counter without a log line. A
    // nonzero zero field is dropped with neither, and the two length errors are logged but not
    // counted: one claims 9 bytes with 3 present, the other has 4 bytes where the envelope alone
    // needs 12.
    struct Case {
        const char* name;
        std::string body;
        bool counted;
        bool logged;
    } cases[] = {
        {"another source", Envelope(8, 7, 0, 3, "abc"), true, false},
        {"another destination", Envelope(9, 6, 0, 3, "abc"), true, false},
        {"zero field set", Envelope(9, 7, 1, 3, "abc"), false, false},
        {"length beyond the body", Envelope(9, 7, 0, 9, "abc"), false, true},
        {"shorter than the envelope", std::string("\0\0\0\x09", 4), false, true},
    };
    // Running total over the cases, since the link's counter is not reset: 1, 2, then 2 to the
    // end.
    uint64_t counted = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(raw.Send(FramedMessage(0x8012A, c.body)));
        // A good envelope right behind the bad one. The stream keeps order, so once "mark" arrives
        // the bad one has been handled, and being the sole frame proves it was dropped.
        ASSERT_TRUE(raw.Send(FramedMessage(0x8012A, Envelope(9, 7, 0, 4, "mark"))));
        ASSERT_TRUE(WaitUntil([&] { return !s.network.Frames().empty(); }));
        const auto frames = s.network.Frames();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].frame, "mark");
        counted += c.counted;
        EXPECT_EQ(s.link->DroppedEnvelopes(), counted);
        EXPECT_EQ(logged_has("len field value out of VPNMSG_FORWARD_MESSAGE_EX_STRUCT"), c.logged);
        // Without this, the next case's wait would be satisfied by this case's mark.
        s.network.Clear();
    }
}

TEST_F(OverlayLink, SendsOnUnknownConnectionsAreRefused)
{
    Side& s = MakeSide(7, 1);
    ASSERT_EQ(s.link->Start(), 0);
    EXPECT_EQ(s.link->sendDireriz(12345, "x", 1), 0xC008008);
    EXPECT_EQ(s.link->sendFrameByDireriz(12345, 7, 9, "x", 1), 0xC008008);
    // Id 0 is no connection either and gets the same error code.
    EXPECT_EQ(s.link->sendDireriz(0, "x", 1), 0xC008008);
}

TEST_F(OverlayLink, SentFramesHaveTheirWireForms)
{
    Side& s = MakeSide(7, 1);
    ASSERT_EQ(s.link->Start(), 0);
    RawTcp raw = Dial(s);
    const uint32_t id = Establish(s, raw);
    ASSERT_EQ(s.link->sendDireriz(id, "abc", 3), 0);
    // An empty frame is allowed; its wire form is checked below.
    ASSERT_EQ(s.link->sendFrameByDireriz(id, 7, 9, "", 0), 0);
    ASSERT_EQ(s.link->sendFrameByDireriz(id, 7, 9, "xyz", 3), 0);
    std::string m;
    ASSERT_TRUE(raw.ReadMessage(m));
    EXPECT_EQ(H::Type(m.data()), 0x80007u);
    // A bare frame's header begins with these four characters, while an enclosed frame has word 0
    // set to zero.
    EXPECT_EQ(m.substr(0, 4), "vpn:");
    EXPECT_EQ(m.substr(H::kSize), "abc");
    ASSERT_TRUE(raw.ReadMessage(m));
    EXPECT_EQ(H::Type(m.data()), 0x8012Au);
    EXPECT_EQ(H::Word0(m.data()), 0u);
    // 12 bytes of envelope plus one: an empty frame is sent with a single zero byte behind it,
    // though its length field says 0. The 3-byte frame after it has no such extra byte.
    EXPECT_EQ(m.size(), H::kSize + 13u);
    EXPECT_EQ(m.substr(H::kSize), Envelope(7, 9, 0, 0, std::string(1, '\0')));
    ASSERT_TRUE(raw.ReadMessage(m));
    EXPECT_EQ(m.substr(H::kSize), Envelope(7, 9, 0, 3, "xyz"));
    // A frame larger than the link carries is refused, not sent.
    const std::string big(VpnDireRiz::kMaxFrame + 1, 'b');
    EXPECT_NE(s.link->sendDireriz(id, big.data(), static_cast<uint32_t>(big.size())), 0);
}

TEST_F(OverlayLink, AMessageLongerThanTheLimitClosesTheStream)
{
    Side& s = MakeSide(7, 1);
    ASSERT_EQ(s.link->Start(), 0);
    // During the handshake and once established.
    RawTcp early = Dial(s);
    std::string head(H::kSize, '\0');
    // Just the header is sent, claiming one byte more than allowed. The stream must close on the
    // length alone, without waiting for a body.
    H::Write(head.data(), 1, static_cast<uint32_t>(VpnDireRiz::kMaxMessageLength + 1));
    ASSERT_TRUE(early.Send(head));
    EXPECT_TRUE(early.ClosedWithin(3000));

    RawTcp raw = Dial(s);
    Establish(s, raw);
    // Reuses the buffer: Write replaces the type and length of the header sent before.
    H::Write(head.data(), 0x80007, static_cast<uint32_t>(VpnDireRiz::kMaxMessageLength + 1));
    ASSERT_TRUE(raw.Send(head));
    EXPECT_TRUE(raw.ClosedWithin(3000));
    // One disconnect for two closed streams: the early one was never established, so the listener
    // heard nothing of it.
    EXPECT_TRUE(WaitUntil([&] { return s.listener.Disconnects() == 1 && s.link->ConnectionCount() == 0; }));
    // The largest frame is still carried.
    RawTcp again = Dial(s);
    Establish(s, again);
    // Exactly at the limit, to show the bound is inclusive.
    const std::string frame(VpnDireRiz::kMaxFrame, 'f');
    ASSERT_TRUE(again.Send(FramedMessage(0x80007, frame)));
    EXPECT_TRUE(WaitUntil([&] { return s.network.Frames().size() == 1; }));
}

TEST_F(OverlayLink, ATakenPortFailsTheFirstStartOnly)
{
    // Held for the whole test, so the port stays taken for the second Start as well.
    RawTcp taken = RawTcp::Listen("127.0.0.1", 0);
    Side& s = MakeSide(7, 1);
    VpnDireRiz::Settings settings = TestSettings(taken.LocalPort(), 1, s.book);
    // Replaces the link MakeSide built with one whose listening port is the taken one.
    s.link = std::make_unique<VpnDireRiz>(reactor, &s.network, &s.listener, settings);
    EXPECT_EQ(s.link->Start(), 0xC008001);
    EXPECT_FALSE(s.link->IsRunning());
    // The second Start succeeds without a listening socket: the link runs, but takes no incoming
    // connections.
    EXPECT_EQ(s.link->Start(), 0);
    EXPECT_TRUE(s.link->IsRunning());
    EXPECT_FALSE(s.link->IsListening());
}

TEST_F(OverlayLink, AfterStopNewHandshakesCloseAndLiveConnectionsDeliver)
{
    Side& s = MakeSide(7, 1);
    ASSERT_EQ(s.link->Start(), 0);
    // Established before Stop, to compare with the connection opened after it.
    RawTcp live = Dial(s);
    const uint32_t id = Establish(s, live);
    s.link->Stop();
    EXPECT_TRUE(logged_has("[VpnDireRiz] stop"));

    RawTcp late = Dial(s);
    // The connect itself still succeeds, because Stop leaves the listening socket open; it is the
    // handshake that ends in a close.
    ASSERT_TRUE(late.ok());
    ASSERT_TRUE(late.Send(Handshake(1, R"({"peerNode":"node-9","content":{"mbrID":9,"connID":78}})")));
    EXPECT_TRUE(late.ClosedWithin(3000));

    // Stop leaves established connections working in both directions: this frame comes in and the
    // next one goes out.
    ASSERT_TRUE(live.Send(FramedMessage(0x80007, "still-here")));
    ASSERT_TRUE(WaitUntil([&] { return s.network.Frames().size() == 1; }));
    EXPECT_EQ(s.link->sendDireriz(id, "out", 3), 0);
    std::string m;
    ASSERT_TRUE(live.ReadMessage(m));
    EXPECT_EQ(m.substr(H::kSize), "out");
    // A second Start keeps the listening socket it has.
    EXPECT_EQ(s.link->Start(), 0);
    EXPECT_TRUE(s.link->IsListening());
}

TEST_F(OverlayLink, APeerOfAnotherUserIsRefusedBothWays)
{
    zv::platform::FakeProcessSystem procs;
    // The fake reports every peer as owned by a user id other than the one running the test.
    procs.peer_uid = static_cast<int64_t>(::getuid()) + 1000;
    zv::platform::SetProcessSystem(&procs);
    RawTcp overlay = RawTcp::Listen("127.0.0.1", 0);
    Side& s = MakeSide(10, overlay.LocalPort());
    s.book.Set(9, "node-9");
    ASSERT_EQ(s.link->Start(), 0);

    RawTcp raw = Dial(s);
    ASSERT_TRUE(raw.ok());
    // The result is ignored, since the link may have closed the stream before the request is
    // written.
    raw.Send(Handshake(1, R"({"peerNode":"node-9","content":{"mbrID":9,"connID":77}})"));
    EXPECT_TRUE(raw.ClosedWithin(3000));

    s.link->addConnectTask(9, "node-9", false);
    // The kernel completes the connection before the link looks at who owns the other end, so
    // accepting works and the refusal shows as a request that never comes.
    RawTcp dialled = overlay.Accept();
    ASSERT_TRUE(dialled.ok());
    std::string req;
    EXPECT_FALSE(dialled.ReadMessage(req, 2000));
    // The process system is installed globally and points at a local object, so it is taken out
    // before that object goes away.
    zv::platform::SetProcessSystem(nullptr);
    EXPECT_EQ(s.listener.Connects(), 0u);
    EXPECT_TRUE(logged_has("refused"));
}

TEST_F(OverlayLink, AConnectionTheListenerRefusesIsClosedAndNotKept)
{
    Side& s = MakeSide(7, 1);
    // A nonzero answer from the listener turns the connection down.
    s.listener.answer = 1;
    ASSERT_EQ(s.link->Start(), 0);
    RawTcp raw = Dial(s);
    // The handshake still completes and yields an id; the checks below show that this id leads
    // nowhere afterwards.
    const uint32_t id = Establish(s, raw);
    EXPECT_TRUE(raw.ClosedWithin(3000));
    EXPECT_EQ(s.link->ConnectionCount(), 0u);
    EXPECT_EQ(s.link->sendDireriz(id, "x", 1), 0xC008008);
    // Never stored, so never announced as gone.
    EXPECT_EQ(s.listener.Disconnects(), 0u);
}

TEST_F(OverlayLink, ConnectionIdsAreDistinctAndNeverZero)
{
    Side& s = MakeSide(7, 1);
    s.book.Set(9, "node-9");
    ASSERT_EQ(s.link->Start(), 0);
    // Keeps the sockets open until the end; if they closed, the connection count would fall and
    // disconnects would join the events.
    std::vector<RawTcp> raws;
    for (int i = 0; i < 8; ++i) {
        raws.push_back(Dial(s));
        // All eight requests carry the same remote id 77 and the same member, so distinct ids must
        // come from this side.
        ASSERT_TRUE(raws.back().Send(Handshake(1, R"({"peerNode":"node-9","content":{"mbrID":9,"connID":77}})")));
    }
    ASSERT_TRUE(WaitUntil([&] { return s.listener.Connects() == 8; }));
    std::set<uint32_t> ids;
    // With no connection closed, the events are the eight announcements, and a repeated id would
    // shrink the set.
    for (const Announce& a : s.listener.Events()) ids.insert(a.conn_id);
    EXPECT_EQ(ids.size(), 8u);
    EXPECT_EQ(ids.count(0), 0u);
    // Several connections from one member stand side by side; a later one does not replace an
    // earlier one.
    EXPECT_EQ(s.link->ConnectionCount(), 8u);
}

}  // namespace
