// The 20-byte header that opens every binary message of the relay session and
// the peer-to-peer channels, with its little-endian field accessors and the
// header writer every message builder uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#pragma pack(push, 1)
struct _ZOVO_MSG_HEAD {
    uint32_t word0;         // 0: zero from the builder; a checking receiver wants 0
    uint16_t check;         // 4: a checking receiver wants 0x1040
    uint16_t reserved6;     // 6: zero
    uint32_t total_length;  // 8: the whole message, header included
    uint32_t type_word;     // 12: low 24 bits are the message type
    uint32_t reserved16;    // 16: zero

    static constexpr uint32_t kSize = 20;
    static constexpr uint16_t kCheckWord = 0x1040;
    static constexpr uint32_t kTypeMask = 0x00FFFFFF;

    // The fields are read and written byte by byte so the wire form is
    // little-endian whatever the host and whatever the alignment of `p`.
    static uint32_t Get32(const void* p, size_t off)
    {
        const auto* b = static_cast<const uint8_t*>(p) + off;
        return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
    static uint16_t Get16(const void* p, size_t off)
    {
        const auto* b = static_cast<const uint8_t*>(p) + off;
        return static_cast<uint16_t>(b[0] | b[1] << 8);
    }
    static void Put32(void* p, size_t off, uint32_t v)
    {
        auto* b = static_cast<uint8_t*>(p) + off;
        b[0] = uint8_t(v);
        b[1] = uint8_t(v >> 8);
        b[2] = uint8_t(v >> 16);
        b[3] = uint8_t(v >> 24);
    }
    static void Put16(void* p, size_t off, uint16_t v)
    {
        auto* b = static_cast<uint8_t*>(p) + off;
        b[0] = uint8_t(v);
        b[1] = uint8_t(v >> 8);
    }

    static uint32_t Word0(const void* h) { return Get32(h, 0); }
    static uint16_t CheckWord(const void* h) { return Get16(h, 4); }
    static uint32_t TotalLength(const void* h) { return Get32(h, 8); }
    static uint32_t Type(const void* h) { return Get32(h, 12) & kTypeMask; }

    // True when the header passes the receiver's optional check.
    static bool Checked(const void* h) { return Word0(h) == 0 && CheckWord(h) == kCheckWord; }

    static void SetWord0(void* h, uint32_t v) { Put32(h, 0, v); }
    static void SetCheckWord(void* h, uint16_t v) { Put16(h, 4, v); }
    static void SetTotalLength(void* h, uint32_t v) { Put32(h, 8, v); }
    // Keeps the high byte of the word, which dispatch ignores.
    static void SetType(void* h, uint32_t type)
    {
        Put32(h, 12, (Get32(h, 12) & ~kTypeMask) | (type & kTypeMask));
    }

    // The header writer: a zeroed header with the type and the total length.
    static void Write(void* h, uint32_t type, uint32_t total = kSize)
    {
// g++ 12, inlining this into a caller that writes the header at a vector's
// data(), takes the buffer for an empty one (-Warray-bounds "bounds [0, 0]",
// -Wstringop-overflow "a region of size 0").
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
        std::memset(h, 0, kSize);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
        SetType(h, type);
        SetTotalLength(h, total);
    }
};
#pragma pack(pop)

static_assert(sizeof(_ZOVO_MSG_HEAD) == 20, "the message header is 20 bytes on the wire");
