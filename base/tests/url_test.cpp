/*
 * Checks the percent-encoding pair and the URL splitter against tables of inputs and expected
 * results. The encoder and the decoder are first tested apart; the decoder is then compared with a
 * hexadecimal stream read, and last the two are run as a round trip. The parser cases ask for all
 * eight parts of each URL, so that a part which should be absent is checked as closely as one with
 * text.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "base/urlcode.h"
#include "base/urlparser.h"

namespace {

TEST(UrlEncode, EscapesAllButLettersAndDigitsInUpperCaseHex)
{
    struct Case {
        // A std::string and not a char pointer, because one case holds a zero byte in its middle.
        std::string text;
        std::string encoded;
    };
    // Bytes are escaped one at a time, with no notion of a character set: "=" is 0x3D, which
    // splits into the digits 3 and 13 and gives "%3D".
    const Case cases[] = {
        {"a b&c=1", "a%20b%26c%3D1"},
        {"abc", "abc"},
        {"\xE4", "%E4"},
        {"AZaz09", "AZaz09"},
        {"-._~", "%2D%2E%5F%7E"},
        {"+%/", "%2B%25%2F"},
        {"\x01\x7F\xFF", "%01%7F%FF"},
        {"", ""},
        {std::string("ab\0cd", 5), "ab"},  // stops at the first zero byte
    };
    for (const auto& c : cases) {
        EXPECT_EQ(url_encode(c.text), c.encoded) << c.encoded;
    }
    // The pointer overload answers null with the empty string before it reads any byte.
    EXPECT_EQ(url_encode(static_cast<const char*>(nullptr)), "");
}

TEST(UrlDecode, DecodesPlusAndEscapesAndRejectsMalformedText)
{
    struct Case {
        std::string text;
        std::string decoded;
    };
    // The empty string is the result for empty input and for malformed text alike. "ok%" loses its
    // good start too, because the decoder drops what it has built at the first bad escape. For
    // "%-1" the value read is -1, whose low byte is 0xFF.
    const Case cases[] = {
        {"a+b%41", "a bA"},
        {"", ""},
        {"plain", "plain"},
        {"%", ""},                      // fewer than two bytes after "%"
        {"ab%4", ""},
        {"%zz", ""},                    // no number
        {"%4G", std::string("\x04", 1)},  // reading stops at G, both bytes consumed
        {"%4Gx", std::string("\x04x", 2)},
        {"%e4%E4", "\xE4\xE4"},
        {"%20%2B+", " + "},
        {"%00", std::string("\0", 1)},
        {"% 4", std::string("\x04", 1)},  // leading blank skipped
        {"%-1", "\xFF"},                 // sign allowed, low byte kept
        {"%+f", "\x0F"},
        {"%0x", ""},                     // a hex prefix with no digits
        {"%  ", ""},
        {"ok%", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(url_decode(c.text), c.decoded) << "'" << c.text << "'";
    }
}

TEST(UrlDecode, EveryEscapeReadsLikeAHexNumberFromAStream)
{
    // Walks all 256 * 256 = 65,536 byte pairs, so that blanks, signs, prefixes and bytes above
    // 0x7F meet in every combination.
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            // The braces pick the initializer-list constructor, which keeps a zero byte as one of
            // the two characters.
            const std::string two{static_cast<char>(a), static_cast<char>(b)};
            std::istringstream in(two);
            int v = 0;
            in >> std::hex >> v;
            // Reading up to the end of the text sets the eof state even on success, so fail() is
            // asked and not good(). "-f" reads as -15 and keeps the low byte 0xF1.
            const std::string expect = in.fail() ? std::string() : std::string(1, static_cast<char>(v & 0xFF));
            // ASSERT ends the test at the first mismatch, where EXPECT could print thousands.
            ASSERT_EQ(url_decode("%" + two), expect) << "bytes " << a << " " << b;
        }
    }
}

TEST(UrlCode, DecodeReversesEncode)
{
    std::string bytes;
    // Starts at 1 because the encoder stops at the first zero byte; a zero in front would leave
    // nothing to compare.
    for (int i = 1; i < 256; ++i) {
        bytes += static_cast<char>(i);
    }
    EXPECT_EQ(url_decode(url_encode(bytes)), bytes);
}

using P = UrlParser;

// One URL with its expected parts. The array is indexed by the numeric URL_ values 0 to 7, so its
// columns must keep the order of the enum.
struct UrlCase {
    const char* url;
    // Expected value per part, nullptr where the part must be absent.
    const char* parts[8];
};

TEST(UrlParser, SplitsUrlsIntoTheirParts)
{
    const UrlCase cases[] = {
        //  url                                     scheme   user   pass   host    port    path    query   fragment
        {"https://h:8443/a/b?x=1#f",               {"https", nullptr, nullptr, "h", "8443", "/a/b", "x=1", "f"}},
        {"http://h:80",                            {"http", nullptr, nullptr, "h", "80", nullptr, nullptr, nullptr}},
        {"http://example.com/",                    {"http", nullptr, nullptr, "example.com", nullptr, "/", nullptr, nullptr}},
        {"https:\\\\h\\a\\b?q",                    {"https", nullptr, nullptr, "h", nullptr, "/a/b", "q", nullptr}},
        {"ftp://alice@h:21/x",                     {"ftp", "alice", nullptr, "h", "21", "/x", nullptr, nullptr}},
        {"ftp://alice:s3@h/x",                     {"ftp", "alice", "s3", "h", nullptr, "/x", nullptr, nullptr}},
        {"ftp://alice:@h",                         {"ftp", "alice", "", "h", nullptr, nullptr, nullptr, nullptr}},
        {"http://h/a#b",                           {"http", nullptr, nullptr, "h", nullptr, "/a#b", nullptr, nullptr}},
        {"http://h/p?a=1?b#c#d",                   {"http", nullptr, nullptr, "h", nullptr, "/p", "a=1?b", "c#d"}},
        {"http://h/p?",                            {"http", nullptr, nullptr, "h", nullptr, "/p", "", nullptr}},
        {"h:1/p",                                  {nullptr, nullptr, nullptr, "h", "1", "/p", nullptr, nullptr}},
        {"/only/path?x",                           {nullptr, nullptr, nullptr, "", nullptr, "/only/path", "x", nullptr}},
        {"http://",                                {"http", nullptr, nullptr, "", nullptr, nullptr, nullptr, nullptr}},
        {"",                                       {nullptr, nullptr, nullptr, "", nullptr, nullptr, nullptr, nullptr}},
        {"http://h:/p",                            {"http", nullptr, nullptr, "h", "", "/p", nullptr, nullptr}},
    };
    for (const auto& c : cases) {
        const UrlParser u(c.url);
        for (int part = P::SCHEME; part <= P::FRAGMENT; ++part) {
            const auto key = static_cast<P::URL_>(part);
            if (c.parts[part] == nullptr) {
                EXPECT_FALSE(u.has(key)) << c.url << " part " << part;
                // An absent part also reads as the empty string, so only has() tells it from a
                // part that is there but empty, such as the password in "alice:@h".
                EXPECT_EQ(u(key), "") << c.url << " part " << part;
            } else {
                EXPECT_TRUE(u.has(key)) << c.url << " part " << part;
                EXPECT_EQ(u(key), c.parts[part]) << c.url << " part " << part;
            }
        }
    }
}

TEST(UrlParser, KeepsTheTextWithBackslashesAsSlashes)
{
    EXPECT_EQ(UrlParser("http:\\\\h\\x").url(), "http://h/x");
    const UrlParser empty(nullptr);
    EXPECT_EQ(empty.url(), "");
    EXPECT_TRUE(empty.has(P::HOST));
}

}  // namespace
