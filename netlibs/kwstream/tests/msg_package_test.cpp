/*
 * Checks how a message buffer keeps its 20-byte header right as the body changes. Construction
 * zeroes the header and fills in type and total length; the tests then append, truncate and
 * detach, and follow that length and the bytes left in the buffer. A package without an allocator
 * has no message, so ok and Write both report false.
 */
#include "netlibs/kwstream/msg_package.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MsgPackage, NewMessageIsAZeroedHeaderWithTypeAndLength)
{
    MsgPackage<> m(g_pMemAlloctor.get(), 0x80005);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m.size(), 20u);
    EXPECT_EQ(_ZOVO_MSG_HEAD::Type(m.head()), 0x80005u);
    EXPECT_EQ(_ZOVO_MSG_HEAD::TotalLength(m.head()), 20u);
    EXPECT_EQ(_ZOVO_MSG_HEAD::Word0(m.head()), 0u);
    EXPECT_EQ(_ZOVO_MSG_HEAD::CheckWord(m.head()), 0u);
}

TEST(MsgPackage, AppendsGrowTheBufferAndKeepTheTotalLength)
{
    MsgPackage<> m(0x80007);
    std::string part(5000, 'p');
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(m.Write(part.data(), part.size()));
    // The header's 20 bytes count in the total: ten parts of 5000 give 50020.
    EXPECT_EQ(m.size(), 20u + 50000u);
    EXPECT_EQ(_ZOVO_MSG_HEAD::TotalLength(m.head()), 50020u);
    CRefObj<IBuffer> b = m.Detach();
    EXPECT_FALSE(m.ok());
    ASSERT_TRUE(b);
    EXPECT_EQ(std::string(b->GetPointer() + 20, 5000), part);
}

struct Fixed {
    uint32_t a;
    uint8_t b[8];
};

TEST(MsgPackage, TypedPackageReservesAZeroedBody)
{
    MsgPackage<_ZOVO_MSG_HEAD, Fixed> m(g_pMemAlloctor.get(), 0x60001);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m.size(), 20u + sizeof(Fixed));
    EXPECT_EQ(m.body()->a, 0u);
    m.body()->a = 7;
    m.Write("json", 4);
    EXPECT_EQ(_ZOVO_MSG_HEAD::TotalLength(m.head()), 20u + sizeof(Fixed) + 4u);
    // Cuts back to the bare header: 20 + 12 + 4 = 36 bytes become 20, so the next two bytes land
    // right after it and the total is 22.
    m.Truncate(20);
    m.Write("{}", 2);
    EXPECT_EQ(_ZOVO_MSG_HEAD::TotalLength(m.head()), 22u);
    EXPECT_EQ(std::string(static_cast<char*>(m.head()) + 20, 2), "{}");
}

TEST(MsgPackage, NoAllocatorGivesNoMessage)
{
    MsgPackage<> m(nullptr, 1);
    EXPECT_FALSE(m.ok());
    EXPECT_FALSE(m.Write("x", 1));
}

}  // namespace
