// Ethernet frames carrying IPv4, as the packet filter's hooks see them, built
// field by field so tests can cut them short, give them options or make them
// later fragments. Shared by the filter's tests and benchmark.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "vpn/vpn_public_func.h"

namespace filter_frames {

inline uint32_t Ip(const char* text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

inline _MACADDR Mac(uint8_t last)
{
    _MACADDR m;
    const uint8_t b[6] = {0x02, 0x16, 0x3E, 0x00, 0x00, last};
    std::memcpy(m.b, b, 6);
    return m;
}

struct FrameSpec {
    _MACADDR dst_mac = Mac(0);
    _MACADDR src_mac = Mac(1);
    uint16_t ether_type = 0x0800;
    uint8_t protocol = 6;
    uint32_t src = 0, dst = 0;  // network byte order
    uint16_t sport = 40000, dport = 80;
    uint8_t option_words = 0;    // IPv4 options, 4 bytes each
    uint16_t fragment_offset = 0;  // in 8-byte units; non-zero: a later fragment
    bool more_fragments = false;
    size_t payload = 8;
};

inline std::vector<uint8_t> Build(const FrameSpec& s)
{
    const size_t ihl = 20 + size_t{s.option_words} * 4;
    const size_t l4 = s.protocol == 6 ? 20 : s.protocol == 17 ? 8 : s.protocol == 1 ? 8 : 4;
    std::vector<uint8_t> f(14 + ihl + l4 + s.payload, 0);
    std::memcpy(f.data(), s.dst_mac.b, 6);
    std::memcpy(f.data() + 6, s.src_mac.b, 6);
    f[12] = static_cast<uint8_t>(s.ether_type >> 8);
    f[13] = static_cast<uint8_t>(s.ether_type);
    uint8_t* ip = f.data() + 14;
    ip[0] = static_cast<uint8_t>(0x40 | (ihl / 4));
    const uint16_t total = static_cast<uint16_t>(f.size() - 14);
    ip[2] = static_cast<uint8_t>(total >> 8);
    ip[3] = static_cast<uint8_t>(total);
    const uint16_t frag = static_cast<uint16_t>((s.more_fragments ? 0x2000 : 0) | (s.fragment_offset & 0x1FFF));
    ip[6] = static_cast<uint8_t>(frag >> 8);
    ip[7] = static_cast<uint8_t>(frag);
    ip[8] = 64;
    ip[9] = s.protocol;
    std::memcpy(ip + 12, &s.src, 4);
    std::memcpy(ip + 16, &s.dst, 4);
    // Options that would read as port 22 to 22 if ports were taken at a fixed offset.
    for (size_t i = 20; i < ihl; i += 4) {
        ip[i] = 0;
        ip[i + 1] = 22;
        ip[i + 2] = 0;
        ip[i + 3] = 22;
    }
    uint8_t* t = ip + ihl;
    if (s.protocol == 6 || s.protocol == 17) {
        t[0] = static_cast<uint8_t>(s.sport >> 8);
        t[1] = static_cast<uint8_t>(s.sport);
        t[2] = static_cast<uint8_t>(s.dport >> 8);
        t[3] = static_cast<uint8_t>(s.dport);
    } else if (s.protocol == 1) {
        t[0] = 8;  // echo request
    }
    return f;
}

}  // namespace filter_frames
