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

// A web page's authorization request opens one answer for 120 s on the
// client's clock; a clock set back before the request closes it too.
TEST_F(ClientTest, LocalAuthorisationAnswerIsTakenOnlyWithin120Seconds)
{
    auto auth = services.LastAuthService();
    ASSERT_NE(auth, nullptr);
    struct Case {
        int64_t seconds_later;
        bool answered;
    } cases[] = {{0, true}, {VpnClientBase::kAuthAnswerSeconds, true}, {VpnClientBase::kAuthAnswerSeconds + 1, false},
                 {-1, false}};
    size_t sent = 0, prompts = 0;
    for (const Case& c : cases) {
        ASSERT_TRUE(auth->RequestAuth());
        Settle();
        EXPECT_EQ(listeners.calls.Count("OnAuthLocalServerNeedConfirm"), ++prompts);
        if (c.seconds_later >= 0)
            Advance(static_cast<uint64_t>(c.seconds_later) * 1000);
        else
            clock.SetUnixSeconds(ClockUnixSeconds() + c.seconds_later);
        client->SetAuthLocalServerAuthToken(false);
        if (c.answered) ++sent;
        EXPECT_EQ(auth->calls.Count("SendAuthResult"), sent) << c.seconds_later;
        // Whatever the answer did, the request is used up.
        client->SetAuthLocalServerAuthToken(false);
        EXPECT_EQ(auth->calls.Count("SendAuthResult"), sent) << c.seconds_later;
    }
    EXPECT_EQ(auth->calls.LastArgs("SendAuthResult"), (std::vector<std::string>{"false", ""}));
    EXPECT_TRUE(logged_has("[VpnClientBase] no pending auth request"));
}

// The service may ask before anything started the client's reactors.
TEST_F(ClientTest, AuthorisationRequestStartsTheReactorsForItsPrompt)
{
    client->Cleanup();
    ASSERT_FALSE(client->MainReactor().IsRunning());
    auto auth = services.LastAuthService();
    ASSERT_NE(auth, nullptr);
    ASSERT_TRUE(auth->RequestAuth());
    EXPECT_TRUE(client->MainReactor().IsRunning());
    Settle();
    EXPECT_EQ(listeners.calls.Count("OnAuthLocalServerNeedConfirm"), 1u);
    EXPECT_TRUE(logged_has("[VpnClientBase] OnAuthGetUserInfoReq"));
}

}  // namespace
}  // namespace zv_test
