// Detection against a scripted server on the in-memory network and the
// manual clock: the detector runs on its own thread as in the daemon, the
// test plays the servers and steps the clock.
#include "minivpn/p2p/nat_detect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/manual_clock.h"
#include "netbase/memorysocketserver.h"
#include "vpn/vpn_public_func.h"

using talk_base::AsyncPacketSocket;
using talk_base::AsyncUDPSocket;
using talk_base::MemoryNetwork;
using talk_base::MemorySocketServer;
using talk_base::SocketAddress;

namespace {

// One scripted server socket: what it got, and a way to answer.
class ServerSocket : public sigslot::has_slots<> {
public:
    // Datagrams arrive when the test pumps server_ss, so the handler runs on the test thread and
    // the two vectors need no lock.
    ServerSocket(MemorySocketServer& ss, const SocketAddress& at)
    {
        talk_base::AsyncSocket* s = ss.CreateAsyncSocket(AF_INET, SOCK_DGRAM);
        EXPECT_EQ(s->Bind(at), 0);
        socket_ = std::make_unique<AsyncUDPSocket>(s);
        socket_->SignalPacketRead.connect(this, &ServerSocket::OnPacket);
    }
    // Both vectors grow together, so an index names a datagram and its sender.
    void OnPacket(AsyncPacketSocket*, const char* data, size_t len, const SocketAddress& from)
    {
        got.emplace_back(data, len);
        senders.push_back(from);
    }
    // The id is the first two bytes, high byte first. The casts stop a negative char from
    // spreading its sign into the result, and datagrams too short for an id are passed over.
    size_t Count(uint16_t id) const
    {
        size_t n = 0;
        for (const auto& g : got)
            if (g.size() >= 2 && ((static_cast<uint8_t>(g[0]) << 8) | static_cast<uint8_t>(g[1])) == id) ++n;
        return n;
    }
    void Send(const std::vector<uint8_t>& bytes, const SocketAddress& to) { socket_->SendTo(bytes.data(), bytes.size(), to); }
    SocketAddress address() const { return socket_->GetLocalAddress(); }

    std::vector<std::string> got;
    std::vector<SocketAddress> senders;

private:
    std::unique_ptr<AsyncUDPSocket> socket_;
};

void Put(std::vector<uint8_t>& out, const SocketAddress& a)
{
    const uint32_t ip = a.ip();
    for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<uint8_t>(ip >> shift));
    out.push_back(static_cast<uint8_t>(a.port() >> 8));
    out.push_back(static_cast<uint8_t>(a.port() & 0xFF));
}

// Two endpoints make a 14-byte message, three make 20, and an empty list leaves the bare two-byte
// id.
std::vector<uint8_t> Msg(uint16_t id, std::initializer_list<SocketAddress> endpoints)
{
    std::vector<uint8_t> m = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id & 0xFF)};
    for (const auto& e : endpoints) Put(m, e);
    return m;
}

// The detector reports from its own thread while the test polls, hence the lock and the copy that
// all() returns. Tests clear the vector directly, after close() has ended the detector.
class Results : public nat_detect_listener {
public:
    void on_nat_detect_result(nat_type_t type) override
    {
        std::lock_guard<std::mutex> lock(mu);
        got.push_back(type);
    }
    std::vector<nat_type_t> all()
    {
        std::lock_guard<std::mutex> lock(mu);
        return got;
    }
    std::mutex mu;
    std::vector<nat_type_t> got;
};

class NatDetect : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Stands in for the local address lookup, so a test sets output_ip to decide whether the
        // host seems to be behind a NAT. An empty string makes the probe fail.
        VpnIPHelper::SetProbe([this](const char*, std::string& ip) {
            ip = output_ip;
            return !output_ip.empty();
        });
    }
    void TearDown() override
    {
        // The probe captures this fixture, so it is removed before the fixture goes, and after the
        // detector that may call it has closed.
        detector.close();
        VpnIPHelper::SetProbe(nullptr);
    }
    // Delivers the servers' datagrams (on this thread) until pred holds; bounded in real time.
    bool Until(const std::function<bool()>& pred, int ms = 3000)
    {
        // The bound uses the steady clock because the manual one stands still unless a test
        // advances it.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            server_ss.Wait(0, true);
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // Gives the detector time to act on what it was sent, then reports what it fired.
    std::vector<nat_type_t> Settled(int ms = 150)
    {
        // A condition that never holds keeps the servers pumped for the whole period, so
        // unexpected requests still reach the counters.
        Until([] { return false; }, ms);
        return results.all();
    }
    bool Start(bool upnp = false, unsigned deadline_ms = 10000)
    {
        return detector.start(a.address(), deadline_ms, upnp, &results);
    }
    // The detector's first request, answered with our public address as
    // given; then its second request to B, answered with `right`.
    SocketAddress AnswerNatOrNot(const SocketAddress& left)
    {
        // A helper that returns a value cannot use ASSERT, which needs a void function.
        EXPECT_TRUE(Until([&] { return a.Count(0x1000) == 1; }));
        client = a.senders.back();
        // The reply goes to the address the request came from, while `left` is just what the
        // payload claims. The detector was started with A's address alone and learns B's from
        // here.
        a.Send(Msg(0x1000, {left, b.address()}), client);
        return client;
    }
    void AnswerConeOrSymm(const SocketAddress& right)
    {
        // Needs `client`, so AnswerNatOrNot comes first. A failed ASSERT leaves this helper but
        // not the calling test.
        ASSERT_TRUE(Until([&] { return b.Count(0x1001) == 1; }));
        b.Send(Msg(0x1001, {right, c.address(), a2.address()}), client);
    }

    ManualClock clock;
    // Members are destroyed in reverse order: the detector goes first, then the results and
    // sockets it works with, and the clock last.
    CScopedProcessClock scope{clock};
    MemoryNetwork net;
    MemorySocketServer detector_ss{&net};
    MemorySocketServer server_ss{&net};
    ServerSocket a{server_ss, SocketAddress("127.0.0.1", 3478)};
    ServerSocket b{server_ss, SocketAddress("127.0.0.2", 3479)};
    ServerSocket c{server_ss, SocketAddress("127.0.0.3", 3480)};
    // Shares its IP with A and differs in port, while C differs from A in both. Cone replies from
    // these two senders tell the restricted kinds from full cone.
    ServerSocket a2{server_ss, SocketAddress("127.0.0.1", 3479)};
    ServerSocket stranger{server_ss, SocketAddress("127.0.0.9", 3478)};
    // Differs from kPublic, so by default the detector finds itself behind a NAT.
    std::string output_ip = "10.0.0.2";
    SocketAddress client;
    Results results;
    nat_detect detector{&detector_ss};
};

const SocketAddress kPublic("198.51.100.7", 40000);

TEST_F(NatDetect, PublicAddressEqualToTheLocalOneIsNoNat)
{
    output_ip = "127.0.0.1";
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Until([&] { return a.Count(0x1000) == 1; }));
    // Echoes the address A saw. The probe reports the same IP, so one exchange settles the result
    // and B is never asked.
    AnswerNatOrNot(a.senders.back());
    ASSERT_TRUE(Until([&] { return !results.all().empty(); }));
    EXPECT_EQ(results.all(), std::vector<nat_type_t>{NAT_TYPE_NO_NAT});
    EXPECT_EQ(b.Count(0x1001), 0u);
}

TEST_F(NatDetect, SamePublicAddressTwiceAndNoConeReplyIsPortRestrictedAtTheDeadline)
{
    ASSERT_TRUE(Start());
    AnswerNatOrNot(kPublic);
    AnswerConeOrSymm(kPublic);
    ASSERT_TRUE(Until([&] { return a.Count(0x1002) == 1; }));
    EXPECT_TRUE(Settled().empty());
    // The clock has not moved since the start, so 9999 ms is one short of the 10000 ms deadline
    // and the next millisecond reaches it.
    clock.Advance(9999);
    EXPECT_TRUE(Settled().empty());
    clock.Advance(1);
    ASSERT_TRUE(Until([&] { return !results.all().empty(); }));
    EXPECT_EQ(results.all(), std::vector<nat_type_t>{NAT_TYPE_PORT_RESTRICTED_CONE});
}

TEST_F(NatDetect, ConeKindRepliesDecideByTheirSender)
{
    // at_once is false where the detector still hopes for a better reply and a timer has to end
    // the step.
    struct Case {
        const char* what;
        bool from_same_address;
        bool from_other_address;
        nat_type_t expect;
        bool at_once;
    };
    for (const Case& k : {Case{"same address, other port, then a timer", true, false, NAT_TYPE_ADDR_RESTRICTED_CONE, false},
                          Case{"same address, then another address", true, true, NAT_TYPE_FULL_CONE, true},
                          Case{"another address", false, true, NAT_TYPE_FULL_CONE, true}}) {
        SCOPED_TRACE(k.what);
        // A running detector refuses a new start. The counters are emptied too, as the waits below
        // expect a count of exactly one.
        detector.close();
        results.got.clear();
        for (ServerSocket* s : {&a, &b, &c, &a2}) {
            s->got.clear();
            s->senders.clear();
        }
        // The long deadline leaves the step timer, not the overall limit, to end the first case.
        ASSERT_TRUE(Start(false, 60000));
        AnswerNatOrNot(kPublic);
        AnswerConeOrSymm(kPublic);
        ASSERT_TRUE(Until([&] { return a.Count(0x1002) == 1; }));
        if (k.from_same_address) a2.Send(Msg(0x1002, {}), client);
        // A reply from A's own IP rules out port-restricted but not full cone, so nothing is
        // reported yet. In the third case no cone reply has been sent at this point.
        EXPECT_TRUE(Settled().empty());
        if (k.from_other_address) c.Send(Msg(0x1002, {}), client);
        if (!k.at_once) clock.Advance(nat_detect::kStepTimerMs);
        ASSERT_TRUE(Until([&] { return !results.all().empty(); }));
        EXPECT_EQ(results.all(), std::vector<nat_type_t>{k.expect});
    }
}

TEST_F(NatDetect, DifferentPublicAddressesAreSymmetric)
{
    ASSERT_TRUE(Start(false));
    AnswerNatOrNot(kPublic);
    // The port alone differs, 40001 against 40000, and that is enough for symmetric.
    AnswerConeOrSymm(SocketAddress("198.51.100.7", 40001));
    ASSERT_TRUE(Until([&] { return !results.all().empty(); }));
    EXPECT_EQ(results.all(), std::vector<nat_type_t>{NAT_TYPE_SYMMETRIC});
    EXPECT_EQ(a.Count(0x1003), 0u);
}

TEST_F(NatDetect, SymmetricWithUpnpAskedWaitsForTheUpnpAnswer)
{
    for (bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "answered" : "silent");
        detector.close();
        results.got.clear();
        for (ServerSocket* s : {&a, &b}) {
            s->got.clear();
            s->senders.clear();
        }
        ASSERT_TRUE(Start(true, 60000));
        AnswerNatOrNot(kPublic);
        // Here the IP differs and the port stays, the other way two mappings can disagree.
        AnswerConeOrSymm(SocketAddress("198.51.100.8", 40000));
        ASSERT_TRUE(Until([&] { return a.Count(0x1003) == 1; }));
        EXPECT_TRUE(Settled().empty());
        if (answered) {
            a.Send(Msg(0x1003, {}), client);
        } else {
            // Silence until the step timer means plain symmetric; the answer in the other branch
            // turns it into the UPnP kind.
            clock.Advance(nat_detect::kStepTimerMs);
        }
        ASSERT_TRUE(Until([&] { return !results.all().empty(); }));
        EXPECT_EQ(results.all(), std::vector<nat_type_t>{answered ? NAT_TYPE_SYMMETRIC_UPNP : NAT_TYPE_SYMMETRIC});
    }
}

TEST_F(NatDetect, SilentServerGetsResendsAndTheDeadlineGivesUnknown)
{
    ASSERT_TRUE(Start(false, 10000));
    ASSERT_TRUE(Until([&] { return a.Count(0x1000) == 1; }));
    // The steps trace the schedule: one request at 4999 ms, a second at 5000, and the result at
    // 10000 with no third request.
    clock.Advance(4999);
    EXPECT_TRUE(Settled().empty());
    EXPECT_EQ(a.Count(0x1000), 1u);
    clock.Advance(1);
    ASSERT_TRUE(Until([&] { return a.Count(0x1000) == 2; })) << "resent at 5000 ms";
    clock.Advance(5000);
    ASSERT_TRUE(Until([&] { return !results.all().empty(); }));
    EXPECT_EQ(results.all(), std::vector<nat_type_t>{NAT_TYPE_UNKNOWN});
    // Moves on to 15000 ms, where a resend timer left running would show up as another request.
    clock.Advance(5000);
    EXPECT_EQ(Settled().size(), 1u);
    EXPECT_EQ(a.Count(0x1000), 2u) << "nothing after the result";
}

TEST_F(NatDetect, RepliesFromOtherSendersOrForOtherStepsAreIgnored)
{
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Until([&] { return a.Count(0x1000) == 1; }));
    client = a.senders.back();
    // Someone else claims to be the server, and B answers a step not asked yet.
    stranger.Send(Msg(0x1000, {kPublic, b.address()}), client);
    // These two senders are real servers, but their ids belong to steps the detector has not
    // reached.
    b.Send(Msg(0x1001, {kPublic, c.address(), a2.address()}), client);
    c.Send(Msg(0x1002, {}), client);
    EXPECT_TRUE(Settled().empty());
    EXPECT_EQ(detector.step(), 1);
    EXPECT_EQ(b.Count(0x1001), 0u);
    // A short reply from the server is ignored too; the step stays.
    a.Send({0x10, 0x00, 1, 2, 3}, client);
    // Sender and id were right, but three bytes followed the id where two endpoints take twelve.
    EXPECT_TRUE(Settled().empty());
    EXPECT_EQ(detector.step(), 1);
}

TEST_F(NatDetect, SecondStartIsRefusedAndCloseEndsWithoutAResult)
{
    ASSERT_TRUE(Start());
    EXPECT_FALSE(Start());
    ASSERT_TRUE(Until([&] { return a.Count(0x1000) == 1; }));
    detector.close();
    // Passes both the 5000 ms resend and the 10000 ms deadline, so a timer that outlived close()
    // would send or report.
    clock.Advance(20000);
    EXPECT_TRUE(Settled().empty());
    EXPECT_EQ(a.Count(0x1000), 1u);
    EXPECT_TRUE(Start()) << "a closed detector starts again";
}

TEST_F(NatDetect, HostFormsCheckTheirText)
{
    // The refused texts have no colon, no port, and a trailing letter after the port. The good one
    // then starts on the same detector, so a refusal leaves it usable.
    EXPECT_FALSE(detector.start("127.0.0.1", 10000, false, &results));
    EXPECT_FALSE(detector.start("127.0.0.1:", 10000, false, &results));
    EXPECT_FALSE(detector.start("127.0.0.1:3478x", 10000, false, &results));
    ASSERT_TRUE(detector.start("127.0.0.1:3478", 10000, false, &results));
    EXPECT_TRUE(Until([&] { return a.Count(0x1000) == 1; }));
}

}  // namespace
