// The punching toward members and the port prediction on the in-memory
// network: the schedules run on the engine's event loop while the test steps
// a manual clock; every datagram written is seen by the network's tap.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/manual_clock.h"
#include "minivpn/p2p/stun_punch.h"
#include "minivpn/p2p/tests/acceptor_fixture.h"

using namespace p2ptest;

namespace {

struct Seen {
    talk_base::SocketAddress from, to;
    std::string bytes;
    uint64_t tick;
};

const p2p_key kPeerKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

std::string Punch(uint32_t sender, const p2p_key& key, const char* magic = "rtun", size_t size = 116)
{
    std::vector<uint8_t> m = punch::build_message(key, sender, {});
    m.resize(size);
    std::memcpy(m.data(), magic, 4);
    return std::string(m.begin(), m.end());
}

}  // namespace

class PunchSchedule : public AcceptorTest {
protected:
    void SetUp() override
    {
        AcceptorTest::SetUp();
        net.SetTap([this](const talk_base::SocketAddress& from, const talk_base::SocketAddress& to,
                          const std::string& bytes) {
            std::lock_guard<std::mutex> g(mu_);
            seen_.push_back({from, to, bytes, ClockTickMs()});
        });
        a_ = &Add(1, "10.0.0.1", "fd00::1", true);
        ASSERT_TRUE(a_->Init(4001));
        engine_ = a_->acceptor->stun_engine().get();
    }
    void TearDown() override
    {
        net.SetTap(nullptr);
        AcceptorTest::TearDown();
    }
    // Datagrams to `ip` (any port) so far.
    std::vector<Seen> To(const std::string& ip)
    {
        std::lock_guard<std::mutex> g(mu_);
        std::vector<Seen> out;
        for (const auto& s : seen_)
            if (s.to.ipaddr().ToString() == ip) out.push_back(s);
        return out;
    }
    // Moves the clock and lets the loop run what fell due.
    void Step(uint64_t ms)
    {
        // Timers armed from this thread are armed on the loop: before the
        // clock moves.
        Fence(a_->acceptor->loop());
        clock_.Advance(ms);
        // The loop looks at the clock every few ms; a fence may run before a
        // timer that fell due with it, so twice.
        for (int i = 0; i < 2; ++i) {
            usleep(10000);
            Fence(a_->acceptor->loop());
        }
    }
    p2p_errcode Stun(uint32_t member, int delay, const std::string& pub = "10.0.0.2", const std::string& pub6 = "",
                     const std::string& priv = "", const std::string& priv6 = "")
    {
        return engine_->stun(pub, 5000, pub6, 5006, priv, priv6, 5001, kPeerKey, member, delay);
    }
    // Steps 10 ms at a time until `done`, at most `limit_ms` of the clock.
    template <class F>
    bool StepUntil(F done, int limit_ms = 3000)
    {
        for (int t = 0; t < limit_ms; t += 10) {
            if (done()) return true;
            Step(10);
        }
        return done();
    }
    // The member that Stun() punches by default: 10.0.0.2:5000, member 2.
    Peer& AddMember2()
    {
        Peer& b = Add(2, "10.0.0.2", "fd00::2");
        EXPECT_TRUE(b.Init(5000));
        return b;
    }
    // This side symmetric, member 2 port-restricted: probe sockets from step
    // 1 on. The port the first one opens on.
    uint16_t StartProbing(Peer& b)
    {
        engine_->set_local_nat_type(punch::NAT_SYMMETRIC);
        engine_->set_peer_nat_type(2, punch::NAT_PORT_RESTRICTED);
        EXPECT_EQ(engine_->stun("10.0.0.2", 5000, "", 0, "", "", 0, b.acceptor->own_key(), 2, 0), P2P_OK);
        return engine_->port_list()[1];
    }
    bool BothLoggedIn(Peer& b) { return a_->manager.count("login_ex") >= 1 && b.manager.count("login_ex") >= 1; }
    // Datagrams from this side's `port` that belong to the reliable-UDP stack.
    size_t StackDatagramsFrom(uint16_t port)
    {
        std::lock_guard<std::mutex> g(mu_);
        size_t n = 0;
        for (const auto& s : seen_)
            n += s.from.ipaddr().ToString() == "10.0.0.1" && s.from.port() == port &&
                 punch::is_stack_datagram(s.bytes.data(), s.bytes.size());
        return n;
    }
    // Connect requests of the reliable-UDP stack sent from `ip`.
    size_t ConnectRequestsFrom(const std::string& ip)
    {
        std::lock_guard<std::mutex> g(mu_);
        size_t n = 0;
        for (const auto& s : seen_)
            n += s.from.ipaddr().ToString() == ip && punch::is_stack_datagram(s.bytes.data(), s.bytes.size()) &&
                 static_cast<uint8_t>(s.bytes[5]) == UDP_CONNECT;
        return n;
    }
    bool Busy(uint32_t member)
    {
        p2p_stun_timer_info r;
        return engine_->member_record(member, r) && r.busy();
    }

    ManualClock clock_;
    CScopedProcessClock scope_{clock_};
    Peer* a_ = nullptr;
    p2p_stun* engine_ = nullptr;
    std::mutex mu_;
    std::vector<Seen> seen_;
};

TEST_F(PunchSchedule, PlainPunchSendsFiveDatagrams200msApartThenEnds)
{
    const uint64_t t0 = ClockTickMs();
    EXPECT_EQ(Stun(2, 0), P2P_OK);
    for (int i = 0; i < 8; ++i) Step(100);
    Step(1000);
    auto sent = To("10.0.0.2");
    ASSERT_EQ(sent.size(), 5u);
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].tick - t0, 200 * i);
        EXPECT_EQ(sent[i].to.port(), 5000);
        EXPECT_EQ(sent[i].from.port(), 4001);
        EXPECT_EQ(sent[i].bytes.size(), punch::kMessageSize);
        EXPECT_EQ(sent[i].bytes.substr(0, 4), "rtun");
    }
    p2p_key key;
    uint32_t sender = 0;
    ASSERT_TRUE(punch::parse_message(sent[0].bytes.data(), sent[0].bytes.size(), key, sender));
    EXPECT_EQ(sender, 1u);
    EXPECT_EQ(key, a_->acceptor->own_key());
    EXPECT_FALSE(Busy(2));
    EXPECT_TRUE(logged_has("peer_mbr_id(2) : stun end ==> local nat type(unknown nat type), peer nat type(unknown "
                           "nat type)"));
}

TEST_F(PunchSchedule, DelayZeroStartsABusyMemberOverAndADelayIsRefused)
{
    const uint64_t t0 = ClockTickMs();
    EXPECT_EQ(Stun(2, 0), P2P_OK);
    Step(200);
    ASSERT_EQ(To("10.0.0.2").size(), 2u);
    EXPECT_EQ(Stun(2, 100), P2P_ERR_REPEAT);
    EXPECT_TRUE(logged_has("[p2p_stun] stuning when stun member id(2)"));
    EXPECT_EQ(Stun(2, 0), P2P_OK);  // starts over: five more from here
    for (int i = 0; i < 12; ++i) Step(100);
    auto sent = To("10.0.0.2");
    ASSERT_EQ(sent.size(), 7u);
    for (size_t i = 2; i < 7; ++i) EXPECT_EQ(sent[i].tick - t0, 200 + 200 * (i - 2));
}

TEST_F(PunchSchedule, BudgetsHalvePerMemberUnderWayAndTheSixtyFirstIsRefused)
{
    const uint32_t expected[] = {64, 32, 16, 8, 4, 2, 1, 0, 0, 0};
    for (uint32_t i = 0; i < 60; ++i) {
        ASSERT_EQ(Stun(100 + i, 60000), P2P_OK) << i;
        p2p_stun_timer_info r;
        ASSERT_TRUE(engine_->member_record(100 + i, r));
        if (i < 10) {
            EXPECT_EQ(r.prediction_budget, expected[i]) << i;
        }
    }
    EXPECT_EQ(Stun(500, 60000), P2P_ERR_REPEAT);
    EXPECT_TRUE(logged_has("[p2p_stun] stun busy, when stun member id(500)"));
    EXPECT_TRUE(To("10.0.0.2").empty());
}

TEST_F(PunchSchedule, LowTtlFirstPunchDoublesTheDelay)
{
    struct Row {
        int8_t ttl;
        uint64_t first_public_after;
        size_t at_once;
    } rows[] = {{5, 200, 1}, {0, 100, 0}};
    uint32_t member = 2;
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.ttl));
        const std::string ip = "10.0.1." + std::to_string(member);
        engine_->set_public_address("198.51.100.1", row.ttl);
        const uint64_t t0 = ClockTickMs();
        EXPECT_EQ(Stun(member, 100, ip), P2P_OK);
        Step(0);
        EXPECT_EQ(To(ip).size(), row.at_once);
        Step(row.first_public_after - 1);
        EXPECT_EQ(To(ip).size(), row.at_once);
        Step(1);
        auto sent = To(ip);
        ASSERT_EQ(sent.size(), row.at_once + 1);
        EXPECT_EQ(sent.back().tick - t0, row.first_public_after);
        ++member;
    }
    EXPECT_TRUE(logged_has("low ttl(7) punch to 10.0.1.2:5000"));
}

TEST_F(PunchSchedule, EmptyPublicIpv4StillRunsIpv6AndPrivatePunches)
{
    EXPECT_EQ(Stun(2, 0, "", "fd00::2", "", "fd00::22"), P2P_OK);
    for (int i = 0; i < 10; ++i) Step(100);
    EXPECT_EQ(To("fd00::2").size(), 5u);
    EXPECT_EQ(To("fd00::22").size(), 5u);
    EXPECT_TRUE(logged_has("peer_mbr_id(2) : stun end ==> ipv6"));
    EXPECT_FALSE(Busy(2));
}

TEST_F(PunchSchedule, PrivateIpv4PunchOnlyBehindOneSharedPublicAddress)
{
    struct Row {
        const char* own_public;
        const char* member_public;
        const char* member_private;
        size_t private_sends;
    } rows[] = {
        {"10.0.3.1", "10.0.3.1", "192.168.1.9", 5},  // one NAT, private differs
        {"10.0.3.9", "10.0.3.2", "192.168.1.8", 0},  // other NAT
        {"10.0.3.3", "10.0.3.3", "10.0.3.3", 0},     // private is the public one
    };
    uint32_t member = 2;
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.member_private));
        engine_->set_public_address(row.own_public, 0);
        Stun(member++, 0, row.member_public, "", row.member_private);
        for (int i = 0; i < 10; ++i) Step(100);
        if (std::string(row.member_private) != row.member_public) {
            EXPECT_EQ(To(row.member_private).size(), row.private_sends);
        }
    }
    EXPECT_EQ(To("10.0.3.3").size(), 5u);  // the public punch alone
}

// --- punches heard -----------------------------------------------------------

TEST_F(PunchSchedule, PunchesAreHeardOnlyForANegotiationUnderWay)
{
    auto connecting = [&] {
        std::map<std::string, uint32_t> m;
        a_->acceptor->udp4()->get_connecting_sessions(m);
        return m;
    };
    // Too short, and of no known form.
    engine_->input_recv_stranger("10.0.0.9", 7000, Punch(2, kPeerKey).data(), 43, 0, 0);
    EXPECT_TRUE(logged_has("[p2p_stun] receive unknown message from 10.0.0.9:7000, size 43"));
    const std::string junk(116, 'x');
    engine_->input_recv_stranger("10.0.0.9", 7000, junk.data(), 116, 0, 0);
    // Member 2 was never asked for: nothing is made.
    std::string p = Punch(2, kPeerKey);
    engine_->input_recv_stranger("10.0.0.2", 7000, p.data(), static_cast<uint32_t>(p.size()), 0, 0);
    EXPECT_TRUE(connecting().empty());
    EXPECT_EQ(engine_->stun_table().size(), 0u);
    // Member id 0 from an unknown address.
    std::string anon = Punch(0, kPeerKey, "stbc", 44);
    engine_->input_recv_stranger("10.0.0.7", 7000, anon.data(), 44, 0, 0);
    EXPECT_TRUE(logged_has("[p2p_stun] old version stun message from 10.0.0.7:7000, ignore it"));
    EXPECT_TRUE(connecting().empty());

    ASSERT_EQ(Stun(2, 60000, "10.0.0.2", "", "192.168.5.2"), P2P_OK);
    const size_t table = engine_->stun_table().size();
    // From another IP, or with another key: dropped.
    engine_->input_recv_stranger("10.0.0.66", 7000, p.data(), static_cast<uint32_t>(p.size()), 0, 0);
    p2p_key other = kPeerKey;
    other[0] ^= 1;
    std::string forged = Punch(2, other);
    engine_->input_recv_stranger("10.0.0.2", 7000, forged.data(), static_cast<uint32_t>(forged.size()), 0, 0);
    EXPECT_TRUE(logged_has("carries another key, ignore it"));
    EXPECT_TRUE(connecting().empty());
    EXPECT_EQ(engine_->stun_table().size(), table);
    // The member's IP at any port (its NAT chose that one): a connect starts.
    engine_->input_recv_stranger("10.0.0.2", 7000, p.data(), static_cast<uint32_t>(p.size()), 0, 0);
    EXPECT_EQ(connecting().count("10.0.0.2:7000"), 1u);
    uint32_t m = 0;
    p2p_key k;
    ASSERT_TRUE(engine_->stun_table().find("10.0.0.2:7000", m, k));
    EXPECT_EQ(m, 2u);
    EXPECT_EQ(k, kPeerKey);
    // Member id 0 from a known address, in the short form of 44 bytes.
    engine_->input_recv_stranger("10.0.0.2", 5000, anon.data(), 44, 0, 0);
    EXPECT_EQ(connecting().count("10.0.0.2:5000"), 1u);
    // A minute later the request is no longer under way.
    Step(61000);
    engine_->input_recv_stranger("192.168.5.2", 5001, p.data(), static_cast<uint32_t>(p.size()), 0, 0);
    EXPECT_EQ(connecting().count("192.168.5.2:5001"), 0u);
}

TEST_F(PunchSchedule, BadDatagramsOfAnyFormNeverCrash)
{
    ASSERT_EQ(Stun(2, 60000), P2P_OK);
    std::mt19937 rng(7);
    udp_stun_socket probe(nullptr, 2, 5);
    int handed = 0;
    probe.set_handlers([&](auto&&...) { ++handed; }, [&](auto&&...) { ++handed; });
    talk_base::IPAddress ip;
    talk_base::IPFromString("10.0.0.2", &ip);
    for (int i = 0; i < 2000; ++i) {
        std::string d(rng() % 200, '\0');
        for (auto& c : d) c = static_cast<char>(rng());
        if (i % 3 == 0 && d.size() >= 4) std::memcpy(d.data(), i % 2 ? "rtun" : "zovo", 4);
        engine_->input_recv_stranger("10.0.0.2", static_cast<uint16_t>(rng()), d.data(),
                                     static_cast<uint32_t>(d.size()), 0, static_cast<int>(rng() % 4));
        probe.on_datagram(d.data(), d.size(), talk_base::SocketAddress(ip, 7000));
    }
    EXPECT_LE(handed, 1);  // the socket closes on the first one it hands on
}

// --- prediction --------------------------------------------------------------

TEST_F(PunchSchedule, BothSymmetricSprays64DistinctListPortsRegistered)
{
    struct Row {
        uint32_t local, peer;
        bool registered;
    } rows[] = {{punch::NAT_SYMMETRIC, punch::NAT_SYMMETRIC, true},
                {punch::NAT_PORT_RESTRICTED, punch::NAT_SYMMETRIC, false}};
    uint32_t member = 2;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.registered ? "registered" : "unregistered");
        const std::string ip = "10.0.4." + std::to_string(member);
        engine_->set_local_nat_type(row.local);
        engine_->set_peer_nat_type(member, row.peer);
        const size_t table = engine_->stun_table().size();
        const uint64_t t0 = ClockTickMs();
        ASSERT_EQ(Stun(member, 0, ip), P2P_OK);
        for (int i = 0; i < 70; ++i) Step(100);
        auto sent = To(ip);
        ASSERT_EQ(sent.size(), 64u);
        std::set<uint16_t> ports;
        const std::vector<uint16_t> list = engine_->port_list();
        const std::set<uint16_t> first64(list.begin(), list.begin() + 64);
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].tick - t0, 100 * i);
            ports.insert(sent[i].to.port());
            EXPECT_EQ(first64.count(sent[i].to.port()), 1u);
        }
        EXPECT_EQ(ports.size(), 64u);
        // The member's public address, and each sprayed port when registered.
        EXPECT_EQ(engine_->stun_table().size() - table, row.registered ? 65u : 1u);
        EXPECT_FALSE(Busy(member));
        ++member;
    }
}

TEST_F(PunchSchedule, SymmetricHereOpensProbeSocketsOnListPortsWithinTheLimit)
{
    engine_->set_local_nat_type(punch::NAT_SYMMETRIC);
    for (uint32_t m = 2; m <= 5; ++m) engine_->set_peer_nat_type(m, punch::NAT_PORT_RESTRICTED);
    const uint64_t t0 = ClockTickMs();
    ASSERT_EQ(Stun(2, 0, "10.0.6.2"), P2P_OK);
    // Shuffled by step 0, and again by the step that ends the punch.
    const std::vector<uint16_t> list = engine_->port_list();
    for (int i = 0; i < 70; ++i) Step(100);
    auto sent = To("10.0.6.2");
    ASSERT_EQ(sent.size(), 64u);
    EXPECT_EQ(sent[0].from.port(), 4001);  // step 0: the shared socket
    std::set<uint16_t> locals;
    for (size_t i = 1; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].from.port(), list[i]) << i;
        EXPECT_EQ(sent[i].to.port(), 5000);
        EXPECT_EQ(sent[i].tick - t0, 100 * i);
        locals.insert(sent[i].from.port());
    }
    EXPECT_EQ(locals.size(), 63u);
    EXPECT_EQ(engine_->probe_count(), 63u);
    EXPECT_EQ(engine_->prediction_entries(2), 0u);  // every probe socket let go
    EXPECT_FALSE(Busy(2));
    EXPECT_TRUE(logged_has("peer_mbr_id(2) : stun end ==> local nat type(symmetric), peer nat type(port restricted "
                           "cone)"));

    // The 64th probe socket opens, the 65th is refused: the limit is met now.
    ASSERT_EQ(Stun(3, 0, "10.0.6.3"), P2P_OK);
    for (int i = 0; i < 4; ++i) Step(100);
    EXPECT_EQ(To("10.0.6.3").size(), 2u);
    EXPECT_EQ(engine_->probe_count(), 64u);
    const int64_t met = engine_->collide_time();
    EXPECT_EQ(met, ClockUnixSeconds());
    EXPECT_TRUE(logged_has("p2p times more than 512, current time " + std::to_string(met) + "!"));
    // Within the cool-down: refused at the first probe socket.
    Step(899000);
    ASSERT_EQ(Stun(4, 0, "10.0.6.4"), P2P_OK);
    for (int i = 0; i < 3; ++i) Step(100);
    EXPECT_EQ(To("10.0.6.4").size(), 1u);
    EXPECT_TRUE(logged_has("p2p times more than 512, collide time " + std::to_string(met) + "!"));
    // 900 s after it: the count starts again.
    Step(1000);
    ASSERT_EQ(Stun(5, 0, "10.0.6.5"), P2P_OK);
    for (int i = 0; i < 3; ++i) Step(100);
    EXPECT_EQ(To("10.0.6.5").size(), 4u);
    EXPECT_EQ(engine_->collide_time(), 0);
    EXPECT_EQ(engine_->probe_count(), 3u);
}

// A punch of the member that reaches a probe socket: the socket closes, a
// prediction service takes its port and connects from there; the login runs
// over it and the path carries frames both ways.
TEST_F(PunchSchedule, PunchOnAProbeSocketHandsItsPortToAServiceThatConnects)
{
    Peer& b = AddMember2();
    // The member knows this side from the negotiation but punches nothing
    // itself, so the probe socket's own punch is not answered.
    b.acceptor->stun_engine()->stun_table().add(a_->Key4(), 1, a_->acceptor->own_key(), true);
    const uint16_t probe_port = StartProbing(b);
    Step(100);  // step 1 opens the first probe socket and punches from it
    ASSERT_EQ(engine_->prediction_entries(2), 1u);
    ASSERT_EQ(engine_->probe_count(), 1u);
    EXPECT_TRUE(logged_has("stun message of member id(1) from 10.0.0.1 without a stun request, ignore it"));

    const std::string p = Punch(2, b.acceptor->own_key());
    ASSERT_EQ(b.acceptor->udp4()->send("10.0.0.1", probe_port, p.data(), static_cast<uint32_t>(p.size())), P2P_OK);
    ASSERT_TRUE(StepUntil([&] { return BothLoggedIn(b); }));
    EXPECT_TRUE(logged_has("[p2p_stun] receive(2) stun message from 10.0.0.2:5000, local port:" +
                           std::to_string(probe_port) + ", size 116"));
    const auto at_a = a_->manager.of("login_ex")[0];
    const auto at_b = b.manager.of("login_ex")[0];
    EXPECT_EQ(at_a.member_id, 2u);
    EXPECT_EQ(at_a.data, "10.0.0.2:5000");
    EXPECT_EQ(at_a.local_port, probe_port);
    EXPECT_EQ(at_b.member_id, 1u);
    EXPECT_EQ(at_b.data, "10.0.0.1:" + std::to_string(probe_port));
    EXPECT_GT(StackDatagramsFrom(probe_port), 0u);
    // The path ends the punch; of the member's probe entries only the one
    // that carries it stays.
    ASSERT_TRUE(StepUntil([&] { return !Busy(2); }));
    EXPECT_EQ(engine_->prediction_entries(2), 1u);

    ASSERT_EQ(a_->acceptor->send_p2p(at_a.p2p_id, "frame-a", 7), P2P_OK);
    ASSERT_EQ(b.acceptor->send_p2p(at_b.p2p_id, "frame-b", 7), P2P_OK);
    ASSERT_TRUE(StepUntil([&] { return a_->manager.count("frame") >= 1 && b.manager.count("frame") >= 1; }));
    EXPECT_EQ(a_->manager.of("frame")[0].data, "frame-b");
    EXPECT_EQ(b.manager.of("frame")[0].data, "frame-a");
}

// The member heard the probe socket's punch and connects to it: the connect
// request is replayed into the prediction service that takes the port, which
// answers it as if it had arrived there.
TEST_F(PunchSchedule, ConnectRequestOnAProbeSocketIsReplayedAndAnswered)
{
    Peer& b = AddMember2();
    const uint16_t probe_port = StartProbing(b);
    // The member's own request starts once step 0 reached it, so only the
    // probe socket's punch finds it under way (its punches wait a minute).
    ASSERT_TRUE(WaitFor([&] { return logged_has("member id(1) from 10.0.0.1 without a stun request"); }));
    ASSERT_EQ(b.acceptor->stun_engine()->stun("10.0.0.1", 4001, "", 0, "", "", 0, a_->acceptor->own_key(), 1, 60000),
              P2P_OK);
    Step(100);
    ASSERT_TRUE(StepUntil([&] { return BothLoggedIn(b); }));
    EXPECT_TRUE(logged_has("[p2p_stun] receive(2) stun connect message from 10.0.0.2:5000, local port:" +
                           std::to_string(probe_port)));
    const auto at_a = a_->manager.of("login_ex")[0];
    const auto at_b = b.manager.of("login_ex")[0];
    EXPECT_EQ(at_a.member_id, 2u);
    EXPECT_EQ(at_a.local_port, probe_port);
    EXPECT_EQ(at_b.data, "10.0.0.1:" + std::to_string(probe_port));
    EXPECT_EQ(engine_->probe_count(), 1u);
    ASSERT_TRUE(StepUntil([&] { return !Busy(2); }));
    EXPECT_EQ(engine_->prediction_entries(2), 1u);
    ASSERT_EQ(b.acceptor->send_p2p(at_b.p2p_id, "frame-b", 7), P2P_OK);
    ASSERT_TRUE(StepUntil([&] { return a_->manager.count("frame") >= 1; }));
    EXPECT_EQ(a_->manager.of("frame")[0].data, "frame-b");
}

// A connect request on a probe socket from an address that is not the
// member's makes no service.
TEST_F(PunchSchedule, ConnectRequestOnAProbeSocketFromAnotherHostIsIgnored)
{
    Peer& b = AddMember2();
    Peer& c = Add(3, "10.0.0.3", "fd00::3");
    ASSERT_TRUE(c.Init(5000));
    const uint16_t probe_port = StartProbing(b);
    Step(100);
    ASSERT_EQ(engine_->prediction_entries(2), 1u);
    uint32_t sid = 0;
    ASSERT_EQ(c.acceptor->udp4()->connect("10.0.0.1", probe_port, 3, sid, 2, ""), P2P_OK);
    ASSERT_TRUE(StepUntil([&] { return logged_has("connect message on a probe socket of member id(2) from 10.0.0.3"); }));
    Step(500);
    std::map<std::string, uint32_t> connected;
    c.acceptor->udp4()->get_connected_sessions(connected);
    EXPECT_TRUE(connected.empty());
    EXPECT_EQ(a_->manager.count("login_ex"), 0u);
}

TEST_F(PunchSchedule, CollideOffGivesThePlainPunchForEveryPair)
{
    engine_->set_collide_enabled(false);
    engine_->set_local_nat_type(punch::NAT_SYMMETRIC);
    uint32_t member = 2;
    for (uint32_t peer : {punch::NAT_SYMMETRIC, punch::NAT_PORT_RESTRICTED, punch::NAT_FULL_CONE}) {
        engine_->set_peer_nat_type(member, peer);
        const std::string ip = "10.0.5." + std::to_string(member);
        ASSERT_EQ(Stun(member, 0, ip), P2P_OK);
        for (int i = 0; i < 12; ++i) Step(100);
        EXPECT_EQ(To(ip).size(), 5u) << peer;
        ++member;
    }
}

// Two members behind one NAT that does not hairpin: each punches the
// other's private address at the same moment, each hears the other's punch
// and connects, so two connections cross over the one pair of sockets. One
// path must come of it, the same connection at both ends, and stay.
TEST_F(PunchSchedule, ConnectsCrossingOverOnePrivateAddressLeaveOnePathAtBothEnds)
{
    net.SetConditions({0.0, 5, 0});
    Peer& b = AddMember2();
    p2p_stun* other = b.acceptor->stun_engine().get();
    const std::string nat = "198.51.100.7";  // the shared outside address, unreachable from inside
    engine_->set_public_address(nat, 0);
    other->set_public_address(nat, 0);
    ASSERT_EQ(engine_->stun(nat, 6002, "", 0, "10.0.0.2", "", 5000, b.acceptor->own_key(), 2, 0), P2P_OK);
    ASSERT_EQ(other->stun(nat, 6001, "", 0, "10.0.0.1", "", 4001, a_->acceptor->own_key(), 1, 0), P2P_OK);
    auto step = [&](uint64_t ms) {
        Fence(b.acceptor->loop());
        Step(ms);
    };
    for (int i = 0; i < 300 && !BothLoggedIn(b); ++i) step(10);
    ASSERT_TRUE(BothLoggedIn(b));
    // Both sides did connect: the requests crossed.
    EXPECT_GE(ConnectRequestsFrom("10.0.0.1"), 1u);
    EXPECT_GE(ConnectRequestsFrom("10.0.0.2"), 1u);
    EXPECT_TRUE(logged_has("its login waits"));
    for (int i = 0; i < 100; ++i) step(10);

    const uint32_t at_a = a_->manager.of("login_ex")[0].p2p_id;
    const uint32_t at_b = b.manager.of("login_ex")[0].p2p_id;
    for (p2p_stun* e : {engine_, other}) {
        std::vector<p2p_connection> paths;
        e->get_p2p_connections(paths);
        EXPECT_EQ(paths.size(), 1u) << "member " << e->own_member_id();
    }
    for (Peer* p : {a_, &b}) {
        std::map<std::string, uint32_t> connected, connecting;
        p->acceptor->udp4()->get_connected_sessions(connected);
        p->acceptor->udp4()->get_connecting_sessions(connecting);
        EXPECT_EQ(connected.size(), 1u) << "member " << p->member_id;
        EXPECT_TRUE(connecting.empty()) << "member " << p->member_id;
    }
    EXPECT_EQ(engine_->find_mbr_p2p_id(2), static_cast<int>(at_a));
    EXPECT_EQ(other->find_mbr_p2p_id(1), static_cast<int>(at_b));

    // Frames sent on the path each side reported arrive, now and after the
    // connect time-out and many keep-alives went by.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const size_t a_before = a_->manager.count("frame"), b_before = b.manager.count("frame");
        ASSERT_EQ(a_->acceptor->send_p2p(at_a, "frame-a", 7), P2P_OK);
        ASSERT_EQ(b.acceptor->send_p2p(at_b, "frame-b", 7), P2P_OK);
        for (int i = 0; i < 50 && (a_->manager.count("frame") == a_before || b.manager.count("frame") == b_before); ++i)
            step(10);
        ASSERT_EQ(a_->manager.count("frame"), a_before + 1);
        ASSERT_EQ(b.manager.count("frame"), b_before + 1);
        EXPECT_EQ(a_->manager.of("frame").back().data, "frame-b");
        EXPECT_EQ(a_->manager.of("frame").back().p2p_id, at_a);
        EXPECT_EQ(b.manager.of("frame").back().data, "frame-a");
        EXPECT_EQ(b.manager.of("frame").back().p2p_id, at_b);
        for (int i = 0; i < 100; ++i) step(1000);
    }
    EXPECT_EQ(a_->manager.count("login_ex"), 1u);
    EXPECT_EQ(b.manager.count("login_ex"), 1u);
    EXPECT_EQ(a_->manager.count("disconnect"), 0u);
    EXPECT_EQ(b.manager.count("disconnect"), 0u);
}

// The same crossing in every order: one side punches first or both at once,
// and the datagrams of one direction are lost for a while, so either
// connection may log in first at either end and the losing one is still
// connected beside the path for a moment. At every step an end that has
// reported its path finds that same path for the member, and at the end the
// reported paths carry the frames.
struct CrossingCase {
    const char* name;
    int a_after_ms;         // member 1 punches this long after the start
    int b_after_ms;         // member 2 punches this long after the start
    const char* held_from;  // the datagrams from this address are lost ...
    int held_ms;            // ... for this long from the first punch
};

void PrintTo(const CrossingCase& c, std::ostream* os)
{
    *os << c.name;
}

class CrossingOrder : public PunchSchedule, public ::testing::WithParamInterface<CrossingCase> {};

TEST_P(CrossingOrder, EachEndReportsThePathItKeeps)
{
    const CrossingCase c = GetParam();
    net.SetConditions({0.0, 5, 0});
    Peer& b = AddMember2();
    p2p_stun* other = b.acceptor->stun_engine().get();
    const std::string nat = "198.51.100.7";
    engine_->set_public_address(nat, 0);
    other->set_public_address(nat, 0);
    const uint64_t t0 = ClockTickMs();
    net.SetFilter([&](const talk_base::SocketAddress& from, const talk_base::SocketAddress&, std::string&) {
        return c.held_ms > 0 && from.ipaddr().ToString() == c.held_from && ClockTickMs() - t0 < uint64_t(c.held_ms);
    });
    auto step = [&](uint64_t ms) {
        Fence(b.acceptor->loop());
        Step(ms);
    };
    auto punch_a = [&] { return engine_->stun(nat, 6002, "", 0, "10.0.0.2", "", 5000, b.acceptor->own_key(), 2, 0); };
    auto punch_b = [&] { return other->stun(nat, 6001, "", 0, "10.0.0.1", "", 4001, a_->acceptor->own_key(), 1, 0); };
    // An end's report against what it finds for the member, now.
    std::string mismatch;
    auto look = [&](Peer& p, p2p_stun* e, uint32_t member) {
        if (p.manager.count("login_ex") == 0 || !mismatch.empty()) return;
        const uint32_t reported = p.manager.of("login_ex")[0].p2p_id;
        const int found = e->find_mbr_p2p_id(member);
        if (found != static_cast<int>(reported))
            mismatch = "member " + std::to_string(p.member_id) + " reported path " + std::to_string(reported) +
                       " and finds " + std::to_string(found) + " at " + std::to_string(ClockTickMs() - t0) + " ms";
    };
    bool a_punched = false, b_punched = false;
    for (int i = 0; i < 400; ++i) {
        if (!a_punched && ClockTickMs() - t0 >= uint64_t(c.a_after_ms)) {
            ASSERT_EQ(punch_a(), P2P_OK);
            a_punched = true;
        }
        if (!b_punched && ClockTickMs() - t0 >= uint64_t(c.b_after_ms)) {
            ASSERT_EQ(punch_b(), P2P_OK);
            b_punched = true;
        }
        step(5);
        look(*a_, engine_, 2);
        look(b, other, 1);
        if (BothLoggedIn(b) && ClockTickMs() - t0 > uint64_t(c.held_ms) + 1000) break;
    }
    ASSERT_TRUE(BothLoggedIn(b));
    EXPECT_EQ(mismatch, "");
    net.SetFilter(nullptr);

    const uint32_t at_a = a_->manager.of("login_ex")[0].p2p_id;
    const uint32_t at_b = b.manager.of("login_ex")[0].p2p_id;
    for (p2p_stun* e : {engine_, other}) {
        std::vector<p2p_connection> paths;
        e->get_p2p_connections(paths);
        EXPECT_EQ(paths.size(), 1u) << "member " << e->own_member_id();
    }
    EXPECT_EQ(engine_->find_mbr_p2p_id(2), static_cast<int>(at_a));
    EXPECT_EQ(other->find_mbr_p2p_id(1), static_cast<int>(at_b));
    const size_t a_before = a_->manager.count("frame"), b_before = b.manager.count("frame");
    ASSERT_EQ(a_->acceptor->send_p2p(at_a, "frame-a", 7), P2P_OK);
    ASSERT_EQ(b.acceptor->send_p2p(at_b, "frame-b", 7), P2P_OK);
    for (int i = 0; i < 50 && (a_->manager.count("frame") == a_before || b.manager.count("frame") == b_before); ++i)
        step(10);
    ASSERT_EQ(a_->manager.count("frame"), a_before + 1);
    ASSERT_EQ(b.manager.count("frame"), b_before + 1);
    EXPECT_EQ(a_->manager.of("frame").back().p2p_id, at_a);
    EXPECT_EQ(b.manager.of("frame").back().p2p_id, at_b);
    EXPECT_EQ(a_->manager.count("login_ex"), 1u);
    EXPECT_EQ(b.manager.count("login_ex"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, CrossingOrder,
    ::testing::Values(CrossingCase{"AtOnce", 0, 0, "", 0}, CrossingCase{"LowerFirst", 0, 5, "", 0},
                      CrossingCase{"HigherFirst", 5, 0, "", 0}, CrossingCase{"LowerHeardLate", 0, 0, "10.0.0.1", 30},
                      CrossingCase{"HigherHeardLate", 0, 0, "10.0.0.2", 30},
                      CrossingCase{"LowerHeardMuchLater", 0, 0, "10.0.0.1", 300},
                      CrossingCase{"HigherHeardMuchLater", 0, 0, "10.0.0.2", 300},
                      CrossingCase{"LowerFirstHigherHeardLate", 0, 5, "10.0.0.2", 30},
                      CrossingCase{"HigherFirstLowerHeardLate", 5, 0, "10.0.0.1", 30}),
    [](const ::testing::TestParamInfo<CrossingCase>& i) { return std::string(i.param.name); });

TEST(PunchPorts, ListAndStepChoice)
{
    auto list = punch::make_port_list(1024, 65535);
    ASSERT_EQ(list.size(), 64511u);
    EXPECT_EQ(list.front(), 1024);
    EXPECT_EQ(list.back(), 65534);
    std::mt19937 rng(1);
    punch::shuffle(list, list.size(), rng);
    std::vector<uint16_t> sorted = list;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, punch::make_port_list(1024, 65535));
    using punch::step_kind;
    EXPECT_EQ(punch::choose_step(true, true, 5, 5), step_kind::spray_registered);
    EXPECT_EQ(punch::choose_step(true, true, 5, 4), step_kind::probe_sockets);
    EXPECT_EQ(punch::choose_step(true, true, 4, 5), step_kind::spray);
    EXPECT_EQ(punch::choose_step(true, false, 5, 5), step_kind::plain);
    EXPECT_EQ(punch::choose_step(false, true, 5, 5), step_kind::plain);
    EXPECT_EQ(punch::choose_step(true, true, 4, 4), step_kind::plain);
    EXPECT_STREQ(punch::nat_type_name(3), "addr restricted cone");
    EXPECT_STREQ(punch::nat_type_name(9), "unknown nat type");
}

TEST(PunchPorts, ShuffleIsAUniformPermutation)
{
    // Every order of 4 entries equally often: chi-square with 23 degrees of
    // freedom stays below 49.7 (p = 0.001) for a uniform shuffle.
    std::mt19937 rng(12345);
    std::map<std::vector<uint16_t>, int> counts;
    const int trials = 48000;
    for (int t = 0; t < trials; ++t) {
        std::vector<uint16_t> v = {1, 2, 3, 4};
        punch::shuffle(v, v.size(), rng);
        ++counts[v];
    }
    ASSERT_EQ(counts.size(), 24u);
    const double expected = trials / 24.0;
    double chi = 0;
    for (const auto& [perm, n] : counts) chi += (n - expected) * (n - expected) / expected;
    EXPECT_LT(chi, 49.7);
}

TEST(PunchMessage, LayoutOfTheMessage)
{
    punch::receiver_addresses to;
    to.private_ip = "192.168.1.2";
    to.private_port = 0x1234;
    to.public_ip = "203.0.113.5";
    to.public_port = 0x5678;
    to.public_ip6 = "2001:db8::1";
    to.public_port6 = 0x9abc;
    const p2p_key key = kPeerKey;
    auto m = punch::build_message(key, 0x01020304, to);
    ASSERT_EQ(m.size(), 116u);
    EXPECT_EQ(std::string(m.begin(), m.begin() + 4), "rtun");
    EXPECT_EQ(std::vector<uint8_t>(m.begin() + 4, m.begin() + 20), std::vector<uint8_t>(key.begin(), key.end()));
    EXPECT_EQ(std::vector<uint8_t>(m.begin() + 20, m.begin() + 28), (std::vector<uint8_t>{192, 168, 1, 2, 0x34, 0x12, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(m.begin() + 28, m.begin() + 40),
              (std::vector<uint8_t>{203, 0, 113, 5, 0x78, 0x56, 0, 0, 4, 3, 2, 1}));
    EXPECT_EQ(m[72], 0x20);
    EXPECT_EQ(m[73], 0x01);
    EXPECT_EQ(m[87], 0x01);
    EXPECT_EQ(m[88], 0xbc);
    EXPECT_EQ(m[64], 0x34);
}

// --- the low-TTL punch on a system socket -------------------------------------

TEST(PunchTtl, OnlyTheFirstDatagramCarriesTheLowTtl)
{
    const int rx = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(rx, 0);
    int on = 1;
    ASSERT_EQ(setsockopt(rx, IPPROTO_IP, IP_RECVTTL, &on, sizeof on), 0);
    timeval tv{2, 0};
    setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    getsockname(rx, reinterpret_cast<sockaddr*>(&addr), &len);
    const uint16_t port = ntohs(addr.sin_port);

    auto svc = std::make_shared<udp_service>(NewTable());
    ASSERT_TRUE(svc->init("127.0.0.1", 0, P2P_FAMILY_V4));
    const std::string m = Punch(1, kPeerKey);
    EXPECT_EQ(svc->send_with_ttl("127.0.0.1", port, m.data(), static_cast<uint32_t>(m.size()), 7), P2P_OK);
    EXPECT_EQ(svc->send("127.0.0.1", port, m.data(), static_cast<uint32_t>(m.size())), P2P_OK);
    EXPECT_EQ(svc->send("127.0.0.1", port, m.data(), static_cast<uint32_t>(m.size())), P2P_OK);
    std::vector<int> ttls;
    for (int i = 0; i < 3; ++i) {
        char buf[256], control[128];
        iovec iov{buf, sizeof buf};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        if (recvmsg(rx, &msg, 0) < 0) break;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) {
                int ttl = 0;
                std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
                ttls.push_back(ttl);
            }
    }
    svc->close();
    close(rx);
    ASSERT_EQ(ttls.size(), 3u);
    EXPECT_EQ(ttls[0], 7);
    EXPECT_GT(ttls[1], 7);
    EXPECT_EQ(ttls[1], ttls[2]);
}

// --- two members punching each other -----------------------------------------

TEST_F(AcceptorTest, TwoMembersPunchEachOtherLogInAndCarryFramesBothWays)
{
    Peer& a = Add(101, "10.9.0.1", "fd09::1");
    Peer& b = Add(202, "10.9.0.2", "fd09::2");
    ASSERT_TRUE(a.Init());
    ASSERT_TRUE(b.Init());
    auto punch = [](Peer& from, Peer& to) {
        return from.acceptor->stun_engine()->stun(to.ip4, to.Port(), "", 0, "", "", 0, to.acceptor->own_key(),
                                                  to.member_id, 0);
    };
    ASSERT_EQ(punch(a, b), P2P_OK);
    ASSERT_EQ(punch(b, a), P2P_OK);
    ASSERT_TRUE(WaitFor([&] { return a.manager.count("login_ex") >= 1 && b.manager.count("login_ex") >= 1; }));
    const uint32_t at_a = a.manager.of("login_ex")[0].p2p_id;
    const uint32_t at_b = b.manager.of("login_ex")[0].p2p_id;
    EXPECT_EQ(a.manager.of("login_ex")[0].member_id, 202u);
    EXPECT_EQ(b.manager.of("login_ex")[0].member_id, 101u);
    // The path ends the punching on both sides.
    ASSERT_TRUE(WaitFor([&] {
        p2p_stun_timer_info ra, rb;
        return a.acceptor->stun_engine()->member_record(202, ra) && !ra.busy() &&
               b.acceptor->stun_engine()->member_record(101, rb) && !rb.busy();
    }));
    ASSERT_EQ(a.acceptor->send_p2p(at_a, "frame-a", 7), P2P_OK);
    ASSERT_EQ(b.acceptor->send_p2p(at_b, "frame-b", 7), P2P_OK);
    ASSERT_TRUE(WaitFor([&] { return a.manager.count("frame") >= 1 && b.manager.count("frame") >= 1; }));
    EXPECT_EQ(a.manager.of("frame")[0].data, "frame-b");
    EXPECT_EQ(b.manager.of("frame")[0].data, "frame-a");
    // A request toward a member with a path is refused.
    EXPECT_EQ(punch(a, b), P2P_ERR_REPEAT);
}

