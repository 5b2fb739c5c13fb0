// The wire forms of the two TCP channels of the peer-to-peer transport, as
// pure encoders and decoders: the 8-byte pre-head and the framed messages of
// a TCP link between two members, and the upgrade text, login request and
// login reply of the TLS connection to the P2P-TCP server (its forwards are
// those of the UDP forward server, p2p_server_msg). Every framed message is
// the 20-byte message header and a body; decoders take the body and never
// read past the length given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace p2p_tcp_msg {

// ---- between members ----
constexpr size_t kPreHeadSize = 8;
constexpr uint32_t kAuthReq = 0x80103;
constexpr uint32_t kAuthRes = 0x80104;
constexpr uint32_t kData = 0x80007;
constexpr uint32_t kPing = 0x80118;
constexpr uint32_t kPong = 0x80119;
constexpr uint32_t kKeepAlive = 0x80009;

constexpr size_t kKeySize = 16;
constexpr size_t kAuthReqSize = 4 + kKeySize;
constexpr size_t kAuthResSize = 4;
constexpr size_t kPingSize = 12;
// Header word 0 of logins and data: "vpn:".
constexpr uint32_t kWord0Vpn = 0x3A6E7076;

// Largest total length (header included) a link accepts before its login
// completes, and after it; a longer one closes the link unread.
constexpr uint32_t kMaxMessageBeforeLogin = 256;
constexpr uint32_t kMaxMessageAfterLogin = 64 * 1024;

using key16 = std::array<uint8_t, kKeySize>;

// ":tpc" from the connecting side, ":tps" in the accepting side's reply;
// then the sender's member id, big-endian.
std::array<uint8_t, kPreHeadSize> encode_pre_head(bool connecting, uint32_t member_id);
enum class pre_head_fault { none, too_short, bad_signature };
// Either signature is taken. `signature` is the first four bytes as a
// big-endian number (for the log line), when there are four.
pre_head_fault decode_pre_head(const uint8_t* data, size_t length, uint32_t& member_id, uint32_t& signature);

// Whole messages, header included.
std::vector<uint8_t> encode_auth_req(uint32_t member_id, const key16& key);
std::vector<uint8_t> encode_auth_res(uint32_t result);
std::vector<uint8_t> encode_ping(uint32_t member_id, uint32_t seq, uint32_t reserved);
// The pong to a ping body of at least kPingSize bytes: the replier's id, then
// bytes 4 to 11 of the ping unchanged.
std::vector<uint8_t> encode_pong(uint32_t replier_id, const uint8_t* ping_body);
std::vector<uint8_t> encode_keep_alive();
// The header of a data message whose body (the frame) follows it.
std::array<uint8_t, 20> data_header(uint32_t frame_length);

// Body decoders; false when the body is shorter than the fixed part.
bool decode_auth_req(const uint8_t* body, size_t length, uint32_t& member_id, key16& key);
bool decode_auth_res(const uint8_t* body, size_t length, uint32_t& result);
struct ping_words {
    uint32_t member_id = 0;
    uint32_t seq = 0;
    uint32_t reserved = 0;
};
bool decode_ping(const uint8_t* body, size_t length, ping_words& out);

// ---- the P2P-TCP server ----
constexpr uint32_t kServerLoginReq = 0x60001;
constexpr uint32_t kServerLoginRes = 0x60002;
constexpr size_t kServerLoginResMin = 16;

// "POST remote KWREMT/1.0", the Host line with the address as connected and
// the User-Agent line of the relay settings, each ending in CR LF, then an
// empty line.
std::string server_upgrade_text(const std::string& host_port);

// The TCP login request: the local IPv4 address as a host-order number
// written little-endian, the local port, 31788, the key length and the key
// with its NUL. False when `local_ipv4` is no dotted IPv4 address.
bool encode_server_login(const std::string& local_ipv4, uint16_t local_port, const std::string& key,
                         std::vector<uint8_t>& out);

struct server_login_res {
    uint32_t result = 0;
    uint32_t public_ipv4_be = 0;
    uint16_t public_port = 0;
    uint32_t fwd_index = 0;
};
// False below kServerLoginResMin bytes; bytes 10-11 and anything after byte
// 15 are not read.
bool decode_server_login_res(const uint8_t* body, size_t length, server_login_res& out);

}  // namespace p2p_tcp_msg
