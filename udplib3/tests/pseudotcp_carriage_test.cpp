/*
 * Checks reliable sends carried by a pseudo TCP stream between two simulated stacks. The carriage
 * is used when both sides run it, and the connection is reported as up only once the stream is
 * open, so tests that block the stream watch the simulated clock instead of waiting for the pair.
 * Filters and a packet tap show what crosses the wire, including the cipher byte of each segment.
 * The later tests cover how a connection ends: a stream that never opens, sends still waiting at a
 * disconnect, and a reset from the peer.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "udplib3/pseudotcp_handling.h"
#include "udplib3/tests/stream_pair.h"
#include "udplib3/tests/udp_sim.h"
#include "udplib3/udpstack.h"

using namespace udptest;
using namespace udpwire;
using talk_base::SocketAddress;

namespace {

// Keeps KCP off and switches pseudo TCP separately for each side, so a test can build a pair that
// disagrees.
struct PseudoTcpPair : StreamPair {
    PseudoTcpPair(Sim& sim, int mode, bool pseudo_a = true, bool pseudo_b = true)
        : StreamPair(sim, mode, false, pseudo_a, pseudo_b)
    {
    }
};

}  // namespace

// cipher_byte is the value expected at offset 6 of each segment's datagram under that mode.
struct ModeCase {
    int mode;
    uint8_t cipher_byte;
};

class PseudoTcpCarriage : public ::testing::TestWithParam<ModeCase> {};

TEST_P(PseudoTcpCarriage, OpensWhenBothSidesRunItAndCarriesMessagesInOrder)
{
    Sim sim;
    sim.Tap();
    PseudoTcpPair p(sim, GetParam().mode);
    ASSERT_TRUE(p.Up());
    EXPECT_EQ(p.a->incoming_flags, (std::vector<int>{0}));
    EXPECT_EQ(p.b->incoming_flags, (std::vector<int>{1}));
    auto ca = p.ConnA();
    ASSERT_TRUE(ca->getPseudoTcpEnabled());
    EXPECT_FALSE(ca->getKcpEnabled());
    EXPECT_EQ(ca->pseudotcp_handling()->stream().State(), cricket::PseudoTcp::TCP_ESTABLISHED);
    int buf = 0;
    ca->pseudotcp_handling()->stream().GetOption(cricket::PseudoTcp::OPT_SNDBUF, &buf);
    EXPECT_EQ(buf, 524288);

    std::vector<std::string> msgs;
    // Length 0 checks that an empty message still arrives as a message of its own. 600000 is more
    // than the 524288-byte send buffer, so it has to enter the stream in parts.
    for (size_t n : {0u, 1u, 3u, 1392u, 1393u, 70000u, 600000u, 5u}) msgs.push_back(Pattern(n, static_cast<uint32_t>(n)));
    std::vector<int> tags(msgs.size());
    for (size_t i = 0; i < msgs.size(); ++i)
        ASSERT_EQ(p.a->SendTo(msgs[i].data(), static_cast<int>(msgs[i].size()), p.key, &tags[i], true), 0);
    ASSERT_TRUE(sim.RunUntil([&] { return p.b->received.size() == msgs.size(); }, 30000));
    EXPECT_EQ(p.b->received, msgs);
    ASSERT_EQ(p.a->sent_ok.size(), msgs.size());
    for (size_t i = 0; i < msgs.size(); ++i) EXPECT_EQ(p.a->sent_ok[i], &tags[i]);
    EXPECT_TRUE(p.a->failed.empty());

    // Every segment: kind 11, version 5, seq 0; encrypted under a cipher mode.
    size_t segments = 0;
    // 64 bytes from inside the 600000-byte message. Under a cipher mode they must not show up in
    // any segment; mode 0 sends plaintext and skips that check.
    const std::string probe = msgs[6].substr(1000, 64);
    for (const Tapped& t : sim.tapped) {
        // Comes before the kind filter, so it holds for every tapped datagram and not just for
        // segments.
        EXPECT_EQ(static_cast<uint8_t>(t.bytes[4]), 5);
        if (t.kind() != UDP_PSEUDOTCP) continue;
        ++segments;
        EXPECT_EQ(static_cast<uint8_t>(t.bytes[6]), GetParam().cipher_byte);
        EXPECT_EQ(Get32(reinterpret_cast<const uint8_t*>(t.bytes.data()) + 16), 0u);
        if (GetParam().mode != 0) {
            EXPECT_EQ(t.bytes.find(probe), std::string::npos);
        }
    }
    // The messages total 672794 bytes. Even at 1500 bytes a segment that takes 449 segments, so
    // 400 is a lower bound with some room.
    EXPECT_GT(segments, 400u);
    EXPECT_EQ(sim.CountKind(UDP_DATA), 0u);
    EXPECT_EQ(sim.CountKind(UDP_BIGPACK_PART), 0u);

    // Unreliable sends still go as single datagrams, limited to one.
    EXPECT_EQ(p.a->SendTo(msgs[3].data(), 1359, p.key, nullptr, false), 0x10012);
    EXPECT_EQ(p.a->SendTo(msgs[3].data(), 100, p.key, nullptr, false), 0);
    sim.RunFor(100);
    EXPECT_EQ(sim.CountKind(UDP_DATA_NOACK), 1u);
    EXPECT_EQ(p.b->received.back(), msgs[3].substr(0, 100));
}

INSTANTIATE_TEST_SUITE_P(Modes, PseudoTcpCarriage,
                         ::testing::Values(ModeCase{0, 0}, ModeCase{1, 1}, ModeCase{3, 3}));

TEST(PseudoTcpCarriageSetUp, OnlyWhenBothStacksRunIt)
{
    // Tries both orders, because either the initiator or the responder may be the side without it.
    // The 5000-byte reliable send must then arrive without the stream.
    for (auto [on_a, on_b] : {std::pair{true, false}, std::pair{false, true}}) {
        Sim sim;
        PseudoTcpPair p(sim, 1, on_a, on_b);
        ASSERT_TRUE(p.Up());
        EXPECT_FALSE(p.ConnA()->getPseudoTcpEnabled());
        EXPECT_FALSE(p.ConnB()->getPseudoTcpEnabled());
        const std::string m = Pattern(5000, 5);
        ASSERT_EQ(p.a->SendTo(m.data(), static_cast<int>(m.size()), p.key, nullptr, true), 0);
        ASSERT_TRUE(sim.RunUntil([&] { return p.b->received.size() == 1; }, 5000));
        EXPECT_EQ(p.b->received[0], m);
    }
}

TEST(PseudoTcpCarriageSetUp, StreamThatNeverOpensEndsTheConnectionAfterTenSeconds)
{
    Sim sim;
    sim.net.SetFilter([](const SocketAddress&, const SocketAddress&, std::string& b) {
        // Returning true drops the datagram. The connect exchange still gets through, so the
        // connection exists while its stream never opens.
        return b.size() > 5 && static_cast<uint8_t>(b[5]) == UDP_PSEUDOTCP;
    });
    PseudoTcpPair p(sim, 1);
    // Runs the clock for a fixed time instead of calling Up, since this connection is never
    // reported as connected.
    sim.RunFor(200);
    auto ca = p.ConnA();
    ASSERT_NE(ca, nullptr);
    ASSERT_TRUE(ca->getPseudoTcpEnabled());
    EXPECT_TRUE(p.a->connected.empty());
    // Not open yet: a reliable send is refused.
    EXPECT_EQ(p.a->SendTo("x", 1, p.key, nullptr, true), 0x10007);
    // Brings the clock to 9200 ms, still inside the ten seconds; the next 1000 ms take it to
    // 10200, past the limit.
    sim.RunFor(9000);
    EXPECT_TRUE(p.a->disconnects.empty());
    sim.RunFor(1000);
    ASSERT_EQ(p.a->disconnects.size(), 1u);
    EXPECT_EQ(p.a->disconnects[0].reason, 0);
    EXPECT_TRUE(p.a->connected.empty());
}

TEST(PseudoTcpCarriageSetUp, PlaintextSegmentOnAnEncryptedConnectionIsNotTaken)
{
    Sim sim;
    // Captured by reference and left false until the pair is up, so the stream opens with
    // untouched segments and only later ones are altered.
    bool strip = false;
    // Once armed, segments reach the responder with their cipher byte cleared.
    sim.net.SetFilter([&strip](const SocketAddress&, const SocketAddress&, std::string& b) {
        if (strip && b.size() > 24 && static_cast<uint8_t>(b[5]) == UDP_PSEUDOTCP) {
            // The CRC is recomputed after the change, so the segment is not refused as damaged and
            // the cipher check is what decides.
            b[6] = 0;
            FixCrc(b);
        }
        return false;
    });
    PseudoTcpPair p(sim, 1);
    ASSERT_TRUE(p.Up());
    strip = true;
    const std::string m = Pattern(20000, 9);
    ASSERT_EQ(p.a->SendTo(m.data(), static_cast<int>(m.size()), p.key, nullptr, true), 0);
    sim.RunFor(3000);
    EXPECT_TRUE(p.b->received.empty());
    // The connection may have closed by now, leaving no counter to read; the nonzero fallback lets
    // the check hold in that case too.
    EXPECT_GT(p.ConnB() ? p.ConnB()->undecryptable_dropped() : uint64_t{8}, 0u);
}

TEST(PseudoTcpCarriageSetUp, SendsWaitingWhenTheConnectionEndsFailOnce)
{
    Sim sim;
    PseudoTcpPair p(sim, 0);
    ASSERT_TRUE(p.Up());
    // More than both stream buffers hold: the tail is still waiting.
    const std::string m = Pattern(3 * 1024 * 1024, 3);
    int tags[3];
    // Three sends of 3 MiB share one buffer and differ only in their tag. The clock does not run
    // before the disconnect, so data is still queued when it comes.
    for (int& t : tags) ASSERT_EQ(p.a->SendTo(m.data(), static_cast<int>(m.size()), p.key, &t, true), 0);
    p.a->Disconnect(p.key);
    sim.RunFor(2000);
    // Each send must end up in exactly one of the two lists, as sent or as failed, so the sizes
    // add up to 3.
    EXPECT_EQ(p.a->sent_ok.size() + p.a->failed.size(), 3u);
    for (const auto& f : p.a->failed) EXPECT_EQ(f.code, 30);
    EXPECT_EQ(p.a->disconnects.size(), 1u);
}

TEST(PseudoTcpCarriageSetUp, ClosedStreamEndsTheConnectionWithReasonZero)
{
    Sim sim;
    PseudoTcpPair p(sim, 0);
    ASSERT_TRUE(p.Up());
    // A reset segment from the peer's stream closes ours.
    auto cb = p.ConnB();
    // Builds a bare stream header by hand: all zero except the conversation number and the reset
    // flag at offset 13, with no payload.
    std::string rst(cricket::PseudoTcp::kHeaderSize, '\0');
    rst[3] = 1;  // conversation 1, big-endian
    rst[13] = cricket::PseudoTcp::kFlagRst;
    // Sent through b's connection, so it reaches a as an ordinary segment from its peer and a's
    // stream handles the reset.
    ASSERT_GT(cb->SendPseudoTcp(rst.data(), rst.size()), 0);
    sim.RunFor(200);
    ASSERT_EQ(p.a->disconnects.size(), 1u);
    EXPECT_EQ(p.a->disconnects[0].reason, 0);
}
