/*
 * Pins down a 16-bit CRC by a known check value, by its behaviour on pieces and flipped bits, and
 * by comparison with a slow bit-by-bit model. Crc16 runs over one block, while Crc16Update carries
 * the value from one piece to the next, starting from 0.
 */
#include "base/crc/crc_16.h"

#include <gtest/gtest.h>

#include <string>

TEST(Crc16, CheckValueOfTheNineDigits)
{
    EXPECT_EQ(Crc16("123456789", 9), 0x31C3);
}

TEST(Crc16, EmptyInputIsZero)
{
    EXPECT_EQ(Crc16("", 0), 0);
}

TEST(Crc16, UpdateInPiecesEqualsOneRun)
{
    const std::string text = "zovo control datagram header and payload";
    // Starting from 0 matches the start value of Crc16, which the final comparison depends on.
    uint16_t crc = Crc16Update(0, text.data(), 7);
    crc = Crc16Update(crc, text.data() + 7, text.size() - 7);
    EXPECT_EQ(crc, Crc16(text.data(), text.size()));
}

TEST(Crc16, SingleBitFlipChangesTheCheck)
{
    unsigned char bytes[32] = {};
    const uint16_t base = Crc16(bytes, sizeof bytes);
    for (size_t i = 0; i < sizeof bytes * 8; ++i) {
        bytes[i / 8] ^= static_cast<unsigned char>(1u << (i % 8));
        EXPECT_NE(Crc16(bytes, sizeof bytes), base) << "bit " << i;
        // The same XOR again restores the bit, so each round differs from `base` in one bit only.
        bytes[i / 8] ^= static_cast<unsigned char>(1u << (i % 8));
    }
}

TEST(Crc16, AgreesWithTheBitwiseDefinitionAtEveryLengthAndStart)
{
    // The polynomial 0x1021 one bit at a time, initial value 0, no reflection.
    auto bitwise = [](const unsigned char* p, size_t n) {
        uint16_t crc = 0;
        for (size_t i = 0; i < n; ++i) {
            crc = static_cast<uint16_t>(crc ^ (p[i] << 8));
            for (int bit = 0; bit < 8; ++bit)
                crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        }
        return crc;
    };
    unsigned char bytes[1500];
    uint32_t x = 12345;
    for (unsigned char& b : bytes) {
        // A fixed seed gives the same bytes on every run, so a failure can be repeated.
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 16);
    }
    // Starts 0 to 8 cover every alignment within an 8-byte word. Lengths go one by one up to 40,
    // then in steps of 97 to keep the run short.
    for (size_t start = 0; start < 9; ++start)
        for (size_t n = 0; n + start <= sizeof bytes; n += (n < 40 ? 1 : 97))
            ASSERT_EQ(Crc16(bytes + start, n), bitwise(bytes + start, n)) << "start " << start << " length " << n;
    // Pieces of odd sizes chain as one run.
    uint16_t crc = 0;
    size_t at = 0;
    // The pieces add up to 1500, the whole buffer.
    for (size_t piece : {3u, 8u, 13u, 1u, 200u, 1275u}) {
        crc = Crc16Update(crc, bytes + at, piece);
        at += piece;
    }
    EXPECT_EQ(crc, bitwise(bytes, at));
}
