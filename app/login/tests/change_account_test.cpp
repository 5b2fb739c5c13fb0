/*
 * Runs the account manager's switch to another account against the test peer. A test signs alice
 * in, puts a second account into the history, calls logonWithChangeAccount with its name and
 * compares the manager's state, the peer's request counts, the log and the recorded logout
 * messages. The switch ends the current logon, renews an expired access token, and then enters the
 * login flow with the remembered tokens. Requests, log lines and messages add up from the sign-in
 * on, so tests that judge the switch alone clear them after SignIn.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/foundation/platform/bundle.h"
#include "app/login/tests/login_flow_env.h"

namespace {

using logintest::FlowFixture;
using logintest::LogonOutcome;

// SignIn("alice") leaves one request here, so a count above her sign-ins would mean the switch
// signed in anew instead of using the remembered tokens.
constexpr const char* kSwitchLoginPath = "/client/v2/visitor/login";

class ChangeAccount : public FlowFixture {
protected:
    void SetUp() override
    {
        FlowFixture::SetUp();
        // A logout posted without a message is stored as an empty string. So {""} stands for one
        // quiet logout, and an empty vector for no posted logout.
        message_token = NotificationCenter::Default().AddObserver(
            RuzAccMgrAccountStateDidChangeNotification, mgr.get(), [this](const Notification& n) {
                if (n.userInfo[RuzAccMgrAccountStateUserInfoKey].asInt64() == RuzAccMgr::kLoggedOut)
                    logout_messages.push_back(n.userInfo.get(RuzAccMgrAccountStateMessageUserInfoKey, "").asString());
            });
    }
    void TearDown() override
    {
        // Dropped before the base teardown, because the observer's lambda captures this fixture
        // and must not be reached while the manager is taken down.
        message_token = {};
        FlowFixture::TearDown();
    }
    // A remembered account of the current region with the peer's tokens for
    // it, issued `age_s` seconds ago.
    std::shared_ptr<RuzAccLogonModel> Remember(const std::string& name, uint64_t type, int64_t age_s = 0)
    {
        auto [access, refresh] = peer->api().IssueTokens(name);
        auto m = std::make_shared<RuzAccLogonModel>();
        m->accountName = name;
        m->logonType = type;
        // The issue time is in seconds: the wall clock's milliseconds divided by 1000, less the
        // age. An age of 3 * 3600 dates the token 10800 seconds back, which tokenAvailable()
        // already rejects.
        m->token = std::make_shared<RuzAccTokenModel>(access, env.rt().WallClockMs() / 1000 - age_s, refresh);
        mgr->uploadLogonModelToHistory(m);
        return m;
    }
    // Waits for the switch's logout or its completed flow, then for quiet.
    void Settle(std::function<bool()> done)
    {
        // A failed ASSERT leaves this helper but not the calling test, so callers still check
        // their outcome afterwards.
        ASSERT_TRUE(env.Until(std::move(done), 20000));
        // The condition can turn true inside a callback while the flow is still finishing, hence
        // the second wait and the final drain of the queue.
        ASSERT_TRUE(env.Until([this] { return !flow->isBusy(); }, 20000));
        env.rt().RunUntilIdle();
    }
    std::vector<std::string> logout_messages;
    NotificationToken message_token;
};

TEST_F(ChangeAccount, AnEmptyNameDoesNothingAndUnusableAccountsLogOutWithTheirReason)
{
    SignIn("alice", RuzLoginFlowPhaseCompleted);
    env.log().Clear();
    mgr->logonWithChangeAccount("", [](RuzAccLogonModelPtr) { ADD_FAILURE(); });
    env.rt().RunUntilIdle();
    EXPECT_TRUE(mgr->isLogon());
    EXPECT_EQ(env.log().Count("登出"), 0u) << "no logout at all";
    EXPECT_TRUE(logout_messages.empty());

    // The name is not in the history, so the switch logs out with the network error text. A null
    // success callback is accepted here.
    mgr->logonWithChangeAccount("nobody", nullptr);
    env.rt().RunUntilIdle();
    EXPECT_FALSE(mgr->isLogon());
    EXPECT_EQ(logout_messages, std::vector<std::string>{LocalizedString("NETWORK_ERROR_DESTRIBUTION")});

    // Remembered without tokens (as "add account" leaves one): the form offers its name.
    auto bob = std::make_shared<RuzAccLogonModel>();
    bob->accountName = "bob";
    mgr->uploadLogonModelToHistory(bob);
    SignIn("alice", RuzLoginFlowPhaseCompleted);
    logout_messages.clear();
    mgr->logonWithChangeAccount("bob", nullptr);
    env.rt().RunUntilIdle();
    EXPECT_FALSE(mgr->isLogon());
    EXPECT_EQ(logout_messages, std::vector<std::string>{LocalizedString("LOGOUT_MESSAGE_TOKENEMPTY")});
    EXPECT_EQ(mgr->logonModel()->accountName, "bob");
    EXPECT_TRUE(mgr->logonModel()->uidAccessToken().empty());
    // The two are the SignIn calls at the start and before the switch to bob. The received list is
    // not cleared in between, so a request by any of the three switches would show as a third.
    EXPECT_EQ(PeerCount(kSwitchLoginPath), 2u) << "alice's own sign-ins only";
}

TEST_F(ChangeAccount, ARememberedAccountSignsInWithItsTokensWhateverItsType)
{
    for (uint64_t type : {uint64_t(RuzLogonTypeAccount), uint64_t(3)}) {
        SCOPED_TRACE("logon type " + std::to_string(type));
        SignIn("alice", RuzLoginFlowPhaseCompleted);
        auto bob = Remember("bob", type);
        // An older record's credential is never replayed.
        bob->accountPwd = "bob-secret";
        mgr->uploadLogonModelToHistory(bob);
        peer->api().ClearReceived();
        env.log().Clear();
        logout_messages.clear();
        RuzAccLogonModelPtr done;
        mgr->logonWithChangeAccount("bob", [&done](RuzAccLogonModelPtr m) { done = m; });
        Settle([&] { return done != nullptr; });
        EXPECT_TRUE(mgr->isLogon());
        // A prefix test: the flow may replace the name by a longer one, as long as it begins with
        // "bob".
        EXPECT_EQ(mgr->logonModel()->accountName.rfind("bob", 0), 0u) << mgr->logonModel()->accountName;
        EXPECT_EQ(done, mgr->logonModel());
        EXPECT_EQ(mgr->logonModel()->logonType, type);
        EXPECT_EQ(mgr->logonModel()->uidAccessToken(), bob->uidAccessToken());
        EXPECT_EQ(PeerCount(kSwitchLoginPath), 0u) << "no sign-in request";
        EXPECT_EQ(PeerCount("/client/v2/security/otp/check"), 1u) << "the login flow ran";
        EXPECT_EQ(logout_messages, std::vector<std::string>{""}) << "the current logon ended first, quietly";
        // Saved to the history again when the flow completed, with the flow's data.
        EXPECT_GE(env.log().Count("同步登录模型到历史，account=" + mgr->logonModel()->accountName), 1u);
        auto stored = RuzCurrentAccountStorage::loadCurrentAccount();
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->uidAccessToken(), bob->uidAccessToken());
        EXPECT_TRUE(stored->accountPwd.empty());
        // The new token reaches the daemon some time after the flow has ended, so the call is
        // awaited before its parameter is compared.
        ASSERT_TRUE(env.Until([this] { return !DaemonCalls("ChangeTokenInfo").empty(); }, 10000));
        env.rt().RunUntilIdle();
        EXPECT_EQ(DaemonCalls("ChangeTokenInfo").back().parameters["token"].asString(), bob->uidAccessToken());
        // Ends bob's logon and cleans the cache, so that the next logon type starts from a
        // signed-out manager.
        mgr->logoutWithCleanCache(true, "");
        env.rt().RunUntilIdle();
    }
}

// The login flow's requests alone would not renew it: the prohibition
// notice is asked for without the token gate and the run would fail with 401.
TEST_F(ChangeAccount, AnExpiredAccessTokenIsRenewedBeforeTheFlow)
{
    SignIn("alice", RuzLoginFlowPhaseCompleted);
    auto bob = Remember("bob", RuzLogonTypeAccount, 3 * 3600);
    ASSERT_FALSE(bob->token->tokenAvailable());
    // The model's age makes the client renew the token; this makes the peer refuse the old one
    // too, so a flow that skipped the renewal could not pass.
    peer->api().ExpireAccessToken(bob->uidAccessToken());
    peer->api().ClearReceived();
    logout_messages.clear();
    RuzAccLogonModelPtr done;
    mgr->logonWithChangeAccount("bob", [&done](RuzAccLogonModelPtr m) { done = m; });
    // Done, or the second logout (the first ends alice's logon) of a failure.
    Settle([&] { return done != nullptr || logout_messages.size() > 1; });
    ASSERT_TRUE(done) << "the switch failed: " << (logout_messages.empty() ? "" : logout_messages.back());
    EXPECT_TRUE(mgr->isLogon());
    EXPECT_NE(mgr->uidToken(), bob->uidAccessToken()) << "a renewed token";
    EXPECT_TRUE(mgr->logonModel()->token->tokenAvailable());
    EXPECT_EQ(PeerCount(kSwitchLoginPath), 0u);
    EXPECT_EQ(PeerCount("/authorize/refreshing"), 1u) << "renewed before the flow, once";
}

TEST_F(ChangeAccount, ARefusedRenewalLogsOutWithItsReasonAndStartsNoFlow)
{
    SignIn("alice", RuzLoginFlowPhaseCompleted);
    Remember("bob", RuzLogonTypeAccount, 3 * 3600);
    peer->api().SetOverride("POST", "/authorize/refreshing", 401, R"({"code":401002,"message":"refresh refused"})");
    peer->api().ClearReceived();
    logout_messages.clear();
    phases.clear();
    bool done = false;
    mgr->logonWithChangeAccount("bob", [&done](RuzAccLogonModelPtr) { done = true; });
    // The log line marks the end here, because the logout after the refusal posts no notification
    // and a wait for a second message would time out.
    Settle([&] { return env.log().Count("[RuzAccMgr+Logon] 切换账号：token 刷新失败，code=600002") == 1; });
    EXPECT_FALSE(done);
    EXPECT_FALSE(mgr->isLogon());
    // The second logout changes no state (the first ended alice's logon), so it posts nothing.
    EXPECT_EQ(env.log().Count("登出 cleanCache=0"), 2u);
    EXPECT_EQ(logout_messages, std::vector<std::string>{""});
    EXPECT_EQ(mgr->logonModel()->accountName, "bob") << "the form offers bob";
    EXPECT_TRUE(mgr->logonModel()->uidAccessToken().empty());
    EXPECT_EQ(PeerCount("/client/v2/security/otp/check"), 0u) << "no login flow";
    EXPECT_EQ(std::count(phases.begin(), phases.end(), RuzLoginFlowPhaseLogonCheck), 0);
}

TEST_F(ChangeAccount, AFailedFlowLogsOutWithItsReason)
{
    SignIn("alice", RuzLoginFlowPhaseCompleted);
    Remember("bob", RuzLogonTypeAccount);
    peer->api().SetOverride("GET", "/client/v2/security/otp/check", 403, R"({"code":403077,"message":"denied"})");
    logout_messages.clear();
    bool done = false;
    mgr->logonWithChangeAccount("bob", [&done](RuzAccLogonModelPtr) { done = true; });
    // Both logouts post here, unlike after a refused renewal: the flow had started and moved the
    // state to logging in, so the second logout is a change again.
    Settle([&] { return logout_messages.size() == 2; });
    EXPECT_FALSE(done);
    EXPECT_FALSE(mgr->isLogon());
    ASSERT_TRUE(flow->lastError() || !logout_messages.back().empty());
    EXPECT_FALSE(logout_messages.back().empty());
    EXPECT_EQ(logout_messages.front(), "") << "the current logon ended first";
}

TEST_F(ChangeAccount, CalledOffTheMainThreadItRunsThere)
{
    SignIn("alice", RuzLoginFlowPhaseCompleted);
    Remember("bob", RuzLogonTypeAccount);
    bool onMain = false;
    RuzAccLogonModelPtr done;
    std::thread caller([&] {
        mgr->logonWithChangeAccount("bob", [&](RuzAccLogonModelPtr m) {
            onMain = MainQueue::IsCurrent();
            done = m;
        });
    });
    // The main queue is not run during the join, so the call must return without waiting for it.
    // The callback comes later, while Settle runs the queue.
    caller.join();
    Settle([&] { return done != nullptr; });
    EXPECT_TRUE(onMain);
    EXPECT_EQ(PeerCount(kSwitchLoginPath), 1u) << "alice's own sign-in only";
}

}  // namespace
