/*
 * Builds and parses fixed-layout message bodies by placing each field at a literal byte offset in
 * a zero-filled buffer, so gaps between fields go out as 0. Each decoder checks the length once,
 * before it reads; those for requests and responses also derive a version from it and read just
 * the fields that version has. Integers pass through the little-endian helpers for member messages
 * and the big-endian ones for reports, while addresses are copied raw. The functions share no
 * state, so they may be called in any order and from several threads.
 */
#include "minivpn/p2p/p2p_negotiation_msg.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace p2p_negotiation {
namespace {

// Little-endian between members.
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v)
{
    // The low byte goes first: 0x1234 is stored as 34 12.
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
uint16_t Get16(const uint8_t* p, size_t at) { return static_cast<uint16_t>(p[at] | p[at + 1] << 8); }
uint32_t Get32(const uint8_t* p, size_t at)
{
    // Each byte is widened to uint32_t before the shift; as a plain int, a byte of 0x80 or more
    // shifted by 24 would run into the sign bit.
    return uint32_t{p[at]} | uint32_t{p[at + 1]} << 8 | uint32_t{p[at + 2]} << 16 | uint32_t{p[at + 3]} << 24;
}
// Big-endian in the reports.
void PutBE16(std::vector<uint8_t>& b, size_t at, uint16_t v)
{
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}
void PutBE32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    // The shifts run 24, 16, 8, 0, so 0x01020304 is stored as 01 02 03 04.
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}
// There is no bounds check: the caller sizes b first and keeps at + n within it.
void PutBytes(std::vector<uint8_t>& b, size_t at, const void* p, size_t n) { std::memcpy(b.data() + at, p, n); }
template <size_t N>
void GetBytes(const uint8_t* p, size_t at, std::array<uint8_t, N>& out)
{
    std::memcpy(out.data(), p + at, N);
}
// Copies without swapping, so an address keeps its network byte order in memory on any host;
// memcpy also allows an offset that is not aligned.
uint32_t GetRaw32(const uint8_t* p, size_t at)
{
    uint32_t v;
    std::memcpy(&v, p + at, 4);
    return v;
}

}  // namespace

// The version field is not written: the receiver derives 4 from the 80 bytes. Bytes 74 and 75,
// after the IPv6 port, stay 0.
std::vector<uint8_t> encode_p2p_req(const p2p_req& r)
{
    std::vector<uint8_t> b(kReqSize, 0);
    PutBytes(b, 0, &r.public_ipv4_be, 4);
    PutBytes(b, 4, &r.local_ipv4_be, 4);
    Put16(b, 8, r.public_port);
    Put16(b, 10, r.local_port);
    Put32(b, 12, r.fwd_index);
    Put32(b, 16, r.delay_hint);
    PutBytes(b, 20, r.key.data(), 16);
    Put32(b, 36, r.flags);
    PutBytes(b, 40, r.public_ipv6.data(), 16);
    PutBytes(b, 56, r.local_ipv6.data(), 16);
    Put16(b, 72, r.public_port6);
    Put32(b, 76, r.tcp_fwd_index);
    return b;
}

bool decode_p2p_req(const uint8_t* p, size_t n, p2p_req& out)
{
    if (!p || n < 12) return false;
    // Clears what a reused object held, so the fields a short body lacks read as 0. A body refused
    // above leaves out untouched.
    out = p2p_req{};
    // Each limit is where that version's last field ends: the ports at 12, delay_hint at 20, the
    // key at 36, tcp_fwd_index at 80. A 50-byte body is thus version 3, and its bytes from 36 on
    // are ignored.
    out.version = n >= 80 ? 4 : n >= 36 ? 3 : n >= 20 ? 2 : 1;
    out.public_ipv4_be = GetRaw32(p, 0);
    out.local_ipv4_be = GetRaw32(p, 4);
    out.public_port = Get16(p, 8);
    out.local_port = Get16(p, 10);
    if (out.version >= 2) {
        out.fwd_index = Get32(p, 12);
        out.delay_hint = Get32(p, 16);
    }
    if (out.version >= 3) GetBytes(p, 20, out.key);
    if (out.version >= 4) {
        out.flags = Get32(p, 36);
        GetBytes(p, 40, out.public_ipv6);
        GetBytes(p, 56, out.local_ipv6);
        out.public_port6 = Get16(p, 72);
        out.tcp_fwd_index = Get32(p, 76);
    }
    return true;
}

std::vector<uint8_t> encode_p2p_res(const p2p_res& r, bool peer_supports_ipv6)
{
    // Bytes 36 to 39 stay 0 in both forms. The short form ends right after them, and
    // decode_p2p_res reads its 40 bytes as version 2.
    std::vector<uint8_t> b(peer_supports_ipv6 ? kResSize : kResSizeNoV6, 0);
    Put32(b, 0, r.result);
    PutBytes(b, 4, r.key.data(), 16);
    PutBytes(b, 20, &r.public_ipv4_be, 4);
    PutBytes(b, 24, &r.local_ipv4_be, 4);
    Put16(b, 28, r.public_port);
    Put16(b, 30, r.local_port);
    Put32(b, 32, r.fwd_index);
    if (peer_supports_ipv6) {
        Put32(b, 40, r.flags);
        PutBytes(b, 44, r.public_ipv6.data(), 16);
        PutBytes(b, 60, r.local_ipv6.data(), 16);
        Put16(b, 76, r.public_port6);
        Put32(b, 80, r.tcp_fwd_index);
    }
    return b;
}

bool decode_p2p_res(const uint8_t* p, size_t n, p2p_res& out)
{
    if (!p || n < 32) return false;
    out = p2p_res{};
    // Version 2 starts at the full 40 bytes, not at 36 where fwd_index ends: a 38-byte body counts
    // as version 1 and its index stays 0.
    out.version = n >= 84 ? 3 : n >= 40 ? 2 : 1;
    out.result = Get32(p, 0);
    GetBytes(p, 4, out.key);
    out.public_ipv4_be = GetRaw32(p, 20);
    out.local_ipv4_be = GetRaw32(p, 24);
    out.public_port = Get16(p, 28);
    out.local_port = Get16(p, 30);
    if (out.version >= 2) out.fwd_index = Get32(p, 32);
    if (out.version >= 3) {
        out.flags = Get32(p, 40);
        GetBytes(p, 44, out.public_ipv6);
        GetBytes(p, 60, out.local_ipv6);
        out.public_port6 = Get16(p, 76);
        out.tcp_fwd_index = Get32(p, 80);
    }
    return true;
}

std::vector<uint8_t> encode_fwd_index(const fwd_index_msg& m)
{
    // Bytes 0 to 3 and 9 to 11 stay 0, and the decoder does not look at them.
    std::vector<uint8_t> b(kIndexSize, 0);
    Put32(b, 4, m.index);
    b[8] = m.tunnel;
    return b;
}

bool decode_fwd_index(const uint8_t* p, size_t n, fwd_index_msg& out)
{
    if (!p || n < kIndexSize) return false;
    out.index = Get32(p, 4);
    out.tunnel = p[8];
    return true;
}

std::vector<uint8_t> encode_disconnect(bool transport_tcp)
{
    std::vector<uint8_t> b(kDisconnectSize, 0);
    Put32(b, 0, transport_tcp ? 1 : 0);
    return b;
}

bool decode_disconnect(const uint8_t* p, size_t n, bool& transport_tcp)
{
    if (!p || n < kDisconnectSize) return false;
    // Just the value 1 means TCP; any other number is read as not TCP.
    transport_tcp = Get32(p, 0) == 1;
    return true;
}

std::vector<uint8_t> encode_node_name(const std::string& name)
{
    std::vector<uint8_t> b(kNodeNameSize, 0);
    // The last byte is kept back for a terminating zero: of a 120-byte name 99 bytes are copied
    // and b[99] stays 0.
    const size_t n = std::min(name.size(), kNodeNameSize - 1);
    PutBytes(b, 0, name.data(), n);
    return b;
}

bool decode_node_name(const uint8_t* p, size_t n, std::string& name)
{
    if (!p || n < 4) return false;
    const size_t limit = std::min(n, kNodeNameSize);
    // The search stops at limit, so a body without a zero gives a name of limit bytes, which can
    // be 100, one more than encode_node_name sends.
    const auto* end = static_cast<const uint8_t*>(std::memchr(p, 0, limit));
    name.assign(reinterpret_cast<const char*>(p), end ? static_cast<size_t>(end - p) : limit);
    return true;
}

std::vector<uint8_t> encode_base_info4(uint32_t member_id, uint32_t public_ipv4_be, uint32_t private_ipv4_be,
                                       uint16_t public_port, uint16_t private_port, const key16& key)
{
    // The key ends at byte 32; the last eight bytes stay 0.
    std::vector<uint8_t> b(kBaseInfo4Size, 0);
    PutBE32(b, 0, member_id);
    PutBytes(b, 4, &public_ipv4_be, 4);
    PutBytes(b, 8, &private_ipv4_be, 4);
    PutBE16(b, 12, public_port);
    PutBE16(b, 14, private_port);
    PutBytes(b, 16, key.data(), 16);
    return b;
}

std::vector<uint8_t> encode_base_info6(uint32_t member_id, const ipv6_bytes& public_ipv6,
                                       const ipv6_bytes& private_ipv6, uint16_t public_port, uint16_t private_port)
{
    std::vector<uint8_t> b(kBaseInfo6Size, 0);
    PutBE32(b, 0, member_id);
    PutBytes(b, 4, public_ipv6.data(), 16);
    PutBytes(b, 20, private_ipv6.data(), 16);
    PutBE16(b, 36, public_port);
    PutBE16(b, 38, private_port);
    return b;
}

bool encode_session_up(uint32_t member_id, uint32_t peer_member_id, const std::string& peer_ip, uint16_t peer_port,
                       uint8_t peer_nat_type, std::vector<uint8_t>& out)
{
    std::vector<uint8_t> b(kSessionUpSize, 0);
    uint8_t v6[16];
    in_addr v4{};
    bool is_v6 = false;
    // The text itself picks the family. Just one of the two address fields (4 bytes at 8, 16 bytes
    // at 18) is filled, the other stays 0, and byte 35 tells the reader which.
    if (::inet_pton(AF_INET, peer_ip.c_str(), &v4) == 1) {
        PutBytes(b, 8, &v4, 4);
    } else if (::inet_pton(AF_INET6, peer_ip.c_str(), v6) == 1) {
        PutBytes(b, 18, v6, 16);
        is_v6 = true;
    } else {
        return false;
    }
    PutBE32(b, 0, member_id);
    PutBE32(b, 4, peer_member_id);
    PutBE16(b, 12, peer_port);
    PutBE32(b, 14, kSessionUpDelay);
    b[34] = peer_nat_type;
    b[35] = is_v6 ? 1 : 0;
    // The caller's buffer is replaced only on success; a text that is no address leaves it as it
    // was.
    out = std::move(b);
    return true;
}

namespace {
std::vector<uint8_t> ShortReport(uint32_t member_id, uint32_t peer_member_id, uint32_t value, bool with_value)
{
    std::vector<uint8_t> b(kShortReportSize, 0);
    PutBE32(b, 0, member_id);
    PutBE32(b, 4, peer_member_id);
    // Without a value bytes 8 to 11 stay 0, so a session-down body equals that of a 0 ms delay and
    // only the message number tells them apart.
    if (with_value) PutBE32(b, 8, value);
    return b;
}
}  // namespace

std::vector<uint8_t> encode_session_down(uint32_t member_id, uint32_t peer_member_id)
{
    return ShortReport(member_id, peer_member_id, 0, false);
}

std::vector<uint8_t> encode_delay(uint32_t member_id, uint32_t peer_member_id, uint32_t delay_ms)
{
    return ShortReport(member_id, peer_member_id, delay_ms, true);
}

std::vector<uint8_t> encode_multi_link(uint32_t member_id, uint32_t peer_member_id)
{
    // The fixed value takes the place the delay has in encode_delay.
    return ShortReport(member_id, peer_member_id, kMultiLinkValue, true);
}

}  // namespace p2p_negotiation
