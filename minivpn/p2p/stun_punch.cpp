/*
 * Writes and reads the fixed-size punch datagram, picks a punching method from two NAT types, and
 * provides port lists and an address comparison. The builder fills a zeroed buffer at fixed
 * offsets; the parser checks length and tag, then takes out the key and member id and passes over
 * the addresses. The functions share no state; the caller passes in the random generator.
 */
#include "minivpn/p2p/stun_punch.h"

#include <cstring>
#include <utility>

#include "netbase/ipaddress.h"

namespace punch {

namespace {

void put16le(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void put32le(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Text that is not IPv4 leaves the four bytes as they were, so in a fresh message the field stays
// zero. Address bytes go most significant first, unlike the ports and the id.
void put_v4(uint8_t* p, const std::string& text)
{
    talk_base::IPAddress a;
    if (!talk_base::IPFromString(text, &a) || a.family() != AF_INET) return;
    const uint32_t host = a.v4AddressAsHostOrderInteger();
    p[0] = uint8_t(host >> 24);
    p[1] = uint8_t(host >> 16);
    p[2] = uint8_t(host >> 8);
    p[3] = uint8_t(host);
}

void put_v6(uint8_t* p, const std::string& text)
{
    talk_base::IPAddress a;
    if (!talk_base::IPFromString(text, &a) || a.family() != AF_INET6) return;
    const in6_addr v6 = a.ipv6_address();
    std::memcpy(p, &v6, 16);
}

}  // namespace

std::vector<uint8_t> build_message(const p2p_key& sender_key, uint32_t sender_member_id,
                                   const receiver_addresses& to)
{
    std::vector<uint8_t> m(kMessageSize, 0);
    std::memcpy(m.data(), "rtun", 4);
    std::memcpy(m.data() + 4, sender_key.data(), sender_key.size());
    put_v4(m.data() + 20, to.private_ip);
    put16le(m.data() + 24, to.private_port);
    put_v4(m.data() + 28, to.public_ip);
    put16le(m.data() + 32, to.public_port);
    put32le(m.data() + 36, sender_member_id);
    put_v6(m.data() + 48, to.private_ip6);
    // The IPv6 private entry repeats the IPv4 private port, as the struct holds no separate one.
    put16le(m.data() + 64, to.private_port);
    put_v6(m.data() + 72, to.public_ip6);
    put16le(m.data() + 88, to.public_port6);
    return m;
}

bool parse_message(const char* data, size_t length, p2p_key& sender_key, uint32_t& sender_member_id)
{
    // The id ends at byte 39, so the 44-byte minimum keeps its read inside the datagram.
    if (!data || length < kMinMessageSize) return false;
    if (std::memcmp(data, "rtun", 4) != 0 && std::memcmp(data, "stbc", 4) != 0) return false;
    std::memcpy(sender_key.data(), data + 4, sender_key.size());
    const auto* b = reinterpret_cast<const uint8_t*>(data) + 36;
    sender_member_id = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
}

bool is_stack_datagram(const char* data, size_t length)
{
    return data && length > 23 && std::memcmp(data, "zovo", 4) == 0 && static_cast<uint8_t>(data[4]) > 1;
}

const char* nat_type_name(uint32_t type)
{
    switch (type) {
        case NAT_NONE: return "no nat";
        case NAT_FULL_CONE: return "full cone";
        case NAT_ADDR_RESTRICTED: return "addr restricted cone";
        case NAT_PORT_RESTRICTED: return "port restricted cone";
        case NAT_SYMMETRIC: return "symmetric";
        case NAT_SYMMETRIC_UPNP: return "symmetric and upnp";
        default: return "unknown nat type";
    }
}

step_kind choose_step(bool collide_enabled, bool peer_type_known, uint32_t local_type, uint32_t peer_type)
{
    if (!collide_enabled || !peer_type_known) return step_kind::plain;
    // The ends mirror each other: the symmetric one uses probe_sockets while its port-restricted
    // peer sprays. NAT_SYMMETRIC_UPNP matches none of these pairs and goes plain.
    if (local_type == NAT_SYMMETRIC && peer_type == NAT_SYMMETRIC) return step_kind::spray_registered;
    if (local_type == NAT_SYMMETRIC && peer_type == NAT_PORT_RESTRICTED) return step_kind::probe_sockets;
    if (local_type == NAT_PORT_RESTRICTED && peer_type == NAT_SYMMETRIC) return step_kind::spray;
    return step_kind::plain;
}

std::vector<uint16_t> make_port_list(int start, int end)
{
    std::vector<uint16_t> ports;
    if (start < 0) start = 0;
    if (end > 65536) end = 65536;
    // An int counter can reach 65536 and stop, where a uint16_t would wrap to 0. The range 65534
    // to 70000 gives 65534 and 65535.
    for (int p = start; p < end; ++p) ports.push_back(static_cast<uint16_t>(p));
    return ports;
}

void shuffle(std::vector<uint16_t>& ports, size_t count, std::mt19937& rng)
{
    if (count > ports.size()) count = ports.size();
    // Fisher-Yates from the back; with a count of 0 or 1 the loop does not run, so n never wraps
    // below zero.
    for (size_t n = count; n >= 2; --n) {
        std::uniform_int_distribution<size_t> pick(0, n - 1);
        std::swap(ports[n - 1], ports[pick(rng)]);
    }
}

bool same_ip(const std::string& a, const std::string& b)
{
    if (a.empty() || b.empty()) return false;
    talk_base::IPAddress x, y;
    // Text that does not parse can still match, but just by being identical.
    if (!talk_base::IPFromString(a, &x) || !talk_base::IPFromString(b, &y)) return a == b;
    return x == y;
}

}  // namespace punch
