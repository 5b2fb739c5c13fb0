// Several members send numbered Ethernet frames at once through the test
// relay over loopback TLS, on several flows to every other member and to the
// broadcast address, while a member of another network sends to them: every
// frame a member receives was meant for it (its MAC or broadcast, from a
// member of its own network), and the frames of each sender and flow arrive
// all and in the order they were sent.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "netlibs/kwstream/tests/test_pki.h"
#include "testing/relay/relay_client.h"
#include "testing/relay/relay_server.h"
#include "testing/webapi/webapi_server.h"
#include "vpn/relay/relay_codec.h"

namespace {

using zv_test::RelayClient;
using zv_test::RelayServer;

// Members 1001..1004 share network 5001; 2001 is alone in network 6001.
// None names a MAC, so the relay derives 02:00:00:<id> for each.
const char* kOrderFixture = R"({
  "accounts": [
    {"account": "m1", "hostid": 1001, "session": {"ip": "10.26.0.2"}, "network": [{"networkid": 5001}]},
    {"account": "m2", "hostid": 1002, "session": {"ip": "10.26.0.3"}, "network": [{"networkid": 5001}]},
    {"account": "m3", "hostid": 1003, "session": {"ip": "10.26.0.4"}, "network": [{"networkid": 5001}]},
    {"account": "m4", "hostid": 1004, "session": {"ip": "10.26.0.5"}, "network": [{"networkid": 5001}]},
    {"account": "outsider", "hostid": 2001, "session": {"ip": "10.27.0.2"}, "network": [{"networkid": 6001}]}
  ]})";

constexpr uint32_t kOrderMembers = 4;
constexpr uint32_t kOrderFlows = 4;        // unicast flows from each member to each other member
constexpr uint32_t kBroadcastFlow = 99;   // one more flow to everyone
constexpr uint32_t kFramesPerFlow = 200;
constexpr uint16_t kOrderEtherType = 0x88B5;  // local experimental
constexpr size_t kHeader = 14 + 12;           // Ethernet header, then sender, flow, number

struct OrderMember {
    uint32_t id = 0;
    uint32_t network = 0;
    std::string name;
    RelayClient client;
    // Filled by the member's own thread.
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> next;  // (sender, flow) -> next number expected
    uint64_t received = 0;
    std::vector<std::string> faults;
};

void OrderMac(uint32_t id, uint8_t out[6])
{
    const uint8_t m[6] = {0x02, 0, 0, uint8_t(id >> 16), uint8_t(id >> 8), uint8_t(id)};
    std::memcpy(out, m, 6);
}

void PutBE32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

uint32_t TakeBE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// dst, src, EtherType, then sender, flow and number; the length varies with
// the number so frames end at every offset of the relay's reads.
std::string NumberedFrame(uint32_t to, uint32_t from, uint32_t flow, uint32_t number)
{
    std::string f(kHeader + (number * 37 + flow * 11) % 1300, char(number));
    uint8_t* p = reinterpret_cast<uint8_t*>(f.data());
    if (to == 0)
        std::memset(p, 0xFF, 6);
    else
        OrderMac(to, p);
    OrderMac(from, p + 6);
    p[12] = uint8_t(kOrderEtherType >> 8);
    p[13] = uint8_t(kOrderEtherType);
    PutBE32(p + 14, from);
    PutBE32(p + 18, flow);
    PutBE32(p + 22, number);
    return f;
}

// Checks one received message against what `self` may receive.
void TakeFrame(OrderMember& self, const RelayClient::Message& m)
{
    if (m.type != vpnmsg::kEthernetFrame) return;
    const auto* p = reinterpret_cast<const uint8_t*>(m.payload.data());
    if (m.payload.size() < kHeader) {
        self.faults.push_back("a frame of " + std::to_string(m.payload.size()) + " bytes");
        return;
    }
    uint8_t own[6];
    OrderMac(self.id, own);
    static const uint8_t kAll[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const bool broadcast = std::memcmp(p, kAll, 6) == 0;
    const uint32_t sender = TakeBE32(p + 14), flow = TakeBE32(p + 18), number = TakeBE32(p + 22);
    const std::string what = "frame " + std::to_string(number) + " of flow " + std::to_string(flow) + " from " +
                             std::to_string(sender) + " at " + std::to_string(self.id);
    if (!broadcast && std::memcmp(p, own, 6) != 0) {
        self.faults.push_back(what + ": addressed to another member");
        return;
    }
    const bool same_network = self.network == 5001 ? sender >= 1001 && sender < 1001 + kOrderMembers : false;
    if (!same_network || sender == self.id) {
        self.faults.push_back(what + ": from outside the member's network");
        return;
    }
    if (broadcast != (flow == kBroadcastFlow)) {
        self.faults.push_back(what + ": flow and address disagree");
        return;
    }
    if (m.payload != NumberedFrame(broadcast ? 0 : self.id, sender, flow, number)) {
        self.faults.push_back(what + ": bytes changed");
        return;
    }
    uint32_t& want = self.next[{sender, flow}];
    if (number != want) self.faults.push_back(what + ": expected number " + std::to_string(want));
    want = number + 1;
    ++self.received;
}

class RelayOrder : public ::testing::Test {
protected:
    void SetUp() override
    {
        RelayServer::Options o;
        o.keep_records = false;
        ASSERT_NO_FATAL_FAILURE(StartRelay(o));
    }
    void StartRelay(RelayServer::Options o)
    {
        relay.Stop();
        std::string error;
        ASSERT_TRUE(relay.LoadFixtureText(kOrderFixture, error)) << error;
        leaf = ca.Issue("relay", "DNS:localhost,IP:127.0.0.1");
        o.cert_pem = leaf.CertPem();
        o.key_pem = zv_test::PrivateKeyPem(leaf.key.get());
        ASSERT_TRUE(relay.Start(o, error)) << error;
    }
    void TearDown() override { relay.Stop(); }

    void Join(OrderMember& m)
    {
        ASSERT_TRUE(m.client.Connect(relay.port(), "localhost", ca.ca().CertPem()));
        ASSERT_TRUE(m.client.Join("localhost:" + std::to_string(relay.port()), m.network, m.id,
                                  Base64Encode("key-" + m.name)));
        RelayClient::Message r;
        ASSERT_TRUE(m.client.ReadType(vpnmsg::kJoinGroupRes, r));
        vpnmsg::JoinGroupReply reply;
        ASSERT_TRUE(vpnmsg::DecodeJoinGroupReply(vpnmsg::AsBytes(r.payload), reply));
        ASSERT_EQ(reply.result, 0u) << m.name;
    }

    zvtest::TestCA ca;
    zvtest::KeyAndCert leaf;
    RelayServer relay;
};

TEST_F(RelayOrder, EveryMembersFramesArriveOnlyAtTheirDestinationAndInOrder)
{
    std::vector<std::unique_ptr<OrderMember>> members;
    for (uint32_t i = 0; i < kOrderMembers; ++i) {
        auto m = std::make_unique<OrderMember>();
        m->id = 1001 + i;
        m->network = 5001;
        m->name = "m" + std::to_string(i + 1);
        members.push_back(std::move(m));
    }
    OrderMember outsider;
    outsider.id = 2001;
    outsider.network = 6001;
    outsider.name = "outsider";
    for (auto& m : members) ASSERT_NO_FATAL_FAILURE(Join(*m));
    ASSERT_NO_FATAL_FAILURE(Join(outsider));

    // Each member gets kFlows flows from each other member, and their broadcasts.
    constexpr uint64_t kExpected = (kOrderMembers - 1) * (kOrderFlows + 1) * uint64_t{kFramesPerFlow};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::atomic<bool> send_failed{false};
    std::vector<std::thread> threads;
    for (auto& mp : members) {
        threads.emplace_back([&, m = mp.get()] {
            RelayClient::Message msg;
            auto drain = [&] {
                while (m->client.Read(msg, 0)) TakeFrame(*m, msg);
            };
            for (uint32_t n = 0; n < kFramesPerFlow; ++n) {
                for (uint32_t to = 1001; to < 1001 + kOrderMembers; ++to) {
                    if (to == m->id) continue;
                    for (uint32_t flow = 0; flow < kOrderFlows; ++flow)
                        if (!m->client.SendMessage(vpnmsg::kEthernetFrame, NumberedFrame(to, m->id, flow, n)))
                            send_failed = true;
                }
                if (!m->client.SendMessage(vpnmsg::kEthernetFrame, NumberedFrame(0, m->id, kBroadcastFlow, n)))
                    send_failed = true;
                if (n % 8 == 7) drain();
            }
            while (m->received < kExpected && std::chrono::steady_clock::now() < deadline)
                if (m->client.Read(msg, 200)) TakeFrame(*m, msg);
        });
    }
    // The outsider sends to a member's MAC and to everyone in its own network.
    threads.emplace_back([&] {
        for (uint32_t n = 0; n < kFramesPerFlow; ++n) {
            if (!outsider.client.SendMessage(vpnmsg::kEthernetFrame, NumberedFrame(1001, outsider.id, 0, n)) ||
                !outsider.client.SendMessage(vpnmsg::kEthernetFrame, NumberedFrame(0, outsider.id, kBroadcastFlow, n)))
                send_failed = true;
        }
    });
    for (auto& t : threads) t.join();
    EXPECT_FALSE(send_failed.load());

    for (auto& m : members) {
        SCOPED_TRACE(m->name);
        EXPECT_EQ(m->received, kExpected);
        for (size_t i = 0; i < m->faults.size() && i < 10; ++i) ADD_FAILURE() << m->faults[i];
        EXPECT_EQ(m->faults.size(), 0u);
    }
    // Nothing of network 5001 reaches the outsider.
    RelayClient::Message msg;
    while (outsider.client.Read(msg, 300)) TakeFrame(outsider, msg);
    EXPECT_EQ(outsider.received, 0u);
    EXPECT_TRUE(outsider.faults.empty()) << outsider.faults.front();
    // The outsider's frames to a member of another network are refused and counted.
    RelayServer::Stats s = relay.stats();
    for (int i = 0; i < 100 && s.frames_dropped < kFramesPerFlow; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        s = relay.stats();
    }
    EXPECT_EQ(s.frames_dropped, kFramesPerFlow);
    EXPECT_EQ(s.frames_forwarded, kOrderMembers * kExpected);
}

TEST_F(RelayOrder, ASlowReceiversQueueStaysWithinItsLimitAndItsDropsAreCounted)
{
    RelayServer::Options o;
    o.max_queue = 64 * 1024;
    ASSERT_NO_FATAL_FAILURE(StartRelay(o));
    OrderMember sender, receiver;
    sender.id = 1001;
    sender.name = "m1";
    receiver.id = 1002;
    receiver.name = "m2";
    sender.network = receiver.network = 5001;
    ASSERT_NO_FATAL_FAILURE(Join(sender));
    ASSERT_NO_FATAL_FAILURE(Join(receiver));
    // Far more than the receiver's socket buffers and queue hold while it reads nothing.
    constexpr uint32_t kSent = 30000;
    std::string batch;
    for (uint32_t n = 0; n < kSent; ++n) {
        batch += vpnmsg::FrameMessage(vpnmsg::kEthernetFrame, NumberedFrame(1002, 1001, 0, n));
        if (batch.size() > 256 * 1024 || n + 1 == kSent) {
            ASSERT_TRUE(sender.client.SendRaw(batch));
            batch.clear();
        }
    }
    // Everything sent is either queued for the receiver or counted as dropped.
    uint64_t dropped = 0, forwarded = 0;
    for (int i = 0; i < 200; ++i) {
        const RelayServer::Stats s = relay.stats();
        dropped = s.frames_dropped;
        forwarded = s.frames_forwarded;
        if (dropped + forwarded == kSent) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_EQ(dropped + forwarded, kSent);
    EXPECT_GT(dropped, 0u);
    Json::Value ask(Json::objectValue);
    ask["cmd"] = "members";
    const Json::Value list = relay.Command(ask);
    bool listed = false;
    for (const Json::Value& m : list["members"]) {
        if (m["id"].asUInt() != 1002) continue;
        listed = true;
        EXPECT_EQ(m["frames_dropped"].asUInt64(), dropped);
    }
    EXPECT_TRUE(listed);
    // What got through arrives in order, with gaps only where frames were dropped.
    RelayClient::Message msg;
    uint32_t last = 0;
    uint64_t got = 0;
    bool ordered = true;
    while (got < forwarded && receiver.client.Read(msg, 2000)) {
        if (msg.type != vpnmsg::kEthernetFrame || msg.payload.size() < kHeader) continue;
        const uint32_t n = TakeBE32(reinterpret_cast<const uint8_t*>(msg.payload.data()) + 22);
        if (got && n <= last) ordered = false;
        last = n;
        ++got;
    }
    EXPECT_TRUE(ordered);
    EXPECT_EQ(got, forwarded);
    // The member's disconnect record carries the count too.
    receiver.client.Close();
    EXPECT_TRUE(relay.WaitForRecord(
        [&](const zv_test::RelayRecord& r) {
            return r.type == "disconnect" && r.member == 1002 && r.fields["frames_dropped"].asUInt64() == dropped;
        },
        5000));
}

}  // namespace
