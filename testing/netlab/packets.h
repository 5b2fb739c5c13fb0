// Builders and readers of the packets that tests put through virtual
// interfaces: IPv4 with ICMP echo, UDP or TCP, IPv6 headers, Ethernet frames,
// ARP requests and DHCP client messages, each with valid checksums.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zv_test {

using Bytes = std::vector<uint8_t>;

inline uint32_t Ip(const char* text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

inline std::string IpText(uint32_t ip)
{
    char t[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &ip, t, sizeof t);
    return t;
}

// The one's-complement sum of 16-bit big-endian words, folded, not inverted.
inline uint32_t SumWords(const uint8_t* p, size_t len, uint32_t sum = 0)
{
    for (size_t i = 0; i + 1 < len; i += 2) sum += (uint32_t{p[i]} << 8) | p[i + 1];
    if (len & 1) sum += uint32_t{p[len - 1]} << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return sum;
}

inline uint16_t Checksum(const uint8_t* p, size_t len, uint32_t initial = 0)
{
    return static_cast<uint16_t>(~SumWords(p, len, initial) & 0xFFFF);
}

inline void PutBe16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

inline uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// An IPv4 packet from `src` to `dst` (network byte order) with `payload`.
inline Bytes Ipv4(uint32_t src, uint32_t dst, uint8_t proto, const Bytes& payload, uint8_t ttl = 64)
{
    Bytes p(20 + payload.size());
    p[0] = 0x45;
    PutBe16(&p[2], static_cast<uint16_t>(p.size()));
    p[8] = ttl;
    p[9] = proto;
    std::memcpy(&p[12], &src, 4);
    std::memcpy(&p[16], &dst, 4);
    PutBe16(&p[10], Checksum(p.data(), 20));
    if (!payload.empty()) std::memcpy(p.data() + 20, payload.data(), payload.size());
    return p;
}

// An ICMP echo request (type 8) or reply (type 0) with `data_len` bytes of data.
inline Bytes Icmp(uint8_t type, uint16_t id, uint16_t seq, size_t data_len)
{
    Bytes m(8 + data_len);
    m[0] = type;
    PutBe16(&m[4], id);
    PutBe16(&m[6], seq);
    for (size_t i = 0; i < data_len; ++i) m[8 + i] = static_cast<uint8_t>(i);
    PutBe16(&m[2], Checksum(m.data(), m.size()));
    return m;
}

// A minimal IPv6 header (no payload) with the given length of zeros behind it.
inline Bytes Ipv6(size_t payload = 8)
{
    Bytes p(40 + payload);
    p[0] = 0x60;
    PutBe16(&p[4], static_cast<uint16_t>(payload));
    p[6] = 59;  // no next header
    p[7] = 64;
    return p;
}

inline Bytes Ethernet(const uint8_t* dst, const uint8_t* src, uint16_t type, const Bytes& payload)
{
    Bytes f(14 + payload.size());
    std::memcpy(&f[0], dst, 6);
    std::memcpy(&f[6], src, 6);
    PutBe16(&f[12], type);
    if (!payload.empty()) std::memcpy(f.data() + 14, payload.data(), payload.size());
    return f;
}

// The device packet of a utun device: the 4-byte big-endian family, then the packet.
inline Bytes WithFamily(uint32_t family, const Bytes& packet)
{
    Bytes d(4 + packet.size());
    d[0] = static_cast<uint8_t>(family >> 24);
    d[1] = static_cast<uint8_t>(family >> 16);
    d[2] = static_cast<uint8_t>(family >> 8);
    d[3] = static_cast<uint8_t>(family);
    if (!packet.empty()) std::memcpy(d.data() + 4, packet.data(), packet.size());
    return d;
}

// An ARP request (or reply with op 2) in an Ethernet frame to the broadcast MAC.
inline Bytes ArpFrame(const uint8_t* sender_mac, uint32_t sender_ip, uint32_t target_ip, uint16_t op = 1,
                      uint16_t htype = 1)
{
    static const uint8_t kBroadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    Bytes a(28);
    PutBe16(&a[0], htype);
    PutBe16(&a[2], 0x0800);
    a[4] = 6;
    a[5] = 4;
    PutBe16(&a[6], op);
    std::memcpy(&a[8], sender_mac, 6);
    std::memcpy(&a[14], &sender_ip, 4);
    std::memcpy(&a[24], &target_ip, 4);
    return Ethernet(kBroadcast, sender_mac, 0x0806, a);
}

struct DhcpOption {
    uint8_t code;
    Bytes value;
};

// A BOOTREQUEST from `mac` in a broadcast UDP datagram 68 -> 67; `options` are
// written after the magic cookie and ended with 255 (no options: a 282-byte frame).
inline Bytes DhcpFrame(const uint8_t* mac, const std::vector<DhcpOption>& options, uint32_t ciaddr = 0,
                       const uint8_t* eth_src = nullptr, const uint8_t* eth_dst = nullptr, bool end = true)
{
    static const uint8_t kBroadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    Bytes d(240);
    d[0] = 1;
    d[1] = 1;
    d[2] = 6;
    d[4] = 0x12, d[5] = 0x34, d[6] = 0x56, d[7] = 0x78;  // xid
    d[10] = 0x80;                                        // broadcast flag
    std::memcpy(&d[12], &ciaddr, 4);
    std::memcpy(&d[28], mac, 6);
    d[236] = 0x63, d[237] = 0x82, d[238] = 0x53, d[239] = 0x63;
    for (const DhcpOption& o : options) {
        d.push_back(o.code);
        d.push_back(static_cast<uint8_t>(o.value.size()));
        d.insert(d.end(), o.value.begin(), o.value.end());
    }
    if (end && !options.empty()) d.push_back(255);
    Bytes udp(8 + d.size());
    PutBe16(&udp[0], 68);
    PutBe16(&udp[2], 67);
    PutBe16(&udp[4], static_cast<uint16_t>(udp.size()));
    // g++ 12 at -O2/-O3 takes the copy's length for one close to SIZE_MAX
    // (-Wstringop-overflow), a false report: udp holds 8 + d.size() bytes.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
    std::memcpy(udp.data() + 8, d.data(), d.size());
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    Bytes ip = Ipv4(0, 0xFFFFFFFF, 17, udp);
    return Ethernet(eth_dst ? eth_dst : kBroadcast, eth_src ? eth_src : mac, 0x0800, ip);
}

inline void PutBe32(uint8_t* p, uint32_t v)
{
    PutBe16(p, static_cast<uint16_t>(v >> 16));
    PutBe16(p + 2, static_cast<uint16_t>(v));
}
inline uint32_t Be32(const uint8_t* p) { return uint32_t{Be16(p)} << 16 | Be16(p + 2); }

// A TCP segment in an IPv4 packet (don't-fragment set), both checksums valid.
struct Tcp4 {
    uint32_t src = 0, dst = 0;  // network byte order
    uint16_t sport = 0, dport = 0;
    uint32_t seq = 0, ack = 0;
    uint8_t flags = 0x10;  // ACK
    uint16_t window = 65535;
    uint16_t ip_id = 0;
    uint8_t ttl = 64;
    Bytes options;  // a multiple of 4 bytes
    Bytes payload;
};
inline Bytes Tcp4Segment(const Tcp4& t)
{
    const size_t tcp_len = 20 + t.options.size();
    Bytes tcp(tcp_len + t.payload.size());
    PutBe16(&tcp[0], t.sport);
    PutBe16(&tcp[2], t.dport);
    PutBe32(&tcp[4], t.seq);
    PutBe32(&tcp[8], t.ack);
    tcp[12] = static_cast<uint8_t>((tcp_len / 4) << 4);
    tcp[13] = t.flags;
    PutBe16(&tcp[14], t.window);
    if (!t.options.empty()) std::memcpy(&tcp[20], t.options.data(), t.options.size());
    if (!t.payload.empty()) std::memcpy(&tcp[tcp_len], t.payload.data(), t.payload.size());
    Bytes p = Ipv4(t.src, t.dst, 6, tcp, t.ttl);
    PutBe16(&p[4], t.ip_id);
    p[6] = 0x40;
    PutBe16(&p[10], 0);
    PutBe16(&p[10], Checksum(p.data(), 20));
    uint8_t pseudo[12];
    std::memcpy(pseudo, &p[12], 8);
    pseudo[8] = 0;
    pseudo[9] = 6;
    PutBe16(pseudo + 10, static_cast<uint16_t>(tcp.size()));
    PutBe16(&p[36], Checksum(p.data() + 20, tcp.size(), SumWords(pseudo, 12)));
    return p;
}

inline Bytes Be32Bytes(uint32_t v)
{
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

inline Bytes IpBytes(uint32_t ip_network_order)
{
    Bytes b(4);
    std::memcpy(b.data(), &ip_network_order, 4);
    return b;
}

}  // namespace zv_test
