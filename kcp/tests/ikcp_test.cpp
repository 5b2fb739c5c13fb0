/*
 * Checks the engine through its public calls and by reading its fields directly. Most tests drive
 * one engine with hand-made segments and times they choose, so no real clock or socket takes part.
 * One test joins two engines by a simulated link that loses and reorders packets, and compares the
 * bytes that come out with those put in.
 */
#include "kcp/ikcp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Packets an engine has put out, each with the time in now when it left. The test has to set now
// before each update, as Capture only copies it.
struct Wire {
    std::vector<std::string> packets;
    std::vector<uint32_t> times;
    uint32_t now = 0;
};

int Capture(const char* buf, int len, ikcpcb*, void* user)
{
    auto* w = static_cast<Wire*>(user);
    w->packets.emplace_back(buf, static_cast<size_t>(len));
    w->times.push_back(w->now);
    return len;
}

// One segment laid out by hand rather than by the engine's encoder. Fragment count and timestamp
// stay 0, so each data segment is a whole message and each acknowledgement echoes time 0.
std::string Segment(uint8_t cmd, uint16_t wnd, uint32_t sn, uint32_t una, const std::string& data = "")
{
    std::string s(20, '\0');
    s[0] = static_cast<char>(cmd);
    s[2] = static_cast<char>(wnd & 0xff);
    s[3] = static_cast<char>(wnd >> 8);
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
    };
    put(8, sn);
    put(12, una);
    put(16, static_cast<uint32_t>(data.size()));
    return s + data;
}

}  // namespace

TEST(Kcp, DefaultsOfANewEngine)
{
    ikcpcb* k = ikcp_create(nullptr);
    EXPECT_EQ(k->mtu, 1400u);
    EXPECT_EQ(k->mss, 1380u);
    EXPECT_EQ(k->snd_wnd, 32u);
    EXPECT_EQ(k->rcv_wnd, 128u);
    EXPECT_EQ(k->rx_rto, 200);
    EXPECT_EQ(k->interval, 100u);
    EXPECT_EQ(k->buffer.size(), (1400u + 20u) * 3u);
    ikcp_release(k);
}

struct MtuCase {
    int mtu;
    int result;
    uint32_t mss;
};

// A refused mtu must leave the segment size at its default of 1380; 49 and 50 are the two sides of
// the lower limit.
class KcpMtu : public ::testing::TestWithParam<MtuCase> {};

TEST_P(KcpMtu, SegmentSizeFollowsTheMtu)
{
    ikcpcb* k = ikcp_create(nullptr);
    EXPECT_EQ(ikcp_setmtu(k, GetParam().mtu), GetParam().result);
    EXPECT_EQ(k->mss, GetParam().mss);
    ikcp_release(k);
}

INSTANTIATE_TEST_SUITE_P(Table, KcpMtu,
                         ::testing::Values(MtuCase{1358, 0, 1338}, MtuCase{1374, 0, 1354}, MtuCase{49, -1, 1380},
                                           MtuCase{50, 0, 30}));

TEST(Kcp, WindowSizes)
{
    ikcpcb* k = ikcp_create(nullptr);
    // The send window takes 64, but the receive window stays at its floor of 128.
    ikcp_wndsize(k, 64, 64);
    EXPECT_EQ(k->snd_wnd, 64u);
    EXPECT_EQ(k->rcv_wnd, 128u);
    ikcp_wndsize(k, 1024, 1024);
    EXPECT_EQ(k->snd_wnd, 1024u);
    EXPECT_EQ(k->rcv_wnd, 1024u);
    // Zero and negative sizes mean no change.
    ikcp_wndsize(k, 0, -1);
    EXPECT_EQ(k->snd_wnd, 1024u);
    ikcp_release(k);
}

TEST(Kcp, NodelayClampsTheInterval)
{
    ikcpcb* k = ikcp_create(nullptr);
    ikcp_nodelay(k, 1, 1, 2, 1);
    EXPECT_EQ(k->interval, 10u);
    EXPECT_EQ(k->rx_minrto, 30);
    EXPECT_EQ(k->fastresend, 2u);
    // The interval is capped at 5000, and the two arguments of -1 leave fast resend and the
    // congestion setting as they were.
    ikcp_nodelay(k, 0, 99999, -1, -1);
    EXPECT_EQ(k->interval, 5000u);
    EXPECT_EQ(k->rx_minrto, 100);
    ikcp_release(k);
}

TEST(Kcp, InputRefusesShortPacketsLengthsAndUnknownCommands)
{
    ikcpcb* k = ikcp_create(nullptr);
    std::string seg = Segment(IKCP_CMD_WINS, 7, 0, 0);
    // One byte less than a header, so the window of 7 must not be taken over.
    EXPECT_EQ(ikcp_input(k, seg.data(), 19), -1);
    EXPECT_EQ(k->rmt_wnd, 128u);  // nothing changed
    // 85 is the first value above the known commands.
    std::string bad = Segment(85, 7, 0, 0);
    EXPECT_EQ(ikcp_input(k, bad.data(), static_cast<long>(bad.size())), -3);
    std::string lying = Segment(IKCP_CMD_PUSH, 7, 0, 0, "abc");
    // The header promises three bytes of data and only two are passed.
    EXPECT_EQ(ikcp_input(k, lying.data(), static_cast<long>(lying.size()) - 1), -2);
    ikcp_release(k);
}

TEST(Kcp, SendRefusesNegativeAndTooManySegments)
{
    ikcpcb* k = ikcp_create(nullptr);
    std::string big(1380 * 128, 'x');
    EXPECT_EQ(ikcp_send(k, big.data(), -1), -1);
    EXPECT_EQ(ikcp_send(k, big.data(), static_cast<int>(big.size())), -2);
    // 127 segments is the most for one call. With no update nothing is sent, so all of them still
    // wait.
    EXPECT_EQ(ikcp_send(k, big.data(), 1380 * 127), 0);
    EXPECT_EQ(ikcp_waitsnd(k), 127);
    ikcp_release(k);
}

TEST(Kcp, StreamModeFillsTheLastSegment)
{
    ikcpcb* k = ikcp_create(nullptr);
    k->stream = 1;
    ikcp_send(k, "abc", 3);
    ikcp_send(k, "def", 3);
    EXPECT_EQ(ikcp_waitsnd(k), 1);
    EXPECT_EQ(k->snd_queue.front().data, "abcdef");
    ikcp_release(k);
}

// Holds the remote window at 0 for 700 simulated seconds and measures the times between window
// probes.
TEST(Kcp, WindowProbesBackOffFrom5000To120000)
{
    Wire w;
    ikcpcb* k = ikcp_create(&w);
    ikcp_setoutput(k, Capture);
    ikcp_nodelay(k, 1, 10, 1, 1);
    w.now = 1000;
    ikcp_update(k, w.now);
    // The update at 1000 has already flushed with the window open, so the flush at 1010 is the
    // first to see it closed and starts the first wait of 5000.
    std::string zero = Segment(IKCP_CMD_WINS, 0, 0, 0);
    ASSERT_EQ(ikcp_input(k, zero.data(), static_cast<long>(zero.size())), 0);
    ASSERT_EQ(k->rmt_wnd, 0u);
    const uint32_t first_flush = w.now + 10;
    for (w.now = 1010; w.now <= 1000 + 700000; w.now += 10) ikcp_update(k, w.now);
    std::vector<uint32_t> probes;
    for (size_t i = 0; i < w.packets.size(); ++i)
        if (!w.packets[i].empty() && static_cast<uint8_t>(w.packets[i][0]) == IKCP_CMD_WASK) probes.push_back(w.times[i]);
    ASSERT_GE(probes.size(), 10u);
    EXPECT_EQ(probes[0] - first_flush, 5000u);
    // Each wait is the one before plus half, rounded down: 16875 gives 25312. After 85428 it would
    // be 128142, which the limit cuts to 120000.
    const std::vector<uint32_t> gaps = {7500, 11250, 16875, 25312, 37968, 56952, 85428, 120000, 120000};
    // Flushes come every 10 ms, so a probe goes with the first flush at or after its time.
    for (size_t i = 0; i < gaps.size(); ++i) {
        EXPECT_GE(probes[i + 1] - probes[i], gaps[i]) << i;
        EXPECT_LT(probes[i + 1] - probes[i], gaps[i] + 10) << i;
    }
    ikcp_release(k);
}

TEST(Kcp, CheckAsksForTheNextFlushAtMostOneIntervalAhead)
{
    ikcpcb* k = ikcp_create(nullptr);
    EXPECT_EQ(ikcp_check(k, 500), 500u);  // never updated: now
    // Flushes at once and sets the next flush to 1100, which the checks below expect from wherever
    // they ask.
    ikcp_update(k, 1000);
    EXPECT_EQ(ikcp_check(k, 1000), 1100u);
    EXPECT_EQ(ikcp_check(k, 1050), 1100u);
    EXPECT_EQ(ikcp_check(k, 1100), 1100u);
    ikcp_release(k);
}

// Two engines over a lossy, reordering link: the stream arrives whole and in order.
TEST(Kcp, StreamSurvivesLossAndReordering)
{
    struct Link {
        std::mt19937 rng{5};
        // Packets on their way to each side with the time they are due, kept in sending order, not
        // by due time.
        std::vector<std::pair<uint32_t, std::string>> in_flight[2];
        ikcpcb* peer[2];
        uint32_t now = 0;
    } link;
    struct End {
        Link* link;
        int side;
    } ends[2] = {{&link, 0}, {&link, 1}};
    auto out = [](const char* buf, int len, ikcpcb*, void* user) -> int {
        auto* e = static_cast<End*>(user);
        Link* l = e->link;
        // Fixed seeds make a failure repeatable with the same standard library. The engine is told
        // the packet went out, as a real network would not report the loss either.
        if (std::uniform_int_distribution<int>(0, 9)(l->rng) == 0) return len;  // 10 % lost
        // Delays of 10 to 30 ms let later packets overtake earlier ones.
        const uint32_t due = l->now + 10 + std::uniform_int_distribution<uint32_t>(0, 20)(l->rng);
        l->in_flight[1 - e->side].emplace_back(due, std::string(buf, static_cast<size_t>(len)));
        return len;
    };
    for (int i = 0; i < 2; ++i) {
        link.peer[i] = ikcp_create(&ends[i]);
        ikcp_setoutput(link.peer[i], out);
        ikcp_nodelay(link.peer[i], 1, 10, 1, 1);
        ikcp_wndsize(link.peer[i], 256, 256);
        // In stream mode each segment stands alone, so a receive call returns at most one segment
        // and the 4096-byte buffer is large enough.
        link.peer[i]->stream = 1;
    }
    std::string sent(400000, '\0');
    std::mt19937 fill(9);
    for (char& c : sent) c = static_cast<char>(fill());
    size_t given = 0;
    std::string got;
    char buf[4096];
    // One step is one millisecond; the bound ends the test if the stream stalls.
    for (int step = 0; step < 200000 && got.size() < sent.size(); ++step) {
        link.now += 1;
        // Feeds the sender only while fewer than 512 segments wait, so its queues stay short.
        while (given < sent.size() && ikcp_waitsnd(link.peer[0]) < 512) {
            const size_t n = std::min<size_t>(1000, sent.size() - given);
            ASSERT_EQ(ikcp_send(link.peer[0], sent.data() + given, static_cast<int>(n)), 0);
            given += n;
        }
        for (int side = 0; side < 2; ++side) {
            auto& q = link.in_flight[side];
            for (size_t i = 0; i < q.size();) {
                if (q[i].first <= link.now) {
                    // Input measures round trips against current, which would otherwise still hold
                    // the time of the step before.
                    link.peer[side]->current = link.now;
                    ikcp_input(link.peer[side], q[i].second.data(), static_cast<long>(q[i].second.size()));
                    q.erase(q.begin() + static_cast<long>(i));
                } else {
                    ++i;
                }
            }
            ikcp_update(link.peer[side], link.now);
        }
        // Reads until the queue is empty, when the call returns a negative value. This also
        // reopens the receive window.
        for (int n; (n = ikcp_recv(link.peer[1], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    }
    ASSERT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent);
    // This counter grows on timeouts only, not on fast resends, so it shows that the timeout path
    // ran too.
    EXPECT_GT(link.peer[0]->xmit, 0u);  // there were retransmissions
    ikcp_release(link.peer[0]);
    ikcp_release(link.peer[1]);
}

TEST(Kcp, AckWithATimestampFarInThePastKeepsTheRtoBounded)
{
    ikcpcb* k = ikcp_create(nullptr);
    // The acknowledgements echo time 0, so the raw sample is 0x7ff00000, close to the largest
    // int32_t. Taken as it is, seven times the average would overflow.
    ikcp_update(k, 0x7ff00000u);
    k->current = 0x7ff00000u;
    for (int i = 0; i < 3; ++i) {
        // Number 0 was never sent, so nothing is acknowledged, but the time sample is still taken.
        // Capped at 60000, the first gives 60000 + 4 * 30000, which is cut to 60000 again.
        std::string ack = Segment(IKCP_CMD_ACK, 128, 0, 0);
        ASSERT_EQ(ikcp_input(k, ack.data(), static_cast<long>(ack.size())), 0);
    }
    EXPECT_LE(k->rx_rto, 60000);
    EXPECT_GE(k->rx_rto, k->rx_minrto);
    ikcp_release(k);
}
