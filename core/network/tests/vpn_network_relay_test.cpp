// Network cores against the test relay over loopback TLS: the join with the
// relay's host as server name, a refused key, two cores exchanging a frame,
// the relay going away, this side closing, and what reaches the log.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/burst.h"
#include "core/network/tests/network_doubles.h"
#include "core/network/vpn_network_base.h"
#include "platform/route/fake_route_system.h"
#include "netlibs/kwstream/sslctx.h"
#include "netlibs/kwstream/tests/test_pki.h"
#include "testing/fakes/fake_services.h"
#include "testing/relay/relay_client.h"
#include "testing/relay/relay_server.h"
#include "testing/webapi/webapi_server.h"
#include "vpn/relay/relay_codec.h"
#include "vpn/relay/relay_settings.h"
#include "vpn/tests/log_capture.h"
#include "vpn/vpn_public_func.h"

using namespace vpnmsg;
using namespace zv_test;

namespace {

const char* kFixture = R"({"accounts": [
  {"account": "alice", "hostid": 1001, "key": "a2V5LWFsaWNl",
   "session": {"ip": "10.26.0.2", "memo": "alice-mac", "mac": "MDI6MEE6MEI6MEM6MEQ6MEU="}, "network": [{"networkid": 5001}]},
  {"account": "bob", "hostid": 1002, "key": "a2V5LWJvYg==",
   "session": {"ip": "10.26.0.3", "memo": "bob-mac", "mac": "MDI6MEE6MEI6MEM6MEQ6MEY="}, "network": [{"networkid": 5001}]}
]})";

const uint8_t kAliceMac[6] = {0x02, 0x0A, 0x0E, 0x0D, 0x0C, 0x0B};
const uint8_t kBobMac[6] = {0x02, 0x0A, 0x0F, 0x0D, 0x0C, 0x0B};

// One network core with its fakes.
struct Member {
    Member(CReactor& reactor, uint32_t id)
        : id(id),
          core(reactor, &listener, &sink, services.Services(),
               [this](IVncEventListener*, IMemQueryInterface*, IBypassInterface*, bool, vnc_mode_t) {
                   return std::make_unique<FakeEthernetDriver>(driver);
               })
    {
    }
    uint32_t id;
    RecordingNetworkListener listener;
    FakeP2PInfoSink sink;
    FakeVpnServices services;
    std::shared_ptr<FakeDriverLog> driver = std::make_shared<FakeDriverLog>();
    VpnNetworkBase core;
};

VpnClientSession SessionOf(uint32_t id, const std::string& key, const uint8_t mac[6], const char* ip,
                           const std::string& server)
{
    VpnClientSession s;
    s.hostid = static_cast<int32_t>(id);
    s.server = server;
    s.join_key = MakeJoinCredentialFromBase64(id, key);
    s.ip = inet_addr(ip);
    s.mask = inet_addr("255.255.0.0");
    std::memcpy(s.mac, mac, 6);
    return s;
}

class RelayLoopback : public LogCapture {
protected:
    zv::platform::ScopedFakeRoutes routes;  // the joins' routes stay off the host

    void SetUp() override
    {
        LogCapture::SetUp();
        CVpnRelaySettings::Reset();
        UseLoopbackOutputAddress();
        CSSLctx::SetCAFile(ca.CAFile());
        CSSLctx::SetAuthMode(true);
        std::string error;
        ASSERT_TRUE(relay.LoadFixtureText(kFixture, error)) << error;
        auto leaf = ca.Issue("relay", "DNS:localhost,IP:127.0.0.1");
        RelayServer::Options o;
        o.cert_pem = leaf.CertPem();
        o.key_pem = PrivateKeyPem(leaf.key.get());
        ASSERT_TRUE(relay.Start(o, error)) << error;
        reactor.SetName("main_reactor");
        ASSERT_TRUE(reactor.Run(1));
    }
    void TearDown() override
    {
        OnReactor([this] {
            alice.reset();
            bob.reset();
        });
        reactor.Stop();
        relay.Stop();
        CSSLctx::SetCAFile("");
        VpnIPHelper::SetProbe(nullptr);
        LogCapture::TearDown();
    }
    void OnReactor(const std::function<void()>& fn) { ASSERT_TRUE(RunOnReactor(reactor, fn)); }
    std::string Server(const char* host = "localhost") { return std::string(host) + ":" + std::to_string(relay.port()); }
    int Start(Member& m, const VpnClientSession& s)
    {
        VpnGroupItem g;
        g.networkid = 5001;
        g.type = 1;
        g.name = "alice-net";
        int r = -1;
        OnReactor([&] { r = m.core.Run(s, g, _LINK_DIAGNOSIS_CONFIG{}); });
        return r;
    }
    void StartAlice(const std::string& key = "a2V5LWFsaWNl")
    {
        alice = std::make_unique<Member>(reactor, 1001);
        ASSERT_EQ(Start(*alice, SessionOf(1001, key, kAliceMac, "10.26.0.2", Server())), 0);
    }
    void StartBob()
    {
        bob = std::make_unique<Member>(reactor, 1002);
        ASSERT_EQ(Start(*bob, SessionOf(1002, "a2V5LWJvYg==", kBobMac, "10.26.0.3", Server())), 0);
    }
    // A frame passes only between members that know each other: the relay's
    // member lists reach each side some time after its join.
    bool KnowEachOther()
    {
        auto knows = [](Member& m, const char* ip) {
            unsigned id = 0;
            return m.core.GetIDByIP(inet_addr(ip), id);
        };
        return WaitUntil([&] { return knows(*alice, "10.26.0.3") && knows(*bob, "10.26.0.2"); });
    }
    // Both members joined and each in the other's member list.
    void StartBothUntilTheyKnowEachOther()
    {
        StartAlice();
        if (HasFatalFailure()) return;
        StartBob();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(alice->listener.WaitFor("OnVpnNetworkSuccess"));
        ASSERT_TRUE(bob->listener.WaitFor("OnVpnNetworkSuccess"));
        ASSERT_TRUE(KnowEachOther());
    }

    zvtest::TestCA ca;
    RelayServer relay;
    CReactor reactor;
    std::unique_ptr<Member> alice, bob;
};

}  // namespace

TEST_F(RelayLoopback, JoinsOverTlsWithTheRelaysHostAsServerName)
{
    StartAlice();
    ASSERT_TRUE(alice->listener.WaitFor("OnVpnNetworkSuccess"));
    ASSERT_TRUE(alice->listener.WaitFor("OnVpnAllMemberUpdate"));
    EXPECT_EQ(alice->core.GetMemberID(), 1001u);
    EXPECT_EQ(relay.ServerNames(), std::vector<std::string>{"localhost"});
    bool upgrade = false;
    for (const RelayRecord& r : relay.Records()) {
        if (r.type != "upgrade") continue;
        upgrade = true;
        EXPECT_EQ(r.fields["raw"].asString(), "POST multiplex KWREMT/1.0\r\nHost: " + Server() +
                                                  "\r\nUser-Agent: ZudadizuDid/6.15.2 (mac; x64; local)\r\n\r\n");
    }
    EXPECT_TRUE(upgrade);
    EXPECT_EQ(alice->listener.calls.Ops()[0], "OnVpnConnectBegin");
    EXPECT_EQ(alice->listener.Count("OnVpnConnectOk"), 1u);
}

TEST_F(RelayLoopback, WrongKeyIsRefusedWithResultOneAndReason1004)
{
    StartAlice(Base64Encode("key-mallory"));
    ASSERT_TRUE(alice->listener.WaitFor("OnVpnNetworkDisconnect"));
    EXPECT_EQ(alice->listener.Args("OnVpnJoinGroupFail"), std::vector<std::string>{"1"});
    const std::string d = alice->listener.Args("OnVpnNetworkDisconnect")[0];
    EXPECT_EQ(d.substr(0, d.rfind(',')), "1004,false,false,0");
    EXPECT_EQ(alice->listener.Count("OnVpnNetworkSuccess"), 0u);
}

TEST_F(RelayLoopback, TwoCoresExchangeAFrameThroughTheRelay)
{
    StartBothUntilTheyKnowEachOther();
    const std::string frame = Ipv4Frame(kBobMac, kAliceMac, "10.26.0.2", "10.26.0.3", 1300);
    CRefObj<IBuffer> buf = cpy2buf(frame.data(), frame.size());
    alice->core.OnReadVNCFrame(buf.get());  // as the driver's sender thread would
    ASSERT_TRUE(WaitUntil([&] { return !bob->driver->Frames().empty(); }));
    EXPECT_EQ(bob->driver->Frames()[0], frame);
    const std::string back = Ipv4Frame(kAliceMac, kBobMac, "10.26.0.3", "10.26.0.2", 100);
    CRefObj<IBuffer> b2 = cpy2buf(back.data(), back.size());
    bob->core.OnReadVNCFrame(b2.get());
    ASSERT_TRUE(WaitUntil([&] { return !alice->driver->Frames().empty(); }));
    EXPECT_EQ(alice->driver->Frames()[0], back);
}

// Frames sent both ways at once, in bursts (as the device's sender thread
// hands them on) and alone with pauses between (as the device reader sends a
// lone packet), each reach the member they were sent to, every one of them,
// whole and in the order sent: through each side's writer thread, the relay,
// and the other side's reader thread or its stream thread for a lone frame.
TEST_F(RelayLoopback, FramesInBurstsAndAloneArriveAllInOrderAtTheirMemberOnly)
{
    StartBothUntilTheyKnowEachOther();
    // Well below every bound on the way (each side's queues, the relay's),
    // so nothing may be dropped.
    constexpr uint32_t kFrames = 3000;
    struct Way {
        Member* from;
        const uint8_t* to_mac;
        const uint8_t* from_mac;
        const char* src;
        const char* dst;
        char tag;
    };
    const Way to_bob{alice.get(), kBobMac, kAliceMac, "10.26.0.2", "10.26.0.3", 'b'};
    const Way to_alice{bob.get(), kAliceMac, kBobMac, "10.26.0.3", "10.26.0.2", 'a'};
    auto frame_of = [](const Way& w, uint32_t i) {
        std::string f = Ipv4Frame(w.to_mac, w.from_mac, w.src, w.dst, 60 + (i * 37) % 1300, w.tag);
        PutBE32(reinterpret_cast<uint8_t*>(f.data()) + 34, i);
        return f;
    };
    auto send = [&](const Way& w) {
        for (uint32_t i = 0; i < kFrames;) {
            // Runs of lone frames, then bursts of 2 to 40.
            const uint32_t run = (i / 150) % 2 == 0 ? 1 : 2 + i % 39;
            {
                std::unique_ptr<zv::Burst> burst(run > 1 ? new zv::Burst : nullptr);
                for (uint32_t k = 0; k < run && i < kFrames; ++k, ++i) {
                    const std::string f = frame_of(w, i);
                    CRefObj<IBuffer> b = cpy2buf(f.data(), f.size());
                    w.from->core.OnReadVNCFrame(b.get());
                }
            }
            if (run == 1 && i % 10 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    };
    std::thread a(send, std::cref(to_bob));
    std::thread b(send, std::cref(to_alice));
    a.join();
    b.join();
    ASSERT_TRUE(WaitUntil([&] { return bob->driver->Frames().size() >= kFrames; }, 30000))
        << bob->driver->Frames().size();
    ASSERT_TRUE(WaitUntil([&] { return alice->driver->Frames().size() >= kFrames; }, 30000))
        << alice->driver->Frames().size();
    for (const auto& [at, way] : {std::pair<Member*, const Way*>{bob.get(), &to_bob}, {alice.get(), &to_alice}}) {
        const std::vector<std::string> got = at->driver->Frames();
        ASSERT_EQ(got.size(), kFrames) << "member " << at->id;
        for (uint32_t i = 0; i < kFrames; ++i) {
            // A frame from the wrong sender, out of order or torn shows here.
            ASSERT_EQ(got[i], frame_of(*way, i)) << "member " << at->id << ", frame " << i;
        }
    }
}

namespace {

// The floor of a lone frame's trip on this machine: the same hand-overs
// with no work in between. The caller writes; a relay thread asleep in poll
// wakes, reads and writes on; a third thread asleep in poll wakes and reads.
// Round trips in microseconds, each half from its write to the last read.
std::vector<double> BareHandOverRoundTrips(size_t rounds)
{
    using Clock = std::chrono::steady_clock;
    int in[2], out[2], stop[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, in) != 0) return {};
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, out) != 0 || ::pipe(stop) != 0) return {};
    std::atomic<int64_t> arrived{0};
    auto pass_on = [](int from, int to, int quit) {
        for (;;) {
            pollfd p[2] = {{from, POLLIN, 0}, {quit, POLLIN, 0}};
            if (::poll(p, 2, 5000) <= 0 || (p[1].revents & POLLIN)) return;
            char b[256];
            const ssize_t n = ::read(from, b, sizeof b);
            if (n <= 0 || ::write(to, b, static_cast<size_t>(n)) != n) return;
        }
    };
    std::thread relay(pass_on, in[1], out[0], stop[0]);
    std::thread last([&] {
        for (;;) {
            pollfd p[2] = {{out[1], POLLIN, 0}, {stop[0], POLLIN, 0}};
            if (::poll(p, 2, 5000) <= 0 || (p[1].revents & POLLIN)) return;
            char b[256];
            if (::read(out[1], b, sizeof b) <= 0) return;
            arrived.store(Clock::now().time_since_epoch().count());
        }
    });
    std::vector<double> trips;
    for (size_t i = 0; i < rounds; ++i) {
        double us = 0;
        for (int half = 0; half < 2; ++half) {
            std::this_thread::sleep_for(std::chrono::milliseconds(half == 0 ? 20 : 2));
            arrived.store(0);
            const Clock::time_point sent = Clock::now();
            if (::write(in[0], "p", 1) != 1) break;
            if (!WaitUntil([&] { return arrived.load() != 0; })) break;
            us += std::chrono::duration<double, std::micro>(Clock::time_point(Clock::duration(arrived.load())) - sent)
                      .count();
        }
        trips.push_back(us);
    }
    [[maybe_unused]] const ssize_t w = ::write(stop[1], "q", 1);
    relay.join();
    last.join();
    for (int fd : {in[0], in[1], out[0], out[1], stop[0], stop[1]}) ::close(fd);
    std::sort(trips.begin(), trips.end());
    return trips;
}

}  // namespace

// A lone frame on an idle tunnel is written to the other member's device
// as soon as the path can carry it: nothing on the way (the core, its relay
// stream, the relay, the other core) waits for company, a timer tick or an
// acknowledgement. Round trips 20 ms apart, each from the read on one side
// to the write on the other and back.
TEST_F(RelayLoopback, ALoneFrameOnAnIdleTunnelCrossesAtOnceBothWays)
{
    using Clock = std::chrono::steady_clock;
    StartBothUntilTheyKnowEachOther();
    constexpr size_t kRounds = 20;
    std::vector<double> round_trip_us;
    for (size_t i = 0; i < kRounds; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the tunnel idles between pings
        const std::string ping = Ipv4Frame(kBobMac, kAliceMac, "10.26.0.2", "10.26.0.3", 98, 'a' + i % 26);
        CRefObj<IBuffer> out = cpy2buf(ping.data(), ping.size());
        const Clock::time_point read = Clock::now();
        alice->core.OnReadVNCFrame(out.get());  // as the device reader would for a lone packet
        ASSERT_TRUE(WaitUntil([&] { return bob->driver->Frames().size() == i + 1; })) << i;
        const std::string pong = Ipv4Frame(kAliceMac, kBobMac, "10.26.0.3", "10.26.0.2", 98, 'A' + i % 26);
        CRefObj<IBuffer> back = cpy2buf(pong.data(), pong.size());
        const Clock::time_point answered = Clock::now();
        bob->core.OnReadVNCFrame(back.get());
        ASSERT_TRUE(WaitUntil([&] { return alice->driver->Frames().size() == i + 1; })) << i;
        EXPECT_EQ(bob->driver->Frames()[i], ping);
        EXPECT_EQ(alice->driver->Frames()[i], pong);
        // The test's own wait between the halves is left out: each half runs
        // from its read to the write on the other side.
        const auto there = bob->driver->Written()[i] - read;
        const auto back_again = alice->driver->Written()[i] - answered;
        round_trip_us.push_back(std::chrono::duration<double, std::micro>(there + back_again).count());
    }
    std::sort(round_trip_us.begin(), round_trip_us.end());
    const double median = round_trip_us[kRounds / 2];
    const std::vector<double> floor = BareHandOverRoundTrips(kRounds);
    ASSERT_EQ(floor.size(), kRounds);
    std::printf("lone frame round trip through the relay: min %.0f us, median %.0f us, max %.0f us; "
                "the same hand-overs bare: median %.0f us (ratio %.2f)\n",
                round_trip_us.front(), median, round_trip_us.back(), floor[kRounds / 2],
                floor[kRounds / 2] > 0 ? median / floor[kRounds / 2] : 0.0);
    // Far below a delayed acknowledgement (40 ms) or a flush tick; loose
    // enough for a sanitizer build on a loaded machine.
    EXPECT_LT(round_trip_us.front(), 5000.0);
    EXPECT_LT(median, 20000.0);
}

TEST_F(RelayLoopback, RelayGoingAwayEndsTheSessionWithTheStreamsCode)
{
    StartAlice();
    ASSERT_TRUE(alice->listener.WaitFor("OnVpnNetworkSuccess"));
    Json::Value drop;
    drop["cmd"] = "drop";
    drop["member"] = 1001;
    ASSERT_TRUE(relay.Command(drop)["ok"].asBool());
    ASSERT_TRUE(alice->listener.WaitFor("OnVpnNetworkDisconnect"));
    const std::string d = alice->listener.Args("OnVpnNetworkDisconnect")[0];
    EXPECT_EQ(d.substr(0, d.rfind(',')), "4294967295,false,false,0");
    EXPECT_NE(d.substr(d.rfind(',') + 1), "0");
    EXPECT_EQ(alice->driver->calls.Ops().back(), "Stop");
    EXPECT_EQ(alice->core.GetMemberID(), 0u);
}

TEST_F(RelayLoopback, CloseIsThisSidesInitiative)
{
    StartAlice();
    ASSERT_TRUE(alice->listener.WaitFor("OnVpnNetworkSuccess"));
    OnReactor([&] { alice->core.Close(); });
    ASSERT_TRUE(alice->listener.WaitFor("OnVpnNetworkDisconnect"));
    const std::string d = alice->listener.Args("OnVpnNetworkDisconnect")[0];
    EXPECT_EQ(d.substr(0, d.find(',', d.find(',') + 1)), "4294967295,true");
}

// Two cores share the reactor, as several networks of one daemon do: one
// closing ends only its own session.
TEST_F(RelayLoopback, OneCoreClosingLeavesTheOtherOnTheSameReactorJoined)
{
    StartAlice();
    StartBob();
    ASSERT_TRUE(alice->listener.WaitFor("OnVpnNetworkSuccess"));
    ASSERT_TRUE(bob->listener.WaitFor("OnVpnNetworkSuccess"));
    OnReactor([&] { alice->core.Close(); });
    ASSERT_TRUE(alice->listener.WaitFor("OnVpnNetworkDisconnect"));
    WaitUntil([] { return false; }, 300);
    OnReactor([] {});
    EXPECT_EQ(bob->listener.Count("OnVpnNetworkDisconnect"), 0u);
    EXPECT_EQ(bob->core.GetMemberID(), 1002u);
    // Bob's session still carries what the relay sends it.
    OnReactor([&] { alice.reset(); });
    StartAlice();
    ASSERT_TRUE(alice->listener.WaitFor("OnVpnNetworkSuccess"));
    ASSERT_TRUE(KnowEachOther());
    const std::string frame = Ipv4Frame(kBobMac, kAliceMac, "10.26.0.2", "10.26.0.3", 200);
    CRefObj<IBuffer> buf = cpy2buf(frame.data(), frame.size());
    alice->core.OnReadVNCFrame(buf.get());
    ASSERT_TRUE(WaitUntil([&] { return !bob->driver->Frames().empty(); }));
    EXPECT_EQ(bob->driver->Frames()[0], frame);
    EXPECT_EQ(bob->listener.Count("OnVpnNetworkDisconnect"), 0u);
}

TEST_F(RelayLoopback, RefusedConnectionArrivesAsADisconnect)
{
    relay.Stop();
    alice = std::make_unique<Member>(reactor, 1001);
    ASSERT_EQ(Start(*alice, SessionOf(1001, "a2V5LWFsaWNl", kAliceMac, "10.26.0.2", Server())), 0);
    ASSERT_TRUE(alice->listener.WaitFor("OnVpnNetworkDisconnect"));
    EXPECT_TRUE(logged_has("group connected failed, name: alice-net(id:5001)"));
    EXPECT_EQ(alice->listener.Count("OnVpnConnectOk"), 0u);
}

TEST_F(RelayLoopback, AccessKeysOfCommonMessagesNeverReachTheLog)
{
    StartAlice();
    ASSERT_TRUE(alice->listener.WaitFor("OnVpnNetworkSuccess"));
    Json::Value cmd;
    cmd["cmd"] = "inject";
    cmd["member"] = 1001;
    cmd["type"] = kCommonMessage;
    Json::Value common;
    common["track_id"] = 3;
    common["type"] = "public_net";
    common["sub_type"] = "change_forward_server";
    common["content"]["host_id"] = 77;
    common["content"]["lic"] = "L1C-SECRET-KEY";
    common["content"]["udp_ip4"]["addr"] = "127.0.0.1";
    common["content"]["udp_ip4"]["port"] = 7000;
    cmd["common"] = common;
    ASSERT_TRUE(relay.Command(cmd)["ok"].asBool());
    ASSERT_TRUE(alice->listener.WaitFor("OnNotifyChangeForwardServerEx"));
    EXPECT_TRUE(logged_has("receive common message, content = "));
    EXPECT_FALSE(logged_has("L1C-SECRET-KEY"));
    EXPECT_FALSE(logged_has("\"lic\""));
}

TEST_F(RelayLoopback, DiagnosisProbeThroughTheRelayIsAnsweredByTheMember)
{
    StartBob();
    ASSERT_TRUE(bob->listener.WaitFor("OnVpnNetworkSuccess"));
    RelayClient alice_side;
    ASSERT_TRUE(alice_side.Connect(relay.port(), "localhost", ca.ca().CertPem()));
    ASSERT_TRUE(alice_side.Join(Server(), 5001, 1001, "a2V5LWFsaWNl"));
    RelayClient::Message m;
    ASSERT_TRUE(alice_side.ReadType(kJoinGroupRes, m));
    uint8_t probe[12];
    PutBE32(probe, 1001);
    PutBE32(probe + 4, 7);
    PutBE32(probe + 8, 0x01020304);
    ASSERT_TRUE(alice_side.SendMessage(kForward, EncodeForward(1001, 1002, kInnerMbrPing, AsBytes(probe, 12))));
    ForwardMessage f;
    bool answered = false;
    for (int i = 0; i < 10 && !answered; ++i) {
        ASSERT_TRUE(alice_side.ReadType(kForward, m));
        answered = DecodeForward(AsBytes(m.payload), f) == ForwardCheck::kOk && f.inner_type == kInnerMbrPong;
    }
    ASSERT_TRUE(answered);
    EXPECT_EQ(f.sender, 1002u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.inner_payload.data()), f.inner_payload.size()),
              std::string("\x00\x00\x03\xea\x00\x00\x00\x07\x01\x02\x03\x04", 12));
}
