/*
 * Checks address conversion, the choice of a local address and the device facts built on them.
 * Fixed texts go straight to RuzVerify; the interface, hardware address, language and screen tests
 * put a fake behind a process-wide setter or seam and read it back through RuzVerify and
 * DeviceInfo. A fake lives on the test's stack or in a scoped holder, so it has to be taken out
 * again before the next test runs. The last test uses no fake: it compares the answers with what
 * the `ip` tool prints and skips when the machine offers nothing to compare.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <json/json.h>

#include <cstdio>

#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/net_info.h"
#include "app/foundation/platform/screen_info.h"
#include "app/foundation/utils/device_info.h"
#include "app/foundation/utils/ruz_verify.h"
#include "app/foundation/utils/tests/system_log_capture.h"
#include "platform/sysinfo/fake_sysinfo.h"

namespace {

// The setter gets a bare pointer, so the fake must be declared before this guard. Locals go in
// reverse order, which clears the pointer while the fake still exists, also when an ASSERT leaves
// the test early.
class ScopedNetInfo {
public:
    explicit ScopedNetInfo(INetInfo& info) { SetNetInfo(&info); }
    ~ScopedNetInfo() { SetNetInfo(nullptr); }
};

// Same declaration order rule as ScopedNetInfo. The end of the scope sets null, not the source
// that was there before, so an inner guard would also switch off an outer one.
class ScopedSysInfo {
public:
    explicit ScopedSysInfo(zv::platform::ISysInfo& info) { zv::platform::SetSysInfo(&info); }
    ~ScopedSysInfo() { zv::platform::SetSysInfo(nullptr); }
};

TEST(RuzVerifyAddress, NetUInt32Numbers)
{
    struct Case {
        const char* text;
        uint32_t value;
    } cases[] = {
        {"192.168.1.2", 33663168u},
        {"1.2.3", 0},
        {"1.2.3.4.5", 0},
        {"", 0},
        {"1.2.3.256", 0x00030201u},
        {"1.2.3.0", 0x00030201u},
        {"a.b.c.d", 0},
        {"10.x.0.1", 0x0100000Au},
        {"255.255.255.255", 0xFFFFFFFFu},
    };
    for (const auto& c : cases) EXPECT_EQ(RuzVerify::_netUInt32Ip(c.text), c.value) << c.text;
    EXPECT_EQ(RuzVerify::_netUInt32Ip("192.168.1.2") & 0xFF, 192u);
    EXPECT_EQ(RuzVerify::_netUInt32Ip("192.168.1.2") >> 24, 2u);
    // The number is the address as it lies in memory (network order).
    in_addr a{};
    ASSERT_EQ(inet_pton(AF_INET, "192.168.1.2", &a), 1);
    // This agrees with the two byte checks above only on a little-endian host, where the first
    // byte in memory is the lowest byte of the number.
    EXPECT_EQ(RuzVerify::_netUInt32Ip("192.168.1.2"), a.s_addr);
    // Leading zeros do not make a part octal: "010" is 10, not 8, and the way back writes no
    // padding.
    EXPECT_EQ(RuzVerify::_stringWithNetUInt32(RuzVerify::_netUInt32Ip("010.001.000.255")), "10.1.0.255");
}

TEST(RuzVerifyAddress, MacTextsAndAppenders)
{
    // The length is given because the data starts with a zero byte; built from the bare literal,
    // the string would be empty.
    EXPECT_EQ(RuzVerify::macStrFromData(std::string("\x00\x1a\x2b\x3c\x4d\xff", 6)), "00-1A-2B-3C-4D-FF");
    EXPECT_EQ(RuzVerify::macStrFromData("abc"), "");
    EXPECT_EQ(RuzVerify::macData("00-1A-2B-3C-4D-FF"), std::string("\x00\x1a\x2b\x3c\x4d\xff", 6));
    // Colons are not refused, but only the first pair is read and the other five bytes stay zero.
    EXPECT_EQ(RuzVerify::macData("aa:bb:cc:dd:ee:ff"), std::string("\xaa\0\0\0\0\0", 6));
    EXPECT_EQ(RuzVerify::macData("0-1-2-3-4-5"), std::nullopt);
    // Six parts of uneven width pass here, unlike the shorter text above, as this one has the
    // usual 17 characters. 0x100 keeps only its low byte, 0x00, and a lone F becomes 0x0F.
    EXPECT_EQ(RuzVerify::macData("100-1A-2B-3C-4D-F"), std::string("\x00\x1a\x2b\x3c\x4d\x0f", 6));

    // All three appenders write to one string, so the check also shows that each adds at the end
    // and keeps what is there.
    std::string data;
    RuzVerify::_appendUInt8(data, 0x01);
    RuzVerify::_appendUInt16(data, 0x0302);
    RuzVerify::_appendUInt32(data, 0x07060504);
    EXPECT_EQ(data, std::string("\x01\x02\x03\x04\x05\x06\x07", 7));  // host (little-endian) order
}

TEST(RuzVerifyAddress, InterfaceMapAndChosenAddress)
{
    FakeNetInfo net;
    ScopedNetInfo scope(net);
    // The list mixes the cases that matter: loopback, an interface that is down, a bridge, two
    // IPv6 addresses on one interface, and several usable IPv4 candidates listed in an order that
    // differs from the expected preference.
    net.addresses = std::vector<NetInterfaceAddress>{
        {"lo", true, AF_INET, "127.0.0.1"},
        {"lo", true, AF_INET6, "::1"},
        {"docker0", true, AF_INET, "172.17.0.1"},
        {"wlp2s0", true, AF_INET, "192.168.8.20"},
        {"eth0", false, AF_INET, "10.0.0.5"},
        {"enp3s0", true, AF_INET6, "fe80::1"},
        {"enp3s0", true, AF_INET6, "fe80::2"},
        {"enp3s0", true, AF_INET, "10.1.2.3"},
        {"utun0", true, AF_INET, "10.26.0.2"},
    };
    // Keys are the interface name, a slash and the family, so one interface can hold an IPv4 and
    // an IPv6 entry side by side.
    auto map = RuzVerify::getIPAddresses();
    ASSERT_TRUE(map);
    EXPECT_EQ(map->count("eth0/ipv4"), 0u);  // down
    EXPECT_EQ(map->at("enp3s0/ipv6"), "fe80::2");  // the last of several stays
    EXPECT_EQ(map->at("lo/ipv4"), "127.0.0.1");
    EXPECT_EQ(map->at("utun0/ipv4"), "10.26.0.2");

    // By name without a default route; the default route's interface first.
    EXPECT_EQ(RuzVerify::getIPAddress(true), "10.1.2.3");
    // The default route outranks the choice by name: the answer moves from enp3s0's address to
    // wlp2s0's.
    net.default_interface = "wlp2s0";
    EXPECT_EQ(RuzVerify::getIPAddress(true), "192.168.8.20");
    net.default_interface = "docker0";  // not a reported kind: falls to the others by name
    EXPECT_EQ(RuzVerify::getIPAddress(true), "10.1.2.3");

    net.addresses = std::vector<NetInterfaceAddress>{{"lo", true, AF_INET, "127.0.0.1"}};
    EXPECT_EQ(RuzVerify::getIPAddress(true), "0.0.0.0");
    net.addresses = std::vector<NetInterfaceAddress>{};
    EXPECT_EQ(RuzVerify::getIPAddresses(), std::nullopt);
    EXPECT_EQ(RuzVerify::getIPAddress(true), "0.0.0.0");
    net.addresses = std::nullopt;
    EXPECT_EQ(RuzVerify::getIPAddresses(), std::nullopt);
    EXPECT_EQ(RuzVerify::getIPAddress(true), "0.0.0.0");
}

TEST(DeviceInfoTest, MacAddressFromThePrimaryInterface)
{
    zv::platform::FakeSysInfo sys;
    ScopedSysInfo scope(sys);
    {
        SystemLogCapture log;
        sys.address = zv::platform::HardwareAddress{0x00, 0x1a, 0x2b, 0xcc, 0xdd, 0xef};
        EXPECT_EQ(DeviceInfo::getMacAddress(), "00:1a:2b:cc:dd:ef");
        EXPECT_EQ(log.Count("Mac Address: 00:1a:2b:cc:dd:ef"), 1);
        EXPECT_EQ(RuzVerify::getMacAddress(), "00:1a:2b:cc:dd:ef");
    }
    {
        SystemLogCapture log;
        sys.address.reset();
        EXPECT_EQ(DeviceInfo::getMacAddress(), "");
        EXPECT_EQ(RuzVerify::getMacAddress(), "");
        // Both calls above log the failure once each, hence two lines.
        EXPECT_EQ(log.Count("Error: if_nametoindex failure"), 2);
    }
}

TEST(DeviceInfoTest, ModelsLanguagesAndScreen)
{
    EXPECT_EQ(DeviceInfo::platformString("iPhone10,6"), "iPhone X");
    EXPECT_EQ(DeviceInfo::platformString("iPad2,4"), "iPad 2 (A1395+New Chip)");
    EXPECT_EQ(DeviceInfo::platformString("x86_64"), "iPhone Simulator");
    // A model that is not in the table comes back unchanged.
    EXPECT_EQ(DeviceInfo::platformString("aarch64"), "aarch64");
    // The value depends on the machine running the test, so only its presence is checked.
    EXPECT_FALSE(DeviceInfo::platform().empty());
    EXPECT_TRUE(DeviceInfo::isIphoneModel());
    EXPECT_FALSE(DeviceInfo::isIphoneX());
    EXPECT_FALSE(DeviceInfo::isA5cpu());
    EXPECT_FALSE(DeviceInfo::isIphone5());
    EXPECT_FALSE(DeviceInfo::isNewIpad());

    // The first preferred language, as the bundle reads it from the locale.
    struct Lang {
        const char* lang;
        // The first flag is true for either script; hans and hant then tell simplified from
        // traditional.
        bool chinese, hans, hant, english, korean;
    } langs[] = {
        {"zh_CN.UTF-8", true, true, false, false, false}, {"zh_TW.UTF-8", true, false, true, false, false},
        {"zh_HK", true, false, true, false, false},       {"ko", false, false, false, false, true},
        {"en", false, false, false, true, false},
        // The tests compare the whole entry: a region makes another language.
        {"en_US.UTF-8", false, false, false, false, false}, {"ko_KR.UTF-8", false, false, false, false, false},
    };
    for (const auto& l : langs) {
        auto bundle = std::make_shared<FakeBundle>();
        // The lookup answers for LANG alone, so other locale variables of the test's environment
        // cannot change the result. The name is wrapped in a std::string because == on two char
        // pointers would compare addresses.
        bundle->SetLanguages(PreferredLanguagesFrom([&](const char* name) -> const char* {
            return std::string(name) == "LANG" ? l.lang : nullptr;
        }));
        ScopedSeam<Bundle> seam(bundle);
        EXPECT_EQ(DeviceInfo::isPreferredChinese(), l.chinese) << l.lang;
        EXPECT_EQ(DeviceInfo::isPreferredChinese_Hans(), l.hans) << l.lang;
        EXPECT_EQ(DeviceInfo::isPreferredChinese_Hant(), l.hant) << l.lang;
        EXPECT_EQ(DeviceInfo::isPreferredEnglish(), l.english) << l.lang;
        EXPECT_EQ(DeviceInfo::isPreferredKorean(), l.korean) << l.lang;
    }

    EXPECT_FALSE(DeviceInfo::isHairModel());
    EXPECT_EQ(DeviceInfo::getNavHeight(), 64.0);
    EXPECT_EQ(DeviceInfo::getTabHeight(), 49.0);

    // With no screen source set, the size is zero and the orientation is not landscape.
    EXPECT_FALSE(DeviceInfo::isLandscape());
    EXPECT_EQ(DeviceInfo::screenSize().width, 0.0);
    FakeScreenInfo screen;
    screen.facts = {1920, 1080, true};
    SetScreenInfo(&screen);
    EXPECT_TRUE(DeviceInfo::isLandscape());
    EXPECT_EQ(DeviceInfo::screenSize().width, 1920.0);
    EXPECT_EQ(DeviceInfo::screenSize().height, 1080.0);
    // The fake is a local without a guard, so the pointer has to be cleared before the test
    // returns.
    SetScreenInfo(nullptr);
    DeviceInfo::setCustomOrientation(true, true);
}

// Output of a read-only `ip` query, parsed; null when the tool is missing or
// says nothing.
Json::Value IpJson(const std::string& args)
{
    // The arguments become part of a shell command as they stand, so pass only `ip` words and
    // interface names. Error output is dropped, and a missing tool simply leaves the text empty.
    std::string out;
    if (FILE* p = ::popen(("ip -j " + args + " 2>/dev/null").c_str(), "r")) {
        char buf[4096];
        // Reading ends once 1 MiB (1u << 20 = 1048576 bytes) is held; JSON cut off there does not
        // parse and ends as null.
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0 && out.size() < (1u << 20)) out.append(buf, n);
        ::pclose(p);
    }
    Json::Value v;
    std::unique_ptr<Json::CharReader> r(Json::CharReaderBuilder().newCharReader());
    // A failed parse returns a fresh null, not `v`, which may already be partly filled.
    if (out.empty() || !r->parse(out.data(), out.data() + out.size(), &v, nullptr)) return Json::Value();
    return v;
}

// What a user of this machine would see: the address and hardware address
// the login reports are those `ip` shows for the default route's interface.
TEST(DeviceInfoTest, MachineAddressesMatchTheIpTool)
{
    Json::Value route = IpJson("route show default");
    if (!route.isArray() || route.empty() || !route[0]["dev"].isString())
        GTEST_SKIP() << "no default route here (or no ip tool): nothing to compare";
    std::string dev = route[0]["dev"].asString();
    bool reported = false;
    // rfind with position 0 matches only at the start: "enp3s0" passes through "en", while
    // "docker0" matches no prefix and the test skips.
    for (const char* prefix : {"en", "eth", "wl", "ww", "utun"}) reported = reported || dev.rfind(prefix, 0) == 0;
    if (!reported) GTEST_SKIP() << "the default route's interface " << dev << " is no wired, wireless or mobile one";

    Json::Value addr = IpJson("-4 addr show dev " + dev);
    std::string last_inet;
    // With several IPv4 addresses the last one is kept, the same rule by which a later address
    // replaces an earlier one in the interface map.
    if (addr.isArray() && !addr.empty())
        for (const auto& a : addr[0]["addr_info"])
            if (a["family"].asString() == "inet") last_inet = a["local"].asString();
    if (last_inet.empty()) GTEST_SKIP() << dev << " has no IPv4 address";
    EXPECT_EQ(RuzVerify::getIPAddress(true), last_inet) << dev;

    Json::Value link = IpJson("link show dev " + dev);
    ASSERT_TRUE(link.isArray() && !link.empty());
    std::string mac = link[0]["address"].asString();
    if (mac.empty() || mac == "00:00:00:00:00:00") GTEST_SKIP() << dev << " has no hardware address";
    EXPECT_EQ(DeviceInfo::getMacAddress(), mac) << dev;
}

}  // namespace
