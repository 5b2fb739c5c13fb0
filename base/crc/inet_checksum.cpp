#include "base/crc/inet_checksum.h"

#include <bit>
#include <cstring>

uint64_t ChecksumAdd(const uint8_t* data, size_t len, uint64_t sum)
{
    // The ones' complement sum does not depend on the byte order of its
    // words: 32-bit words are summed as the machine loads them and the folded
    // result is turned into big-endian order once.
    uint64_t acc = 0;
    while (len >= 32) {
        uint32_t w[8];
        std::memcpy(w, data, sizeof w);
        acc += uint64_t{w[0]} + w[1] + w[2] + w[3] + w[4] + w[5] + w[6] + w[7];
        data += 32;
        len -= 32;
    }
    while (len >= 4) {
        uint32_t w;
        std::memcpy(&w, data, 4);
        acc += w;
        data += 4;
        len -= 4;
    }
    uint8_t tail[4] = {};
    if (len) std::memcpy(tail, data, len);
    uint32_t w;
    std::memcpy(&w, tail, 4);
    acc += w;
    while (acc >> 16) acc = (acc & 0xFFFF) + (acc >> 16);
    uint16_t folded = static_cast<uint16_t>(acc);
    if constexpr (std::endian::native == std::endian::little)
        folded = static_cast<uint16_t>(folded << 8 | folded >> 8);
    return sum + folded;
}

uint16_t ChecksumFold(uint64_t sum)
{
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum & 0xFFFF);
}
