/*
 * Checks that CBigbit ignores bits outside its size, in single writes and in whole words.
 */
#include "udplib3/Bigbit.h"

#include <gtest/gtest.h>

TEST(Bigbit, SetGetCountAndBounds)
{
    CBigbit b;
    b.reset(40);
    EXPECT_EQ(b.size(), 40u);
    EXPECT_EQ(b.count(), 0u);
    b.set(0, true);
    b.set(33, true);
    b.set(40, true);  // outside: ignored
    EXPECT_TRUE(b[0]);
    EXPECT_TRUE(b[33]);
    EXPECT_FALSE(b[40]);
    EXPECT_EQ(b.count(), 2u);
    uint32_t w[2];
    b.Copy(w, 2);
    EXPECT_EQ(w[0], 1u);
    // Bit 33 is bit 1 of the second 32-bit word, which therefore reads 2.
    EXPECT_EQ(w[1], 2u);
}

TEST(Bigbit, InitClearsBitsAtAndAboveTheSize)
{
    CBigbit b;
    const uint32_t words[1] = {0xffffffffu};
    b.Init(words, 4);
    EXPECT_EQ(b.count(), 4u);
    b.reset(4);
    EXPECT_EQ(b.count(), 0u);
}
