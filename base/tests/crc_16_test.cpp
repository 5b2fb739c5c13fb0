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
        bytes[i / 8] ^= static_cast<unsigned char>(1u << (i % 8));
    }
}
