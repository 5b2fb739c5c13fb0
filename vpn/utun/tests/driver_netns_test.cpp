// The driver on real TUN and TAP interfaces, each test in a network namespace
// of its own (root only): the kernel's own traffic goes through it.
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "core/other/global.h"
#include "testing/netlab/scoped_netns.h"
#include "vpn/utun/tests/driver_fixture.h"

namespace zv_test {
namespace {

// Member 10.0.0.2 behind the virtual interface: answers echo requests sent to it
// (tun mode) through WriteFrame, and records every frame.
class EchoMember : public RecordingListener {
public:
    // Not owned. Stays null until MakeEcho sets it, and while it is null frames are only recorded,
    // not answered.
    VpnNLEthernetDriver* driver = nullptr;
    bool OnReadVNCFrame(IBuffer* frame) override
    {
        // Recorded before any of the checks below, so HasFrame also sees the frames that get no
        // answer.
        RecordingListener::OnReadVNCFrame(frame);
        const auto* f = reinterpret_cast<const uint8_t*>(frame->GetPointer());
        const size_t n = frame->GetSize();
        // 14 bytes of Ethernet, 20 of IPv4 and 8 of ICMP make the 42-byte minimum, which keeps the
        // fixed offsets below inside the frame. Byte 23 is the IP protocol (1 is ICMP) and byte 34
        // the ICMP type (8 is an echo request), which holds for an IP header without options.
        if (!driver || !driver->IsTun() || n < 14 + 28 || Be16(f + 12) != 0x0800 || f[14 + 9] != 1 || f[34] != 8)
            return true;
        uint32_t src, dst;
        std::memcpy(&src, f + 26, 4);
        std::memcpy(&dst, f + 30, 4);
        if (dst != Ip("10.0.0.2")) return true;
        // Identifier, sequence number and data go back unchanged, since ping matches the answer by
        // them.
        Bytes icmp(f + 34, f + n);
        icmp[0] = 0;  // echo reply
        // The checksum is computed over the message with its own field at zero.
        icmp[2] = icmp[3] = 0;
        PutBe16(&icmp[2], Checksum(icmp.data(), icmp.size()));
        const Bytes reply = Ethernet(kZeroMacBytes, kMemberMac, 0x0800, Ipv4(dst, src, 1, icmp));
        driver->WriteFrame(reinterpret_cast<const char*>(reply.data()), static_cast<unsigned>(reply.size()));
        return true;
    }
};

class DriverNetnsTest : public DriverTest {
protected:
    void SetUp() override
    {
        // Skips before the base SetUp, so netns stays null and tells TearDown that there is
        // nothing to undo.
        if (!RunningAsRoot()) GTEST_SKIP() << "needs root for TUN devices and network namespaces";
        DriverTest::SetUp();
        zv::platform::SetTunDeviceMaker(nullptr);  // the real device
        // Listed before the new namespace is entered, to be compared once it has been left again.
        host_links = LinkNames();
        netns = std::make_unique<ScopedNetns>();
        ASSERT_TRUE(netns->ok()) << netns->error();
    }
    void TearDown() override
    {
        // gtest calls TearDown after a skipped SetUp too.
        if (!netns) return;
        // The driver goes while its namespace still exists, and the host's links are listed only
        // after the namespace is gone.
        if (driver) driver->Stop();
        driver.reset();
        netns.reset();
        EXPECT_EQ(LinkNames(), host_links) << "the host's interfaces must be as before";
        DriverTest::TearDown();
    }
    // Must come before Start, which otherwise makes a driver that reports to main instead of echo.
    void MakeEcho(bool tun)
    {
        driver = std::make_unique<VpnNLEthernetDriver>(&echo, &dir, &dir, tun, VNC_MODE_NL);
        echo.driver = driver.get();
    }
    Json::Value Addr()
    {
        std::string out;
        EXPECT_EQ(RunProgram({"ip", "-j", "-4", "addr", "show", "dev", g_strVncName}, &out), 0) << out;
        Json::Value v;
        Json::Reader().parse(out, v);
        // Anything but exactly one interface gives a null value, so the callers' expectations fail
        // on it.
        return v.isArray() && v.size() == 1 ? v[0] : Json::Value();
    }
    bool HasFrame(const std::function<bool(const Bytes&)>& pred)
    {
        for (const Bytes& f : echo.frames())
            if (pred(f)) return true;
        return false;
    }

    // Destroyed before the base class's driver, which was given its address, so TearDown has to
    // reset the driver first.
    EchoMember echo;
    std::set<std::string> host_links;
    std::unique_ptr<ScopedNetns> netns;
};

TEST_F(DriverNetnsTest, TunRunSetsAddressMaskMtuAndUp)
{
    MakeEcho(true);
    ASSERT_TRUE(Start(true, 1300));
    Json::Value a = Addr();
    EXPECT_EQ(a["mtu"].asInt(), 1300);
    bool up = false;
    for (const Json::Value& f : a["flags"]) up = up || f.asString() == "UP";
    EXPECT_TRUE(up) << a.toStyledString();
    ASSERT_EQ(a["addr_info"].size(), 1u) << a.toStyledString();
    EXPECT_EQ(a["addr_info"][0]["local"].asString(), "10.0.0.5");
    EXPECT_EQ(a["addr_info"][0]["prefixlen"].asInt(), 24);
}

TEST_F(DriverNetnsTest, PingToAMemberIsAFrameWithItsMacAndItsAnswerComesBack)
{
    MakeEcho(true);
    ASSERT_TRUE(Start(true, 1300));
    std::string out;
    EXPECT_EQ(RunProgram({"busybox", "ping", "-c", "1", "-W", "5", "10.0.0.2"}, &out), 0) << out;
    // Needs no waiting: ping succeeds only after the answer, and the request was recorded before
    // that was written.
    EXPECT_TRUE(HasFrame([](const Bytes& f) {
        return f.size() > 34 && Bytes(f.begin(), f.begin() + 6) == Bytes(kMemberMac, kMemberMac + 6) && f[34] == 8;
    })) << "the echo request reached the member as a frame with its MAC";
}

TEST_F(DriverNetnsTest, AMembersEchoReturnsAsTheKernelsReply)
{
    MakeEcho(true);
    ASSERT_TRUE(Start(true, 1300));
    const Bytes req = Ethernet(kZeroMacBytes, kMemberMac, 0x0800, Ipv4(Ip("10.0.0.2"), Ip("10.0.0.5"), 1, Icmp(8, 77, 3, 24)));
    ASSERT_TRUE(driver->WriteFrame(reinterpret_cast<const char*>(req.data()), static_cast<unsigned>(req.size())));
    ASSERT_TRUE(Eventually([&] {
        return HasFrame([](const Bytes& f) {
            // Byte 34 is type 0 (echo reply), 38 the identifier, 40 the sequence number and 30 to
            // 33 the destination address, matching the 77 and 3 sent above.
            return f.size() >= 14 + 28 && f[34] == 0 && Be16(&f[38]) == 77 && Be16(&f[40]) == 3 &&
                   Bytes(f.begin() + 30, f.begin() + 34) == Bytes{10, 0, 0, 2};
        });
    })) << "the kernel's echo reply to the member";
}

TEST_F(DriverNetnsTest, TapPingGetsOurArpAnswer)
{
    MakeEcho(false);
    ASSERT_TRUE(Start(false, 1300));
    std::string out;
    // The exit status is ignored because EchoMember answers in tun mode only; the ping is there to
    // make the kernel resolve the address.
    RunProgram({"busybox", "ping", "-c", "1", "-W", "2", "10.0.0.2"}, &out);  // nobody answers the echo
    ASSERT_EQ(RunProgram({"ip", "-j", "neigh", "show", "10.0.0.2", "dev", g_strVncName}, &out), 0) << out;
    Json::Value v;
    Json::Reader().parse(out, v);
    ASSERT_TRUE(v.isArray() && v.size() == 1) << out;
    EXPECT_EQ(v[0]["lladdr"].asString(), "02:00:00:00:00:02");
    EXPECT_TRUE(HasFrame([](const Bytes& f) {
        return f.size() > 34 && Bytes(f.begin(), f.begin() + 6) == Bytes(kMemberMac, kMemberMac + 6) &&
               Be16(&f[12]) == 0x0800;
    })) << "the echo request went to the member's MAC";
    EXPECT_FALSE(HasFrame([](const Bytes& f) { return f.size() >= 14 && Be16(&f[12]) == 0x0806; }))
        << "ARP never reaches the network core";
}

TEST_F(DriverNetnsTest, TapDhcpClientGetsItsPlannedAddress)
{
    if (FindProgram("busybox").empty()) GTEST_SKIP() << "busybox (udhcpc) is not installed";
    MakeEcho(false);
    ASSERT_TRUE(Start(false, 1300));
    std::string out;
    ASSERT_EQ(RunProgram({"ip", "link", "set", "dev", g_strVncName, "address", "02:00:05:00:00:00"}, &out), 0) << out;
    const std::string script = ScratchDir::dir + "/udhcpc.sh";
    {
        std::ofstream s(script);
        // $0 is the script's own path, so the lease and error files land beside it.
        s << "#!/bin/sh\nif [ \"$1\" = bound ]; then\n  echo \"$ip $subnet\" > \"$0.lease\"\n  " << FindProgram("ip")
          << " addr add \"$ip/$subnet\" dev \"$interface\" 2> \"$0.err\"\nfi\nexit 0\n";
    }
    ::chmod(script.c_str(), 0700);
    // -n makes the client fail when no lease comes, and -t and -T bound its tries, so a missing
    // answer cannot hang the test.
    EXPECT_EQ(RunProgram({"busybox", "udhcpc", "-i", g_strVncName, "-f", "-q", "-n", "-t", "3", "-T", "2", "-s", script},
                         &out),
              0)
        << out;
    std::ifstream lease(script + ".lease");
    std::string leased((std::istreambuf_iterator<char>(lease)), std::istreambuf_iterator<char>());
    EXPECT_EQ(leased, "172.0.0.6 255.0.0.0\n");
    // Searched for, not expected alone, since Start already gave the interface 10.0.0.5.
    bool found = false;
    const Json::Value addr = Addr();
    for (const Json::Value& i : addr["addr_info"])
        found = found || (i["local"].asString() == "172.0.0.6" && i["prefixlen"].asInt() == 8);
    std::ifstream err(script + ".err");
    std::string why((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(found) << addr.toStyledString() << out << why;
}

}  // namespace
}  // namespace zv_test
