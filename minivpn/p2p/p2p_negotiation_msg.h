// Bodies of the messages members exchange through the relay to set up P2P
// sessions, and of the P2P reports to the VPN server, as pure encoders and
// decoders (the 20-byte header and the relay envelope are added elsewhere).
// Addresses are kept as they travel, in network byte order; between members
// every other integer is little-endian, in the reports big-endian.
// Decoders read no further than the length given and take the fields an
// older, shorter body lacks as 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace p2p_negotiation {

// Between members.
constexpr uint32_t kReqUdp = 0x80101;
constexpr uint32_t kReqUdpAlt = 0x8010D;  // read like kReqUdp, never sent
constexpr uint32_t kReqTcp = 0x8012B;
constexpr uint32_t kResUdp = 0x80102;
constexpr uint32_t kResTcp = 0x8012C;
constexpr uint32_t kIndexReq = 0x8010A;
constexpr uint32_t kIndexRes = 0x8010B;
constexpr uint32_t kDisconnect = 0x8010E;
constexpr uint32_t kNodeNameReq = 0x80130;
constexpr uint32_t kNodeNameRes = 0x80131;
// To the VPN server.
constexpr uint32_t kBaseInfo4 = 0x80111;
constexpr uint32_t kBaseInfo6 = 0x80128;
constexpr uint32_t kSessionUp = 0x80112;
constexpr uint32_t kSessionDown = 0x80113;
constexpr uint32_t kDelay = 0x80114;
constexpr uint32_t kMultiLink = 0x80115;

constexpr size_t kReqSize = 80;
constexpr size_t kResSize = 84;
constexpr size_t kResSizeNoV6 = 40;
constexpr size_t kIndexSize = 12;
constexpr size_t kDisconnectSize = 8;
constexpr size_t kNodeNameSize = 100;
constexpr size_t kBaseInfo4Size = 40;
constexpr size_t kBaseInfo6Size = 48;
constexpr size_t kSessionUpSize = 46;
constexpr size_t kShortReportSize = 16;

// Address flags of requests and responses.
enum : uint32_t {
    kLocalIpv4 = 1,
    kLocalIpv6 = 2,
    kPublicIpv4 = 4,
    kPublicIpv6 = 8,
};

enum tunnel_type : uint8_t { kUdp4 = 0, kTcp4 = 1, kUdp6 = 2, kTcp6 = 3 };

using key16 = std::array<uint8_t, 16>;
using ipv6_bytes = std::array<uint8_t, 16>;

struct p2p_req {
    int version = 0;  // 1 to 4 as decoded; encoders send 4
    uint32_t public_ipv4_be = 0;
    uint32_t local_ipv4_be = 0;
    uint16_t public_port = 0;
    uint16_t local_port = 0;
    uint32_t fwd_index = 0;   // version 2
    uint32_t delay_hint = 0;  // version 2
    key16 key{};              // version 3
    uint32_t flags = 0;       // version 4 from here on
    ipv6_bytes public_ipv6{};
    ipv6_bytes local_ipv6{};
    uint16_t public_port6 = 0;
    uint32_t tcp_fwd_index = 0;
};
std::vector<uint8_t> encode_p2p_req(const p2p_req& req);
// False below 12 bytes.
bool decode_p2p_req(const uint8_t* body, size_t length, p2p_req& out);

struct p2p_res {
    int version = 0;  // 1 to 3 as decoded
    uint32_t result = 0;
    key16 key{};
    uint32_t public_ipv4_be = 0;
    uint32_t local_ipv4_be = 0;
    uint16_t public_port = 0;
    uint16_t local_port = 0;
    uint32_t fwd_index = 0;  // version 2
    uint32_t flags = 0;      // version 3 from here on
    ipv6_bytes public_ipv6{};
    ipv6_bytes local_ipv6{};
    uint16_t public_port6 = 0;
    uint32_t tcp_fwd_index = 0;
    bool accepted() const { return result == 0; }
};
// 84 bytes to a member that supports IPv6, else the 40 of the older form.
std::vector<uint8_t> encode_p2p_res(const p2p_res& res, bool peer_supports_ipv6);
// False at 31 bytes or fewer.
bool decode_p2p_res(const uint8_t* body, size_t length, p2p_res& out);

struct fwd_index_msg {
    uint32_t index = 0;
    uint8_t tunnel = kUdp4;
};
std::vector<uint8_t> encode_fwd_index(const fwd_index_msg& m);
bool decode_fwd_index(const uint8_t* body, size_t length, fwd_index_msg& out);

// transport_tcp: the session that ended was a TCP one.
std::vector<uint8_t> encode_disconnect(bool transport_tcp);
bool decode_disconnect(const uint8_t* body, size_t length, bool& transport_tcp);

// A name longer than 99 bytes is cut to 99.
std::vector<uint8_t> encode_node_name(const std::string& name);
// At least 4 bytes; the text up to the first zero, at most 100 bytes.
bool decode_node_name(const uint8_t* body, size_t length, std::string& name);

// ---- reports to the VPN server ----
std::vector<uint8_t> encode_base_info4(uint32_t member_id, uint32_t public_ipv4_be, uint32_t private_ipv4_be,
                                       uint16_t public_port, uint16_t private_port, const key16& key);
std::vector<uint8_t> encode_base_info6(uint32_t member_id, const ipv6_bytes& public_ipv6,
                                       const ipv6_bytes& private_ipv6, uint16_t public_port, uint16_t private_port);
// peer_ip: an IPv4 or IPv6 text; false (nothing built) when it is neither.
bool encode_session_up(uint32_t member_id, uint32_t peer_member_id, const std::string& peer_ip, uint16_t peer_port,
                       uint8_t peer_nat_type, std::vector<uint8_t>& out);
std::vector<uint8_t> encode_session_down(uint32_t member_id, uint32_t peer_member_id);
std::vector<uint8_t> encode_delay(uint32_t member_id, uint32_t peer_member_id, uint32_t delay_ms);
std::vector<uint8_t> encode_multi_link(uint32_t member_id, uint32_t peer_member_id);

constexpr uint32_t kSessionUpDelay = 10000000;
constexpr uint32_t kMultiLinkValue = 20000000;

}  // namespace p2p_negotiation
