/*
 * Builds and parses the byte layouts of the TCP link between members and of the login with the
 * P2P-TCP server. A framed message starts in message(), which sizes, zero-fills and heads the
 * buffer, so an encoder adds just its body fields; data_header() makes the header alone, for a
 * frame sent after it. The body decoders check pointer and length before reading and leave their
 * outputs untouched when they return false. No state is kept between calls.
 */
#include "core/network/vpn_p2p_tcp_msg.h"

#include <arpa/inet.h>

#include <cstring>

#include "netlibs/kwstream/zovo_msg_head.h"
#include "vpn/relay/relay_settings.h"

namespace p2p_tcp_msg {

namespace {

using Head = _ZOVO_MSG_HEAD;

void put_be32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

uint32_t get_be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The length field counts header and body together, so a 12-byte ping body gives 32. Body bytes
// that an encoder does not write go out as 0.
std::vector<uint8_t> message(uint32_t type, uint32_t word0, size_t body)
{
    std::vector<uint8_t> m(Head::kSize + body, 0);
    Head::Write(m.data(), type, static_cast<uint32_t>(m.size()));
    Head::SetWord0(m.data(), word0);
    return m;
}

}  // namespace

std::array<uint8_t, kPreHeadSize> encode_pre_head(bool connecting, uint32_t member_id)
{
    // Member 0x01020304 on the connecting side gives 3A 74 70 63 01 02 03 04; the accepting side
    // differs only in the fourth byte, 73.
    std::array<uint8_t, kPreHeadSize> out{':', 't', 'p', static_cast<uint8_t>(connecting ? 'c' : 's')};
    put_be32(out.data() + 4, member_id);
    return out;
}

pre_head_fault decode_pre_head(const uint8_t* data, size_t length, uint32_t& member_id, uint32_t& signature)
{
    // Set ahead of the checks, so the caller can log the signature of a refused pre-head too;
    // member_id is written only on success.
    signature = data && length >= 4 ? get_be32(data) : 0;
    if (!data || length < kPreHeadSize) return pre_head_fault::too_short;
    if (std::memcmp(data, ":tpc", 4) != 0 && std::memcmp(data, ":tps", 4) != 0) return pre_head_fault::bad_signature;
    member_id = get_be32(data + 4);
    return pre_head_fault::none;
}

std::vector<uint8_t> encode_auth_req(uint32_t member_id, const key16& key)
{
    std::vector<uint8_t> m = message(kAuthReq, kWord0Vpn, kAuthReqSize);
    Head::Put32(m.data(), Head::kSize, member_id);
    std::memcpy(m.data() + Head::kSize + 4, key.data(), key.size());
    return m;
}

std::vector<uint8_t> encode_auth_res(uint32_t result)
{
    std::vector<uint8_t> m = message(kAuthRes, 0, kAuthResSize);
    Head::Put32(m.data(), Head::kSize, result);
    return m;
}

std::vector<uint8_t> encode_ping(uint32_t member_id, uint32_t seq, uint32_t reserved)
{
    std::vector<uint8_t> m = message(kPing, 0, kPingSize);
    // The ping words are big-endian, whereas the login fields go through Head::Put32, so the two
    // helpers must not be swapped.
    put_be32(m.data() + Head::kSize, member_id);
    put_be32(m.data() + Head::kSize + 4, seq);
    put_be32(m.data() + Head::kSize + 8, reserved);
    return m;
}

std::vector<uint8_t> encode_pong(uint32_t replier_id, const uint8_t* ping_body)
{
    std::vector<uint8_t> m = message(kPong, 0, kPingSize);
    put_be32(m.data() + Head::kSize, replier_id);
    // Reads up to byte 11 of ping_body without a length check; the caller must have checked for
    // kPingSize bytes.
    std::memcpy(m.data() + Head::kSize + 4, ping_body + 4, 8);
    return m;
}

std::vector<uint8_t> encode_keep_alive() { return message(kKeepAlive, 0, 0); }

std::array<uint8_t, 20> data_header(uint32_t frame_length)
{
    std::array<uint8_t, 20> h{};
    // The length includes the frame that is not in this array: a 1400-byte frame gives 1420.
    Head::Write(h.data(), kData, Head::kSize + frame_length);
    Head::SetWord0(h.data(), kWord0Vpn);
    return h;
}

bool decode_auth_req(const uint8_t* body, size_t length, uint32_t& member_id, key16& key)
{
    if (!body || length < kAuthReqSize) return false;
    member_id = Head::Get32(body, 0);
    std::memcpy(key.data(), body + 4, key.size());
    return true;
}

bool decode_auth_res(const uint8_t* body, size_t length, uint32_t& result)
{
    if (!body || length < kAuthResSize) return false;
    result = Head::Get32(body, 0);
    return true;
}

bool decode_ping(const uint8_t* body, size_t length, ping_words& out)
{
    if (!body || length < kPingSize) return false;
    out.member_id = get_be32(body);
    out.seq = get_be32(body + 4);
    out.reserved = get_be32(body + 8);
    return true;
}

std::string server_upgrade_text(const std::string& host_port) { return UpgradeText("remote", host_port); }

bool encode_server_login(const std::string& local_ipv4, uint16_t local_port, const std::string& key,
                         std::vector<uint8_t>& out)
{
    in_addr a{};
    if (inet_pton(AF_INET, local_ipv4.c_str(), &a) != 1) return false;
    if (key.size() > 0xFFFF) return false;
    // The extra byte is the key's NUL, supplied by the zero fill; a 5-byte key makes an 18-byte
    // body with a key length field of 5.
    out = message(kServerLoginReq, 0, 12 + key.size() + 1);
    uint8_t* b = out.data() + Head::kSize;
    // The address as a number in host order, least significant octet first.
    Head::Put32(b, 0, ntohl(a.s_addr));
    Head::Put16(b, 4, local_port);
    Head::Put16(b, 6, 31788);
    Head::Put32(b, 8, static_cast<uint32_t>(key.size()));
    if (!key.empty()) std::memcpy(b + 12, key.data(), key.size());
    return true;
}

bool decode_server_login_res(const uint8_t* body, size_t length, server_login_res& out)
{
    if (!body || length < kServerLoginResMin) return false;
    out.result = Head::Get32(body, 0);
    // Copied raw to keep network byte order, so the value can go straight into in_addr::s_addr.
    std::memcpy(&out.public_ipv4_be, body + 4, 4);
    out.public_port = Head::Get16(body, 8);
    out.fwd_index = Head::Get32(body, 12);
    return true;
}

}  // namespace p2p_tcp_msg
