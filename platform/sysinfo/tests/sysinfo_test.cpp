/*
 * Runs LinuxSysInfo against small prepared directory trees, then checks the derived address, the
 * real machine and the replaceable provider. The fixture writes files at the relative paths the
 * code reads, below `dir`, and each tree test passes that directory as the root. Since the files
 * are read again on every query, a test can rewrite one and ask the same object again.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "base/tests/log_fixture.h"
#include "platform/sysinfo/fake_sysinfo.h"
#include "platform/sysinfo/linux_sysinfo.h"

namespace {

using zv::platform::HardwareAddress;
using zv::platform::LinuxSysInfo;

// The reader throws away the first line of the IPv4 table unseen, so without this header the first
// route of a test would be lost.
constexpr const char* kRouteHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

class LinuxSysInfoTree : public ScratchDir {
protected:
    // Creates the parent directories and replaces an existing file, so a second write to the same
    // path changes the answer.
    void write(const std::string& rel, const std::string& text)
    {
        std::filesystem::path p = std::filesystem::path(dir) / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    // Writes the three files the Ethernet scan reads, each ending in a newline as in sysfs.
    void iface(const std::string& name, int index, int type, const std::string& address)
    {
        write("sys/class/net/" + name + "/ifindex", std::to_string(index) + "\n");
        write("sys/class/net/" + name + "/type", std::to_string(type) + "\n");
        write("sys/class/net/" + name + "/address", address + "\n");
    }
};

TEST_F(LinuxSysInfoTree, DefaultRouteInterfaceGivesTheAddress)
{
    iface("eth0", 2, 1, "52:54:00:aa:bb:01");
    iface("wlan0", 3, 1, "52:54:00:aa:bb:02");
    // The first eth0 row has the lowest metric, 100, but a non-zero destination, so it is no
    // default route. Of the two real ones, 600 beats 700 and wlan0 wins although eth0 has the
    // lower index.
    write("proc/net/route", std::string(kRouteHeader) +
                                "eth0\t0000A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
                                "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                                "eth0\t00000000\t0101A8C0\t0003\t0\t0\t700\t00000000\t0\t0\t0\n");
    LinuxSysInfo info(dir);
    EXPECT_EQ(info.DefaultRouteInterface(), "wlan0");
    EXPECT_EQ(info.PrimaryHardwareAddress(), (HardwareAddress{0x52, 0x54, 0x00, 0xaa, 0xbb, 0x02}));
}

TEST_F(LinuxSysInfoTree, RouteThroughATunnelFallsBackToTheLowestIndexEthernet)
{
    iface("enp3s0", 5, 1, "02:00:00:00:00:05");
    iface("enp1s0", 3, 1, "02:00:00:00:00:03");
    iface("docker0", 4, 1, "00:00:00:00:00:00");  // no usable address
    iface("tun0", 2, 65534, "");
    iface("lo", 1, 772, "00:00:00:00:00:00");
    // The route leads to tun0, whose address is empty, so the scan decides. It drops tun0 by type,
    // lo by name and docker0 for its zero address, then prefers index 3 to index 5.
    write("proc/net/route", std::string(kRouteHeader) + "tun0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n");
    LinuxSysInfo info(dir);
    EXPECT_EQ(info.PrimaryHardwareAddress(), (HardwareAddress{0x02, 0, 0, 0, 0, 0x03}));
}

TEST_F(LinuxSysInfoTree, IPv6DefaultRouteCountsWhenThereIsNoIPv4One)
{
    iface("eth1", 7, 1, "52:54:00:00:00:07");
    iface("eth0", 2, 1, "52:54:00:00:00:02");
    write("proc/net/route", kRouteHeader);
    // The eth0 row has the smaller metric, 0x100 against 0x400, but its prefix is not the default
    // one. The interface scan would pick eth0 by index, so getting eth1 shows that the route was
    // used.
    write("proc/net/ipv6_route",
          "fe800000000000000000000000000000 40 00000000000000000000000000000000 00 "
          "00000000000000000000000000000000 00000100 00000001 00000000 00000001     eth0\n"
          "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
          "fe800000000000000000000000000001 00000400 00000001 00000000 00000003     eth1\n");
    LinuxSysInfo info(dir);
    EXPECT_EQ(info.DefaultRouteInterface(), "eth1");
    EXPECT_EQ(info.PrimaryHardwareAddress(), (HardwareAddress{0x52, 0x54, 0, 0, 0, 0x07}));
}

TEST_F(LinuxSysInfoTree, NoInterfaceGivesNoAddress)
{
    // The row is a valid default route except for its name, which is refused for the slash. There
    // is no sys/class/net either, so the scan finds nothing.
    write("proc/net/route", std::string(kRouteHeader) + "../x\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n");
    LinuxSysInfo info(dir);
    EXPECT_EQ(info.DefaultRouteInterface(), "");
    EXPECT_EQ(info.PrimaryHardwareAddress(), std::nullopt);
}

TEST_F(LinuxSysInfoTree, MachineIdAndOsRelease)
{
    LinuxSysInfo info(dir);
    EXPECT_EQ(info.MachineId(), "");
    EXPECT_EQ(info.OsPrettyName(), "");
    // Nine characters cannot be an id, so the second file is consulted, and its digits come back
    // with their case unchanged.
    write("etc/machine-id", "not an id\n");
    write("var/lib/dbus/machine-id", "0123456789abcdef0123456789ABCDEF\n");
    EXPECT_EQ(info.MachineId(), "0123456789abcdef0123456789ABCDEF");
    write("etc/machine-id", "fedcba9876543210fedcba9876543210\n");
    EXPECT_EQ(info.MachineId(), "fedcba9876543210fedcba9876543210");
    write("usr/lib/os-release", "PRETTY_NAME=\"Fallback\"\n");
    EXPECT_EQ(info.OsPrettyName(), "Fallback");
    // Once this file exists it hides the one under usr/lib. The NAME line comes first to show that
    // it is not mistaken for PRETTY_NAME.
    write("etc/os-release", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n");
    EXPECT_EQ(info.OsPrettyName(), "Debian GNU/Linux 12 (bookworm)");
}

TEST_F(LinuxSysInfoTree, OsVersionIdAndSystemVendor)
{
    LinuxSysInfo info(dir);
    EXPECT_EQ(info.OsVersionId(), "");
    EXPECT_EQ(info.SystemVendor(), "");
    write("etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n");
    EXPECT_EQ(info.OsVersionId(), "12");
    write("etc/os-release", "ID=arch\n");  // a rolling release has none
    EXPECT_EQ(info.OsVersionId(), "");
    write("sys/class/dmi/id/sys_vendor", "  LENOVO \n");
    EXPECT_EQ(info.SystemVendor(), "LENOVO");
}

TEST_F(LinuxSysInfoTree, ProcessMemoryFromStatmPagesAndAnErrorOtherwise)
{
    LinuxSysInfo info(dir);
    // The value -7 cannot come from a successful call, so finding it afterwards proves the output
    // was not written.
    int64_t resident = -7, virt = -7;
    EXPECT_NE(info.ProcessMemory(resident, virt), 0);  // no file
    EXPECT_EQ(resident, -7);
    write("proc/self/statm", "garbage\n");
    EXPECT_EQ(info.ProcessMemory(resident, virt), EINVAL);
    EXPECT_EQ(virt, -7);
    // This parses as a number, so the explicit check for negative counts has to refuse it.
    write("proc/self/statm", "-3 2 0 0 0 0 0\n");
    EXPECT_EQ(info.ProcessMemory(resident, virt), EINVAL);
    // Only the first two columns, total and resident pages, are used.
    write("proc/self/statm", "300 120 50 10 0 90 0\n");
    ASSERT_EQ(info.ProcessMemory(resident, virt), 0);
    const int64_t page = ::sysconf(_SC_PAGESIZE);
    EXPECT_EQ(virt, 300 * page);
    EXPECT_EQ(resident, 120 * page);
}

TEST(DeriveHardwareAddress, StableLocallyAdministeredUnicast)
{
    HardwareAddress a = zv::platform::DeriveHardwareAddress("fedcba9876543210fedcba9876543210");
    EXPECT_EQ(a, zv::platform::DeriveHardwareAddress("fedcba9876543210fedcba9876543210"));
    EXPECT_NE(a, zv::platform::DeriveHardwareAddress("fedcba9876543210fedcba9876543211"));
    // Bit 0 clear means unicast and bit 1 set means locally administered, so the two low bits must
    // read 2.
    EXPECT_EQ(a[0] & 0x03, 0x02);
}

TEST(LinuxSysInfo, RealMachineAnswers)
{
    // The default root is "/", so this needs a Linux host with a mounted procfs and a host name.
    LinuxSysInfo info;
    auto u = info.Uname();
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->sysname, "Linux");
    EXPECT_FALSE(u->release.empty());
    std::string host;
    EXPECT_EQ(info.HostName(host), 0);
    EXPECT_FALSE(host.empty());
    int64_t resident = 0, virt = 0;
    ASSERT_EQ(info.ProcessMemory(resident, virt), 0);
    EXPECT_GT(resident, 0);
    EXPECT_GE(virt, resident);
}

TEST(SysInfoProvider, FakeReplacesTheMachineAndIsRemoved)
{
    zv::platform::FakeSysInfo fake;
    fake.host_name = "replaced";
    // The provider does not own the fake, so it must be removed before `fake` goes out of scope.
    // The checks in between use EXPECT, which lets the test run on to the removal.
    zv::platform::SetSysInfo(&fake);
    std::string name;
    EXPECT_EQ(zv::platform::SysInfo().HostName(name), 0);
    EXPECT_EQ(name, "replaced");
    zv::platform::SetSysInfo(nullptr);
    EXPECT_EQ(&zv::platform::SysInfo() == &fake, false);
}

}  // namespace
