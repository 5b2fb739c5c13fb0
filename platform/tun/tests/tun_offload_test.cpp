// Cutting what the TUN device hands over with offloads into wire packets.
#include "platform/tun/tun_offload.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "testing/netlab/packets.h"

namespace zv::platform {
namespace {

using zv_test::Be16;
using zv_test::Bytes;
using zv_test::Ip;
using zv_test::PutBe16;

using zv_test::Be32;

// A TCP segment as the host's stack hands it with TSO: one IPv4 header, one
// TCP header (with `options` bytes of options), `payload` bytes; checksums
// left as the stack leaves them (the TCP one holds the pseudo-header's sum).
Bytes BigSegment(size_t payload, uint8_t flags, size_t options = 12)
{
    // The number of options must be a multiple of 4, as the TCP header's length is stored in
    // 4-byte words.
    Bytes tcp(20 + options + payload);
    PutBe16(&tcp[0], 40000);
    PutBe16(&tcp[2], 5201);
    tcp[4] = 0x10;  // sequence 0x10203040
    tcp[5] = 0x20;
    tcp[6] = 0x30;
    tcp[7] = 0x40;
    tcp[11] = 7;  // acknowledgement 7
    // The header length sits in the upper half of the byte: with 12 bytes of options, 32 / 4 = 8
    // gives 0x80.
    tcp[12] = static_cast<uint8_t>(((20 + options) / 4) << 4);
    tcp[13] = flags;
    PutBe16(&tcp[14], 500);
    for (size_t i = 0; i < options; ++i) tcp[20 + i] = 1;  // no-ops
    for (size_t i = 0; i < payload; ++i) tcp[20 + options + i] = static_cast<uint8_t>(i * 7);
    Bytes p = zv_test::Ipv4(Ip("10.1.0.2"), Ip("10.1.0.3"), 6, tcp);
    PutBe16(&p[4], 0x1234);  // IP id
    p[6] = 0x40;             // don't fragment
    // The id and the fragment bits were changed after the packet was built, so the IPv4 checksum
    // is made again; its field must be zero while summing.
    PutBe16(&p[10], 0);
    PutBe16(&p[10], zv_test::Checksum(p.data(), 20));
    // Byte 36 is the TCP checksum, 16 bytes into the header after 20 of IPv4. A meaningless value
    // here shows that the cut packets' checksums are computed and not derived from it.
    PutBe16(&p[36], 0xBEEF);  // whatever the stack left
    return p;
}

// Whether the TCP checksum of an IPv4 packet holds.
bool TcpChecksumHolds(const Bytes& p)
{
    // The low half of the first byte counts 4-byte words, so 5 means a 20-byte header.
    const size_t ip = static_cast<size_t>(p[0] & 0x0F) * 4;
    uint8_t pseudo[12];
    std::memcpy(pseudo, &p[12], 8);
    pseudo[8] = 0;
    pseudo[9] = p[9];
    PutBe16(pseudo + 10, static_cast<uint16_t>(p.size() - ip));
    // The sum runs over the TCP header and payload with the checksum field included, on top of the
    // pseudo-header, and comes to 0 when the checksum is right.
    return zv_test::Checksum(p.data() + ip, p.size() - ip, zv_test::SumWords(pseudo, 12)) == 0;
}

// Runs a packet through OffloadedPacket and collects the pieces, each written into its own buffer
// of room bytes. A refused packet gives an empty list.
std::vector<Bytes> Cut(const VnetHeader& h, const Bytes& p, size_t room = 2048)
{
    OffloadedPacket o;
    std::vector<Bytes> out;
    if (!o.Reset(h, p.data(), p.size())) return out;
    for (size_t i = 0; i < o.Count(); ++i) {
        Bytes b(room);
        // The buffer shrinks to the length Write returns, so the sizes checked in the tests are
        // the ones it reported.
        b.resize(o.Write(i, b.data(), b.size()));
        out.push_back(b);
    }
    return out;
}

// The header for one of BigSegment's packets with its default options: 20 bytes of IPv4 and 32 of
// TCP make 52, and the checksum field is at 20 + 16 = 36. A test with other options has to set
// hdr_len itself.
VnetHeader Tso(uint16_t mss)
{
    VnetHeader h;
    h.flags = kVnetNeedsChecksum;
    h.gso_type = kVnetGsoTcp4;
    h.hdr_len = 52;
    h.gso_size = mss;
    h.csum_start = 20;
    h.csum_offset = 16;
    return h;
}

// The first two bytes are checked raw, the 16-bit fields only by reading them back, so the test
// does not depend on the byte order of the machine.
TEST(TunOffload, HeaderRoundTripsInHostOrder)
{
    VnetHeader h = Tso(1248);
    uint8_t raw[kVnetHeaderSize];
    WriteVnetHeader(h, raw);
    EXPECT_EQ(raw[0], kVnetNeedsChecksum);
    EXPECT_EQ(raw[1], kVnetGsoTcp4);
    const VnetHeader back = ReadVnetHeader(raw);
    EXPECT_EQ(back.hdr_len, 52);
    EXPECT_EQ(back.gso_size, 1248);
    EXPECT_EQ(back.csum_start, 20);
    EXPECT_EQ(back.csum_offset, 16);
}

TEST(TunOffload, ChecksumMatchesTheTextbookSum)
{
    // The lengths lie on and next to 8, 32 and 64, where a sum taken in wider steps would change
    // to its tail, and include 0, odd lengths and the largest 16-bit size.
    for (size_t len : {0u, 1u, 2u, 3u, 7u, 8u, 9u, 31u, 32u, 33u, 63u, 64u, 65u, 1500u, 65535u}) {
        Bytes b(len);
        for (size_t i = 0; i < len; ++i) b[i] = static_cast<uint8_t>(i * 31 + 5);
        EXPECT_EQ(ChecksumFold(ChecksumAdd(b.data(), b.size())), zv_test::Checksum(b.data(), b.size())) << len;
        // The starting sum 0x1F00F is already wider than 16 bits, so its carry has to be folded in
        // as well.
        EXPECT_EQ(ChecksumFold(ChecksumAdd(b.data(), b.size(), 0x1F00F)),
                  zv_test::Checksum(b.data(), b.size(), 0x1F00F))
            << "on top of a running sum, " << len;
        // Bytes of 0xFF produce the most carries, which a sum that loses one would get wrong.
        Bytes ones(len, 0xFF);
        EXPECT_EQ(ChecksumFold(ChecksumAdd(ones.data(), ones.size())), zv_test::Checksum(ones.data(), ones.size()))
            << "all ones, " << len;
    }
}

TEST(TunOffload, AnUncutSegmentBecomesMssSizedPacketsWithTheirOwnHeaders)
{
    const uint8_t flags = 0x18 | 0x01;  // ACK PSH FIN
    // 3400 bytes at a segment size of 1000 make four packets: three of 1052 bytes and one of 452,
    // headers included.
    const Bytes big = BigSegment(3 * 1000 + 400, flags);
    const std::vector<Bytes> out = Cut(Tso(1000), big);
    ASSERT_EQ(out.size(), 4u);
    Bytes payload;
    for (size_t i = 0; i < out.size(); ++i) {
        const Bytes& p = out[i];
        const size_t want = 20 + 32 + (i < 3 ? 1000 : 400);
        ASSERT_EQ(p.size(), want) << i;
        EXPECT_EQ(Be16(&p[2]), want) << "total length of " << i;
        // Ids run from 0x1234 to 0x1237, one per packet.
        EXPECT_EQ(Be16(&p[4]), 0x1234 + i) << "ids count up";
        EXPECT_EQ(p[6], 0x40);
        EXPECT_EQ(zv_test::Checksum(p.data(), 20), 0) << "IP checksum of " << i;
        EXPECT_TRUE(TcpChecksumHolds(p)) << "TCP checksum of " << i;
        // The sequence number moves on by the payload already sent: packet 2 starts at 0x10203040
        // + 2000 = 0x10203810.
        EXPECT_EQ(Be32(&p[24]), 0x10203040u + 1000 * i) << "sequence of " << i;
        EXPECT_EQ(Be32(&p[28]), 7u);
        // All but the last keep only ACK, 0x10. A FIN on an earlier packet would end the stream
        // before its remaining data.
        EXPECT_EQ(p[33], i < 3 ? 0x10 : flags) << "PSH and FIN only on the last";
        EXPECT_EQ(std::memcmp(&p[40], &big[40], 12), 0) << "options kept";
        payload.insert(payload.end(), p.begin() + 52, p.end());
    }
    // The payloads put together must be the original's, with nothing lost or repeated at the cuts.
    EXPECT_EQ(payload, Bytes(big.begin() + 52, big.end()));
}

TEST(TunOffload, AnExactMultipleEndsOnAFullSegmentAndCwrStaysOnTheFirst)
{
    // 1200 bytes are exactly two segments of 600, so no empty third packet may follow.
    const Bytes big = BigSegment(2 * 600, 0x80 | 0x10, 0);
    VnetHeader h = Tso(600);
    // There are no options here, so the headers take 40 bytes instead of Tso's 52.
    h.hdr_len = 40;
    const std::vector<Bytes> out = Cut(h, big);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].size(), 640u);
    EXPECT_EQ(out[1].size(), 640u);
    // 0x90 is CWR with ACK. CWR marks a single event and so stays on the first packet, leaving
    // 0x10 on the second.
    EXPECT_EQ(out[0][33], 0x90);
    EXPECT_EQ(out[1][33], 0x10);
    EXPECT_TRUE(TcpChecksumHolds(out[1]));
}

TEST(TunOffload, HeadersNeverAskedForOrNotFittingAreRefused)
{
    const Bytes big = BigSegment(3000, 0x10);
    Bytes udp = big;
    udp[9] = 17;
    Bytes v6 = big;
    v6[0] = 0x60;
    const Bytes no_payload = BigSegment(0, 0x10);
    Bytes long_tcp_header = big;
    long_tcp_header[32] = 0xF0;  // 60-byte TCP header
    // The header claims 15 words, 60 bytes, but only 50 follow the IPv4 header.
    long_tcp_header.resize(20 + 50);
    struct Case {
        const char* what;
        VnetHeader h;
        Bytes packet;
    };
    VnetHeader tcp6 = Tso(1000);
    tcp6.gso_type = 4;
    VnetHeader ecn = Tso(1000);
    ecn.gso_type = kVnetGsoTcp4 | 0x80;
    VnetHeader udp_gso = Tso(1000);
    udp_gso.gso_type = 3;
    VnetHeader zero = Tso(0);
    // No segmentation is asked for, only a checksum. Its two bytes start at 20 + 16 = 36, so a
    // packet of 37 bytes is one too short.
    VnetHeader csum_out;
    csum_out.flags = kVnetNeedsChecksum;
    csum_out.csum_start = 20;
    csum_out.csum_offset = 16;
    const Case cases[] = {
        {"TCP over IPv6 segmentation", tcp6, big},
        {"ECN segmentation", ecn, big},
        {"UDP segmentation", udp_gso, big},
        {"segment size 0", zero, big},
        {"not TCP", Tso(1000), udp},
        {"not IPv4", Tso(1000), v6},
        {"no payload", Tso(1000), no_payload},
        {"TCP header beyond the packet", Tso(1000), long_tcp_header},
        {"shorter than an IPv4 header", Tso(1000), Bytes(19, 0x45)},
        {"checksum field beyond the packet", csum_out, Bytes(37, 0x45)},
    };
    for (const Case& c : cases) {
        OffloadedPacket o;
        EXPECT_FALSE(o.Reset(c.h, c.packet.data(), c.packet.size())) << c.what;
        // A refusal must leave no packets behind, or a reader looping up to Count would hand out
        // pieces of it.
        EXPECT_EQ(o.Count(), 0u) << c.what;
    }
}

TEST(TunOffload, APacketLeftToTheDeviceGetsItsChecksumCompleted)
{
    // A UDP datagram whose checksum field holds the pseudo-header's sum.
    Bytes udp(8 + 101);
    PutBe16(&udp[0], 53);
    PutBe16(&udp[2], 4000);
    PutBe16(&udp[4], static_cast<uint16_t>(udp.size()));
    for (size_t i = 8; i < udp.size(); ++i) udp[i] = static_cast<uint8_t>(i);
    Bytes p = zv_test::Ipv4(Ip("10.1.0.2"), Ip("10.1.0.3"), 17, udp);
    uint8_t pseudo[12];
    std::memcpy(pseudo, &p[12], 8);
    pseudo[8] = 0;
    pseudo[9] = 17;
    PutBe16(pseudo + 10, static_cast<uint16_t>(udp.size()));
    // Offset 26 is the UDP checksum, 6 bytes into the header after 20 of IPv4. The sum is stored
    // without being inverted, as the starting value that the completion adds the datagram to.
    PutBe16(&p[26], static_cast<uint16_t>(zv_test::SumWords(pseudo, 12)));
    VnetHeader h;
    h.flags = kVnetNeedsChecksum;
    h.csum_start = 20;
    // Matches byte 26 above: a start of 20 plus an offset of 6.
    h.csum_offset = 6;
    const std::vector<Bytes> out = Cut(h, p);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].size(), p.size());
    // In UDP over IPv4 a checksum of 0 means that none was made, so a completed one must differ
    // from 0.
    EXPECT_NE(Be16(&out[0][26]), 0);
    EXPECT_EQ(zv_test::Checksum(out[0].data() + 20, udp.size(), zv_test::SumWords(pseudo, 12)), 0);
    // From byte 28 on comes the payload, which completing the checksum must not touch.
    EXPECT_EQ(std::memcmp(out[0].data() + 28, p.data() + 28, udp.size() - 8), 0);

    // Without the flag the packet passes as it is.
    const std::vector<Bytes> plain = Cut(VnetHeader{}, p);
    // With an empty header nothing is cut or computed, so the pseudo-header's sum stays in the
    // checksum field.
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0], p);
}

TEST(TunOffload, AShortBufferCutsThePacketAsAShortReadWould)
{
    const Bytes big = BigSegment(2000, 0x10);
    // The first packet would be 1052 bytes; a room of 600 keeps the 52 header bytes and 548 of the
    // payload. The second is cut separately, so the count stays 2.
    const std::vector<Bytes> out = Cut(Tso(1000), big, 600);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].size(), 600u);
    EXPECT_EQ(std::memcmp(out[0].data(), big.data(), 52), 0);
    EXPECT_EQ(std::memcmp(out[0].data() + 52, big.data() + 52, 600 - 52), 0);
    const Bytes small = zv_test::Ipv4(Ip("10.1.0.2"), Ip("10.1.0.3"), 17, Bytes(100, 1));
    // The same holds without segmentation: 50 bytes are kept of a packet of 120.
    const std::vector<Bytes> cut = Cut(VnetHeader{}, small, 50);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0], Bytes(small.begin(), small.begin() + 50));
}

// ---- merging the segments of a written batch ----

// Segment i of a connection: `payload` bytes (its content tied to its
// place in the stream), following on from the one before it.
struct Stream {
    zv_test::Tcp4 t;
    // Next moves both counters on, so consecutive calls give segments that can be merged. A test
    // breaks the run by changing a segment or these counters.
    uint32_t next_seq = 1000;
    uint16_t next_id = 77;
    explicit Stream(uint16_t sport = 40000)
    {
        t.src = Ip("10.1.0.2");
        t.dst = Ip("10.1.0.3");
        t.sport = sport;
        t.dport = 5201;
        t.ack = 99;
        // Twelve bytes, so the TCP header is 32 long and the merged head 52. The timestamp is kind
        // 8 with length 10, and index 11 is its last byte.
        t.options = {1, 1, 8, 10, 0, 0, 0, 5, 0, 0, 0, 6};  // two no-ops and a timestamp
    }
    Bytes Next(size_t payload, uint8_t flags = 0x10)
    {
        zv_test::Tcp4 s = t;
        s.seq = next_seq;
        s.flags = flags;
        s.ip_id = next_id++;
        s.payload.resize(payload);
        // The content depends on the sequence number, so a segment put in the wrong place would
        // not match.
        for (size_t i = 0; i < payload; ++i) s.payload[i] = static_cast<uint8_t>((next_seq + i) * 13);
        // Only the payload moves the sequence on. SYN and FIN would take a number too, but they
        // are not counted here.
        next_seq += static_cast<uint32_t>(payload);
        return zv_test::Tcp4Segment(s);
    }
};

// The writes a batch is planned into, each as the batch indices it carries.
std::vector<std::vector<size_t>> Planned(TcpCoalescer& c, const std::vector<Bytes>& batch)
{
    std::vector<std::span<const uint8_t>> spans(batch.begin(), batch.end());
    c.Plan(spans, 0);
    std::vector<std::vector<size_t>> out(c.Writes());
    for (size_t w = 0; w < c.Writes(); ++w)
        for (size_t k = 0; k < c.Count(w); ++k) out[w].push_back(c.PacketIndex(w, k));
    return out;
}

// Write w as the device gets it: the head, then every part.
Bytes Assembled(const TcpCoalescer& c, size_t w, VnetHeader* h)
{
    uint8_t head[128];
    // Head fills the array and returns its length before the vector copies from it, since the
    // arguments are evaluated first. For a packet written as it is the length is 0 and the parts
    // alone make the write.
    Bytes out(head, head + c.Head(w, h, head));
    for (size_t k = 0; k < c.Count(w); ++k) {
        const std::span<const uint8_t> part = c.Part(w, k);
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

TEST(TunCoalesce, ARunOfSegmentsIsOneWriteThatCutsBackIntoThem)
{
    Stream s;
    std::vector<Bytes> batch;
    for (int i = 0; i < 10; ++i) batch.push_back(s.Next(1000));
    // A shorter segment may join a run but ends it, and so does PSH; here both fall on the last
    // segment.
    batch.push_back(s.Next(300, 0x18));  // a shorter last one with PSH
    TcpCoalescer c;
    ASSERT_EQ(Planned(c, batch).size(), 1u);
    VnetHeader h;
    const Bytes merged = Assembled(c, 0, &h);
    EXPECT_EQ(h.flags, kVnetNeedsChecksum);
    EXPECT_EQ(h.gso_type, kVnetGsoTcp4);
    EXPECT_EQ(h.hdr_len, 52);
    EXPECT_EQ(h.gso_size, 1000);
    EXPECT_EQ(h.csum_start, 20);
    EXPECT_EQ(h.csum_offset, 16);
    // One 52-byte head and then the payloads alone: 52 + 10000 + 300 = 10352 bytes, with the other
    // ten heads dropped.
    ASSERT_EQ(merged.size(), 52u + 10 * 1000 + 300);
    EXPECT_EQ(Be16(&merged[2]), merged.size());
    EXPECT_EQ(zv_test::Checksum(merged.data(), 20), 0) << "the IPv4 header's checksum holds";
    EXPECT_EQ(merged[33], 0x18) << "PSH of the last";
    uint8_t pseudo[12];
    std::memcpy(pseudo, &merged[12], 8);
    pseudo[8] = 0;
    pseudo[9] = 6;
    PutBe16(pseudo + 10, static_cast<uint16_t>(merged.size() - 20));
    // The kernel adds the segment's bytes to this sum and inverts the result, so an inverted value
    // here would make every packet's checksum wrong.
    EXPECT_EQ(Be16(&merged[36]), zv_test::SumWords(pseudo, 12)) << "the pseudo-header's sum, not inverted";
    // What the kernel's segmentation would make of it is the batch again.
    EXPECT_EQ(Cut(h, merged), batch);
}

TEST(TunCoalesce, WhatBreaksARun)
{
    // Three segments of one connection; the second is changed as the case says.
    struct Case {
        const char* what;
        void (*change)(zv_test::Tcp4& t);
        // The expected grouping by batch index: {{0, 1}, {2}} means the changed segment joined the
        // first and ended the run, {{0}, {1, 2}} that it started a new one.
        std::vector<std::vector<size_t>> writes;
    } cases[] = {
        {"nothing", [](zv_test::Tcp4&) {}, {{0, 1, 2}}},
        {"a sequence gap", [](zv_test::Tcp4& t) { t.seq += 1; }, {{0}, {1, 2}}},
        {"another acknowledgement", [](zv_test::Tcp4& t) { t.ack += 1; }, {{0}, {1}, {2}}},
        {"another window", [](zv_test::Tcp4& t) { t.window = 100; }, {{0}, {1}, {2}}},
        {"another timestamp", [](zv_test::Tcp4& t) { t.options[11] = 7; }, {{0}, {1}, {2}}},
        {"another time to live", [](zv_test::Tcp4& t) { t.ttl = 3; }, {{0}, {1}, {2}}},
        {"PSH", [](zv_test::Tcp4& t) { t.flags = 0x18; }, {{0, 1}, {2}}},
        {"a shorter payload", [](zv_test::Tcp4& t) { t.payload.resize(500); }, {{0, 1}, {2}}},
        {"a longer payload", [](zv_test::Tcp4& t) { t.payload.resize(1200); }, {{0}, {1, 2}}},
        {"FIN", [](zv_test::Tcp4& t) { t.flags = 0x11; }, {{0}, {1}, {2}}},
        {"CWR", [](zv_test::Tcp4& t) { t.flags = 0x90; }, {{0}, {1}, {2}}},
        {"no payload", [](zv_test::Tcp4& t) { t.payload.clear(); }, {{0}, {1}, {2}}},
        {"a broken checksum", [](zv_test::Tcp4& t) { t.dport = 0; }, {{0}, {1}, {2}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Stream s;
        std::vector<Bytes> batch;
        batch.push_back(s.Next(1000));
        zv_test::Tcp4 second = s.t;
        second.seq = s.next_seq;
        second.ip_id = s.next_id++;
        second.payload.assign(1000, 5);
        k.change(second);
        batch.push_back(zv_test::Tcp4Segment(second));
        // The third segment follows on from the second as changed, so a gap or another length
        // breaks the run only before the second. That is why segment 2 still joins segment 1 after
        // a sequence gap.
        s.next_seq = second.seq + static_cast<uint32_t>(second.payload.size());
        if (std::string(k.what) == "a broken checksum") {
            // The same connection, its checksum spoilt after it was made.
            batch.back()[22] = 0x14;
            // Bytes 22 and 23 are the destination port, and 0x1451 is 5201 again. The checksum was
            // made with port 0, so the segment belongs to the connection but its checksum is wrong
            // and it must stay alone.
            batch.back()[23] = 0x51;
        }
        batch.push_back(s.Next(1000));
        TcpCoalescer c;
        EXPECT_EQ(Planned(c, batch), k.writes);
    }
}

TEST(TunCoalesce, ConnectionsInterleaveOtherPacketsStayAloneAndRunsHaveLimits)
{
    // One coalescer serves all the blocks, as the per-thread one in LinuxTun::Write serves many
    // batches, so anything left over from an earlier plan would show.
    TcpCoalescer c;
    {
        Stream a(40000), b(40001);
        const Bytes udp = zv_test::Ipv4(Ip("10.1.0.2"), Ip("10.1.0.3"), 17, Bytes(100, 1));
        std::vector<Bytes> batch = {a.Next(1000), b.Next(800), udp, a.Next(1000), b.Next(800), a.Next(10)};
        // Writes come in the order of their first packet. Connection a has 0, 3 and 5, connection
        // b has 1 and 4, and the datagram between them breaks neither run.
        EXPECT_EQ(Planned(c, batch), (std::vector<std::vector<size_t>>{{0, 3, 5}, {1, 4}, {2}}));
        VnetHeader h;
        uint8_t head[128];
        // A head length of 0 tells the writer to send the packet's own bytes behind an empty
        // virtio-net header.
        ASSERT_EQ(c.Head(2, &h, head), 0u) << "written as it is";
        EXPECT_EQ(h.gso_type, kVnetGsoNone);
        EXPECT_EQ(h.flags, 0);
        EXPECT_EQ(c.Part(2, 0).size(), udp.size());
        EXPECT_EQ(Cut(h, Bytes(c.Part(2, 0).begin(), c.Part(2, 0).end())), std::vector<Bytes>{udp});
    }
    {
        // IPv4 options and fragments are left alone.
        Stream s;
        Bytes opt = s.Next(1000);
        Bytes frag = s.Next(1000);
        // 0x2000 is the more-fragments bit. The checksum is made again below, so the fragment bit
        // and not a bad checksum is what keeps the packet alone.
        PutBe16(&frag[6], 0x2000);  // more fragments
        PutBe16(&frag[10], 0);
        PutBe16(&frag[10], zv_test::Checksum(frag.data(), 20));
        // Three no-ops and an end marker lengthen the IPv4 header to 24 bytes, 6 words, hence
        // 0x46. Length and checksum are renewed so that the packet stays valid.
        opt.insert(opt.begin() + 20, {1, 1, 1, 0});
        opt[0] = 0x46;
        PutBe16(&opt[2], static_cast<uint16_t>(opt.size()));
        PutBe16(&opt[10], 0);
        PutBe16(&opt[10], zv_test::Checksum(opt.data(), 24));
        EXPECT_EQ(Planned(c, {opt, frag}).size(), 2u);
    }
    {
        // At most kMaxSegments segments, and at most 64 KiB, to a write.
        Stream s;
        std::vector<Bytes> batch;
        // One segment more than a write may carry, so the last has to start a second write.
        for (size_t i = 0; i < TcpCoalescer::kMaxSegments + 1; ++i) batch.push_back(s.Next(100));
        const auto writes = Planned(c, batch);
        ASSERT_EQ(writes.size(), 2u);
        EXPECT_EQ(writes[0].size(), TcpCoalescer::kMaxSegments);
        Stream big;
        batch.clear();
        // 50 segments of 1400 are 70000 bytes, more than the 16-bit total length of an IPv4 packet
        // can express.
        for (int i = 0; i < 50; ++i) batch.push_back(big.Next(1400));
        const auto big_writes = Planned(c, batch);
        ASSERT_EQ(big_writes.size(), 2u);
        // The 52-byte head counts towards the limit: 65483 / 1400 gives 46 segments, 64452 bytes
        // in all, and the other 4 go into the second write.
        EXPECT_EQ(big_writes[0].size(), (65535u - 52) / 1400);
        VnetHeader h;
        EXPECT_LE(Assembled(c, 0, &h).size(), 65535u);
    }
}

}  // namespace
}  // namespace zv::platform
