// The component registry, the machine code and the package record.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "platform/sysinfo/fake_sysinfo.h"
#include "vpn/machine_code.h"
#include "vpn/package_info.h"
#include "vpn/vpn_component_mgr.h"

namespace {

using Mgr = CVpnComponentMgr;

// Counts its calls, so a test can tell which of two registered objects the registry really started
// and stopped. The description is what Debug prints after the component's name.
class CountingComponent : public IVpnComponent {
public:
    void Start() override { ++starts; }
    void Stop() override { ++stops; }
    std::string Description() const override { return "counting"; }
    int starts = 0;
    int stops = 0;
};

TEST(ComponentMgr, ANumberRegisteredTwiceKeepsTheFirst)
{
    Mgr m;
    auto first = std::make_shared<CountingComponent>();
    auto second = std::make_shared<CountingComponent>();
    // Registering starts the component at once. The second object under the same number is dropped
    // without a Start, so it must not get a Stop later either.
    m.RegisterComponent(Mgr::FetchWechatNickMod, first);
    m.RegisterComponent(Mgr::FetchWechatNickMod, second);
    EXPECT_TRUE(m.HasComponent(Mgr::FetchWechatNickMod));
    EXPECT_EQ(first->starts, 1);
    EXPECT_EQ(second->starts, 0);
    m.UnregisterComponent(Mgr::FetchWechatNickMod);
    EXPECT_FALSE(m.HasComponent(Mgr::FetchWechatNickMod));
    EXPECT_EQ(first->stops, 1);
    EXPECT_EQ(second->stops, 0);
    // Removing a number that is no longer registered does nothing; in particular the first
    // component is not stopped twice.
    m.UnregisterComponent(Mgr::FetchWechatNickMod);
    EXPECT_EQ(first->stops, 1);
}

TEST(ComponentMgr, EmptyRegistrationsActAsASetOfNumbers)
{
    Mgr m;
    // A null component registers just the number: HasComponent reports it, and there is no object
    // to start or describe.
    for (auto n : {Mgr::LocalAuthMod, Mgr::AccountExpiryCheckMod, Mgr::FetchGroupMod}) m.RegisterComponent(n, nullptr);
    EXPECT_TRUE(m.HasComponent(Mgr::LocalAuthMod));
    EXPECT_TRUE(m.HasComponent(Mgr::AccountExpiryCheckMod));
    EXPECT_FALSE(m.HasComponent(Mgr::DnsMod));
    m.RegisterComponent(Mgr::SafeMod, std::make_shared<CountingComponent>());
    std::ostringstream out;
    m.Debug(out);
    // Lines come in order of number, not of registration: 11 and 13 went in first but print last.
    // Only SafeMod has an object, so only its line ends with a description.
    EXPECT_EQ(out.str(),
              "*****vpn component debug*****\n"
              "component type : 4 registered : FetchGroupMod\n"
              "component type : 6 registered : SafeMod : counting\n"
              "component type : 11 registered : Unknown\n"
              "component type : 13 registered : Unknown\n");
}

TEST(ComponentMgr, NameTable)
{
    // Numbers within the range can lack a name too: 11, 13, 15 and 19 give "Unknown", just like
    // -1, 32 and 1000 outside it.
    const std::pair<int, const char*> names[] = {
        {0, "CheckClosureMod"},      {1, "SecurityCheckMod"},   {2, "CheckConflictMod"}, {3, "MqttMod"},
        {4, "FetchGroupMod"},        {5, "FetchWechatNickMod"}, {6, "SafeMod"},          {7, "DnsMod"},
        {8, "TrafficUploadMod"},     {9, "P2PInfoUploadMod"},   {10, "SaasMod"},         {11, "Unknown"},
        {13, "Unknown"},             {15, "Unknown"},           {19, "Unknown"},         {20, "PersonnalRecommendMod"},
        {21, "ZovoDriveMod"},        {22, "AdvMod"},            {23, "CloudAppMod"},     {24, "WifiAuthMod"},
        {25, "WechatOAMod"},         {26, "WechatLoginMod"},    {27, "PhoneLoginMod"},   {28, "LockMod"},
        {29, "GuideMod"},            {30, "ProcessReportMod"},  {31, "ResidentAdvMod"},  {32, "Unknown"},
        {-1, "Unknown"},             {1000, "Unknown"},
    };
    for (const auto& [n, name] : names)
        EXPECT_EQ(Mgr::getComponentName(static_cast<Mgr::EComponentType>(n)), name) << n;
}

// The system information pointer and the set machine code are both process-wide. TearDown takes
// the fake out before the member is destroyed and clears the code, which would otherwise win in
// the next test.
class MachineCodeTest : public ::testing::Test {
protected:
    void SetUp() override { zv::platform::SetSysInfo(&fake); }
    void TearDown() override
    {
        zv::platform::SetSysInfo(nullptr);
        MachineCode::SetMachineCode("");
    }
    zv::platform::FakeSysInfo fake;
};

TEST_F(MachineCodeTest, ASetCodeWinsOverTheAddress)
{
    fake.address = zv::platform::HardwareAddress{0xAB, 0xCD, 0x01, 0x02, 0x03, 0x04};
    // The argument has no effect while a hardware address is available; the six bytes come out as
    // lower-case hex pairs.
    EXPECT_EQ(MachineCode::GetMachineCode("ignored"), "ab:cd:01:02:03:04");
    MachineCode::SetMachineCode("custom-code");
    EXPECT_EQ(MachineCode::GetMachineCode(), "custom-code");
}

TEST_F(MachineCodeTest, WithoutAnyMachineIdentityTheCodeIsNeverTheFixedAddress)
{
    std::string a = MachineCode::GetMachineCode();
    EXPECT_NE(a, "00:01:02:03:04:05");
    EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{2}(:[0-9a-f]{2}){5}"))) << a;
    // Of the first byte, bit 0 must be clear (unicast) and bit 1 set (locally administered). A
    // first byte of 5a passes, since 0x5a & 0x03 is 2.
    EXPECT_EQ(std::stoul(a.substr(0, 2), nullptr, 16) & 0x03u, 0x02u) << "locally administered unicast";
    EXPECT_EQ(MachineCode::GetMachineCode(), a) << "one code for the whole run";
    // The code made up earlier is kept for the run, yet it must not hide a machine id that can be
    // read later.
    fake.machine_id = "fedcba9876543210fedcba9876543210";
    EXPECT_NE(MachineCode::GetMachineCode(), a) << "a machine id gives its derived address";
}

TEST(PackageInfoTest, PackageIsEmptyWhileTheApplicationTypeIsZero)
{
    PackageInfo p;
    PackageInfo::Record r = p.Get();
    EXPECT_TRUE(r.https);
    EXPECT_TRUE(r.auto_login);
    EXPECT_EQ(r.app_type, 0);
    r.package = "com.example.front";
    p.Set(r);
    // The package is stored but GetPackage holds it back while the type is 0. The same record with
    // type 3 brings it out.
    EXPECT_EQ(p.GetPackage(), "");
    r.app_type = 3;
    p.Set(r);
    EXPECT_EQ(p.GetPackage(), "com.example.front");
    EXPECT_EQ(p.GetAppType(), 3);
    p.Reset();
    // Read from the record and not through GetPackage, which would be empty for type 0 even if
    // Reset had left the text in place.
    EXPECT_EQ(p.Get().package, "");
}

}  // namespace
