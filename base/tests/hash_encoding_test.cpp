/*
 * Checks MD5, SHA-1 and Base64 against published vectors, then their edge cases: input in pieces,
 * padding at block ends, short output room and malformed text. Digests are compared as lower-case
 * hex, which the helpers make from raw bytes. Buffers are often filled with a marker byte first,
 * so that a write past the promised end, or one that should not happen, shows up.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/md5.h"
#include "base/sha1.h"

namespace {

using common::Cryptography::SHA;

// Two digits for each byte, high half first, so a byte below 16 keeps its leading zero.
std::string hex(const unsigned char* p, size_t n)
{
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += kHex[p[i] >> 4];
        s += kHex[p[i] & 15];
    }
    return s;
}

// Asking for the digest finishes the hash, so this comes after all feeding.
std::string shaHex(SHA& sha)
{
    unsigned char d[20] = {};
    sha.binary(d, sizeof(d));
    return hex(d, sizeof(d));
}

// ---- MD5: the RFC 1321 test suite ----

struct DigestCase {
    std::string input;
    const char* digest;
};

TEST(Md5, Rfc1321TestSuiteInLowerCaseHex)
{
    const DigestCase cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        // The same digest is wanted for the explicit length and for lengths 0 and -1, which works
        // because no input here contains a zero byte.
        EXPECT_EQ(md5_encode2(c.input.c_str(), static_cast<int>(c.input.size())), c.digest) << c.input;
        // A length below 1 digests up to the terminating zero.
        EXPECT_EQ(md5_encode2(c.input.c_str(), 0), c.digest) << c.input;
        EXPECT_EQ(md5_encode2(c.input.c_str(), -1), c.digest) << c.input;
    }
}

TEST(Md5, LengthLimitsTheDigestedBytesAndKeepsLeadingZeroDigits)
{
    // Only the "a" of "abcdef" is digested. Its digest begins with a 0, so a formatter that drops
    // leading zeros would give fewer than 32 digits.
    const std::string d = md5_encode2("abcdef", 1);
    EXPECT_EQ(d, "0cc175b9c0f1b6a831c399e269772661");
    EXPECT_EQ(d.size(), 32u);
    // A null pointer with length 0 counts as empty input.
    EXPECT_EQ(md5_encode2(nullptr, 0), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5, PiecewiseAppendAcrossEveryBlockBoundaryMatchesOneShot)
{
    std::string text;
    for (int i = 0; i < 200; ++i) {
        text += static_cast<char>('a' + i % 26);
    }
    for (size_t len = 0; len <= text.size(); ++len) {
        const std::string expect = md5_encode2(text.c_str(), static_cast<int>(len));
        if (len == 0) {
            continue;  // 0 means "up to the zero" for md5_encode2
        }
        // MD5 works on blocks of 64 bytes, and 55 is the most that still leaves room for the
        // padding byte and the 8-byte length. The other cuts leave almost nothing, or end just
        // before, at and just after a block.
        for (size_t cut : {size_t{1}, size_t{55}, size_t{63}, size_t{64}, size_t{65}}) {
            if (cut > len) {
                continue;
            }
            md5_state_t st;
            md5_init_(&st);
            const auto* p = reinterpret_cast<const md5_byte_t*>(text.data());
            md5_append(&st, p, static_cast<int>(cut));
            // Appending zero or a negative number of bytes between the two pieces must leave the
            // state as it was.
            md5_append(&st, p + cut, 0);
            md5_append(&st, p + cut, -5);
            md5_append(&st, p + cut, static_cast<int>(len - cut));
            md5_byte_t d[16];
            md5_finish_(&st, d);
            ASSERT_EQ(hex(d, 16), expect) << "len " << len << " cut " << cut;
        }
    }
}

// ---- SHA-1: the FIPS 180-1 examples ----

TEST(Sha1, Fips180TestDigestsInOnePieceAndByteByByte)
{
    const DigestCase cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    // One feed lets whole blocks be taken straight from the input, while single bytes must gather
    // until a block is full. The million-byte case is exactly 15625 blocks, so its padding takes a
    // block of its own.
    for (const auto& c : cases) {
        SHA whole;
        whole.feed(c.input);
        EXPECT_EQ(shaHex(whole), c.digest);

        SHA bytes;
        for (char ch : c.input) {
            bytes.feed(&ch, 1);
        }
        EXPECT_EQ(shaHex(bytes), c.digest);
    }
}

TEST(Sha1, PaddingAroundTheLengthFieldBoundary)
{
    // 55 bytes fit the length in the same block, 56 need a second one.
    const DigestCase cases[] = {
        {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
    };
    // 55 bytes + 1 padding byte + 8 length bytes = 64, one full block. With 64 bytes of data the
    // block is full already and all the padding goes into the next.
    for (const auto& c : cases) {
        SHA sha;
        sha.feed(c.input);
        EXPECT_EQ(shaHex(sha), c.digest) << c.input.size();
    }
}

TEST(Sha1, ShortBinaryGivesThePrefixAndRepeatsTheSameBytes)
{
    SHA sha;
    sha.feed("abc", 3);
    unsigned char first[8] = {};
    // The first call finishes the hash, though it asks for only 8 of the 20 bytes. Later calls
    // must give the stored digest again, not pad a second time.
    sha.binary(first, sizeof(first));
    EXPECT_EQ(hex(first, 8), "a9993e364706816a");
    unsigned char again[20] = {};
    sha.binary(again, sizeof(again));
    EXPECT_EQ(hex(again, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
    unsigned char big[24];
    std::memset(big, 0xEE, sizeof(big));
    sha.binary(big, sizeof(big));
    EXPECT_EQ(hex(big, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(big[20], 0xEE) << "at most 20 bytes are written";
}

TEST(Sha1, FeedAfterBinaryCorruptsAndLaterBinaryWritesNothing)
{
    SHA sha;
    sha.feed("abc", 3);
    unsigned char d[20];
    sha.binary(d, sizeof(d));
    // Zero bytes after the digest change nothing; the single byte fed next marks the object as
    // corrupted.
    sha.feed("", 0);
    EXPECT_FALSE(sha.corrupted()) << "an empty feed does nothing";
    sha.feed("x", 1);
    EXPECT_TRUE(sha.corrupted());
    unsigned char after[20];
    // The marker bytes prove that the call leaves the output alone; a caller has to ask
    // corrupted() to tell.
    std::memset(after, 0x5A, sizeof(after));
    sha.binary(after, sizeof(after));
    for (unsigned char b : after) {
        EXPECT_EQ(b, 0x5A);
    }
}

// ---- Base64: RFC 4648 vectors and the strict decoder ----

struct B64Case {
    std::string plain;
    std::string text;
};

// Lengths 0 to 6 take in every remainder by 3, and so endings with no pad, one pad and two pads.
const B64Case kRfc4648[] = {
    {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},          {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

TEST(Base64, Rfc4648VectorsBothWays)
{
    for (const auto& c : kRfc4648) {
        EXPECT_EQ(Base64Encode(c.plain), c.text);
        // Old content must be replaced, not appended to.
        std::string out = "junk";
        EXPECT_TRUE(Base64Decode(c.text, out)) << c.text;
        EXPECT_EQ(out, c.plain);

        char buf[16];
        std::memset(buf, 'X', sizeof(buf));
        // The size helper leaves room for the closing zero, which the string comparison below
        // needs; the returned length doesn't count it.
        const size_t n = base64_encode(c.plain.data(), c.plain.size(), buf, base64_encode_buffer_size(c.plain.size()));
        EXPECT_EQ(n, c.text.size());
        EXPECT_STREQ(buf, c.text.c_str());
    }
}

TEST(Base64, AllByteValuesRoundTrip)
{
    std::string bytes;
    for (int i = 0; i < 256; ++i) {
        bytes += static_cast<char>(i);
    }
    // 37 is one more than a multiple of 3, so successive lengths pass through all three
    // remainders.
    for (size_t len = 0; len <= bytes.size(); len += 37) {
        const std::string plain = bytes.substr(0, len);
        std::string back;
        ASSERT_TRUE(Base64Decode(Base64Encode(plain), back));
        EXPECT_EQ(back, plain);
    }
    // The bits of FB FF split into 62, 63 and 60, that is '+', '/' and '8', so this reaches the
    // two characters that are neither letters nor digits.
    EXPECT_EQ(Base64Encode(std::string("\xfb\xff", 2)), "+/8=");
}

TEST(Base64, EncodeIntoExactRoomWritesNoZeroAndOneMoreByteGetsIt)
{
    char out[6];
    std::memset(out, 'X', sizeof(out));
    // "foo" needs 4 characters. Room for 4 gets the text alone and the marker after it stays; room
    // for 5 gets the zero as well.
    EXPECT_EQ(base64_encode("foo", 3, out, 4), 4u);
    EXPECT_EQ(std::string(out, 5), "Zm9vX");

    std::memset(out, 'X', sizeof(out));
    EXPECT_EQ(base64_encode("foo", 3, out, 5), 4u);
    // The length is given because the expected text has a zero inside, where a plain literal would
    // end.
    EXPECT_EQ(std::string(out, 6), std::string("Zm9v\0X", 6));
}

TEST(Base64, EncodeStopsWhereTheRoomEndsEvenInsideAGroup)
{
    struct Case {
        size_t room;
        std::string written;
    };
    // The whole text would be "Zm9vYg==", 8 characters; each room here is smaller and gets that
    // many of its first characters.
    const Case cases[] = {
        {0, ""}, {1, "Z"}, {2, "Zm"}, {3, "Zm9"}, {5, "Zm9vY"}, {7, "Zm9vYg="},
    };
    for (const auto& c : cases) {
        char out[12];
        std::memset(out, 'X', sizeof(out));
        EXPECT_EQ(base64_encode("foob", 4, out, c.room), c.written.size());
        EXPECT_EQ(std::string(out, c.written.size()), c.written);
        EXPECT_EQ(out[c.written.size()], 'X') << "no zero without room after the whole text";
    }
}

TEST(Base64, EncodeOfEmptyInputWritesOnlyTheZero)
{
    char out[2] = {'X', 'X'};
    EXPECT_EQ(base64_encode("", 0, out, 2), 0u);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(out[1], 'X');
    // With no room even the zero is left out.
    EXPECT_EQ(base64_encode("", 0, out, 0), 0u);
}

TEST(Base64, EncodeOfOneByteIsTwoCharactersAndTwoPads)
{
    // Built from a count and a character, since the literal "\0" would convert to an empty string.
    EXPECT_EQ(Base64Encode(std::string(1, '\0')), "AA==");
    // M is 0x4D, bits 01001101: the first six give 19, 'T', and the last two, filled up with
    // zeros, give 16, 'Q'.
    EXPECT_EQ(Base64Encode("M"), "TQ==");
}

TEST(Base64, StrictDecodeTable)
{
    struct Case {
        const char* text;
        bool ok;
        std::string bytes;
    };
    // `bytes` holds what was decoded before the fault, which is reported even on failure. In "TW
    // Fu" the two characters before the space carry 12 bits: one whole byte, 'M', and four bits
    // that are dropped.
    const Case cases[] = {
        {"", true, ""},
        {"TQ==", true, "M"},
        {"TQ", false, "M"},           // two characters alone
        {"TQ=", false, "M"},          // one pad
        {"T", false, ""},             // single character
        {"TWE=", true, "Ma"},
        {"TWE", false, "Ma"},
        {"TWFu", true, "Man"},
        {"TWFuT", false, "Man"},      // one leftover character
        {"TQ==TWFu", false, "M"},     // pad before the end
        {"TWE=TWFu", false, "Ma"},
        {"TQ=A", false, "M"},         // third pad without a fourth
        {"TW\nFu", false, "M"},       // line break
        {"TW Fu", false, "M"},        // space
        {"TW-u", false, "M"},         // URL-safe alphabet
        {"TW_u", false, "M"},
        {"=QQQ", false, ""},
        {"T=QQ", false, ""},
        {"TWFu====", false, "Man"},
    };
    for (const auto& c : cases) {
        unsigned char out[16];
        // Goes in as the room and comes back as the number of bytes written, so it is set anew for
        // each case.
        size_t n = sizeof(out);
        const size_t len = std::strlen(c.text);
        EXPECT_EQ(base64_decode(c.text, len, out, n), c.ok) << c.text;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.bytes) << c.text;

        std::string s;
        EXPECT_EQ(Base64Decode(c.text, s), c.ok) << c.text;
        EXPECT_EQ(s, c.bytes) << c.text;
    }
}

TEST(Base64, DecodeIntoOneByteOfRoomWritesOneAndStillChecksTheRest)
{
    unsigned char out[4] = {0, 0xEE, 0xEE, 0xEE};
    size_t n = 1;
    // Short room isn't an error: the result tells only whether the text is valid, and n how much
    // was stored.
    EXPECT_TRUE(base64_decode("TWFu", 4, out, n));
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(out[0], 'M');
    EXPECT_EQ(out[1], 0xEE);

    n = 1;
    EXPECT_FALSE(base64_decode("TWFu!!!!", 8, out, n)) << "input past the room is still checked";
    EXPECT_EQ(n, 1u);

    // With no room at all the call still serves as a check of the text.
    n = 0;
    EXPECT_TRUE(base64_decode("TWFu", 4, out, n));
    EXPECT_EQ(n, 0u);
}

TEST(Base64, SizeHelpersCoverTheEncodingAndItsZero)
{
    for (size_t len = 0; len < 10; ++len) {
        const std::string text = Base64Encode(std::string(len, 'q'));
        EXPECT_EQ(text.size(), base64_encoded_length(len));
        EXPECT_EQ(base64_encode_buffer_size(len), text.size() + 1);
        // Only a bound, since the text's length doesn't tell its pads: 7 and 9 bytes both encode
        // to 12 characters.
        EXPECT_GE(base64_decoded_max(text.size()), len);
    }
}

}  // namespace
