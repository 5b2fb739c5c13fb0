/*
 * Checks the message header's byte layout, type masking and receiver check on plain 20-byte
 * buffers. Expected values are spelled out as bytes or whole words, so a change of field offset or
 * byte order shows up here.
 */
#include "netlibs/kwstream/zovo_msg_head.h"

#include <gtest/gtest.h>

#include <array>

TEST(ZovoMsgHead, WriterLaysOutLittleEndianFields)
{
    std::array<uint8_t, 20> h;
    // The non-zero fill proves that Write clears the fields it does not set.
    h.fill(0xAA);
    _ZOVO_MSG_HEAD::Write(h.data(), 0x80005, 0x01020304);
    const std::array<uint8_t, 20> want = {0, 0, 0, 0, 0, 0, 0, 0, 0x04, 0x03, 0x02, 0x01,
                                          0x05, 0x00, 0x08, 0x00, 0, 0, 0, 0};
    EXPECT_EQ(h, want);
    EXPECT_EQ(_ZOVO_MSG_HEAD::TotalLength(h.data()), 0x01020304u);
    EXPECT_EQ(_ZOVO_MSG_HEAD::Type(h.data()), 0x80005u);
}

TEST(ZovoMsgHead, TypeIsLow24BitsAndSettingItKeepsTheHighByte)
{
    uint8_t h[20] = {};
    _ZOVO_MSG_HEAD::Put32(h, 12, 0x7F000000);
    // The 0x12 on top of the new type is masked off and the stored 0x7F stays, giving 0x7F345678.
    _ZOVO_MSG_HEAD::SetType(h, 0x12345678);
    EXPECT_EQ(_ZOVO_MSG_HEAD::Get32(h, 12), 0x7F345678u);
    EXPECT_EQ(_ZOVO_MSG_HEAD::Type(h), 0x345678u);
}

TEST(ZovoMsgHead, CheckWantsZeroWord0AndTheCheckWord)
{
    uint8_t h[20] = {};
    EXPECT_FALSE(_ZOVO_MSG_HEAD::Checked(h));
    _ZOVO_MSG_HEAD::SetCheckWord(h, 0x1040);
    EXPECT_TRUE(_ZOVO_MSG_HEAD::Checked(h));
    _ZOVO_MSG_HEAD::SetCheckWord(h, 0x1041);
    EXPECT_FALSE(_ZOVO_MSG_HEAD::Checked(h));
    _ZOVO_MSG_HEAD::SetCheckWord(h, 0x1040);
    _ZOVO_MSG_HEAD::SetWord0(h, 0x3a6e7076);  // "vpn:"
    EXPECT_FALSE(_ZOVO_MSG_HEAD::Checked(h));
}
