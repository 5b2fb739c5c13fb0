/*
 * Compares text helpers with tables of expected results: splitting, lower-casing, XML escaping,
 * time formatting, system error texts, and the names and option strings of mirror address types.
 * The calendar cases depend on the process-wide TZ variable, so a fixture saves it before a test
 * and puts it back after. Address types are looked up from name to number and back, and the option
 * parser must leave its outputs alone when it refuses a string.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/p2p_mirror_addr_type.h"
#include "base/str_util.h"

namespace {

using common::str::String;
using Pieces = std::vector<std::string>;

TEST(StringSplit, CutsAtEverySeparatorCharacterAndKeepsEmptyPieces)
{
    struct Case {
        std::string text;
        std::string separators;
        Pieces pieces;
    };
    // A text with n separator characters gives n + 1 pieces, so "," gives two empty ones and an
    // empty text gives one. With no separators the whole text is one piece.
    const Case cases[] = {
        {"a,b,c", ",", {"a", "b", "c"}},
        {"a,,b", ",", {"a", "", "b"}},
        {",a", ",", {"", "a"}},
        {"a,", ",", {"a", ""}},
        {"abc", ",", {"abc"}},
        {"", ",", {""}},
        {",", ",", {"", ""}},
        {"a,b;c", ",;", {"a", "b", "c"}},
        {"a;,b", ",;", {"a", "", "b"}},
        {"a<>b", "<>", {"a", "", "b"}},  // a set of characters, not a word
        {"a,b", "", {"a,b"}},
    };
    for (const auto& c : cases) {
        Pieces out;
        String::split(c.text, c.separators, out);
        EXPECT_EQ(out, c.pieces) << "'" << c.text << "' at '" << c.separators << "'";
    }
}

TEST(StringSplit, AppendsWithoutClearingTheList)
{
    // The earlier entry stays in front, so a caller reusing a list has to clear it first.
    Pieces out{"kept"};
    String::split("x y", " ", out);
    EXPECT_EQ(out, (Pieces{"kept", "x", "y"}));
}

TEST(StringToLower, ChangesOnlyAsciiLetters)
{
    EXPECT_EQ(String::toLower("AbC-XyZ 09"), "abc-xyz 09");
    // In Latin-1 the first two bytes are capital letters, which a locale-aware conversion could
    // change; only the final Q may.
    const std::string bytes("\xC4\xD6\x80Q", 4);
    EXPECT_EQ(String::toLower(bytes), std::string("\xC4\xD6\x80q", 4));
    EXPECT_EQ(String::toLower(""), "");
}

TEST(XmlEscape, EntitiesForTheFourMarkupCharactersOnly)
{
    EXPECT_EQ(common::str::XmlEscape("a<b>&\"c\"'"), "a&lt;b&gt;&amp;&quot;c&quot;'");
    // Escaping isn't idempotent: the ampersand of an entity already present is escaped again, so
    // text must pass through once.
    EXPECT_EQ(common::str::XmlEscape("&amp;"), "&amp;amp;");
    // The explicit length keeps the leading null byte, which would otherwise end the string at
    // once.
    EXPECT_EQ(common::str::XmlEscape(std::string("\0\xC4\n", 3)), std::string("\0\xC4\n", 3));
    EXPECT_EQ(common::str::XmlEscape(""), "");
}

class LocalZone : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tz = std::getenv("TZ");
        // Remembers whether TZ existed at all, since an empty TZ and an unset one mean different
        // zones.
        hadZone_ = tz != nullptr;
        if (hadZone_) {
            // Copied because a later setenv may invalidate the pointer that getenv returned.
            saved_ = tz;
        }
    }
    void TearDown() override
    {
        if (hadZone_) {
            setenv("TZ", saved_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        // Makes the C library read TZ again; otherwise the test's zone could linger for later
        // tests.
        tzset();
    }
    static void use(const char* zone)
    {
        setenv("TZ", zone, 1);
        tzset();
    }

private:
    bool hadZone_ = false;
    std::string saved_;
};

TEST_F(LocalZone, TimeToStringFormatsLocalCalendarTime)
{
    use("UTC0");
    struct Case {
        time_t t;
        const char* text;
    };
    const Case cases[] = {
        {0, "1970-01-01 00:00:00"},
        {951782400, "2000-02-29 00:00:00"},
        {1700000000, "2023-11-14 22:13:20"},
    };
    for (const auto& c : cases) {
        // Starts non-empty to show that the result replaces the text instead of being appended.
        std::string out = "old";
        EXPECT_EQ(String::TimeToString(out, c.t), 0);
        EXPECT_EQ(out, c.text);
    }
    // The offset in a POSIX zone string is what must be added to local time to get UTC, hence the
    // minus sign for the east.
    use("XST-2");  // two hours east of UTC
    std::string out;
    String::TimeToString(out, 0);
    EXPECT_EQ(out, "1970-01-01 02:00:00");
}

TEST(StringTimeToString, LeavesTheTextWhenTheTimeCannotBeConverted)
{
    if (sizeof(time_t) < 8) {
        GTEST_SKIP() << "every 32-bit time converts";
    }
    std::string out = "unchanged";
    // At 2 to the power of 62 seconds the year no longer fits the int in struct tm. The return
    // value is 0 here too, so only the untouched text shows that nothing was converted.
    EXPECT_EQ(String::TimeToString(out, static_cast<time_t>(1) << 62), 0);
    EXPECT_EQ(out, "unchanged");
}

TEST(SystemError, LastErrorAndItsText)
{
    // Set right before the call, since a library call in between could overwrite errno.
    errno = ENOENT;
    EXPECT_EQ(zovo::error(), ENOENT);
    EXPECT_EQ(zovo::format_message(ENOENT), std::strerror(ENOENT));
    EXPECT_FALSE(zovo::format_message(123456).empty());
}

TEST(MirrorAddrType, EveryNameInBothSpellingsAndMinusOneOtherwise)
{
    // The index is the type number, and its bits follow the name: 1 for private, 2 for tcp, 4 for
    // ip6. So 5 = 4 + 1 is udp_private_ip6.
    const char* names[8] = {"udp_public_ip4", "udp_private_ip4", "tcp_public_ip4", "tcp_private_ip4",
                            "udp_public_ip6", "udp_private_ip6", "tcp_public_ip6", "tcp_private_ip6"};
    for (int type = 0; type < 8; ++type) {
        std::string spaced = names[type];
        for (char& c : spaced) {
            if (c == '_') {
                c = ' ';
            }
        }
        EXPECT_EQ(get_p2p_mirror_preset_addr_type(names[type]), type) << names[type];
        EXPECT_EQ(get_p2p_mirror_preset_addr_type(spaced.c_str()), type) << spaced;
    }
    // The match is exact: other case, outer blanks, mixed separators and a name one character
    // short or long all fail. The fallback text "unknown type" doesn't map back to a type either.
    const char* others[] = {"",
                            "UDP_PUBLIC_IP4",
                            "udp_public_ip4 ",
                            " udp_public_ip4",
                            "udp_public ip4",
                            "udp-public-ip4",
                            "udp_public_ip",
                            "udp_public_ip46",
                            "unknown type",
                            "0"};
    for (const char* other : others) {
        EXPECT_EQ(get_p2p_mirror_preset_addr_type(other), -1) << "'" << other << "'";
    }
    EXPECT_EQ(get_p2p_mirror_preset_addr_type(nullptr), -1);
}

TEST(MirrorAddrType, NamesAndDescriptionsRoundTripAndUnknownOutsideZeroToSeven)
{
    for (int type = 0; type < 8; ++type) {
        std::string name = get_p2p_mirror_preset_addr_type_name(type);
        std::string desc = get_p2p_mirror_preset_addr_type_desc(type);
        EXPECT_EQ(get_p2p_mirror_preset_addr_type(name.c_str()), type) << name;
        EXPECT_EQ(get_p2p_mirror_preset_addr_type(desc.c_str()), type) << desc;
        EXPECT_EQ(name.find(' '), std::string::npos) << name;
        EXPECT_EQ(desc.find('_'), std::string::npos) << desc;
    }
    EXPECT_STREQ(get_p2p_mirror_preset_addr_type_name(0), "udp_public_ip4");
    EXPECT_STREQ(get_p2p_mirror_preset_addr_type_desc(7), "tcp private ip6");
    // The values next to both ends of the range, and one far beyond it.
    for (int type : {-1, 8, 1000}) {
        EXPECT_STREQ(get_p2p_mirror_preset_addr_type_name(type), "unknown type");
        EXPECT_STREQ(get_p2p_mirror_preset_addr_type_desc(type), "unknown type");
    }
}

TEST(MirrorAddrOption, ParsesTypeAddressAndPort)
{
    struct Case {
        const char* text;
        int type;
        const char* addr;
        uint16_t port;
    };
    // Only commas separate the pieces, so the colons of an IPv6 address survive. The address may
    // be a plain word such as "host"; it isn't required to be numeric.
    const Case cases[] = {
        {"tcp private ip6,fd00::1,443", 7, "fd00::1", 443},
        {"udp_public_ip4,203.0.113.5,1", 0, "203.0.113.5", 1},
        {"udp private ip4,10.0.0.2,65535", 1, "10.0.0.2", 65535},
        {"tcp_public_ip6,2001:db8::2, 8080", 6, "2001:db8::2", 8080},  // atoi skips blanks
        {"tcp_public_ip4,host,80x", 2, "host", 80},                     // and stops at the first non-digit
    };
    for (const auto& c : cases) {
        // No row expects type -5 or port 0, so a match proves that the parser wrote them.
        int type = -5;
        std::string addr;
        uint16_t port = 0;
        ASSERT_TRUE(parse_p2p_preset_mirror_addr_string(c.text, type, addr, port)) << c.text;
        EXPECT_EQ(type, c.type) << c.text;
        EXPECT_EQ(addr, c.addr) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
}

TEST(MirrorAddrOption, RejectsBadValuesAndKeepsTheOutputs)
{
    // Valid ports run from 1 to 65535. Narrowed to uint16_t before the check, -1 would become
    // 65535 and pass.
    const char* bad[] = {
        "udp_public_ip4,1.2.3.4,0",       // port 0
        "udp_public_ip4,,80",             // empty address
        "udp_public_ip4,1.2.3.4",         // two pieces
        "udp_public_ip4,1.2.3.4,80,9",    // four pieces
        "udp_public_ip4,1.2.3.4,65536",
        "udp_public_ip4,1.2.3.4,-1",
        "udp_public_ip4,1.2.3.4,port",
        "udp_public_ip4,1.2.3.4,",
        "udp_public_ip4,1.2.3.4,99999999999999999999",
        "UDP_PUBLIC_IP4,1.2.3.4,80",
        "udp_mirror,1.2.3.4,80",
        "",
    };
    for (const char* text : bad) {
        // Several rows start with a valid type and fail later, so these values also show that
        // nothing is stored before the whole text is accepted.
        int type = 3;
        std::string addr = "before";
        uint16_t port = 77;
        EXPECT_FALSE(parse_p2p_preset_mirror_addr_string(text, type, addr, port)) << text;
        EXPECT_EQ(type, 3) << text;
        EXPECT_EQ(addr, "before") << text;
        EXPECT_EQ(port, 77) << text;
    }
}

}  // namespace
