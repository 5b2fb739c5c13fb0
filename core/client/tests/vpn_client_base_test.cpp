#include "core/client/vpn_client_base.h"

#include <gtest/gtest.h>

#include "core/client/tests/client_fixture.h"
#include "vpn/package_info.h"

namespace zv_test {
namespace {

TEST_F(ClientTest, StandardApplicationRegistersItsComponents)
{
    CVpnComponentMgr& c = client->Components();
    for (auto t : {CVpnComponentMgr::LocalAuthMod, CVpnComponentMgr::AccountExpiryCheckMod,
                   CVpnComponentMgr::FetchGroupMod, CVpnComponentMgr::DnsMod, CVpnComponentMgr::TrafficUploadMod,
                   CVpnComponentMgr::P2PInfoUploadMod, CVpnComponentMgr::FetchWechatNickMod})
        EXPECT_TRUE(c.HasComponent(t)) << t;
    for (auto t : {CVpnComponentMgr::CheckClosureMod, CVpnComponentMgr::CheckConflictMod, CVpnComponentMgr::SaasMod,
                   CVpnComponentMgr::SafeMod, CVpnComponentMgr::MqttMod})
        EXPECT_FALSE(c.HasComponent(t)) << t;
}

TEST_F(ClientTest, OtherApplicationTypesSkipTheStandardComponents)
{
    PackageInfo::Record r;
    r.app_type = 1;
    g_AppInfo.Set(r);
    MakeClient();
    g_AppInfo.Reset();
    CVpnComponentMgr& c = client->Components();
    EXPECT_FALSE(c.HasComponent(CVpnComponentMgr::LocalAuthMod));
    EXPECT_FALSE(c.HasComponent(CVpnComponentMgr::AccountExpiryCheckMod));
    EXPECT_FALSE(c.HasComponent(CVpnComponentMgr::FetchWechatNickMod));
    EXPECT_TRUE(c.HasComponent(CVpnComponentMgr::FetchGroupMod));
    EXPECT_TRUE(c.HasComponent(CVpnComponentMgr::P2PInfoUploadMod));
    EXPECT_EQ(client->GetAuthLocalService(), nullptr);
}

TEST_F(ClientTest, ListenersAreSetOnlyBeforeRun)
{
    EXPECT_FALSE(client->SetLoginListener(nullptr));
    EXPECT_FALSE(client->SetNetworkListener(nullptr));
    EXPECT_FALSE(client->SetEventListener(nullptr));
    EXPECT_EQ(client->GetNetworkListener(), &listeners);
}

}  // namespace
}  // namespace zv_test
