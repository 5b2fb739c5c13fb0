/*
 * Runs two stacks over a simulated network and checks reliable sends carried by KCP: the MTU and
 * windows chosen at set-up, ordered delivery with one report per send, and the length prefix that
 * cuts the byte stream back into messages. A pair has to be up before a test sends or looks into
 * the engine, and packets move while the test runs the simulator. Some tests rewrite datagrams in
 * flight or write into the engine directly to produce input a normal send would not. The last
 * suite puts the same bulk transfer through KCP, big packets and pseudo TCP.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "udplib3/kcp_handling.h"
#include "udplib3/tests/stream_pair.h"
#include "udplib3/tests/udp_sim.h"
#include "udplib3/udpstack.h"

using namespace udptest;
using namespace udpwire;
using talk_base::SocketAddress;

namespace {

// Applies one pseudo_tcp setting to both sides; KCP is on unless a test turns it off.
struct KcpPair : StreamPair {
    KcpPair(Sim& sim, int mode, bool kcp = true, bool pseudo_tcp = false)
        : StreamPair(sim, mode, kcp, pseudo_tcp, pseudo_tcp)
    {
    }
};

}  // namespace

struct MtuCase {
    int mode;
    uint32_t mtu, mss;
};

class KcpCarriageMtu : public ::testing::TestWithParam<MtuCase> {};

TEST_P(KcpCarriageMtu, FollowsTheCipherMode)
{
    Sim sim;
    KcpPair p(sim, GetParam().mode);
    ASSERT_TRUE(p.Up());
    auto ca = p.ConnA();
    ASSERT_TRUE(ca->getKcpEnabled());
    EXPECT_EQ(ca->kcp_handling()->engine()->mtu, GetParam().mtu);
    EXPECT_EQ(ca->kcp_handling()->engine()->mss, GetParam().mss);
    EXPECT_EQ(ca->kcp_handling()->engine()->interval, 10u);
    EXPECT_TRUE(p.ConnB()->getKcpEnabled());
}

// In each row the mss is the mtu less 20. Cipher modes 1 and 3 give up 16 bytes against plaintext
// mode 0: 1374 - 16 = 1358.
INSTANTIATE_TEST_SUITE_P(Table, KcpCarriageMtu,
                         ::testing::Values(MtuCase{1, 1358, 1338}, MtuCase{3, 1358, 1338}, MtuCase{0, 1374, 1354}));

// The window offer that reaches the initiator, and the send and receive windows its engine must
// end up with.
struct WindowCase {
    uint16_t offered;
    uint32_t snd, rcv;
};

class KcpCarriageWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(KcpCarriageWindow, TakesTheSmallerOffer)
{
    Sim sim;
    const uint16_t offered = GetParam().offered;
    // The responder's offer reaches the initiator rewritten.
    sim.net.SetFilter([offered](const SocketAddress&, const SocketAddress&, std::string& b) {
        // Byte 5 holds the packet kind. The offer is the last 16-bit field ahead of the CRC, so it
        // is found by counting back from the end, and the CRC has to be recomputed once it
        // changes. Returning false lets the datagram travel on.
        if (b.size() > 30 && static_cast<uint8_t>(b[5]) == UDP_CONNECT_RES) {
            Put16(reinterpret_cast<uint8_t*>(b.data()) + b.size() - kCrcSize - 2, offered);
            FixCrc(b);
        }
        return false;
    });
    KcpPair p(sim, 0);
    ASSERT_TRUE(p.Up());
    auto ca = p.ConnA();
    ASSERT_TRUE(ca->getKcpEnabled());
    EXPECT_EQ(ca->kcp_handling()->engine()->snd_wnd, GetParam().snd);
    EXPECT_EQ(ca->kcp_handling()->engine()->rcv_wnd, GetParam().rcv);
}

// An offer of 0 gives 128 both ways, and 2048 is capped at 1024. With 64 the send window follows
// the offer, but the receive window stays at 128, below which KCP does not go.
INSTANTIATE_TEST_SUITE_P(Table, KcpCarriageWindow,
                         ::testing::Values(WindowCase{0, 128, 128}, WindowCase{2048, 1024, 1024},
                                           WindowCase{512, 512, 512}, WindowCase{64, 64, 128}));

TEST(KcpCarriage, OnlyWhenBothSidesSupportIt)
{
    Sim sim;
    // KCP is on for one stack only. The connection must still come up, just without KCP.
    RecordingStack* a = sim.AddStack(0, true);
    RecordingStack* b = sim.AddStack(0, false);
    ASSERT_TRUE(sim.Open(a, 15200));
    ASSERT_TRUE(sim.Open(b, 15300));
    SOCK_INDEX2 key;
    ASSERT_EQ(a->SendConnectMsg(b->getAddress(), "", &key, nullptr, 1, 90000), 0);
    sim.RunFor(100);
    auto c = a->getConnectionMan()->find(key);
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(c->getKcpEnabled());
}

TEST(KcpCarriage, MessagesArriveInOrderAndEverySendIsReported)
{
    Sim sim;
    sim.Tap();
    KcpPair p(sim, 3);
    ASSERT_TRUE(p.Up());
    std::vector<std::string> msgs;
    // 1338 is the mss under this cipher mode and 1339 is one more; 70000 bytes spread over more
    // than 50 segments.
    for (size_t n : {1u, 100u, 1338u, 1339u, 5000u, 70000u, 3u}) msgs.push_back(Pattern(n, static_cast<uint32_t>(n)));
    // The address of each element identifies its send in the report, so the vector gets its full
    // size first and must not grow afterwards.
    std::vector<int> tags(msgs.size());
    for (size_t i = 0; i < msgs.size(); ++i)
        ASSERT_EQ(p.a->SendTo(msgs[i].data(), static_cast<int>(msgs[i].size()), p.key, &tags[i], true), 0);
    ASSERT_TRUE(sim.RunUntil([&] { return p.b->received.size() == msgs.size(); }, 10000));
    EXPECT_EQ(p.b->received, msgs);
    // The receiver has everything before the last acknowledgements are back at the sender, so the
    // reports need this extra time.
    sim.RunFor(500);
    ASSERT_EQ(p.a->sent_ok.size(), msgs.size());
    for (size_t i = 0; i < msgs.size(); ++i) EXPECT_EQ(p.a->sent_ok[i], &tags[i]);
    EXPECT_GT(sim.CountKind(UDP_KCP), 0u);
    EXPECT_EQ(sim.CountKind(UDP_DATA), 0u);
    // Unreliable sends still go as single datagrams, limited to one.
    EXPECT_EQ(p.a->SendTo(msgs[4].data(), 1359, p.key, nullptr, false), 0x10012);
}

TEST(KcpCarriage, LengthPrefixSplitAcrossPacketsIsJoined)
{
    Sim sim;
    KcpPair p(sim, 0);
    ASSERT_TRUE(p.Up());
    auto cb = p.ConnB();
    ikcpcb* engine = cb->kcp_handling()->engine();
    // Writes into the engine directly, past the code that adds the prefix. The prefix is a 4-byte
    // little-endian length, so 03 00 now and 00 00 later make 3. Half a prefix must deliver
    // nothing.
    ikcp_send(engine, "\x03\x00", 2);
    // ikcp_send only queues the bytes; the clock update gets them moving.
    cb->kcp_handling()->update_clock();
    sim.RunFor(50);
    EXPECT_TRUE(p.a->received.empty());
    // The literal is in two pieces because a hex escape takes every hex digit that follows, and
    // "abc" would become part of it. The 5 bytes are the rest of the prefix plus the message.
    ikcp_send(engine, "\x00\x00" "abc", 5);
    cb->kcp_handling()->update_clock();
    sim.RunFor(50);
    EXPECT_EQ(p.a->received, (std::vector<std::string>{"abc"}));
}

TEST(KcpCarriage, LengthPrefixOverTheLimitClosesTheConnection)
{
    Sim sim;
    KcpPair p(sim, 1);
    ASSERT_TRUE(p.Up());
    auto cb = p.ConnB();
    ikcpcb* engine = cb->kcp_handling()->engine();
    const uint32_t n = 13770753;
    // Lowest byte first, as the receiver reads it: 13770753 is 0xD22001, sent as 01 20 d2 00.
    char prefix[4] = {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                      static_cast<char>(n >> 24)};
    // No body follows, so the receiver has to reject the length from the prefix alone.
    ikcp_send(engine, prefix, 4);
    cb->kcp_handling()->update_clock();
    sim.RunFor(100);
    ASSERT_EQ(p.a->disconnects.size(), 1u);
    EXPECT_EQ(p.a->disconnects[0].reason, 5);
}

// The whole carriage over a lossy, reordering link: 10 MB intact and in order.
struct BulkCase {
    const char* name;
    bool kcp;
    int mode;
    // Rows may leave this out. With both kcp and pseudo_tcp false, the data goes as big packets.
    bool pseudo_tcp = false;
};

class Bulk : public ::testing::TestWithParam<BulkCase> {};

TEST_P(Bulk, TenMegabytesOverALossyReorderingLink)
{
    Sim sim;
    sim.net.SetConditions({0.10, 5, 10});
    KcpPair p(sim, GetParam().mode, GetParam().kcp, GetParam().pseudo_tcp);
    // A stream's opening segments lost on the way wait out a 3 s retransmission.
    ASSERT_TRUE(p.Up(20000));
    const std::string data = Pattern(10 * 1024 * 1024, 42);
    // Streams: 1 MiB messages; big packets: the largest messages they take.
    const bool stream = GetParam().kcp || GetParam().pseudo_tcp;
    const size_t chunk = stream ? 1024 * 1024 : 2 * 1024 * 1024;
    // The extra element covers a shorter last chunk. 10 MiB makes 10 stream messages or 5 big
    // packets.
    std::vector<int> tags(data.size() / chunk + 1);
    size_t count = 0;
    for (size_t off = 0; off < data.size(); off += chunk, ++count) {
        const size_t n = std::min(chunk, data.size() - off);
        ASSERT_EQ(p.a->SendTo(data.data() + off, static_cast<int>(n), p.key, &tags[count], true), 0);
    }
    ASSERT_TRUE(sim.RunUntil([&] { return p.b->received.size() == count; }, 600000, 100));
    std::string got;
    for (const std::string& m : p.b->received) got += m;
    ASSERT_EQ(got.size(), data.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two 10 MB strings.
    EXPECT_TRUE(got == data);
    EXPECT_TRUE(p.a->disconnects.empty());
    // Shows that the link really lost packets; without loss the run would say nothing about
    // recovery.
    EXPECT_GT(sim.net.Dropped(), 0u);
    EXPECT_EQ(p.ConnA()->getPseudoTcpEnabled(), GetParam().pseudo_tcp);
}

INSTANTIATE_TEST_SUITE_P(Carriages, Bulk,
                         ::testing::Values(BulkCase{"Kcp", true, 1}, BulkCase{"BigPackets", false, 1},
                                           BulkCase{"BigPacketsPlain", false, 0},
                                           BulkCase{"PseudoTcp", false, 1, true},
                                           BulkCase{"PseudoTcpPlain", false, 0, true}),
                         [](const ::testing::TestParamInfo<BulkCase>& i) { return std::string(i.param.name); });
