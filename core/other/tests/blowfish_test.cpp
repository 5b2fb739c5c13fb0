/*
 * Checks CBlowfish through its ciphertext: fixed results, the round trip back to the input,
 * leftover bytes, in-place use and the key length limit. keyed builds a cipher with its key
 * already set, and hex turns raw output into text so that a mismatch prints readably.
 */
#include "core/other/blowfish.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
std::string hex(const unsigned char* p, size_t n)
{
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

CBlowfish keyed(const std::string& key)
{
    CBlowfish bf;
    bf.SetKey(reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size()));
    return bf;
}
}  // namespace

// Known answers of this variant (zero initial P-array, little-endian halves),
// computed with an independent implementation that reproduces the published
// test vectors when given the published P-array.
TEST(Blowfish, KnownAnswersOfTheZeroPVariant)
{
    // The bytes 00 to 0f fill two 8-byte blocks, so no trailing bytes are involved here.
    unsigned char in[16];
    for (int i = 0; i < 16; ++i) in[i] = static_cast<unsigned char>(i);
    unsigned char out[16];
    CBlowfish bf = keyed("0123456789abcdef");
    EXPECT_EQ(bf.EnCode(in, out, 16), 0);
    EXPECT_EQ(hex(out, 16), "4863c5844f8f94ac3d5683c6e5519fd8");

    unsigned char back[16];
    EXPECT_EQ(bf.DeCode(out, back, 16), 0);
    EXPECT_EQ(hex(back, 16), hex(in, 16));
}

TEST(Blowfish, TrailingBytesBeyondTheLastBlockAreCopied)
{
    const std::string text = "abcdefghijkl";
    unsigned char out[12];
    CBlowfish bf = keyed("key");
    bf.EnCode(reinterpret_cast<const unsigned char*>(text.data()), out, 12);
    // Twelve bytes are one enciphered block plus four bytes left over; the final 696a6b6c is plain
    // ASCII for "ijkl".
    EXPECT_EQ(hex(out, 12), "df2d4986e9a30c29696a6b6c");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out) + 8, 4), "ijkl");
}

TEST(Blowfish, InPlaceRoundTripAndZeroLength)
{
    // Forty bytes are five whole blocks, so the round trip covers the entire buffer while source
    // and destination are the same memory.
    std::vector<unsigned char> buf(40);
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<unsigned char>(i * 7);
    auto orig = buf;
    CBlowfish bf = keyed("in place");
    bf.EnCode(buf.data(), buf.data(), 40);
    EXPECT_NE(buf, orig);
    bf.DeCode(buf.data(), buf.data(), 40);
    EXPECT_EQ(buf, orig);

    unsigned char untouched[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(bf.EnCode(orig.data(), untouched, 0), 0);
    EXPECT_EQ(untouched[0], 1);
}

TEST(Blowfish, KeyLongerThan56BytesUsesTheFirst56)
{
    std::string k60;
    // The key bytes run from 1 to 60 without repeating. Cutting at 56 must change nothing, while
    // cutting at 55 must change the result, which shows that byte 56 still counts.
    for (int i = 1; i <= 60; ++i) k60 += static_cast<char>(i);
    unsigned char zero[8] = {};
    unsigned char a[8], b[8], c[8];
    keyed(k60).EnCode(zero, a, 8);
    keyed(k60.substr(0, 56)).EnCode(zero, b, 8);
    keyed(k60.substr(0, 55)).EnCode(zero, c, 8);
    EXPECT_EQ(hex(a, 8), "639a2f2382ba1b3f");
    EXPECT_EQ(hex(b, 8), hex(a, 8));
    EXPECT_EQ(hex(c, 8), "ddb823f9a01232df");
}
