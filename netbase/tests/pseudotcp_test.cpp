/*
 * Exercises PseudoTcp streams on simulated time and checks their states, counters and the
 * datagrams they write. Many tests connect two ends with Open, then run the clock a little longer
 * so that handshake traffic does not mix with what is measured. With delivery switched off, the
 * link still records datagrams in `written`, and a test plays the peer itself by injecting
 * segments. Stream options that affect the handshake are set before connecting. The last test
 * drives a single stream without a link, from stored bytes and its own clock.
 */
#include "netbase/pseudotcp.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "netbase/tests/pseudotcp_link.h"

namespace {

using cricket::IPseudoTcpNotify;
using cricket::PseudoTcp;
using namespace pseudotcp_test;

bool Established(Link& l)
{
    return l.a.tcp.State() == PseudoTcp::TCP_ESTABLISHED && l.b.tcp.State() == PseudoTcp::TCP_ESTABLISHED;
}

// Only end a connects; end b opens passively when the connect segment reaches it. The limit of
// 10000 is simulated milliseconds. The function returns void because the ASSERT macros leave it
// without a value.
void Open(Link& l)
{
    ASSERT_EQ(l.a.tcp.Connect(), 0);
    ASSERT_TRUE(l.Run([&] { return Established(l); }, 10000));
}

// A linear congruential sequence with a fixed start gives the same bytes on every run, and unlike
// a constant fill it exposes segments that were lost, repeated or put in the wrong place.
std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    uint32_t x = 12345;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        // The low bits of such a sequence repeat after short periods, so the byte is taken from
        // bits 16 to 23.
        c = static_cast<char>(x >> 16);
    }
    return s;
}

TEST(PseudoTcp, BackToBackEndsOpenOnceWithWindowScaleOption)
{
    Link l;
    // The buffer sizes must be set before Open, because the scale derived from them travels in the
    // connect segments.
    l.a.tcp.SetOption(PseudoTcp::OPT_RCVBUF, 524288);
    l.b.tcp.SetOption(PseudoTcp::OPT_RCVBUF, 524288);
    Open(l);
    // The condition never holds, so this runs a further 1000 ms in which a second open
    // notification would show up.
    l.Run([] { return false; }, 1000);
    EXPECT_EQ(l.a.opened, 1);
    EXPECT_EQ(l.b.opened, 1);
    for (End* e : {&l.a, &l.b}) {
        ASSERT_FALSE(e->written.empty());
        const std::string& first = e->written.front();
        // 24 header bytes plus 4 bytes of connect data.
        ASSERT_EQ(first.size(), 28u);
        EXPECT_EQ(Flags(first), PseudoTcp::kFlagCtl);
        // The data starts with a zero byte, so the string needs its explicit length. After that
        // byte come option kind 3, length 1 and the shift, 4.
        EXPECT_EQ(first.substr(24), std::string("\x00\x03\x01\x04", 4));
        EXPECT_EQ(e->tcp.SendWindowScale(), 4);
    }
}

// The window field has 16 bits: 524288 >> 3 is 65536, one too many, while 524288 >> 4 is 32768.
// Four is therefore the smallest shift that fits.
TEST(PseudoTcp, ReceiveBufferOf512KiBScalesByFour)
{
    Link l;
    l.a.tcp.SetOption(PseudoTcp::OPT_RCVBUF, 524288);
    EXPECT_EQ(l.a.tcp.ReceiveWindowScale(), 4);
    int v = 0;
    l.a.tcp.GetOption(PseudoTcp::OPT_RCVBUF, &v);
    EXPECT_EQ(v, 524288);
    ASSERT_EQ(l.a.tcp.Connect(), 0);
    ASSERT_FALSE(l.a.written.empty());
    // The connect segment already carries the scaled value: 32768 << 4 gives back 524288.
    EXPECT_EQ(Window(l.a.written.front()), 32768);

    // Sizes that do not divide evenly are rounded down to the scale's unit.
    Link other;
    // 100001 exceeds 65535, so one shift is needed: 100001 >> 1 is 50000, and 50000 << 1 is
    // 100000. The odd byte is lost.
    other.b.tcp.SetOption(PseudoTcp::OPT_RCVBUF, 100001);
    EXPECT_EQ(other.b.tcp.ReceiveWindowScale(), 1);
    other.b.tcp.GetOption(PseudoTcp::OPT_RCVBUF, &v);
    EXPECT_EQ(v, 100000);
}

// Scaling works only if both sides offer it. When the peer's connect lacks the option, the stream
// gives up its own scale and shrinks its receive buffer to 61440, which a 16-bit window can
// express unscaled.
TEST(PseudoTcp, PeerWithoutWindowScaleMakesTheStreamFallBack)
{
    Link l;
    l.b.tcp.SetOption(PseudoTcp::OPT_RCVBUF, 524288);
    // Keeps b's reply in `written` without passing it to a, which never sent a connect.
    l.SetDelivering(false);
    // A connect with only a no-op and the end of the option list.
    ASSERT_TRUE(l.Inject(l.b, Segment(1, 0, 0, PseudoTcp::kFlagCtl, 61440, 900, 0, std::string("\x00\x01\x00", 3))));
    EXPECT_EQ(l.b.tcp.State(), PseudoTcp::TCP_SYN_RECEIVED);
    int v = 0;
    l.b.tcp.GetOption(PseudoTcp::OPT_RCVBUF, &v);
    EXPECT_EQ(v, 61440);
    EXPECT_EQ(l.b.tcp.ReceiveWindowScale(), 0);
    EXPECT_EQ(l.b.tcp.SendWindowScale(), 0);
    ASSERT_FALSE(l.b.written.empty());
    // The reply still carries the option, now with shift 0 in place of the 4 that the larger
    // buffer would have given.
    EXPECT_EQ(l.b.written.back().substr(24), std::string("\x00\x03\x01\x00", 4));
}

// If the cut-off option were applied anyway, the send scale would be 7. The damaged option does
// not spoil the connect itself, so the stream still moves to TCP_SYN_RECEIVED.
TEST(PseudoTcp, TruncatedOptionStopsTheOptionList)
{
    Link l;
    l.SetDelivering(false);
    // Kind 3 claims 5 bytes but only one follows: the option is not applied.
    ASSERT_TRUE(l.Inject(l.b, Segment(1, 0, 0, PseudoTcp::kFlagCtl, 61440, 900, 0, std::string("\x00\x03\x05\x07", 4))));
    EXPECT_EQ(l.b.tcp.SendWindowScale(), 0);
    EXPECT_EQ(l.b.tcp.State(), PseudoTcp::TCP_SYN_RECEIVED);
}

TEST(PseudoTcp, ThreeDuplicateAcksRetransmitOnceAndInflateTheWindow)
{
    Link l;
    l.a.tcp.NotifyMTU(1500);
    l.b.tcp.NotifyMTU(1500);
    l.a.tcp.SetOption(PseudoTcp::OPT_NODELAY, 1);
    Open(l);
    l.Run([] { return false; }, 500);  // let the last acks settle
    const uint32_t mss = l.a.tcp.Mss();
    // The 116 bytes are taken off the MTU for overhead, leaving 1384 bytes of data per segment.
    ASSERT_EQ(mss, 1500u - 116u);

    // From here on no real acks come back, so the injected ones are the only acks that a sees.
    l.SetDelivering(false);
    std::string data = Pattern(5 * mss);
    size_t before = l.a.written.size() + 1;
    ASSERT_EQ(l.a.tcp.Send(data.data(), data.size()), static_cast<int>(data.size()));
    // The first data segment sent after the Send.
    size_t first_index = 0;
    // `before` is one more than the old count, so the scan starts at the first datagram written by
    // Send. It skips bare headers and control segments.
    for (size_t i = before - 1; i < l.a.written.size(); ++i)
        if (l.a.written[i].size() > 24 && !(Flags(l.a.written[i]) & PseudoTcp::kFlagCtl)) {
            first_index = i;
            break;
        }
    uint32_t first_seq = Field32(l.a.written[first_index], 4);
    uint32_t in_flight = l.a.tcp.BytesInFlight();
    ASSERT_GT(in_flight, 0u);
    size_t sent_before = l.a.written.size();

    // The ack field of a's own segment is the sequence number it expects next from its peer. Using
    // it keeps the injected acks in order.
    uint32_t peer_ack_seq = Field32(l.a.written[first_index], 8);
    // Each ack is empty and names first_seq again while data is in flight, so it acknowledges
    // nothing new and counts as a duplicate. The third one triggers the retransmission.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(l.Inject(l.a, Segment(1, peer_ack_seq, first_seq, 0, 60000, l.Now(), 0)));

    EXPECT_EQ(l.a.tcp.DuplicateAcks(), 3u);
    EXPECT_EQ(l.a.tcp.Retransmissions(), 1u);
    size_t resent = 0;
    for (size_t i = sent_before; i < l.a.written.size(); ++i)
        if (Field32(l.a.written[i], 4) == first_seq && l.a.written[i].size() > 24) ++resent;
    EXPECT_EQ(resent, 1u);
    // Half the data in flight, but at least two segments. With 2768 bytes in flight, half is 1384,
    // so the floor of 2 * 1384 = 2768 applies; the window then becomes 2768 + 3 * 1384 = 6920, one
    // segment for each duplicate ack.
    uint32_t ssthresh = std::max(in_flight / 2, 2 * mss);
    EXPECT_EQ(l.a.tcp.Ssthresh(), ssthresh);
    EXPECT_EQ(l.a.tcp.Cwnd(), ssthresh + 3 * mss);

    // A fourth adds one segment to the window and resends nothing.
    ASSERT_TRUE(l.Inject(l.a, Segment(1, peer_ack_seq, first_seq, 0, 60000, l.Now(), 0)));
    EXPECT_EQ(l.a.tcp.Retransmissions(), 1u);
    EXPECT_EQ(l.a.tcp.Cwnd(), ssthresh + 4 * mss);
}

TEST(PseudoTcp, TooLargeStepsTheSegmentSizeDown)
{
    // 1400 bytes of data make a datagram of 1424; the next step's 1376 fit.
    Link l(LinkConfig{.mtu = 1400});
    l.a.tcp.SetOption(PseudoTcp::OPT_NODELAY, 1);
    Open(l);
    l.Run([] { return false; }, 500);
    // The handshake datagrams were small enough to pass, so nothing has lowered the segment size
    // yet and the first attempt carries all 1400 bytes.
    EXPECT_EQ(l.a.tcp.Mss(), 65535u - 116u);

    size_t before = l.a.written.size();
    std::string data = Pattern(1400);
    ASSERT_EQ(l.a.tcp.Send(data.data(), data.size()), 1400);
    EXPECT_EQ(l.a.tcp.Mss(), 1376u);
    // The refusal also cuts the congestion window back, to two segments of the new size.
    EXPECT_EQ(l.a.tcp.Cwnd(), 2u * 1376u);
    std::vector<size_t> delivered;
    // The link records a datagram before checking its size, so refused attempts are in `written`
    // too and must be filtered out.
    for (size_t i = before; i < l.a.written.size(); ++i)
        if (l.a.written[i].size() <= 1400 && l.a.written[i].size() > 24) delivered.push_back(l.a.written[i].size() - 24);
    // 1376 data bytes plus the header make exactly 1400, which the link accepts because it refuses
    // only larger ones. The remaining 24 bytes follow in a second segment.
    EXPECT_EQ(delivered, (std::vector<size_t>{1376, 24}));
    ASSERT_TRUE(l.Run([&] { return l.b.received.size() == 1400; }, 5000));
    EXPECT_EQ(l.b.received, data);
}

TEST(PseudoTcp, TooLargeAtTheSmallestStepSendsNothing)
{
    Link l;
    l.a.tcp.SetOption(PseudoTcp::OPT_NODELAY, 1);
    Open(l);
    // Installed after Open, because the 28-byte connect segments would be refused as well. Bare
    // headers still pass.
    l.a.intercept = [](const std::string& d) {
        return d.size() > 24 ? IPseudoTcpNotify::WR_TOO_LARGE : IPseudoTcpNotify::WR_SUCCESS;
    };
    std::string data = Pattern(100);
    // Send reports the bytes it queued, not the bytes that left, so it succeeds although each
    // datagram with data is refused. The refusals drive the segment size down to its last step,
    // 296 - 116 = 180.
    EXPECT_EQ(l.a.tcp.Send(data.data(), data.size()), 100);
    EXPECT_EQ(l.a.tcp.Mss(), 296u - 116u);
    EXPECT_EQ(l.a.tcp.BytesInFlight(), 0u);  // nothing could go out
}

// Accepted sizes run from the bare header of 24 bytes to 65535, and the cases sit on and just
// beyond both ends: 23, 24, 65535 and 65536.
TEST(PseudoTcp, DatagramsOutsideTheSizeLimitsAreRefused)
{
    Link l;
    std::string ok = Segment(1, 0, 0, 0, 1000, 1, 0);
    EXPECT_FALSE(l.Inject(l.b, ok.substr(0, 23)));
    EXPECT_FALSE(l.Inject(l.b, std::string(65536, '\0')));
    EXPECT_FALSE(l.b.tcp.NotifyPacket(nullptr, 24));
    EXPECT_FALSE(l.Inject(l.b, Segment(2, 0, 0, 0, 1000, 1, 0)));  // another conversation
    EXPECT_TRUE(l.Inject(l.b, ok));
    std::string biggest = Segment(1, 0, 0, 0, 1000, 1, 0, std::string(65535 - 24, 'x'));
    EXPECT_TRUE(l.Inject(l.b, biggest));
    // None of the accepted segments carries the control flag, so they do not start a connection.
    EXPECT_EQ(l.b.tcp.State(), PseudoTcp::TCP_LISTEN);
}

TEST(PseudoTcp, CallsOutsideTheirStateFail)
{
    Link l;
    char buf[8];
    EXPECT_EQ(l.a.tcp.Send("x", 1), -1);
    EXPECT_EQ(l.a.tcp.GetError(), ENOTCONN);
    EXPECT_EQ(l.a.tcp.Recv(buf, sizeof buf), -1);
    EXPECT_EQ(l.a.tcp.GetError(), ENOTCONN);
    EXPECT_EQ(l.a.tcp.Connect(), 0);
    // The first Connect has already moved the stream out of its starting state, so a second one is
    // invalid even though no peer has answered.
    EXPECT_EQ(l.a.tcp.Connect(), -1);
    EXPECT_EQ(l.a.tcp.GetError(), EINVAL);
}

TEST(PseudoTcp, EmptyReceiveArmsOneReadableNotification)
{
    Link l;
    // Otherwise the link would read the stream by itself, taking the data and arming the
    // notification again.
    l.b.auto_drain = false;
    Open(l);
    char buf[64];
    // This failed read is what arms the notification. "hello" uses it up, and "world" arrives with
    // no failed read in between, so the count stays at 1.
    EXPECT_EQ(l.b.tcp.Recv(buf, sizeof buf), -1);
    EXPECT_EQ(l.b.tcp.GetError(), EWOULDBLOCK);
    EXPECT_EQ(l.b.readable, 0);
    l.a.tcp.SetOption(PseudoTcp::OPT_NODELAY, 1);
    ASSERT_EQ(l.a.tcp.Send("hello", 5), 5);
    ASSERT_TRUE(l.Run([&] { return l.b.readable > 0; }, 2000));
    ASSERT_EQ(l.a.tcp.Send("world", 5), 5);
    l.Run([] { return false; }, 500);
    EXPECT_EQ(l.b.readable, 1);
    EXPECT_EQ(l.b.tcp.Recv(buf, sizeof buf), 10);
    EXPECT_EQ(std::string(buf, 10), "helloworld");
}

TEST(PseudoTcp, AckDelayZeroAcknowledgesEverySegmentAtOnce)
{
    Link l(LinkConfig{.delay_ms = 5});
    l.b.tcp.SetOption(PseudoTcp::OPT_ACKDELAY, 0);
    l.a.tcp.SetOption(PseudoTcp::OPT_NODELAY, 1);
    Open(l);
    l.Run([] { return false; }, 500);
    size_t acks_before = l.b.written.size();
    ASSERT_EQ(l.a.tcp.Send("one", 3), 3);
    // Stops at the moment the data arrives, so an ack already written by then was sent without
    // waiting for a timer.
    l.Run([&] { return l.b.received.size() == 3; }, 1000);
    uint32_t arrived = l.Now();
    ASSERT_EQ(l.b.written.size(), acks_before + 1);
    l.Run([&] { return l.a.tcp.BytesInFlight() == 0; }, 1000);
    // One link delay of 5 ms separates the ack's departure from its arrival. An ack held back by a
    // timer would come later.
    EXPECT_EQ(l.Now(), arrived + 5);  // the ack left as the data arrived
}

TEST(PseudoTcp, SingleSegmentIsAcknowledgedAfterTheAckDelay)
{
    Link l;
    l.a.tcp.SetOption(PseudoTcp::OPT_NODELAY, 1);
    Open(l);
    l.Run([] { return false; }, 500);
    // The segment is taken from `written` and injected by hand, so its arrival time is exactly the
    // current clock and the 100 ms can be measured to the millisecond.
    l.SetDelivering(false);
    ASSERT_EQ(l.a.tcp.Send("one", 3), 3);
    std::string seg = l.a.written.back();
    size_t before = l.b.written.size();
    ASSERT_TRUE(l.Inject(l.b, seg));
    EXPECT_EQ(l.b.written.size(), before);  // no ack yet
    long timeout = 0;
    l.b.tcp.GetNextClock(l.Now(), timeout);
    EXPECT_EQ(timeout, 100);
    l.Advance(99);
    l.b.tcp.NotifyClock(l.Now());
    EXPECT_EQ(l.b.written.size(), before);
    l.Advance(1);
    l.b.tcp.NotifyClock(l.Now());
    ASSERT_EQ(l.b.written.size(), before + 1);
    EXPECT_EQ(l.b.written.back().size(), 24u);
    // The ack names the next byte expected: the segment's first sequence number plus its 3 bytes.
    EXPECT_EQ(Field32(l.b.written.back(), 8), Field32(seg, 4) + 3);
}

TEST(PseudoTcp, ResetClosesAndTheClockSlowsDown)
{
    Link l;
    Open(l);
    // NotifyPacket returns false for a reset even though the reset takes effect.
    EXPECT_FALSE(l.Inject(l.b, Segment(1, 0, 0, PseudoTcp::kFlagRst, 0, 1, 0)));
    EXPECT_EQ(l.b.tcp.State(), PseudoTcp::TCP_CLOSED);
    EXPECT_EQ(l.b.closed, 1);
    EXPECT_EQ(l.b.close_error, static_cast<uint32_t>(ECONNRESET));
    long timeout = 0;
    EXPECT_TRUE(l.b.tcp.GetNextClock(l.Now(), timeout));
    // A closed stream still reports a next clock time, but a full minute away.
    EXPECT_EQ(timeout, 60000);
}

TEST(PseudoTcp, UnansweredDataAbortsAfterItsTransmissions)
{
    Link l;
    Open(l);
    l.SetDelivering(false);
    ASSERT_EQ(l.a.tcp.Send("lost", 4), 4);
    uint32_t start = l.Now();
    std::vector<uint32_t> rtos;
    ASSERT_TRUE(l.Run(
        [&] {
            // Run calls this condition on every step. Only changes are stored, so repeats at the
            // 60000 ms ceiling add no entry and the list can be checked as strictly rising.
            if (rtos.empty() || rtos.back() != l.a.tcp.Rto()) rtos.push_back(l.a.tcp.Rto());
            return l.a.closed > 0;
        },
        3600000));
    EXPECT_EQ(l.a.close_error, static_cast<uint32_t>(ECONNABORTED));
    EXPECT_EQ(l.a.tcp.Retransmissions(), 14u);  // 15 transmissions in all
    EXPECT_EQ(rtos.back(), 60000u);
    for (size_t i = 1; i < rtos.size(); ++i) EXPECT_GT(rtos[i], rtos[i - 1]);
    EXPECT_GT(l.Now() - start, 60000u);
}

TEST(PseudoTcp, TenMegabytesCrossALossyReorderingLinkIntact)
{
    // The jitter makes each trip take 10 to 18 ms, so a later datagram can overtake an earlier
    // one. The fixed seed repeats the same random sequence on each run.
    Link l(LinkConfig{.loss = 0.03, .duplicate = 0.02, .delay_ms = 10, .jitter_ms = 8, .mtu = 1500, .seed = 7});
    for (End* e : {&l.a, &l.b}) {
        e->tcp.SetOption(PseudoTcp::OPT_RCVBUF, 524288);
        e->tcp.SetOption(PseudoTcp::OPT_SNDBUF, 524288);
    }
    // The link sends this by itself: once the ends are established, each step queues as much as
    // the send buffer takes and drains the receiver.
    l.a.outgoing = Pattern(10 * 1024 * 1024);
    Open(l);
    ASSERT_TRUE(l.Run([&] { return l.b.received.size() >= l.a.outgoing.size(); }, 3600000))
        << "received " << l.b.received.size() << " at " << l.Now();
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of ten megabytes.
    EXPECT_TRUE(l.b.received == l.a.outgoing);
    EXPECT_GT(l.dropped, 0u);
    EXPECT_GT(l.a.tcp.Retransmissions(), 0u);
    EXPECT_EQ(l.a.closed + l.b.closed, 0);
}

// Datagrams that once made the sender shift its window by a peer-chosen 255
// bits: a mode byte, then datagrams as a 16-bit length and its bytes, with
// 50 ms between them. The peer's window-scale option is capped at 14.
TEST(PseudoTcp, PeerWindowScaleAbove14IsCapped)
{
    static const unsigned char input[] = {
        0x00, 0x00, 0x1d, 0x00, 0x00, 0x12, 0x34, 0x00, 0x00, 0x00, 0x31, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x2b, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xbe, 0xff, 0xff, 0x00, 0x00, 0x03, 0x01, 0xff, 0xff,
        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00,
    };
    // Reports each write as a success and drops it, so the stream sees no peer but the stored
    // datagrams.
    struct Quiet : cricket::IPseudoTcpNotify {
        void OnTcpOpen(cricket::PseudoTcp*) override {}
        void OnTcpReadable(cricket::PseudoTcp*) override {}
        void OnTcpWriteable(cricket::PseudoTcp*) override {}
        void OnTcpClosed(cricket::PseudoTcp*, uint32_t) override {}
        WriteResult TcpWritePacket(cricket::PseudoTcp*, const char*, size_t) override { return WR_SUCCESS; }
    } sink;
    // Starts above zero, which the stream's timers may take as "not set". The stream refers to
    // both `sink` and `now`, so they are declared first and outlive it.
    uint32_t now = 1000;
    cricket::PseudoTcp tcp(&sink, 0x1234, [&now] { return now; });
    char buf[4096];
    for (size_t at = 1; at + 2 <= sizeof input;) {
        // The length is reduced modulo 4096 and then cut to the bytes left, so the read stays
        // inside the input. A stored length of 5000, for example, becomes 904, or less near the
        // end.
        size_t n = std::min<size_t>((size_t{input[at]} << 8 | input[at + 1]) % 4096, sizeof input - at - 2);
        at += 2;
        tcp.NotifyPacket(reinterpret_cast<const char*>(input + at), n);
        at += n;
        now += 50;
        tcp.NotifyClock(now);
        while (tcp.Recv(buf, sizeof buf) > 0) {
        }
        // Sending after each datagram makes the stream use the window that the peer has just set.
        tcp.Send("ping", 4);
    }
    SUCCEED();  // the sanitizers report the shift if the cap is missing
}

}  // namespace

