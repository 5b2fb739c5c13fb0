// The punch message two members send each other while they open holes in
// their NATs, the names of the NAT types in the punch log, and the port list
// the prediction walks over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "minivpn/p2p/stun_mgr.h"

namespace punch {

constexpr size_t kMessageSize = 116;
// Shorter datagrams are never taken for a punch.
constexpr size_t kMinMessageSize = 44;

// Where the receiver is, as the sender learnt it through the negotiation.
struct receiver_addresses {
    std::string private_ip;
    std::string public_ip;
    uint16_t private_port = 0;
    uint16_t public_port = 0;
    std::string private_ip6;
    std::string public_ip6;
    uint16_t public_port6 = 0;
};

std::vector<uint8_t> build_message(const p2p_key& sender_key, uint32_t sender_member_id,
                                   const receiver_addresses& to);

// True when `data` is a punch message ("rtun" or "stbc", at least 44
// bytes); then the sender's key and member id (0: a sender that does not
// carry its id).
bool parse_message(const char* data, size_t length, p2p_key& sender_key, uint32_t& sender_member_id);

// True for a datagram of the reliable-UDP stack that a probe socket hands on
// (more than 23 bytes, "zovo", version above 1).
bool is_stack_datagram(const char* data, size_t length);

enum nat_type : uint32_t {
    NAT_NONE = 1,
    NAT_FULL_CONE = 2,
    NAT_ADDR_RESTRICTED = 3,
    NAT_PORT_RESTRICTED = 4,
    NAT_SYMMETRIC = 5,
    NAT_SYMMETRIC_UPNP = 6,
};
const char* nat_type_name(uint32_t type);

// How the public IPv4 punch toward a member goes, by the two NAT types.
enum class step_kind { plain, spray_registered, spray, probe_sockets };
step_kind choose_step(bool collide_enabled, bool peer_type_known, uint32_t local_type, uint32_t peer_type);

// Every port from `start` up to but not including `end`, ascending.
std::vector<uint16_t> make_port_list(int start, int end);

// Uniform in-place permutation of the first `count` entries.
void shuffle(std::vector<uint16_t>& ports, size_t count, std::mt19937& rng);

// Textual IP addresses naming the same address (IPv6 texts differ in form).
bool same_ip(const std::string& a, const std::string& b);

}  // namespace punch
