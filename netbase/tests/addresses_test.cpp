/*
 * Checks how addresses are parsed, printed, compared, masked and converted to and from socket
 * structures, then how the byte buffer grows and reads, and how millisecond times compare across
 * the 32-bit wrap. The tests share no state, so they can run in any order. Those with many inputs
 * loop over a table and print the input on failure, which tells the rows apart. Where a call must
 * reset its output, the test first puts something else there, so that an untouched output cannot
 * pass.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "netbase/bytebuffer.h"
#include "netbase/ipaddress.h"
#include "netbase/socketaddress.h"
#include "netbase/timeutils.h"

using namespace talk_base;

namespace {

// Uses EXPECT because gtest's ASSERT macros need a function that returns void. After a bad text
// the test is marked failed but goes on with whatever address is left.
IPAddress Ip(const char* text)
{
    IPAddress ip;
    EXPECT_TRUE(IPFromString(text, &ip)) << text;
    return ip;
}

}  // namespace

// In a row with ok false the remaining fields are not compared, so their values have no effect.
struct FromStringCase {
    const char* text;
    bool ok;
    const char* host;
    const char* ip;  // expected IP text; "" for unspecified
    int port;
    bool literal;
};

TEST(SocketAddress, FromStringParsesEachForm)
{
    // The port keeps its low 16 bits, so 70000 becomes 70000 - 65536 = 4464. Its digits end at the
    // first letter, so "12ab" gives 12, and an empty port gives 0. A text with no port separator
    // fails, even a bracketed address.
    const FromStringCase cases[] = {
        {"1.2.3.4:80", true, "1.2.3.4", "1.2.3.4", 80, true},
        {"[::1]:443", true, "::1", "::1", 443, true},
        {"name:70000", true, "name", "", 4464, false},
        {"host.example:", true, "host.example", "", 0, false},
        {"host:12ab", true, "host", "", 12, false},
        {"[::1]", false, "", "", 0, false},
        {"bare-name", false, "", "", 0, false},
        {"", false, "", "", 0, false},
    };
    for (const auto& c : cases) {
        SocketAddress a;
        EXPECT_EQ(c.ok, a.FromString(c.text)) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(c.host, a.hostname()) << c.text;
        EXPECT_EQ(c.ip, a.ipaddr().ToString()) << c.text;
        EXPECT_EQ(c.port, a.port()) << c.text;
        EXPECT_EQ(c.literal, a.literal()) << c.text;
    }
}

TEST(SocketAddress, FromStringWithoutClosingBracketLeavesAddressAlone)
{
    // Starts from a filled address, since with an empty one a cleared result would look the same
    // as an untouched one.
    SocketAddress a("10.0.0.1", 9);
    EXPECT_TRUE(a.FromString("[::1"));
    EXPECT_EQ("10.0.0.1:9", a.ToString());
}

TEST(SocketAddress, ToStringShowsNameOrBracketedAddress)
{
    EXPECT_EQ("relay.example:8080", SocketAddress("relay.example", 8080).ToString());
    // The brackets keep the colons of an IPv6 address apart from the one before the port.
    EXPECT_EQ("[::1]:443", SocketAddress(Ip("::1"), 443).ToString());
    EXPECT_EQ("1.2.3.4:80", SocketAddress("1.2.3.4", 80).ToString());
    // The integer is in host order with the first octet highest: 7F, 00, 00, 01 is 127.0.0.1.
    EXPECT_EQ("127.0.0.1:5", SocketAddress(0x7F000001u, 5).ToString());
    std::ostringstream os;
    os << SocketAddress("a", 1);
    EXPECT_EQ("a:1", os.str());
}

TEST(SocketAddress, PortIsTruncatedTo16Bits)
{
    SocketAddress a("x", 70000);
    EXPECT_EQ(4464, a.port());
}

TEST(SocketAddress, EqualityFollowsIpsAndAnyAddressNames)
{
    // Neither name has been resolved, so both IPs are unspecified and count as equal although the
    // names differ.
    EXPECT_TRUE(SocketAddress("a.example", 1).EqualIPs(SocketAddress("b.example", 1)));
    SocketAddress any1(0u, 1), any2(0u, 1);
    EXPECT_TRUE(any1 == any2);
    SocketAddress named_any("0.0.0.0", 1);
    EXPECT_FALSE(named_any == any1);  // host names differ on an any-address
    // For an ordinary address the IP and port decide, so one built from text equals one built from
    // an IPAddress.
    EXPECT_TRUE(SocketAddress("1.2.3.4", 80) == SocketAddress(Ip("1.2.3.4"), 80));
    EXPECT_FALSE(SocketAddress("1.2.3.4", 80) == SocketAddress("1.2.3.4", 81));
}

TEST(SocketAddress, UnresolvedAndClear)
{
    SocketAddress a("relay.example", 1);
    EXPECT_TRUE(a.IsUnresolvedIP());
    EXPECT_FALSE(SocketAddress("1.2.3.4", 1).IsUnresolvedIP());
    a.Clear();
    EXPECT_TRUE(a.hostname().empty());
    EXPECT_EQ(0, a.port());
    // Unresolved means a name without an IP. Once the name is cleared too, there is nothing left
    // to resolve.
    EXPECT_FALSE(a.IsUnresolvedIP());
    EXPECT_TRUE(SocketAddress(0u, 0).IsAnyIP());
}

TEST(SocketAddress, SockAddrStorageRoundTrips)
{
    sockaddr_storage ss;
    // The fill pattern makes the comparison below prove that the whole structure is zeroed, even
    // though the returned length is 0.
    std::memset(&ss, 0xAB, sizeof(ss));
    EXPECT_EQ(0, SocketAddress().ToSockAddrStorage(&ss));
    const sockaddr_storage zero{};
    EXPECT_EQ(0, std::memcmp(&ss, &zero, sizeof(ss)));

    // The result is the length of the structure for the family: 16 bytes for sockaddr_in here, 28
    // for sockaddr_in6 below.
    EXPECT_EQ(16, SocketAddress("1.2.3.4", 80).ToSockAddrStorage(&ss));
    auto* s4 = reinterpret_cast<sockaddr_in*>(&ss);
    EXPECT_EQ(htons(80), s4->sin_port);
    SocketAddress back;
    ASSERT_TRUE(SocketAddressFromSockAddrStorage(ss, &back));
    EXPECT_EQ("1.2.3.4:80", back.ToString());
    // A socket address has no room for a host name, so the name is lost on the way through.
    EXPECT_TRUE(back.hostname().empty());

    SocketAddress v6(Ip("fe80::1"), 443);
    v6.SetScopeID(3);
    EXPECT_EQ(28, v6.ToSockAddrStorage(&ss));
    ASSERT_TRUE(SocketAddressFromSockAddrStorage(ss, &back));
    // The scope id survives the round trip, but the text form below does not show it.
    EXPECT_EQ(3, back.scope_id());
    EXPECT_EQ("[fe80::1]:443", back.ToString());

    sockaddr_storage other{};
    other.ss_family = AF_UNIX;
    EXPECT_FALSE(SocketAddressFromSockAddrStorage(other, &back));
    EXPECT_FALSE(SocketAddressFromSockAddrStorage(ss, nullptr));
}

TEST(SocketAddress, ToSockAddrOnlyForIpv4)
{
    sockaddr_in sin;
    SocketAddress("9.8.7.6", 53).ToSockAddr(&sin);
    EXPECT_EQ(AF_INET, sin.sin_family);
    EXPECT_EQ(htons(53), sin.sin_port);
    EXPECT_EQ(htonl(0x09080706u), sin.sin_addr.s_addr);
    // Reuses sin, which still holds AF_INET from the call above, so a family of 0 shows that the
    // call reset it.
    SocketAddress(Ip("::1"), 53).ToSockAddr(&sin);
    EXPECT_EQ(0, sin.sin_family);
}

TEST(IPAddress, ParsesBothFamiliesAndFailsToUnspecified)
{
    IPAddress ip = Ip("10.1.2.3");
    EXPECT_EQ(AF_INET, ip.family());
    EXPECT_EQ(0x0A010203u, ip.v4AddressAsHostOrderInteger());
    EXPECT_EQ(AF_INET6, Ip("2001:db8::1").family());
    EXPECT_EQ(0u, Ip("::1").v4AddressAsHostOrderInteger());
    EXPECT_FALSE(IPFromString("300.1.1.1", &ip));
    EXPECT_TRUE(IPIsUnspec(ip));
    EXPECT_FALSE(IPFromString("1.2.3.4", nullptr));
    EXPECT_EQ("", IPAddress().ToString());
}

TEST(IPAddress, OrdersUnspecifiedThenV4ThenV6)
{
    IPAddress none, a = Ip("1.2.3.4"), b = Ip("1.2.3.5"), c = Ip("::1"), d = Ip("::2");
    EXPECT_TRUE(none < a);
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(b < c);
    EXPECT_TRUE(c < d);
    EXPECT_FALSE(c < a);
    EXPECT_TRUE(d > c);
    EXPECT_FALSE(a > a);
    EXPECT_TRUE(IPAddress() == IPAddress());
}

TEST(IPAddress, AnyAddresses)
{
    EXPECT_TRUE(IPIsAny(Ip("0.0.0.0")));
    EXPECT_TRUE(IPIsAny(Ip("::")));
    EXPECT_FALSE(IPIsAny(Ip("0.0.0.1")));
    EXPECT_FALSE(IPIsAny(IPAddress()));
}

struct TruncateCase {
    const char* in;
    int length;
    const char* out;  // "" means unspecified
};

TEST(IPAddress, TruncateKeepsThePrefix)
{
    const TruncateCase cases[] = {
        {"10.1.2.3", 8, "10.0.0.0"},  {"10.1.2.3", 0, "0.0.0.0"},  {"::1", 0, "0.0.0.0"},
        {"10.1.2.3", 32, "10.1.2.3"}, {"10.1.2.3", 40, "10.1.2.3"}, {"10.1.2.3", -1, ""},
        {"10.1.2.3", 20, "10.1.0.0"}, {"2001:db8:1:2::5", 48, "2001:db8:1::"},
        {"2001:db8:1:2::5", 32, "2001:db8::"}, {"2001:db8:1:2::5", 128, "2001:db8:1:2::5"},
        {"2001:db8:ffff:ffff::", 40, "2001:db8:ff00::"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.out, TruncateIP(Ip(c.in), c.length).ToString()) << c.in << "/" << c.length;
    }
    EXPECT_TRUE(IPIsUnspec(TruncateIP(IPAddress(), 8)));
}

struct MaskCase {
    const char* mask;
    int bits;
};

TEST(IPAddress, CountMaskBits)
{
    const MaskCase cases[] = {
        {"255.255.255.0", 24}, {"255.0.255.0", 24}, {"0.0.0.0", 0}, {"255.255.255.255", 32},
        {"128.0.0.0", 1}, {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 128}, {"ffff:ffff:ffff:ff00::", 56},
        {"ffff:ffff::", 32}, {"::", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.bits, CountIPMaskBits(Ip(c.mask))) << c.mask;
    EXPECT_EQ(0, CountIPMaskBits(IPAddress()));
}

TEST(IPAddress, ConvertInetNtopRejectsOtherFamilies)
{
    char buf[64];
    EXPECT_TRUE(ConvertInetNtop(Ip("1.2.3.4"), buf, sizeof(buf)));
    EXPECT_STREQ("1.2.3.4", buf);
    EXPECT_FALSE(ConvertInetNtop(IPAddress(), buf, sizeof(buf)));
    EXPECT_FALSE(ConvertInetNtop(Ip("1.2.3.4"), buf, 3));  // too small
    sockaddr_storage ss;
    SocketAddress(Ip("::1"), 1).ToSockAddrStorage(&ss);
    // This form takes a socket address structure and finds the IP in it.
    EXPECT_TRUE(ConvertInetNtop(&ss, buf, sizeof(buf)));
    EXPECT_STREQ("::1", buf);
}

TEST(IPAddress, FromAddrInfo)
{
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(0x7F000001u);
    // ai_family stays 0, so the success below shows that the family comes from the sockaddr that
    // ai_addr points to.
    addrinfo ai{};
    ai.ai_addr = reinterpret_cast<sockaddr*>(&sin);
    IPAddress ip;
    ASSERT_TRUE(IPFromAddrInfo(&ai, &ip));
    EXPECT_EQ("127.0.0.1", ip.ToString());
    ai.ai_addr = nullptr;
    EXPECT_FALSE(IPFromAddrInfo(&ai, &ip));
    EXPECT_FALSE(IPFromAddrInfo(nullptr, &ip));
}

TEST(ByteBuffer, GrowsByHalfOrToTheNeed)
{
    struct Case {
        size_t write;
        size_t capacity;
    } cases[] = {{5000, 6144}, {7000, 7000}, {4096, 4096}};
    // A new buffer holds 4096 bytes. Half as much again is 6144, which is enough for 5000; 7000
    // needs more, so the capacity becomes exactly 7000. Writing 4096 fits without growth.
    for (const auto& c : cases) {
        ByteBuffer b;
        std::string data(c.write, 'x');
        b.WriteBytes(data.data(), data.size());
        EXPECT_EQ(c.capacity, b.Capacity()) << c.write;
        EXPECT_EQ(c.write, b.Length());
    }
}

TEST(ByteBuffer, CompactsInPlaceAfterReads)
{
    ByteBuffer b;
    std::string data(4000, 'a');
    b.WriteBytes(data.data(), data.size());
    ASSERT_TRUE(b.Consume(3000));
    // Taken after Consume, so the difference below belongs to the write alone. Only 96 bytes are
    // free at the end, so the unread 1000 must move to the front first.
    int v = b.Version();
    b.WriteBytes(data.data(), 2000);  // 1000 unread + 2000 fits in 4096 after compaction
    EXPECT_EQ(v + 1, b.Version());
    EXPECT_EQ(4096u, b.Capacity());
    EXPECT_EQ(3000u, b.Length());
}

TEST(ByteBuffer, ReadsRespectOrderAndRefuseShortData)
{
    ByteBuffer b;
    b.WriteUInt8(0x01);
    b.WriteUInt16(0x0203);
    b.WriteUInt32(0x04050607);
    // The default order is big-endian, so the values' bytes lie in the order in which they are
    // written in hex.
    EXPECT_EQ(0, std::memcmp(b.Data(), "\x01\x02\x03\x04\x05\x06\x07", 7));
    uint8_t u8;
    uint16_t u16;
    uint32_t u32;
    ASSERT_TRUE(b.ReadUInt8(&u8));
    ASSERT_TRUE(b.ReadUInt16(&u16));
    EXPECT_EQ(0x01, u8);
    EXPECT_EQ(0x0203, u16);
    // Of the 7 bytes, 3 have been read and this drops one more. The 3 left are too few for a
    // 32-bit read, which must fail without consuming them.
    ASSERT_TRUE(b.Consume(1));
    EXPECT_EQ(3u, b.Length());
    EXPECT_FALSE(b.ReadUInt32(&u32));
    EXPECT_EQ(3u, b.Length());
    EXPECT_FALSE(b.Consume(4));
    EXPECT_EQ(3u, b.Length());
    EXPECT_FALSE(b.ReadUInt8(nullptr));

    ByteBuffer h(ByteBuffer::ORDER_HOST);
    h.WriteUInt16(0x0102);
    uint16_t raw;
    // Copying into an integer of the same host makes this check hold on either byte order.
    std::memcpy(&raw, h.Data(), 2);
    EXPECT_EQ(0x0102, raw);
}

TEST(ByteBuffer, FromBytesHasExactCapacity)
{
    ByteBuffer b("abc", 3);
    EXPECT_EQ(3u, b.Capacity());
    EXPECT_EQ(3u, b.Length());
    // With null data the length only sets the capacity, and the buffer starts empty.
    ByteBuffer e(nullptr, 10);
    EXPECT_EQ(0u, e.Length());
    EXPECT_EQ(10u, e.Capacity());
}

TEST(Time, ComparisonsSurviveTheWrap)
{
    // This is 0xFFFFFFF0. From here to 16 is 16 + 16 = 32 ms modulo 2^32, so the numerically
    // smaller value is the later one.
    const uint32_t before = 0xFFFFFFFFu - 15;  // 16 ms before the wrap
    const uint32_t after = 16;                   // 16 ms after it
    EXPECT_TRUE(TimeIsLater(before, after));
    EXPECT_FALSE(TimeIsLater(after, before));
    EXPECT_EQ(32, TimeDiff(after, before));
    EXPECT_EQ(-32, TimeDiff(before, after));
    EXPECT_FALSE(TimeIsLater(5, 5));
    EXPECT_EQ(after, TimeMax(before, after));
    EXPECT_EQ(before, TimeMin(before, after));
}

TEST(Time, FollowsTheMonotonicClock)
{
    uint32_t t = Time();
    // The second argument is the one asked about: t was read first, so it cannot be later than a
    // time 100 ms ahead.
    EXPECT_FALSE(TimeIsLater(TimeAfter(100), t));
    // The margin of 100 ms allows for a delay between the two clock reads.
    EXPECT_GE(TimeUntil(TimeAfter(1000)), 900);
    EXPECT_GE(TimeSince(t), 0);
}
