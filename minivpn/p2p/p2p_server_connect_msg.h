// The messages between a client and the P2P forward server, as pure
// encoders and decoders: the login request 0x60001, its reply 0x60002, the
// forward 0x60010 (data, ping request, ping reply) and the forward result
// 0x60011. Each message is the 20-byte message header and a body; integers
// little-endian except the member ids and ping words, which are big-endian.
// Decoders take the body (after the header) and never read past it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace p2p_server_msg {

constexpr uint32_t kLoginReq = 0x60001;
constexpr uint32_t kLoginRes = 0x60002;
constexpr uint32_t kForward = 0x60010;
constexpr uint32_t kForwardRes = 0x60011;

// Fixed parts of the bodies.
constexpr size_t kLoginReqFixed = 12;  // local address, port, constant, key length
constexpr size_t kLoginResMin = 16;
constexpr size_t kLoginResText = 24;   // where the IPv6 text of a reply starts
constexpr size_t kForwardFixed = 16;
constexpr size_t kPingPayload = 12;
// Sent at offset 6 of every login request.
constexpr uint16_t kLoginConstant = 31788;
// Header word 0 of every forward a client sends: "vpn:".
constexpr uint32_t kForwardWord0 = 0x3A6E7076;

enum forward_kind : uint8_t { kFwdData = 0, kFwdPing = 1, kFwdPong = 2 };

// The parameter text of a login: "host=" + the encoded server address, the
// encoded local IPv6 address when there is one, and the index we ask for.
std::string login_params(const std::string& server_address, const std::string& local_ipv6);

// A whole login request. local_ipv4_be: the local IPv4 address in network
// byte order (0 when none); key is sent with its terminator.
std::vector<uint8_t> encode_login_req(uint32_t local_ipv4_be, uint16_t local_port, const std::string& key,
                                      const std::string& params);

struct login_res {
    uint32_t result = 0;
    uint32_t public_ipv4_be = 0;
    uint16_t public_port = 0;
    bool forward_supported = false;
    uint32_t self_fwd_id = 0;
    bool has_text = false;  // the body is longer than kLoginResText
    std::string text;       // the IPv6 text that follows, as sent
};
// False for a body shorter than kLoginResMin.
bool decode_login_res(const uint8_t* body, size_t length, login_res& out);

struct forward {
    uint32_t sender_fwd_id = 0;
    uint32_t receiver_fwd_id = 0;
    uint8_t result = 0;    // 1 in a 0x60011 for an unknown receiver
    uint8_t kind = kFwdData;
    uint32_t member_id = 0;  // the sender's, host order
    const uint8_t* payload = nullptr;
    uint16_t payload_length = 0;
};
// A forward's body whose payload length is not 0 and agrees with the body
// length exactly; payload points into body.
bool decode_forward(const uint8_t* body, size_t length, forward& out);
// The first 16 bytes of a 0x60011; true with the receiver index when the
// server says it does not know that receiver.
bool decode_forward_res(const uint8_t* body, size_t length, uint32_t& unknown_receiver);

// A whole forward of `length` payload bytes (length 1..65535).
std::vector<uint8_t> encode_forward(uint32_t sender_fwd_id, uint32_t receiver_fwd_id, uint8_t kind, uint32_t member_id,
                                    const void* payload, uint16_t length);

struct ping {
    uint32_t member_id = 0;
    uint32_t seq = 0;
    uint32_t reserved = 0;
};
// The three big-endian words of a ping payload; false when shorter.
bool decode_ping(const uint8_t* payload, size_t length, ping& out);
void encode_ping(const ping& p, uint8_t out[kPingPayload]);

}  // namespace p2p_server_msg
