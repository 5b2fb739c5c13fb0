/*
 * Lays out and reads the login, forward and ping bodies at fixed byte offsets, so struct padding
 * plays no part. An encoder sizes a zero-filled buffer, writes the message header, then fills the
 * body behind it. A decoder checks pointer and length before its first read and leaves its output
 * untouched when it returns false.
 */
#include "minivpn/p2p/p2p_server_connect_msg.h"

#include <cstring>

#include "base/urlcode.h"
#include "netlibs/kwstream/zovo_msg_head.h"

namespace p2p_server_msg {
namespace {

using H = _ZOVO_MSG_HEAD;

uint32_t GetBE32(const uint8_t* p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void PutBE32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

}  // namespace

std::string login_params(const std::string& server_address, const std::string& local_ipv6)
{
    std::string params = "host=" + url_encode(server_address);
    if (!local_ipv6.empty()) params += ";localipv6=" + url_encode(local_ipv6);
    // The server hands out the index; a client never asks for one.
    params += ";p2pindex=0;";
    return params;
}

std::vector<uint8_t> encode_login_req(uint32_t local_ipv4_be, uint16_t local_port, const std::string& key,
                                      const std::string& params)
{
    // The 1 is the key's terminator, which the zero fill supplies: a 16-byte key and 30 bytes of
    // params give 20 + 12 + 16 + 1 + 30 = 79 bytes.
    std::vector<uint8_t> m(H::kSize + kLoginReqFixed + key.size() + 1 + params.size(), 0);
    H::Write(m.data(), kLoginReq, static_cast<uint32_t>(m.size()));
    uint8_t* b = m.data() + H::kSize;
    std::memcpy(b, &local_ipv4_be, 4);
    H::Put16(b, 4, local_port);
    H::Put16(b, 6, kLoginConstant);
    // The length leaves out the terminator, so params start at kLoginReqFixed + length + 1.
    H::Put32(b, 8, static_cast<uint32_t>(key.size()));
    std::memcpy(b + kLoginReqFixed, key.data(), key.size());
    std::memcpy(b + kLoginReqFixed + key.size() + 1, params.data(), params.size());
    return m;
}

bool decode_login_res(const uint8_t* body, size_t length, login_res& out)
{
    if (!body || length < kLoginResMin) return false;
    out.result = H::Get32(body, 0);
    std::memcpy(&out.public_ipv4_be, body + 4, 4);
    out.public_port = H::Get16(body, 8);
    out.forward_supported = (body[10] & 1) != 0;
    out.self_fwd_id = H::Get32(body, 12);
    // Strictly longer: a 24-byte body has no text, a 25-byte one has a single character.
    out.has_text = length > kLoginResText;
    out.text.clear();
    if (out.has_text) out.text.assign(reinterpret_cast<const char*>(body + kLoginResText), length - kLoginResText);
    return true;
}

bool decode_forward(const uint8_t* body, size_t length, forward& out)
{
    if (!body || length < kForwardFixed) return false;
    const uint16_t payload = H::Get16(body, 8);
    // The sum is a size_t and cannot wrap: a payload of 100 needs a body of exactly 116 bytes.
    if (payload == 0 || length != kForwardFixed + payload) return false;
    out.sender_fwd_id = H::Get32(body, 0);
    out.receiver_fwd_id = H::Get32(body, 4);
    out.payload_length = payload;
    out.result = body[10];
    out.kind = body[11];
    out.member_id = GetBE32(body + 12);
    out.payload = body + kForwardFixed;
    return true;
}

bool decode_forward_res(const uint8_t* body, size_t length, uint32_t& unknown_receiver)
{
    if (!body || length < kForwardFixed || body[10] != 1) return false;
    unknown_receiver = H::Get32(body, 4);
    return true;
}

std::vector<uint8_t> encode_forward(uint32_t sender_fwd_id, uint32_t receiver_fwd_id, uint8_t kind, uint32_t member_id,
                                    const void* payload, uint16_t length)
{
    std::vector<uint8_t> m(H::kSize + kForwardFixed + length, 0);
    H::Write(m.data(), kForward, static_cast<uint32_t>(m.size()));
    // The header is laid down first and the marker then replaces its word 0, so these two steps
    // cannot change places.
    std::memcpy(m.data(), "vpn:", 4);
    uint8_t* b = m.data() + H::kSize;
    H::Put32(b, 0, sender_fwd_id);
    H::Put32(b, 4, receiver_fwd_id);
    H::Put16(b, 8, length);
    b[10] = 0;
    b[11] = kind;
    PutBE32(b + 12, member_id);
    // With length 0 payload may be null; decode_forward refuses the resulting frame.
    if (length) std::memcpy(b + kForwardFixed, payload, length);
    return m;
}

bool decode_ping(const uint8_t* payload, size_t length, ping& out)
{
    if (!payload || length < kPingPayload) return false;
    out.member_id = GetBE32(payload);
    out.seq = GetBE32(payload + 4);
    out.reserved = GetBE32(payload + 8);
    return true;
}

void encode_ping(const ping& p, uint8_t out[kPingPayload])
{
    PutBE32(out, p.member_id);
    PutBE32(out + 4, p.seq);
    PutBE32(out + 8, p.reserved);
}

}  // namespace p2p_server_msg
