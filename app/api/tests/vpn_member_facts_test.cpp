// A member's derived facts against this machine's interfaces (a fake
// interface list), and the segment arithmetic, address checks and host name
// of the segment configuration.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>

#include "app/api/fake_acc_mgr.h"
#include "app/api/tests/api_test_env.h"
#include "app/api/vpn_member.h"
#include "app/api/vpn_member_source.h"
#include "app/foundation/platform/net_info.h"

namespace {

// This machine's interfaces, account and logger for one test.
class MemberFacts : public ::testing::Test {
protected:
    // Replaces three process-wide objects: the interface list, the account manager and the logger.
    // Whatever is set here must be undone in TearDown, or the next test sees it.
    void SetUp() override
    {
        // The global keeps a pointer to a member of this fixture, so it has to be cleared before
        // the fixture is destroyed.
        SetNetInfo(&net_);
        prev_acc_ = RuzAccMgr::install(acc_);
        // The local address that decides localHost; a member with this IP counts as this machine.
        acc_->setLocalIp("10.26.0.2");
        Logger::setLogger(log_);
    }
    // The logger and the interface list go back to null, while the account manager returns to the
    // one that install handed back in SetUp.
    void TearDown() override
    {
        Logger::setLogger(nullptr);
        RuzAccMgr::install(prev_acc_);
        SetNetInfo(nullptr);
    }
    void Interfaces(std::vector<NetInterfaceAddress> list) { net_.addresses = std::move(list); }

    static NetInterfaceAddress V4(const char* name, const char* address, const char* mask)
    {
        return {name, true, AF_INET, address, mask};
    }
    static VpnMember Box(const char* status, const char* dev = "0")
    {
        VpnMember m;
        m.devType = dev;
        m.setStatus(status);
        m.setLanIp("192.168.1.1");
        m.setLanMask("255.255.255.0");
        return m;
    }

    // Its address list is optional: an empty list means no interfaces, while a reset one plays a
    // failed getifaddrs call.
    FakeNetInfo net_;
    std::shared_ptr<FakeAccMgr> acc_ = std::make_shared<FakeAccMgr>();
    std::shared_ptr<RuzAccMgr> prev_acc_;
    std::shared_ptr<apitest::RecordingLogger> log_ = std::make_shared<apitest::RecordingLogger>();
};

// A conflict needs status \"1\", device type \"0\" and a LAN segment whose text equals that of
// this machine. The other rows change one of the first two and must report none.
TEST_F(MemberFacts, SegmentConflictOfOnlineBoxesOnly)
{
    Interfaces({V4("lo", "127.0.0.1", "255.0.0.0"), V4("eth0", "192.168.1.20", "255.255.255.0")});
    const struct {
        const char* status;
        const char* dev;
        bool conflict;
    } rows[] = {{"1", "0", true}, {"0", "0", false}, {"1", "1", false}, {"1", "2", false}};
    for (const auto& row : rows)
        EXPECT_EQ(Box(row.status, row.dev).businessInfo().segmentConflict, row.conflict) << row.status << row.dev;
    // The rows make several lookups, but the success line appears once, because an unchanged
    // segment is not logged again.
    EXPECT_EQ(log_->Count("[VYNIPSegmentConfig] 获取网段成功: 192.168.1.0 (接口: eth0, IP: 192.168.1.20)"), 1u);

    // Exact equality of the segment texts, not an overlap.
    VpnMember wide = Box("1");
    wide.setLanMask("255.255.0.0");
    EXPECT_FALSE(wide.businessInfo().segmentConflict);

    // Without an IPv4 address on a wired or wireless interface: never.
    Interfaces({V4("utun0", "192.168.1.20", "255.255.255.0"), {"eth0", true, AF_INET6, "fe80::1", "ffff::"}});
    EXPECT_FALSE(Box("1").businessInfo().segmentConflict);
    EXPECT_GE(log_->Count("[VYNIPSegmentConfig] 警告：未找到有效的网段信息！"), 1u);
    // Plays the failed system call. The result is again no conflict, but the log line is the one
    // for the error and not the one for an absent segment.
    net_.addresses.reset();
    EXPECT_FALSE(Box("1").businessInfo().segmentConflict);
    EXPECT_GE(log_->Count("[VYNIPSegmentConfig] 错误：getifaddrs 调用失败，错误码: "), 1u);
}

TEST_F(MemberFacts, FirstListedInterfaceWins)
{
    Interfaces({V4("wlp2s0", "192.168.7.5", "255.255.255.0"), V4("eth0", "192.168.1.20", "255.255.255.0")});
    EXPECT_EQ(VYNIPSegmentConfig::deviceIPSegmentError(), "192.168.7.0");
    EXPECT_FALSE(Box("1").businessInfo().segmentConflict);
    // An entry without a netmask or with an address that is none is passed by.
    Interfaces({V4("eth1", "192.168.9.1", ""), V4("eth0", "192.168.1.20", "255.255.255.0")});
    EXPECT_EQ(VYNIPSegmentConfig::deviceIPSegmentError(), "192.168.1.0");
    // Only the first six wired and wireless interfaces stand for en0 to en5.
    std::vector<NetInterfaceAddress> many;
    // eth0 to eth5 take the six places although they carry IPv6 addresses alone. eth6 is the
    // seventh and is not looked at, even though it has a usable IPv4 address.
    for (int i = 0; i < 6; ++i) many.push_back({"eth" + std::to_string(i), true, AF_INET6, "fe80::1", "ffff::"});
    many.push_back(V4("eth6", "192.168.1.20", "255.255.255.0"));
    Interfaces(many);
    EXPECT_FALSE(VYNIPSegmentConfig::deviceIPSegmentError().has_value());
}

TEST_F(MemberFacts, SegmentLoggedWhenItChanges)
{
    Interfaces({V4("eth0", "192.168.1.20", "255.255.255.0")});
    // The caller holds the last logged segment and passes it in again. The function compares with
    // it and updates it, so the three equal lookups below log once.
    std::optional<std::string> logged;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(VYNIPSegmentConfig::deviceIPSegment(logged), "192.168.1.0");
    Interfaces({V4("eth0", "10.0.5.9", "255.255.0.0")});
    EXPECT_EQ(VYNIPSegmentConfig::deviceIPSegment(logged), "10.0.0.0");
    EXPECT_EQ(log_->Count("获取网段成功"), 2u);
}

TEST_F(MemberFacts, LocalHostLevelAndTheStoredMarks)
{
    Interfaces({});
    // Device types \"0\", \"1\" and \"2\" rank 3, 1 and 2; other numbers rank 0. An empty type
    // ranks like \"0\" and not like an unknown one.
    const struct {
        const char* dev;
        int64_t level;
    } levels[] = {{"0", 3}, {"1", 1}, {"2", 2}, {"3", 0}, {"-1", 0}, {"", 3}};
    for (const auto& row : levels) {
        VpnMember m;
        m.devType = row.dev;
        EXPECT_EQ(m.businessInfo().compareLevel, row.level) << row.dev;
    }
    VpnMember me;
    me.setIp("10.26.0.2");
    EXPECT_TRUE(me.businessInfo().localHost);
    VpnMember other;
    other.setIp("10.26.0.3");
    EXPECT_FALSE(other.businessInfo().localHost);
    // With both the local address and the member's address empty, the two are equal as texts, yet
    // an empty address must not count as this machine.
    acc_->setLocalIp("");
    VpnMember none;
    EXPECT_FALSE(none.businessInfo().localHost);

    VpnMemberBusinessInfo info;
    // The stored mark shows only once a twin's MAC is set. Without one, isTop() answers true even
    // though false was stored; after the MAC is set, the same stored false comes through.
    info.setIsTop(false);
    EXPECT_TRUE(info.isTop());
    info.twinPlate_mac = "02-00-00-00-00-01";
    EXPECT_FALSE(info.isTop());
    info.setIsTop(true);
    EXPECT_TRUE(info.isTop());
    // Reading a path drops one leading backslash and leaves the others. With the C++ escapes
    // resolved, \\a\\b is shown as a\\b, and a lone backslash as empty text.
    for (const auto& [stored, shown] : std::vector<std::pair<std::string, std::string>>{
             {"\\", ""}, {"\\a\\b", "a\\b"}, {"a\\b", "a\\b"}, {"", ""}}) {
        info.setPath(stored);
        EXPECT_EQ(info.path(), shown) << stored;
    }
    info.setPath("\\a\\b");
    EXPECT_NE(info.description().find("isTop:1 path:a\\b"), std::string::npos) << info.description();
    // A null member is accepted and gives level 0, unlike a member with an empty device type,
    // which gives 3.
    EXPECT_EQ(VpnMemberBusinessInfo::initWithMember(nullptr).compareLevel, 0);
}

// The info stores just the twin's MAC and looks the member up in the installed source on request.
// An empty or unknown MAC gives nullptr.
TEST_F(MemberFacts, TwinFoundThroughTheMacIndex)
{
    auto source = std::make_shared<FakeVpnMemberSource>();
    const auto prev = RuzVpnMemberSource::install(source);
    auto twin = std::make_shared<VpnMember>();
    twin->_id = "9";
    source->setMac({{"02-00-00-00-00-09", twin}});
    VpnMemberBusinessInfo info;
    EXPECT_EQ(info.twinPlate(), nullptr);
    info.twinPlate_mac = "02-00-00-00-00-09";
    EXPECT_EQ(info.twinPlate(), twin);
    info.twinPlate_mac = "02-00-00-00-00-08";
    EXPECT_EQ(info.twinPlate(), nullptr);
    // TearDown does not restore the member source, so the test has to put the previous one back
    // itself.
    RuzVpnMemberSource::install(prev);
}

TEST_F(MemberFacts, SegmentArithmeticAndChecks)
{
    EXPECT_EQ(VYNIPSegmentConfig::segmentWithIP("10.2.3.4", "255.255.0.0"), "10.2.0.0");
    // An empty mask yields no segment at all and logs an error, unlike the unreadable address
    // below, which still yields a value.
    EXPECT_FALSE(VYNIPSegmentConfig::segmentWithIP("10.2.3.4", "").has_value());
    EXPECT_EQ(log_->Count("[VYNIPSegmentConfig] 错误：IP或掩码为空！"), 1u);
    // The classic reader: an unreadable address is all ones, so the mask.
    EXPECT_EQ(VYNIPSegmentConfig::segmentWithIP("box", "255.255.255.0"), "255.255.255.0");
    // A part may have one to three digits and reach 255. Leading zeros pass, as in 010, but 0001
    // has four digits and fails. The whole text must match, so a space or newline at either end is
    // refused.
    const struct {
        const char* text;
        bool valid;
    } rows[] = {{"0.0.0.0", true},     {"255.255.255.255", true}, {"010.001.1.1", true}, {"256.1.1.1", false},
                {"1.2.3", false},      {"1.2.3.4 ", false},       {" 1.2.3.4", false},   {"1.2.3.4\n", false},
                {"1.2.3.4.5", false},  {"1..3.4", false},         {"0001.2.3.4", false}, {"", false},
                {"a.b.c.d", false},    {"1.2.3.-4", false}};
    for (const auto& row : rows) EXPECT_EQ(VYNIPSegmentConfig::isValidatIP(row.text), row.valid) << row.text;

    Interfaces({V4("eth0", "192.168.1.20", "255.255.255.0")});
    EXPECT_TRUE(VYNIPSegmentConfig::isIPSegmentConflictWithRouterIP("192.168.1.1", "255.255.255.0"));
    EXPECT_FALSE(VYNIPSegmentConfig::isIPSegmentConflictWithRouterIP("192.168.2.1", "255.255.255.0"));
    // The addresses are those of the conflicting pair above, but nullopt as the third argument
    // replaces the lookup, and without a segment to compare there is no conflict.
    EXPECT_FALSE(VYNIPSegmentConfig::isIPSegmentConflictWithRouterIP("192.168.1.1", "255.255.255.0", std::nullopt));
    // An unknown segment counts as the same LAN, whether the argument is empty or, as at the end
    // of this test, the machine has no interfaces. Two known and different segments give false.
    EXPECT_TRUE(VYNIPSegmentConfig::lanWithDeviceForServicehostSegment(""));
    EXPECT_TRUE(VYNIPSegmentConfig::lanWithDeviceForServicehostSegment("192.168.1.0"));
    EXPECT_FALSE(VYNIPSegmentConfig::lanWithDeviceForServicehostSegment("192.168.2.0"));
    Interfaces({});
    EXPECT_TRUE(VYNIPSegmentConfig::lanWithDeviceForServicehostSegment("192.168.2.0"));
}

TEST_F(MemberFacts, AddressLookupOrder)
{
    Interfaces({V4("eth0", "192.168.1.20", "255.255.255.0"), {"utun0", true, AF_INET6, "fd00::2", "ffff::"},
                V4("wwan0", "100.64.0.2", "255.255.255.0")});
    // utun0 has just an IPv6 address here, which is passed over even with the true argument, so
    // the wired address answers.
    EXPECT_EQ(VYNIPSegmentConfig::getIPAddress(true), "192.168.1.20");
    EXPECT_EQ(VYNIPSegmentConfig::getIPAddress(false), "192.168.1.20");
    Interfaces({V4("wlan0", "192.168.1.20", "255.255.255.0"), V4("utun0", "10.26.0.2", "255.255.0.0")});
    // Now utun0 has an IPv4 address and is preferred over wlan0, although wlan0 is listed first.
    // The order of lookup decides here, not the order of the list.
    EXPECT_EQ(VYNIPSegmentConfig::getIPAddress(true), "10.26.0.2");
    // Only a value that is an address answers.
    Interfaces({{"utun0", true, AF_INET6, "fd00::2", "ffff::"}, V4("wwan0", "100.64.0.2", "255.255.255.0")});
    EXPECT_EQ(VYNIPSegmentConfig::getIPAddress(false), "100.64.0.2");
    Interfaces({{"utun0", true, AF_INET6, "fd00::2", "ffff::"}, V4("docker0", "172.17.0.1", "255.255.0.0")});
    EXPECT_EQ(VYNIPSegmentConfig::getIPAddress(true), "0.0.0.0");
    Interfaces({V4("eth0", "192.168.1.20", "255.255.255.0")});
    const auto map = VYNIPSegmentConfig::getIPAddresses();
    ASSERT_TRUE(map.has_value());
    // Keys join the interface name and the address family with a slash.
    EXPECT_EQ(map->at("eth0/ipv4"), "192.168.1.20");
}

TEST_F(MemberFacts, HostNameAndSystemValues)
{
    // The endings .local, .localdomain and .lan are cut off and other domains stay. Just the
    // ending goes, so a.b.lan becomes a.b.
    const struct {
        const char* raw;
        const char* want;
    } rows[] = {{"studio.local", "studio"}, {"host.example", "host.example"}, {"x.localdomain", "x"},
                {"a.b.lan", "a.b"},         {"mac-mini", "mac-mini"},         {"", ""}};
    for (const auto& row : rows) {
        auto prev = VYNIPSegmentConfig::install(std::make_shared<FakeIPSegmentConfig>(row.raw));
        EXPECT_EQ(VYNIPSegmentConfig::hostName(), row.want) << row.raw;
        // The system value is returned as it stands; the ending is cut in hostName() alone.
        EXPECT_EQ(VYNIPSegmentConfig::systemInfoString("kern.hostname"), row.raw);
        VYNIPSegmentConfig::install(prev);
    }
    // Only the host name is known; no other name reaches the system.
    for (const char* name : {"kern.ostype", "../../etc/passwd", "kernel/hostname", ""})
        EXPECT_FALSE(VYNIPSegmentConfig::systemInfoString(name).has_value()) << name;
}

}  // namespace
