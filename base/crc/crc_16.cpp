#include "base/crc/crc_16.h"

#include <cstddef>

namespace {

// kSlices.t[k][b]: the check of byte b followed by k zero bytes. Eight bytes
// at a time are then eight independent look-ups (the check is linear), where
// a byte at a time is a chain of dependent ones: datagrams are checked whole
// on every send and receive. Plain arrays, so that a build without
// optimisation (every sanitizer tree) indexes them directly instead of
// calling an accessor per look-up.
struct Slices {
    uint16_t t[8][256];
};

constexpr Slices MakeSlices()
{
    Slices s{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        s.t[0][i] = crc;
    }
    for (size_t k = 1; k < 8; ++k)
        for (unsigned b = 0; b < 256; ++b) {
            const uint16_t prev = s.t[k - 1][b];
            s.t[k][b] = static_cast<uint16_t>((prev << 8) ^ s.t[0][prev >> 8]);
        }
    return s;
}

constexpr Slices kSlices = MakeSlices();

}  // namespace

uint16_t Crc16Update(uint16_t crc, const void* data, size_t length)
{
    const auto* p = static_cast<const unsigned char*>(data);
    const auto& t = kSlices.t;
    for (; length >= 8; length -= 8, p += 8) {
        const unsigned x = crc ^ ((unsigned{p[0]} << 8) | p[1]);
        crc = static_cast<uint16_t>(t[7][x >> 8] ^ t[6][x & 0xff] ^ t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^
                                    t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]]);
    }
    for (; length > 0; --length, ++p)
        crc = static_cast<uint16_t>((crc << 8) ^ t[0][((crc >> 8) ^ *p) & 0xff]);
    return crc;
}

uint16_t Crc16(const void* data, size_t length)
{
    return Crc16Update(0, data, length);
}
