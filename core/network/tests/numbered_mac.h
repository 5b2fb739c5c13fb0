// Locally administered MAC addresses numbered from 0 to 2^24 - 1, distinct
// for distinct numbers, for tests and benchmarks that make many members.
#pragma once

#include <cstdint>

#include "vpn/vpn_public_func.h"

inline _MACADDR NumberedMac(uint32_t n)
{
    _MACADDR m;
    m.b[0] = 0x02;
    m.b[3] = static_cast<uint8_t>(n >> 16);
    m.b[4] = static_cast<uint8_t>(n >> 8);
    m.b[5] = static_cast<uint8_t>(n);
    return m;
}
