// Real TUN and TAP interfaces, each test in a network namespace of its own.
#include "platform/tun/linux_tun.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>

#include "testing/netlab/packets.h"
#include "testing/netlab/scoped_netns.h"

namespace zv::platform {
namespace {

using zv_test::Ip;

class LinuxTunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!zv_test::RunningAsRoot()) GTEST_SKIP() << "needs root for TUN devices and network namespaces";
        host_links = zv_test::LinkNames();
        netns = std::make_unique<zv_test::ScopedNetns>();
        ASSERT_TRUE(netns->ok()) << netns->error();
    }
    void TearDown() override
    {
        dev.reset();
        if (!netns) return;
        netns.reset();
        EXPECT_EQ(zv_test::LinkNames(), host_links) << "the host's interfaces must be as before";
    }
    // `ip -j addr show dev <name>`, parsed.
    Json::Value Addr(const std::string& name)
    {
        std::string out;
        EXPECT_EQ(zv_test::RunProgram({"ip", "-j", "-4", "addr", "show", "dev", name}, &out), 0) << out;
        Json::Value v;
        Json::Reader().parse(out, v);
        return v.isArray() && v.size() == 1 ? v[0] : Json::Value();
    }

    std::set<std::string> host_links;
    std::unique_ptr<zv_test::ScopedNetns> netns;
    std::unique_ptr<LinuxTun> dev = std::make_unique<LinuxTun>();
};

TEST_F(LinuxTunTest, TunGetsAddressMtuAndUp)
{
    ASSERT_TRUE(dev->Open(TunMode::kTun, "utun%d"));
    EXPECT_EQ(dev->Name().rfind("utun", 0), 0u) << dev->Name();
    EXPECT_FALSE(dev->Open(TunMode::kTun, "utun%d"));
    EXPECT_TRUE(dev->SetNonBlocking());
    ASSERT_TRUE(dev->SetAddress(Ip("10.77.0.1"), Ip("255.255.255.0")));
    ASSERT_TRUE(dev->SetMtu(1300));
    ASSERT_TRUE(dev->SetUp());
    Json::Value a = Addr(dev->Name());
    EXPECT_EQ(a["mtu"].asInt(), 1300);
    bool up = false;
    for (const Json::Value& f : a["flags"]) up = up || f.asString() == "UP";
    EXPECT_TRUE(up) << a.toStyledString();
    ASSERT_EQ(a["addr_info"].size(), 1u) << a.toStyledString();
    EXPECT_EQ(a["addr_info"][0]["local"].asString(), "10.77.0.1");
    EXPECT_EQ(a["addr_info"][0]["prefixlen"].asInt(), 24);
}

TEST_F(LinuxTunTest, NonContiguousMaskIsRefused)
{
    ASSERT_TRUE(dev->Open(TunMode::kTun, "utun%d"));
    EXPECT_FALSE(dev->SetAddress(Ip("10.77.0.1"), Ip("255.0.255.0")));
    EXPECT_EQ(Addr(dev->Name())["addr_info"].size(), 0u);
}

TEST_F(LinuxTunTest, ClosingRemovesTheInterfaceAndNothingIsReadWhileIdle)
{
    ASSERT_TRUE(dev->Open(TunMode::kTap, "utun%d"));
    const std::string name = dev->Name();
    EXPECT_EQ(zv_test::LinkNames().count(name), 1u);
    std::array<uint8_t, 2048> store{};
    std::span<uint8_t> buf[1] = {store};
    size_t size[1] = {};
    EXPECT_EQ(dev->Read(buf, size, 0), 0) << "a down interface has nothing to read";
    dev->Close();
    EXPECT_EQ(zv_test::LinkNames().count(name), 0u);
    EXPECT_FALSE(dev->SetMtu(1300)) << "no name once closed";
}

}  // namespace
}  // namespace zv::platform
