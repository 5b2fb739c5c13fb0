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

uint32_t Be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

// A TCP segment as the host's stack hands it with TSO: one IPv4 header, one
// TCP header (with `options` bytes of options), `payload` bytes; checksums
// left as the stack leaves them (the TCP one holds the pseudo-header's sum).
Bytes BigSegment(size_t payload, uint8_t flags, size_t options = 12)
{
    Bytes tcp(20 + options + payload);
    PutBe16(&tcp[0], 40000);
    PutBe16(&tcp[2], 5201);
    tcp[4] = 0x10;  // sequence 0x10203040
    tcp[5] = 0x20;
    tcp[6] = 0x30;
    tcp[7] = 0x40;
    tcp[11] = 7;  // acknowledgement 7
    tcp[12] = static_cast<uint8_t>(((20 + options) / 4) << 4);
    tcp[13] = flags;
    PutBe16(&tcp[14], 500);
    for (size_t i = 0; i < options; ++i) tcp[20 + i] = 1;  // no-ops
    for (size_t i = 0; i < payload; ++i) tcp[20 + options + i] = static_cast<uint8_t>(i * 7);
    Bytes p = zv_test::Ipv4(Ip("10.1.0.2"), Ip("10.1.0.3"), 6, tcp);
    PutBe16(&p[4], 0x1234);  // IP id
    p[6] = 0x40;             // don't fragment
    PutBe16(&p[10], 0);
    PutBe16(&p[10], zv_test::Checksum(p.data(), 20));
    PutBe16(&p[36], 0xBEEF);  // whatever the stack left
    return p;
}

// Whether the TCP checksum of an IPv4 packet holds.
bool TcpChecksumHolds(const Bytes& p)
{
    const size_t ip = static_cast<size_t>(p[0] & 0x0F) * 4;
    uint8_t pseudo[12];
    std::memcpy(pseudo, &p[12], 8);
    pseudo[8] = 0;
    pseudo[9] = p[9];
    PutBe16(pseudo + 10, static_cast<uint16_t>(p.size() - ip));
    return zv_test::Checksum(p.data() + ip, p.size() - ip, zv_test::SumWords(pseudo, 12)) == 0;
}

std::vector<Bytes> Cut(const VnetHeader& h, const Bytes& p, size_t room = 2048)
{
    OffloadedPacket o;
    std::vector<Bytes> out;
    if (!o.Reset(h, p.data(), p.size())) return out;
    for (size_t i = 0; i < o.Count(); ++i) {
        Bytes b(room);
        b.resize(o.Write(i, b.data(), b.size()));
        out.push_back(b);
    }
    return out;
}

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
    for (size_t len : {0u, 1u, 2u, 3u, 7u, 8u, 9u, 31u, 32u, 33u, 63u, 64u, 65u, 1500u, 65535u}) {
        Bytes b(len);
        for (size_t i = 0; i < len; ++i) b[i] = static_cast<uint8_t>(i * 31 + 5);
        EXPECT_EQ(ChecksumFold(ChecksumAdd(b.data(), b.size())), zv_test::Checksum(b.data(), b.size())) << len;
        EXPECT_EQ(ChecksumFold(ChecksumAdd(b.data(), b.size(), 0x1F00F)),
                  zv_test::Checksum(b.data(), b.size(), 0x1F00F))
            << "on top of a running sum, " << len;
        Bytes ones(len, 0xFF);
        EXPECT_EQ(ChecksumFold(ChecksumAdd(ones.data(), ones.size())), zv_test::Checksum(ones.data(), ones.size()))
            << "all ones, " << len;
    }
}

TEST(TunOffload, AnUncutSegmentBecomesMssSizedPacketsWithTheirOwnHeaders)
{
    const uint8_t flags = 0x18 | 0x01;  // ACK PSH FIN
    const Bytes big = BigSegment(3 * 1000 + 400, flags);
    const std::vector<Bytes> out = Cut(Tso(1000), big);
    ASSERT_EQ(out.size(), 4u);
    Bytes payload;
    for (size_t i = 0; i < out.size(); ++i) {
        const Bytes& p = out[i];
        const size_t want = 20 + 32 + (i < 3 ? 1000 : 400);
        ASSERT_EQ(p.size(), want) << i;
        EXPECT_EQ(Be16(&p[2]), want) << "total length of " << i;
        EXPECT_EQ(Be16(&p[4]), 0x1234 + i) << "ids count up";
        EXPECT_EQ(p[6], 0x40);
        EXPECT_EQ(zv_test::Checksum(p.data(), 20), 0) << "IP checksum of " << i;
        EXPECT_TRUE(TcpChecksumHolds(p)) << "TCP checksum of " << i;
        EXPECT_EQ(Be32(&p[24]), 0x10203040u + 1000 * i) << "sequence of " << i;
        EXPECT_EQ(Be32(&p[28]), 7u);
        EXPECT_EQ(p[33], i < 3 ? 0x10 : flags) << "PSH and FIN only on the last";
        EXPECT_EQ(std::memcmp(&p[40], &big[40], 12), 0) << "options kept";
        payload.insert(payload.end(), p.begin() + 52, p.end());
    }
    EXPECT_EQ(payload, Bytes(big.begin() + 52, big.end()));
}

TEST(TunOffload, AnExactMultipleEndsOnAFullSegmentAndCwrStaysOnTheFirst)
{
    const Bytes big = BigSegment(2 * 600, 0x80 | 0x10, 0);
    VnetHeader h = Tso(600);
    h.hdr_len = 40;
    const std::vector<Bytes> out = Cut(h, big);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].size(), 640u);
    EXPECT_EQ(out[1].size(), 640u);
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
    PutBe16(&p[26], static_cast<uint16_t>(zv_test::SumWords(pseudo, 12)));
    VnetHeader h;
    h.flags = kVnetNeedsChecksum;
    h.csum_start = 20;
    h.csum_offset = 6;
    const std::vector<Bytes> out = Cut(h, p);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].size(), p.size());
    EXPECT_NE(Be16(&out[0][26]), 0);
    EXPECT_EQ(zv_test::Checksum(out[0].data() + 20, udp.size(), zv_test::SumWords(pseudo, 12)), 0);
    EXPECT_EQ(std::memcmp(out[0].data() + 28, p.data() + 28, udp.size() - 8), 0);

    // Without the flag the packet passes as it is.
    const std::vector<Bytes> plain = Cut(VnetHeader{}, p);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0], p);
}

TEST(TunOffload, AShortBufferCutsThePacketAsAShortReadWould)
{
    const Bytes big = BigSegment(2000, 0x10);
    const std::vector<Bytes> out = Cut(Tso(1000), big, 600);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].size(), 600u);
    EXPECT_EQ(std::memcmp(out[0].data(), big.data(), 52), 0);
    EXPECT_EQ(std::memcmp(out[0].data() + 52, big.data() + 52, 600 - 52), 0);
    const Bytes small = zv_test::Ipv4(Ip("10.1.0.2"), Ip("10.1.0.3"), 17, Bytes(100, 1));
    const std::vector<Bytes> cut = Cut(VnetHeader{}, small, 50);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0], Bytes(small.begin(), small.begin() + 50));
}

}  // namespace
}  // namespace zv::platform
