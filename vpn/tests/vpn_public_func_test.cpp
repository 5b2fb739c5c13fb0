/*
 * Checks the small helpers that tell the program about its own machine: identifiers, hardware
 * addresses, system names, endpoint texts and the local address for outgoing traffic. Some of that
 * state is process-wide, so the fixtures install a fake system source or a counting probe before
 * each test and take it out afterwards. Tests without a fixture use the real functions and depend
 * on that clean-up. Where values are cached or fall back, the order of calls inside a test
 * matters.
 */
#include "vpn/vpn_public_func.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/other/global.h"
#include "platform/sysinfo/fake_sysinfo.h"

namespace {

// The fake is a member of the fixture, so TearDown must take it out of use before the fixture, and
// the fake with it, is destroyed.
class WithFakeSysInfo : public ::testing::Test {
protected:
    void SetUp() override { zv::platform::SetSysInfo(&fake); }
    void TearDown() override { zv::platform::SetSysInfo(nullptr); }
    zv::platform::FakeSysInfo fake;
};

// Dashes at 8, 13, 18 and 23 leave groups of 8, 4, 4, 4 and 12 digits.
TEST(CreateGuid, ThirtySixUpperCaseCharactersWithFourDashes)
{
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        std::string g = CreateGuid();
        ASSERT_EQ(g.size(), 36u);
        for (size_t p = 0; p < g.size(); ++p) {
            if (p == 8 || p == 13 || p == 18 || p == 23)
                EXPECT_EQ(g[p], '-') << g;
            else
                EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(g[p])) && !std::islower(static_cast<unsigned char>(g[p])))
                    << g;
        }
        seen.insert(g);
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST_F(WithFakeSysInfo, MacTextsDifferInCaseAndSeparator)
{
    fake.address = zv::platform::HardwareAddress{0xAB, 0xcd, 0x01, 0xEF, 0x9a, 0x0b};
    std::string text;
    EXPECT_TRUE(GetMacAddress(text));
    EXPECT_EQ(text, "ab:cd:01:ef:9a:0b");
    _MACADDR mac;
    EXPECT_TRUE(GetMacAddress(mac));
    EXPECT_EQ(mac.to_string(), "AB-CD-01-EF-9A-0B");
}

// Without a hardware address the text is derived from the machine id: the same id gives the same
// address, another id a different one, and the fixed fallback is not used.
TEST_F(WithFakeSysInfo, NoHardwareAddressUsesTheMachineId)
{
    fake.machine_id = "fedcba9876543210fedcba9876543210";
    std::string a, b;
    GetMacAddress(a);
    GetMacAddress(b);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, "00:01:02:03:04:05");
    EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{2}(:[0-9a-f]{2}){5}"))) << a;
    // Bit 0 is the multicast flag and bit 1 the local flag, so a first byte of 02 or fe passes,
    // while 00 and 01 do not.
    unsigned first = std::stoul(a.substr(0, 2), nullptr, 16);
    EXPECT_EQ(first & 0x03, 0x02u) << "locally administered unicast";
    fake.machine_id = "0123456789abcdef0123456789abcdef";
    GetMacAddress(b);
    EXPECT_NE(a, b);
}

// With neither source available the call still returns true, so its result does not tell a caller
// that the address is the fixed one.
TEST_F(WithFakeSysInfo, NothingToReadGivesTheFixedText)
{
    std::string text = "x";
    EXPECT_TRUE(GetMacAddress(text));
    EXPECT_EQ(text, "00:01:02:03:04:05");
    _MACADDR mac;
    GetMacAddress(mac);
    EXPECT_EQ(mac.to_string(), "00-01-02-03-04-05");
}

// Reads the hardware address first and the machine id second, but returns false and leaves the
// output alone when both are missing. The id stays set in the last step, which shows that the
// hardware address wins.
TEST_F(WithFakeSysInfo, MachineAddressHasNoFixedFallback)
{
    std::string text = "untouched";
    EXPECT_FALSE(GetMachineMacAddress(text));
    EXPECT_EQ(text, "untouched");
    fake.machine_id = "fedcba9876543210fedcba9876543210";
    std::string derived;
    GetMacAddress(derived);
    ASSERT_TRUE(GetMachineMacAddress(text));
    EXPECT_EQ(text, derived);
    fake.address = zv::platform::HardwareAddress{0xAB, 0xcd, 0x01, 0xEF, 0x9a, 0x0b};
    ASSERT_TRUE(GetMachineMacAddress(text));
    EXPECT_EQ(text, "ab:cd:01:ef:9a:0b");
}

TEST(GetMacAddress, RealMachineTextsAgree)
{
    std::string text;
    ASSERT_TRUE(GetMacAddress(text));
    _MACADDR mac;
    ASSERT_TRUE(GetMacAddress(mac));
    std::string upper = mac.to_string();
    ASSERT_EQ(text.size(), 17u);
    for (size_t i = 0; i < text.size(); ++i) {
        // Two digits and a separator repeat, so every third character is a separator; six pairs
        // and five separators make 17.
        if (i % 3 == 2) {
            EXPECT_EQ(text[i], ':');
            EXPECT_EQ(upper[i], '-');
        } else {
            EXPECT_FALSE(std::isupper(static_cast<unsigned char>(text[i])));
            EXPECT_EQ(std::toupper(static_cast<unsigned char>(text[i])), upper[i]);
        }
    }
}

// A failed query is not cached, so both "UnKnown" answers cost a call. The third call succeeds and
// its text is kept: the later change to the fake goes unseen and the count stays at 3.
TEST_F(WithFakeSysInfo, OsNameIsAskedUntilKnownThenCached)
{
    fake.uname.reset();
    EXPECT_EQ(GetOSName(), "UnKnown");
    EXPECT_EQ(GetOSName(), "UnKnown");
    EXPECT_EQ(fake.uname_calls, 2);
    fake.uname = zv::platform::UnameInfo{"Linux", "6.1.0-18-amd64"};
    EXPECT_EQ(GetOSName(), "Linux 6.1.0-18-amd64");
    fake.uname = zv::platform::UnameInfo{"Other", "1"};
    EXPECT_EQ(GetOSName(), "Linux 6.1.0-18-amd64");
    EXPECT_EQ(fake.uname_calls, 3);
}

TEST_F(WithFakeSysInfo, HostNameAndVersionTexts)
{
    fake.host_name = "box-1";
    EXPECT_EQ(GetHostName(), "box-1");
    fake.host_error = EFAULT;
    EXPECT_EQ(GetHostName(), "");
    EXPECT_EQ(GetFullVersion(), "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(GetManufacturer(), "");
    EXPECT_EQ(GetSimpleOSName(), "mac");
}

// The call without an argument returns 5, the index of "mac" in the table below. Codes outside 0
// to 5 give an empty text, as do the client codes 0 and 4.
TEST(PlatformAndClientType, CodesAndWords)
{
    EXPECT_EQ(GetPlatformType(), 5);
    EXPECT_EQ(GetLocalEClientType(), 2);
    const char* platforms[] = {"openwrt", "windows", "linux", "android", "ios", "mac"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(GetPlatformType(i), platforms[i]);
    EXPECT_EQ(GetPlatformType(6), "");
    EXPECT_EQ(GetPlatformType(-1), "");
    EXPECT_EQ(GetClientType(0), "");
    EXPECT_EQ(GetClientType(4), "");
    EXPECT_EQ(GetLocalClientType(), GetClientType(2));
    EXPECT_FALSE(GetLocalClientType().empty());
}

// The port follows the last colon, so "a:b:7" keeps "a:b" as its host. A missing or empty port
// reads as 0. A port that is too large is cut to 16 bits, not refused: 99999 - 65536 = 34463.
// Brackets are removed, and an unclosed one fails.
TEST(GetHostPort, SplitsEndpointTexts)
{
    struct {
        const char* text;
        bool ok;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"[2001:db8::1]:8080", true, "2001:db8::1", 8080},
        {"[::1]", true, "::1", 0},
        {"1.2.3.4", true, "1.2.3.4", 0},
        {"1.2.3.4:99999", true, "1.2.3.4", 34463},
        {"example.com:443", true, "example.com", 443},
        {"a:b:7", true, "a:b", 7},
        {"host:", true, "host", 0},
        {"", false, "", 0},
        {nullptr, false, "", 0},
        {"[::1", false, "", 0},
    };
    for (const auto& c : cases) {
        std::string host = "unchanged";
        uint16_t port = 1;
        EXPECT_EQ(GetHostPort(c.text, host, port), c.ok) << (c.text ? c.text : "null");
        if (c.ok) {
            EXPECT_EQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

TEST(IsIpAddress, ByFamily)
{
    EXPECT_TRUE(is_ip_address(AF_INET, "10.1.2.3"));
    EXPECT_FALSE(is_ip_address(AF_INET6, "10.1.2.3"));
    EXPECT_TRUE(is_ip_address(AF_INET6, "fe80::1"));
    EXPECT_FALSE(is_ip_address(AF_INET, "fe80::1"));
    EXPECT_FALSE(is_ip_address(AF_UNIX, "10.1.2.3"));
    EXPECT_FALSE(is_ip_address(AF_INET, "host"));
    EXPECT_FALSE(is_ip_address(AF_INET, nullptr));
}

TEST(OutputIp, LoopbackDestinationsAnswerFromLoopback)
{
    std::string ip;
    ASSERT_TRUE(get_output_ip("127.0.0.1", ip));
    EXPECT_EQ(ip, "127.0.0.1");
    EXPECT_FALSE(get_output_ip("255.255.255.255", ip));
    EXPECT_FALSE(get_output_ip("not-an-address", ip));
    EXPECT_FALSE(get_output_ip(nullptr, ip));

    int s6 = ::socket(AF_INET6, SOCK_DGRAM, 0);
    bool have_v6 = false;
    if (s6 >= 0) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        // Creating the socket can succeed on a machine without an IPv6 loopback address, so
        // binding to ::1 decides whether the IPv6 part runs.
        have_v6 = ::bind(s6, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s6);
    }
    if (have_v6) {
        std::string ip6;
        ASSERT_TRUE(get_output_ipv6("::1", ip6));
        EXPECT_EQ(ip6, "::1");
    }
    std::string none;
    EXPECT_FALSE(get_output_ipv6("not-an-address", none));
}

class OutputIpCache : public ::testing::Test {
protected:
    void SetUp() override
    {
        VpnIPHelper::ClearOutputIP();
        VpnIPHelper::SetProbe([this](const char* dst, std::string& ip) {
            ++probes;
            last_destination = dst;
            if (!answer) return false;
            ip = "192.0.2.10";
            return true;
        });
    }
    void TearDown() override
    {
        g_strOutputIP.clear();
        VpnIPHelper::SetProbe(nullptr);
        VpnIPHelper::ClearOutputIP();
    }
    int probes = 0;
    bool answer = true;
    std::string last_destination;
};

TEST_F(OutputIpCache, OptionSetTouchesNoNetwork)
{
    g_strOutputIP = "198.51.100.4";
    EXPECT_EQ(VpnIPHelper::GetOutputIP(), "198.51.100.4");
    EXPECT_EQ(VpnIPHelper::GetOutputIP(), "198.51.100.4");
    // The direct lookup (the P2P-server session's local address, the login's
    // local address, NAT detection) names the configured address too.
    std::string ip;
    ASSERT_TRUE(VpnIPHelper::FindOutputIP(ip));
    EXPECT_EQ(ip, "198.51.100.4");
    EXPECT_EQ(probes, 0);
}

// An empty answer is not cached, so the second call probes again. Its result serves the third
// call, and ClearOutputIP forces one more probe, which makes three.
TEST_F(OutputIpCache, ProbedOnceUntilCleared)
{
    answer = false;
    EXPECT_EQ(VpnIPHelper::GetOutputIP(), "");
    answer = true;
    EXPECT_EQ(VpnIPHelper::GetOutputIP(), "192.0.2.10");
    EXPECT_EQ(VpnIPHelper::GetOutputIP(), "192.0.2.10");
    EXPECT_EQ(probes, 2);
    EXPECT_EQ(last_destination, "8.8.8.8");
    VpnIPHelper::ClearOutputIP();
    EXPECT_EQ(VpnIPHelper::GetOutputIP(), "192.0.2.10");
    EXPECT_EQ(probes, 3);
}

TEST_F(OutputIpCache, EveryLookupUsesTheFamilysProbeTarget)
{
    EXPECT_EQ(VpnIPHelper::ProbeTargetV4(), "8.8.8.8");
    EXPECT_EQ(VpnIPHelper::ProbeTargetV6(), "2400:3200::1");
    std::string ip;
    ASSERT_TRUE(VpnIPHelper::FindOutputIPv6(ip));
    EXPECT_EQ(last_destination, "2400:3200::1");

    VpnIPHelper::SetProbeTargets("192.0.2.1", "2001:db8::1");
    ASSERT_TRUE(VpnIPHelper::FindOutputIP(ip));
    EXPECT_EQ(last_destination, "192.0.2.1");
    ASSERT_TRUE(VpnIPHelper::FindOutputIPv6(ip));
    EXPECT_EQ(last_destination, "2001:db8::1");
    // This is the fourth probe, after three direct lookups. The address that FindOutputIP found
    // just before did not fill the cache; this call does, so its repeat needs no probe.
    EXPECT_EQ(VpnIPHelper::GetOutputIP(), "192.0.2.10");
    EXPECT_EQ(last_destination, "192.0.2.1");
    EXPECT_EQ(VpnIPHelper::GetOutputIP(), "192.0.2.10");
    EXPECT_EQ(probes, 4) << "the direct lookups are not cached, the helper's is";

    // Empty texts bring back the defaults. TearDown does not reset the targets, so this also
    // cleans up for later tests.
    VpnIPHelper::SetProbeTargets("", "");
    EXPECT_EQ(VpnIPHelper::ProbeTargetV4(), "8.8.8.8");
    EXPECT_EQ(VpnIPHelper::ProbeTargetV6(), "2400:3200::1");
}

TEST(OutputIpTarget, LoopbackTargetGivesTheLoopbackAddress)
{
    VpnIPHelper::SetProbeTargets("127.0.0.1", "");
    std::string ip;
    bool ok = VpnIPHelper::FindOutputIP(ip);
    // Restored before the ASSERT, which leaves the test early on failure and would pass the
    // loopback target on to later tests.
    VpnIPHelper::SetProbeTargets("", "");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ip, "127.0.0.1");
}

TEST(RpcCheck, ShortBase64DependingOnTheTime)
{
    std::string a = GetRpcCheck(1700000000);
    EXPECT_EQ(a, GetRpcCheck(1700000000));
    EXPECT_NE(a, GetRpcCheck(1700000001));
    // Eight Base64 characters without '=' stand for exactly six bytes.
    EXPECT_TRUE(std::regex_match(a, std::regex("[A-Za-z0-9+/]{8}"))) << a;
    EXPECT_EQ(DecodeVpnToken("tok=en"), "tok=en");
}

}  // namespace

namespace {

struct MacCase {
    const char* text;
    const char* want;
};

// Groups are read by position. Missing ones stay 00 and those after the sixth are dropped. A group
// that is empty or not hexadecimal still takes its place, so "--5" puts 05 third.
TEST(MacAddressText, ReadsGroupsOfAtMostTwoDigits)
{
    const MacCase cases[] = {
        {"aa-bb-cc-dd-ee-ff", "AA-BB-CC-DD-EE-FF"},
        {"AA:BB:CC:DD:EE:FF", "AA-BB-CC-DD-EE-FF"},
        {"A-B-C-D-E-F", "0A-0B-0C-0D-0E-0F"},
        {"00-00-00-00-00-01", "00-00-00-00-00-01"},
        {"12-34", "12-34-00-00-00-00"},
        {"", "00-00-00-00-00-00"},
        {"01-02-03-04-05-06-07-08", "01-02-03-04-05-06"},
        {"zz-1", "00-01-00-00-00-00"},
        {"--5", "00-00-05-00-00-00"},
    };
    for (const MacCase& c : cases) EXPECT_EQ(_MACADDR(c.text).to_string(), c.want) << c.text;
    EXPECT_EQ(_MACADDR(nullptr).to_string(), "00-00-00-00-00-00");
    EXPECT_EQ(_MACADDR("aa-bb-cc-dd-ee-ff"), _MACADDR("AA:BB:CC:DD:EE:FF"));
}

struct HexCase {
    std::vector<unsigned char> data;
    unsigned long out_len;
    int upper;
    std::string want;  // what lands in an output pre-filled with '#'
};

// Each byte needs two characters: a length of 3 takes one byte and leaves the last '#', and a
// length of 1 takes none. A length of 4 is filled to the end, so callers must keep track of the
// length themselves.
TEST(Bin2Hex, WritesWholeBytesThatFitWithoutATerminator)
{
    const HexCase cases[] = {
        {{0x0A, 0xFF}, 3, 0, "0a#"},
        {{0x0A, 0xFF}, 4, 0, "0aff"},
        {{0x0A, 0xFF}, 6, 1, "0AFF##"},
        {{0x12, 0x34, 0xab}, 1, 1, "#"},
        {{}, 4, 0, "####"},
        {{0xc3}, 2, 1, "C3"},
    };
    for (const HexCase& c : cases) {
        std::string out(c.out_len, '#');
        bin2hex(c.data.data(), c.data.size(), out.data(), c.out_len, c.upper);
        EXPECT_EQ(out, c.want);
    }
}

}  // namespace
