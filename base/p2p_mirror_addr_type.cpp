/*
 * Translates between address type codes and their spellings through one table, which the lookup by
 * name searches and the two lookups by code index directly, so the order of its rows fixes the
 * codes.
 */
#include "base/p2p_mirror_addr_type.h"

#include <cstring>

namespace {

// Index is the type code; each kind has a spelling with underscores and one with spaces.
constexpr const char* kNames[8][2] = {
    {"udp_public_ip4", "udp public ip4"},   {"udp_private_ip4", "udp private ip4"},
    {"tcp_public_ip4", "tcp public ip4"},   {"tcp_private_ip4", "tcp private ip4"},
    {"udp_public_ip6", "udp public ip6"},   {"udp_private_ip6", "udp private ip6"},
    {"tcp_public_ip6", "tcp public ip6"},   {"tcp_private_ip6", "tcp private ip6"},
};

}  // namespace

int get_p2p_mirror_preset_addr_type(const char* name)
{
    if (name == nullptr) {
        return -1;
    }
    // Both spellings of a row give the same code: "tcp public ip4" matches the second entry of row
    // 2 and returns 2.
    for (int type = 0; type < 8; ++type) {
        for (const char* spelling : kNames[type]) {
            if (std::strcmp(name, spelling) == 0) {
                return type;
            }
        }
    }
    return -1;
}

const char* get_p2p_mirror_preset_addr_type_name(int type)
{
    return type >= 0 && type < 8 ? kNames[type][0] : "unknown type";
}

const char* get_p2p_mirror_preset_addr_type_desc(int type)
{
    return type >= 0 && type < 8 ? kNames[type][1] : "unknown type";
}
