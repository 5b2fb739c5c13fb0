// The negotiation bodies between members and the P2P reports: versions by
// length, fields read little-endian between members and big-endian in the
// reports, and what a short body gives.
#include "minivpn/p2p/p2p_negotiation_msg.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

#include "minivpn/p2p/p2p_mirror_preset_address.h"

namespace n = p2p_negotiation;

namespace {

// The result is in network byte order, as inet_pton leaves it, so the `_be` fields take it
// unswapped. The return value of inet_pton is not looked at: the text must be a valid dotted
// address.
uint32_t V4(const char* text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

n::ipv6_bytes V6(const char* text)
{
    n::ipv6_bytes b{};
    inet_pton(AF_INET6, text, b.data());
    return b;
}

// Every field but `tcp_fwd_index` gets a non-zero value, so a field that a shorter version does
// not carry shows up as zero after decoding and cannot be mistaken for one that was read.
n::p2p_req FullRequest()
{
    n::p2p_req r;
    r.public_ipv4_be = V4("203.0.113.5");
    r.local_ipv4_be = V4("10.1.2.3");
    r.public_port = 40000;
    r.local_port = 5000;
    r.fwd_index = 7;
    r.delay_hint = 250;
    // Key bytes run from 0xA0 to 0xAF, so a check of `key[15]` against 0xAF also catches a key
    // read from a shifted offset.
    for (int i = 0; i < 16; ++i) r.key[i] = static_cast<uint8_t>(0xA0 + i);
    r.flags = n::kLocalIpv4 | n::kPublicIpv4 | n::kPublicIpv6;
    r.public_ipv6 = V6("2001:db8::5");
    r.local_ipv6 = V6("fd00::5");
    r.public_port6 = 40006;
    r.tcp_fwd_index = 0;
    return r;
}

}  // namespace

// One encoded body is decoded at different lengths, each pair of cases standing just below and at
// a threshold: 12, 20, 36 and 80 bytes. A length in between falls back to the version below, so 79
// bytes still give version 3.
TEST(P2PNegotiationMsg, RequestVersionFollowsTheBodyLength)
{
    const std::vector<uint8_t> full = n::encode_p2p_req(FullRequest());
    ASSERT_EQ(full.size(), 80u);
    EXPECT_EQ(full[8], 0x40);  // 40000 little-endian
    EXPECT_EQ(full[9], 0x9C);
    std::vector<uint8_t> longer = full;
    // The extra byte keeps the 81-byte case inside the buffer. It must not change the outcome: a
    // longer body still reads as version 4.
    longer.push_back(0xFF);
    struct Case {
        size_t length;
        int version;  // 0: invalid
    } cases[] = {{11, 0}, {12, 1}, {19, 1}, {20, 2}, {35, 2}, {36, 3}, {79, 3}, {80, 4}, {81, 4}};
    for (const Case& c : cases) {
        // A fresh struct for each case, or fields read from one body could linger and pass for
        // fields of the next.
        n::p2p_req r;
        const bool ok = n::decode_p2p_req(longer.data(), c.length, r);
        ASSERT_EQ(ok, c.version != 0) << c.length;
        if (!ok) continue;
        EXPECT_EQ(r.version, c.version) << c.length;
        EXPECT_EQ(r.public_ipv4_be, V4("203.0.113.5"));
        EXPECT_EQ(r.local_port, 5000);
        // Version 2 adds the index and the delay in bytes 12 to 19, and version 3 the 16 key bytes
        // from 20 to 35, which is where the thresholds 20 and 36 come from.
        EXPECT_EQ(r.fwd_index, c.version >= 2 ? 7u : 0u) << c.length;
        EXPECT_EQ(r.delay_hint, c.version >= 2 ? 250u : 0u) << c.length;
        EXPECT_EQ(r.key[15], c.version >= 3 ? 0xAF : 0) << c.length;
        // The three flags set in FullRequest together make 13, binary 1101.
        EXPECT_EQ(r.flags, c.version >= 4 ? 13u : 0u) << c.length;
        EXPECT_EQ(r.public_ipv6, c.version >= 4 ? V6("2001:db8::5") : n::ipv6_bytes{}) << c.length;
        EXPECT_EQ(r.public_port6, c.version >= 4 ? 40006 : 0) << c.length;
    }
}

TEST(P2PNegotiationMsg, ResponseIsLongOnlyForAnIpv6MemberAndItsVersionFollowsTheLength)
{
    n::p2p_res res;
    res.key.fill(0x11);
    res.public_ipv4_be = V4("203.0.113.9");
    res.public_port = 1234;
    res.fwd_index = 3;
    res.flags = n::kPublicIpv6;
    res.public_ipv6 = V6("2001:db8::9");
    res.tcp_fwd_index = 0;
    const std::vector<uint8_t> v6 = n::encode_p2p_res(res, true);
    const std::vector<uint8_t> v4 = n::encode_p2p_res(res, false);
    ASSERT_EQ(v6.size(), 84u);
    ASSERT_EQ(v4.size(), 40u);
    // The short form is the first 40 bytes of the long one, so the cases below can cut the IPv6
    // body to length instead of encoding each version separately.
    EXPECT_TRUE(std::equal(v4.begin(), v4.end(), v6.begin()));
    struct Case {
        size_t length;
        int version;
    } cases[] = {{31, 0}, {32, 1}, {39, 1}, {40, 2}, {83, 2}, {84, 3}};
    // At 83 bytes the flags and the IPv6 address are already largely in the buffer, yet the body
    // counts as version 2 and they must stay zero.
    for (const Case& c : cases) {
        n::p2p_res r;
        const bool ok = n::decode_p2p_res(v6.data(), c.length, r);
        ASSERT_EQ(ok, c.version != 0) << c.length;
        if (!ok) continue;
        EXPECT_EQ(r.version, c.version);
        EXPECT_TRUE(r.accepted());
        EXPECT_EQ(r.public_port, 1234);
        EXPECT_EQ(r.fwd_index, c.version >= 2 ? 3u : 0u);
        EXPECT_EQ(r.flags, c.version >= 3 ? n::kPublicIpv6 : 0u);
        EXPECT_EQ(r.public_ipv6, c.version >= 3 ? V6("2001:db8::9") : n::ipv6_bytes{});
    }
    // Refused whatever its length.
    for (size_t length : {32u, 40u, 84u}) {
        std::vector<uint8_t> refused = v6;
        refused[0] = 1;
        n::p2p_res r;
        // A refusal is a well-formed message: decoding succeeds, and only `accepted()` tells it
        // from an agreement.
        ASSERT_TRUE(n::decode_p2p_res(refused.data(), length, r));
        EXPECT_FALSE(r.accepted()) << length;
    }
}

TEST(P2PNegotiationMsg, IndexDisconnectAndNodeNameBodies)
{
    std::vector<uint8_t> idx = n::encode_fwd_index({0x01020304, n::kUdp6});
    ASSERT_EQ(idx.size(), 12u);
    // The index starts at offset 4 with its lowest byte first, hence 0x04 from 0x01020304.
    EXPECT_EQ(idx[4], 0x04);
    idx[8] = 3;
    idx[9] = idx[10] = idx[11] = 0xFF;  // not part of the type
    n::fwd_index_msg m;
    // Only byte 8 gives the tunnel. Read as four bytes it would be 0xFFFFFF03 and match no type.
    ASSERT_TRUE(n::decode_fwd_index(idx.data(), idx.size(), m));
    EXPECT_EQ(m.tunnel, n::kTcp6);
    EXPECT_EQ(m.index, 0x01020304u);
    EXPECT_FALSE(n::decode_fwd_index(idx.data(), 11, m));

    bool tcp = false;
    std::vector<uint8_t> d = n::encode_disconnect(true);
    ASSERT_EQ(d.size(), 8u);
    ASSERT_TRUE(n::decode_disconnect(d.data(), d.size(), tcp));
    EXPECT_TRUE(tcp);
    d[0] = 2;  // anything but 1 is UDP
    // `tcp` is still true from the decode before, so the false below proves that the decoder
    // writes it.
    ASSERT_TRUE(n::decode_disconnect(d.data(), d.size(), tcp));
    EXPECT_FALSE(tcp);
    EXPECT_FALSE(n::decode_disconnect(d.data(), 7, tcp));

    std::string name;
    // The field is 100 bytes with a closing zero, so 150 characters are cut to 99.
    const std::vector<uint8_t> named = n::encode_node_name(std::string(150, 'n'));
    ASSERT_EQ(named.size(), 100u);
    EXPECT_EQ(named[98], 'n');
    EXPECT_EQ(named[99], 0);
    ASSERT_TRUE(n::decode_node_name(named.data(), named.size(), name));
    EXPECT_EQ(name, std::string(99, 'n'));
    const std::vector<uint8_t> full(120, 'x');  // no zero byte: 100 at most
    ASSERT_TRUE(n::decode_node_name(full.data(), full.size(), name));
    EXPECT_EQ(name, std::string(100, 'x'));
    // Four bytes are the least a name body may have, and a shorter buffer bounds the name even
    // without a zero byte.
    ASSERT_TRUE(n::decode_node_name(full.data(), 4, name));
    EXPECT_EQ(name, "xxxx");
    EXPECT_FALSE(n::decode_node_name(full.data(), 3, name));
}

TEST(P2PNegotiationMsg, ReportsAreBigEndianWithTheirFixedValues)
{
    std::vector<uint8_t> up;
    ASSERT_TRUE(n::encode_session_up(0x0A0B0C0D, 0x01020304, "192.0.2.7", 80, 3, up));
    ASSERT_EQ(up.size(), 46u);
    // Two ids, the IPv4 address, port 80 as 0x0050, then a fixed 0x00989680, which is 10000000.
    const std::vector<uint8_t> want_head = {0x0A, 0x0B, 0x0C, 0x0D, 0x01, 0x02, 0x03, 0x04, 0xC0, 0x00,
                                            0x02, 0x07, 0x00, 0x50, 0x00, 0x98, 0x96, 0x80};
    EXPECT_EQ(std::vector<uint8_t>(up.begin(), up.begin() + 18), want_head);
    EXPECT_EQ(up[34], 3);
    EXPECT_EQ(up[35], 0);
    EXPECT_EQ(std::vector<uint8_t>(up.begin() + 18, up.begin() + 34), std::vector<uint8_t>(16, 0));

    // `up` is reused: the encoder has to replace the earlier report, since the offsets below count
    // from the start. An IPv6 address leaves the IPv4 field zero, fills bytes 18 to 33 and sets
    // byte 35 to 1.
    ASSERT_TRUE(n::encode_session_up(1, 2, "2001:db8::7", 80, 5, up));
    EXPECT_EQ(std::vector<uint8_t>(up.begin() + 8, up.begin() + 12), std::vector<uint8_t>(4, 0));
    const n::ipv6_bytes v6 = V6("2001:db8::7");
    EXPECT_TRUE(std::equal(v6.begin(), v6.end(), up.begin() + 18));
    EXPECT_EQ(up[35], 1);
    EXPECT_FALSE(n::encode_session_up(1, 2, "not an address", 80, 5, up));

    const std::vector<uint8_t> down = n::encode_session_down(1, 2);
    const std::vector<uint8_t> delay = n::encode_delay(1, 2, 300);
    const std::vector<uint8_t> multi = n::encode_multi_link(1, 2);
    // All three share a head of two big-endian ids, so the small values 1 and 2 land in bytes 3
    // and 7.
    for (const auto* r : {&down, &delay, &multi}) {
        ASSERT_EQ(r->size(), 16u);
        EXPECT_EQ((*r)[3], 1);
        EXPECT_EQ((*r)[7], 2);
    }
    EXPECT_EQ(std::vector<uint8_t>(down.begin() + 8, down.end()), std::vector<uint8_t>(8, 0));
    // 300 is 0x012C; the multi-link report carries the fixed 0x01312D00, 20000000, in the same
    // place.
    EXPECT_EQ(std::vector<uint8_t>(delay.begin() + 8, delay.begin() + 12), (std::vector<uint8_t>{0, 0, 0x01, 0x2C}));
    EXPECT_EQ(std::vector<uint8_t>(multi.begin() + 8, multi.begin() + 12),
              (std::vector<uint8_t>{0x01, 0x31, 0x2D, 0x00}));

    n::key16 key;
    key.fill(0x5A);
    // The addresses are in network order already and go in as they are, while the ports are
    // turned: 40000 becomes 9C 40 and 5000 becomes 13 88.
    const std::vector<uint8_t> b4 = n::encode_base_info4(0x11223344, V4("203.0.113.5"), V4("10.1.2.3"), 40000, 5000, key);
    ASSERT_EQ(b4.size(), 40u);
    EXPECT_EQ(std::vector<uint8_t>(b4.begin(), b4.begin() + 16),
              (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 203, 0, 113, 5, 10, 1, 2, 3, 0x9C, 0x40, 0x13, 0x88}));
    EXPECT_EQ(b4[16], 0x5A);
    EXPECT_EQ(b4[31], 0x5A);
    const std::vector<uint8_t> b6 = n::encode_base_info6(7, V6("2001:db8::5"), V6("fd00::5"), 40000, 5000);
    ASSERT_EQ(b6.size(), 48u);
    // After the 4-byte id come two 16-byte addresses at 4 and 20, then the ports at 36 and 38.
    EXPECT_EQ(b6[4], 0x20);
    EXPECT_EQ(b6[20], 0xFD);
    EXPECT_EQ(b6[36], 0x9C);
    EXPECT_EQ(b6[39], 0x88);
}

// ---- preset mirror addresses ----

TEST(P2PMirrorPresetAddress, SlotsTakeOnlyAddressesOfTheirFamily)
{
    p2p_mirror_preset_addr_mgr m;
    std::string ip;
    uint16_t port = 0;
    struct Case {
        int type;
        const char* text;
        bool ok;
    } cases[] = {{0, "203.0.113.5", true},   {0, "2001:db8::5", false}, {4, "2001:db8::5", true},
                 {4, "203.0.113.5", false},  {3, "10.0.0.1", true},     {7, "fd00::1", true},
                 {1, "", false},             {1, "10.0.0.300", false},  {8, "10.0.0.1", false},
                 {-1, "10.0.0.1", false},    {5, "::ffff:10.0.0.1", true}};
    // Types 0 to 3 are IPv4 slots and 4 to 7 IPv6 slots; an IPv4-mapped address counts as IPv6.
    // The cases share one manager, so the refused calls also run against slots already filled.
    for (const Case& c : cases) EXPECT_EQ(m.set_mirror_addr(c.type, c.text, 443), c.ok) << c.type << " " << c.text;
    ASSERT_TRUE(m.get_mirror_addr(0, ip, port));
    EXPECT_EQ(ip, "203.0.113.5");
    EXPECT_EQ(port, 443);
    // A refused text keeps what the slot held.
    EXPECT_FALSE(m.set_mirror_addr(4, "10.0.0.1", 1));
    ASSERT_TRUE(m.get_mirror_addr(4, ip, port));
    EXPECT_EQ(ip, "2001:db8::5");
    talk_base::IPAddress a;
    ASSERT_TRUE(m.get_mirror_addr(4, a, port));
    EXPECT_EQ(a.family(), AF_INET6);
    // Slot 2 was never set and 8 lies past the last slot; both simply report false.
    EXPECT_FALSE(m.get_mirror_addr(2, ip, port));
    EXPECT_FALSE(m.get_mirror_addr(8, ip, port));
    // A new value replaces the old one.
    ASSERT_TRUE(m.set_mirror_addr(0, "198.51.100.1", 8080));
    ASSERT_TRUE(m.get_mirror_addr(0, ip, port));
    EXPECT_EQ(ip, "198.51.100.1");
    EXPECT_EQ(port, 8080);
    m.reset();
    for (int t = 0; t < 8; ++t) EXPECT_FALSE(m.get_mirror_addr(t, ip, port)) << t;
}

// For UDP the order is 1, 0, 5, 4: IPv4 before IPv6, and private before public within a family.
// The order in which slots were set does not count: private wins whether set last, as in {4, 5},
// or first, as in {7, 6}.
TEST(P2PMirrorPresetAddress, LocalPortIsTheFirstSetSlotOfTheTransport)
{
    struct Case {
        std::vector<std::pair<int, uint16_t>> set;  // type, port
        uint16_t udp;
        uint16_t tcp;
    };
    const Case cases[] = {
        {{}, 0, 0},
        {{{4, 80}}, 80, 0},                      // only udp public ip6
        {{{4, 80}, {5, 81}}, 81, 0},             // private before public
        {{{4, 80}, {0, 82}}, 82, 0},             // IPv4 before IPv6
        {{{0, 82}, {1, 83}}, 83, 0},             // udp private ip4 first
        {{{6, 90}, {2, 91}, {7, 92}}, 0, 91},    // tcp public ip4 before the IPv6 kinds
        {{{7, 92}, {6, 90}}, 0, 92},
    };
    for (const Case& c : cases) {
        p2p_mirror_preset_addr_mgr m;
        // The text has to match the slot's family, or the manager would refuse it and the port
        // would not be stored.
        for (const auto& [type, port] : c.set)
            ASSERT_TRUE(m.set_mirror_addr(type, type >= 4 ? "2001:db8::1" : "192.0.2.1", port));
        EXPECT_EQ(m.preset_udp_port(), c.udp);
        EXPECT_EQ(m.preset_tcp_port(), c.tcp);
    }
    // Spaces and underscores are interchangeable but case matters. An unknown name gives -1, a
    // type that `set_mirror_addr` refuses.
    EXPECT_EQ(get_p2p_mirror_preset_addr_type("tcp private ip6"), 7);
    EXPECT_EQ(get_p2p_mirror_preset_addr_type("tcp_private_ip6"), 7);
    EXPECT_EQ(get_p2p_mirror_preset_addr_type("TCP_PRIVATE_IP6"), -1);
}
