/*
 * Drives a RecordingStack over the simulated network and checks what it sends and which callbacks
 * it records. Most tests build a datagram by hand with Control, hand it to the receive path with
 * Feed, and then look at sim.tapped for replies or at the stack's recorded lists for datagrams it
 * did not recognise. Tap is called before any traffic whose sent bytes a test inspects. The last
 * test has no Sim: it queues calls for the user thread and runs them with Pump.
 */
#include "udplib3/udpstack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/burst.h"
#include "udplib3/tests/udp_sim.h"

using namespace udptest;
using namespace udpwire;
using talk_base::SocketAddress;

namespace {

// The default source of fed datagrams. No test opens a connection to it, so replies to it come
// from the paths that need no connection.
const SocketAddress kStranger("127.0.0.1", 40000);

// Builds a control datagram of zero bytes around a real header. The extra bytes sit between the
// stated payload and the CRC and are not counted in payload_len, so a test can make a datagram too
// long while its header stays valid.
std::string Control(uint8_t kind, uint16_t lp, uint16_t rp, uint32_t seq, size_t payload, size_t extra = 0)
{
    std::string b(kHeaderSize + payload + extra + kCrcSize, '\0');
    Header h;
    h.kind = kind;
    h.payload_len = static_cast<uint16_t>(payload);
    h.local_port = lp;
    h.remote_port = rp;
    h.own_id = 1;
    h.peer_id = 7;
    h.seq = seq;
    EncodeHeader(h, reinterpret_cast<uint8_t*>(b.data()));
    // The CRC covers the header, so it has to be set after EncodeHeader has written its fields.
    FixCrc(b);
    return b;
}

// Calls the socket's packet handler directly, so the datagram is handled before Feed returns and
// the source address can be anything.
void Feed(RecordingStack* s, const std::string& b, const SocketAddress& from = kStranger)
{
    s->sock()->OnParsePacket(b.data(), b.size(), from);
}

std::string Hex(const std::string& b)
{
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : b) {
        if (!out.empty()) out += ' ';
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

}  // namespace

TEST(UdpStack, ModeZeroConnectIsTheKnownBytes)
{
    Sim sim;
    sim.Tap();
    RecordingStack* a = sim.AddStack(0, /*kcp=*/true);
    ASSERT_TRUE(sim.Open(a, 15111));
    SOCK_INDEX2 key;
    ASSERT_EQ(a->SendConnectMsg(SocketAddress("127.0.0.1", 15222), "", &key, nullptr, 0, 90000), 0);
    ASSERT_FALSE(sim.tapped.empty());
    // The fields read little-endian: 07 3b is 0x3b07, port 15111, and 76 3b is port 15222. Payload
    // length and option length are both 4, so the payload is only the option block 01 6b 00 04:
    // caps 1, the KCP byte 0x6B and window 0x0400, or 1024. The last two bytes are the CRC, for 24
    // + 4 + 2 = 30 bytes.
    EXPECT_EQ(Hex(sim.tapped[0].bytes),
              "7a 6f 76 6f 03 04 00 18 04 00 07 3b 76 3b 00 00 00 00 00 00 04 00 05 00 01 6b 00 04 dc 57");
    EXPECT_EQ(key.id, 0u);
    EXPECT_EQ(key.local_port, 15111);
    EXPECT_EQ(key.remote_port, 15222);
}

TEST(UdpStack, ReceiveTable)
{
    Sim sim;
    sim.Tap();
    RecordingStack* a = sim.AddStack(0);
    ASSERT_TRUE(sim.Open(a, 15300));

    // 23 bytes: not a control datagram.
    Feed(a, std::string(23, 'x'));
    EXPECT_EQ(a->unknown.size(), 1u);

    // 24 bytes marked straight with no payload: nothing at all.
    std::string straight(24, '\0');
    // Bytes 22 and 23 hold kStraightMark, 0xABCD, low byte first.
    straight[22] = static_cast<char>(0xCD);
    straight[23] = static_cast<char>(0xAB);
    Feed(a, straight);
    EXPECT_EQ(a->unknown.size(), 1u);
    EXPECT_TRUE(a->straight.empty());

    // A valid ping is answered; the same with the CRC stored high byte first is dropped.
    const size_t before = sim.tapped.size();
    std::string ping = Control(UDP_PING, 1, 2, 99, 0);
    std::string swapped = ping;
    std::swap(swapped[swapped.size() - 1], swapped[swapped.size() - 2]);
    Feed(a, swapped);
    EXPECT_EQ(sim.tapped.size(), before);
    // A bad CRC counts as a drop, not as an unknown datagram, so the list must not grow here.
    EXPECT_EQ(a->unknown.size(), 1u);

    // Longer than 1422 bytes with a valid header and CRC: dropped; 1422 is answered.
    Feed(a, Control(UDP_PING, 1, 2, 99, 0, 1423 - kHeaderSize - kCrcSize));
    EXPECT_EQ(sim.tapped.size(), before);
    Feed(a, Control(UDP_PING, 1, 2, 99, 0, 1422 - kHeaderSize - kCrcSize));
    EXPECT_EQ(sim.tapped.size(), before + 1);

    // A payload length over 1376: unknown.
    std::string big = Control(UDP_PING, 1, 2, 99, 1377);
    Feed(a, big);
    EXPECT_EQ(a->unknown.size(), 2u);

    // Version 1: unknown.
    std::string v1 = ping;
    v1[4] = 1;
    // With the CRC renewed, the version byte is the only thing wrong with this datagram.
    FixCrc(v1);
    Feed(a, v1);
    EXPECT_EQ(a->unknown.size(), 3u);
}

TEST(UdpStack, PingFromUnconnectedAddressGetsPongNamingIt)
{
    Sim sim;
    sim.Tap();
    RecordingStack* a = sim.AddStack(0);
    ASSERT_TRUE(sim.Open(a, 15300));
    Feed(a, Control(UDP_PING, 1111, 2222, 0x01020304, 0));
    ASSERT_EQ(sim.tapped.size(), 1u);
    const Tapped& t = sim.tapped[0];
    EXPECT_EQ(t.to, kStranger);
    ASSERT_EQ(t.bytes.size(), kHeaderSize + 32 + kCrcSize);
    const auto* b = reinterpret_cast<const uint8_t*>(t.bytes.data());
    Header h = DecodeHeader(b);
    EXPECT_EQ(h.version, 2);
    EXPECT_EQ(h.kind, UDP_PONG);
    EXPECT_EQ(h.payload_len, 32);
    // The ports come back swapped, since each side writes its own local port first. In the same
    // way own_id is the 7 that the ping carried as peer_id, and the sequence number is echoed.
    EXPECT_EQ(h.local_port, 2222);
    EXPECT_EQ(h.remote_port, 1111);
    EXPECT_EQ(h.own_id, 7);
    EXPECT_EQ(h.peer_id, 0);
    EXPECT_EQ(h.seq, 0x01020304u);
    const uint8_t* p = b + kHeaderSize;
    EXPECT_EQ(p[0], 2);
    // The pong's payload tells the pinger how it was seen: the address in network byte order at
    // offset 4, the port low byte first at offset 20 and the time in seconds at offset 24.
    EXPECT_EQ(std::vector<uint8_t>(p + 4, p + 8), (std::vector<uint8_t>{127, 0, 0, 1}));
    EXPECT_EQ(Get16(p + 20), 40000);
    EXPECT_EQ(Get32(p + 24), static_cast<uint32_t>(sim.clock.UnixSeconds()));
    EXPECT_TRUE(CrcMatches(b, t.bytes.size()));
}

TEST(UdpStack, PongsAreRateLimitedPerSource)
{
    Sim sim;
    sim.Tap();
    RecordingStack* a = sim.AddStack(0);
    ASSERT_TRUE(sim.Open(a, 15300));
    for (int i = 0; i < 50; ++i) Feed(a, Control(UDP_PING, 1, 2, 0, 0));
    // Of 50 pings with no time passing between them, 10 are answered and the other 40 only raise
    // the counter.
    EXPECT_EQ(sim.tapped.size(), 10u);
    EXPECT_EQ(a->pongs_limited(), 40u);
    // A second source has its own allowance, even while the first one is used up.
    Feed(a, Control(UDP_PING, 1, 2, 0, 0), SocketAddress("127.0.0.2", 5));
    EXPECT_EQ(sim.tapped.size(), 11u);
    // Advancing the simulated clock gives the first source its allowance back.
    sim.RunFor(1000);
    Feed(a, Control(UDP_PING, 1, 2, 0, 0));
    EXPECT_EQ(sim.tapped.size(), 12u);
}

TEST(UdpStack, PongReachesOnReceivePong)
{
    Sim sim;
    RecordingStack* a = sim.AddStack(0);
    RecordingStack* b = sim.AddStack(0);
    ASSERT_TRUE(sim.Open(a, 15300));
    ASSERT_TRUE(sim.Open(b, 15400));
    std::string ping = Control(UDP_PING, 15300, 15400, 77, 0);
    // Written through a's own socket, so b sees port 15300 as the source and its pong returns to
    // a.
    a->sock()->Write2(ping.data(), ping.size(), b->getAddress());
    sim.RunFor(10);
    ASSERT_EQ(a->pongs.size(), 1u);
    EXPECT_EQ(a->pong_seqs[0], 77u);
    EXPECT_EQ(Get16(reinterpret_cast<const uint8_t*>(a->pongs[0].data()) + 20), 15300);
}

TEST(UdpStack, OpenWithPortZeroNeverBelow15111)
{
    Sim sim;
    std::set<uint16_t> ports;
    for (int i = 0; i < 40; ++i) {
        RecordingStack* s = sim.AddStack(0, false, /*encryption=*/false);
        uint16_t port = 0;
        // The port is passed by reference: zero asks for a free one, and Open writes its choice
        // back.
        ASSERT_EQ(s->Open(port, SocketAddress("127.0.0.1", 0)), 0);
        EXPECT_GE(port, 15111);
        EXPECT_EQ(s->getAddress().port(), port);
        ports.insert(port);
    }
    // A set keeps no duplicates, so 40 entries mean that no two stacks were given the same port.
    EXPECT_EQ(ports.size(), 40u);
}

TEST(UdpStack, OpenOnTakenPortFails)
{
    Sim sim;
    RecordingStack* a = sim.AddStack(0, false, false);
    RecordingStack* b = sim.AddStack(0, false, false);
    ASSERT_TRUE(sim.Open(a, 15500));
    uint16_t port = 15500;
    EXPECT_EQ(b->Open(port, SocketAddress("127.0.0.1", 0)), 3);
}

TEST(UdpStack, SendToRefusesBeforeTouchingAConnection)
{
    Sim sim;
    RecordingStack* a = sim.AddStack(0, false, false);
    ASSERT_TRUE(sim.Open(a, 15500));
    SOCK_INDEX2 none;
    char byte = 0;
    // The key names no connection in any of these calls, yet the null pointer is what gets
    // reported, so arguments are checked before the lookup.
    EXPECT_EQ(a->SendTo(nullptr, 1, none, nullptr, true), 0x20003);
    // One more than kMaxMessage. The buffer holds a single byte, so the size must be refused
    // before the data is read.
    EXPECT_EQ(a->SendTo(&byte, 13770753, none, nullptr, true), 0x10012);
    EXPECT_EQ(a->SendTo(&byte, 1, none, nullptr, true), 0x20006);
    // One more than kMaxPlainMessage, the limit for a straight datagram.
    EXPECT_EQ(a->SendToStraight(&byte, 1359, none), 0x10012);
    EXPECT_EQ(a->SendToStraight(&byte, 1, none), 0x20006);
    EXPECT_EQ(a->Disconnect(none), 0x20006);
    EXPECT_EQ(a->getKeepaliveRTT(none), -1);
    EXPECT_FALSE(a->SetTrafficResetInterval(none, 5));
}

TEST(UdpStack, RelayWrapperIsDroppedAndCountedByDefault)
{
    Sim sim;
    sim.Tap();
    RecordingStack* a = sim.AddStack(0, false, false);
    ASSERT_TRUE(sim.Open(a, 15500));
    std::string inner = Control(UDP_PING, 1, 2, 0, 8);
    // The wrapper is 8 bytes ahead of the inner datagram: tag, hop count, then port and IPv4
    // address, both low byte first.
    std::string wrapped(8, '\0');
    wrapped[0] = 0x72;
    wrapped[1] = 1;
    Put16(reinterpret_cast<uint8_t*>(wrapped.data()) + 2, 9999);
    Put32(reinterpret_cast<uint8_t*>(wrapped.data()) + 4, 0x7f000001);
    wrapped += inner;
    Feed(a, wrapped);
    EXPECT_TRUE(sim.tapped.empty());
    EXPECT_EQ(a->relay_dropped(), 1u);
    // A wrapper without the tag is somebody else's format.
    wrapped[0] = 0x71;
    Feed(a, wrapped);
    EXPECT_EQ(a->unknown.size(), 1u);
}

TEST(UdpStack, RelayNodeForwardsWithHopCountZeroWhenEnabled)
{
    Sim sim;
    sim.Tap();
    RecordingStack* a = sim.AddStack(0, false, false);
    a->SetRelayEnabled(true);
    ASSERT_TRUE(sim.Open(a, 15500));
    std::string inner = Control(UDP_KEEPALIVE, 1, 2, 0, 0);
    std::string wrapped(8, '\0');
    wrapped[0] = 0x72;
    wrapped[1] = 1;
    Put16(reinterpret_cast<uint8_t*>(wrapped.data()) + 2, 9999);
    Put32(reinterpret_cast<uint8_t*>(wrapped.data()) + 4, 0x7f000001);
    wrapped += inner;
    Feed(a, wrapped);
    ASSERT_EQ(sim.tapped.size(), 1u);
    const Tapped& t = sim.tapped[0];
    EXPECT_EQ(t.to, SocketAddress("127.0.0.1", 9999));
    // The hop count went from 1 to 0, and the port and address now name the sender instead of the
    // target, so the receiver can tell where the inner datagram came from.
    EXPECT_EQ(t.bytes[1], 0);
    EXPECT_EQ(Get16(reinterpret_cast<const uint8_t*>(t.bytes.data()) + 2), kStranger.port());
    EXPECT_EQ(Get32(reinterpret_cast<const uint8_t*>(t.bytes.data()) + 4), 0x7f000001u);
    EXPECT_EQ(t.bytes.substr(8), inner);
    // Hop count 2: nothing is sent.
    wrapped[1] = 2;
    Feed(a, wrapped);
    EXPECT_EQ(sim.tapped.size(), 1u);
}

TEST(UdpStackCrc, CheckValue)
{
    // The usual check string; 0x31C3 belongs to the CRC-16 with polynomial 0x1021 and a zero start
    // value. A start value of 0xFFFF would give 0x29B1.
    EXPECT_EQ(Crc16("123456789", 9), 0x31C3);
}

// Calls for the user thread arrive in the order given; a burst of them rides
// on one posted message and runs inside one burst of the thread (what they
// write to the virtual interface goes as one batch), and a call after the
// burst ran posts again.
TEST(UdpStack, UserThreadCallsKeepTheirOrderAndShareOneMessage)
{
    talk_base::MemoryNetwork net;
    RecordingStack s(&net);
    talk_base::Thread* user = s.getUserThread();
    ASSERT_NE(nullptr, user);
    std::vector<int> order;
    // Counts flushes through a pointer to the test's local variable, which must outlive the burst
    // that owns this object.
    struct Count : zv::BurstWork {
        explicit Count(int* flushes) : flushes_(flushes) {}
        void Flush() override { ++*flushes_; }
        int* flushes_;
    };
    int flushes = 0;
    // All 100 calls share this key, so they find the one Count made by the first call; that is why
    // a single flush is expected later.
    const uint64_t key = zv::Burst::NewKey();
    for (int i = 0; i < 100; ++i)
        s.Deliver(
            [&order, &flushes, key, i] {
                order.push_back(i);
                EXPECT_NE(zv::Burst::Work<Count>(key, [&] { return std::make_unique<Count>(&flushes); }), nullptr);
            },
            true);
    // Nothing has run yet: the calls wait behind the single message counted on the next line.
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(1u, user->size());
    int here = 0;
    s.Deliver([&here] { ++here; }, false);  // not for the user thread: at once
    EXPECT_EQ(1, here);
    s.Pump();
    std::vector<int> expected(100);
    for (int i = 0; i < 100; ++i) expected[static_cast<size_t>(i)] = i;
    EXPECT_EQ(expected, order);
    EXPECT_EQ(flushes, 1);
    s.Deliver([&order] { order.push_back(100); }, true);
    EXPECT_EQ(1u, user->size());
    s.Pump();
    EXPECT_EQ(101u, order.size());
}
