/*
 * Runs the automatic logon against a fake server and a fake daemon and checks which of its three
 * blocks ends it. A test sets the auto-logon switch, the stored account, the network and the VPN
 * status, then calls Run, which records the outcome in an AutoEnd, and Ends, which drives the
 * queues until the run is over. The central rule is that exactly one block runs, once. Later
 * checks look at the stored account, the requests the server received and the log.
 */
#include <gtest/gtest.h>

#include "app/login/tests/login_flow_env.h"

namespace {

using logintest::FlowFixture;

// The outcome of one run. All three blocks raise the same counter, so a second ending shows
// whichever block it comes through.
struct AutoEnd {
    int calls = 0;
    bool success = false;
    bool completed = false;
    bool mca = false;
    // Starts at -1 because 0 is a real outcome, the quiet end.
    int64_t code = -1;
    std::string message;
    Json::Value result;
    RuzAccLogonModelPtr model;
};

class AutoLogon : public FlowFixture {
protected:
    void SetUp() override
    {
        FlowFixture::SetUp();
        // Stands in for the real VPN status query: it counts the questions and answers later on
        // the main queue, with the value vpn_status has by then.
        RuzLoginAccMgr::setVpnStatusSourceForTesting([this](std::function<void(int32_t)> block) {
            ++status_asks;
            MainQueue::Async([this, block] { block(vpn_status); });
        });
    }
    // The blocks hold a reference to `e`, so it must outlive the run.
    void Run(AutoEnd& e, bool withMca = true)
    {
        std::function<void(RuzAccLogonModelPtr)> mca;
        // Otherwise the block stays empty, which is how a caller without phone approval looks.
        if (withMca)
            mca = [&e](RuzAccLogonModelPtr m) {
                ++e.calls;
                e.mca = true;
                e.model = m;
            };
        mgr->autoLogonOnMacWithSuccess(
            [&e](bool completed, RuzAccLogonModelPtr m) {
                ++e.calls;
                e.success = true;
                e.completed = completed;
                e.model = m;
            },
            mca,
            [&e](int64_t code, const std::string& message, const Json::Value& result) {
                ++e.calls;
                e.code = code;
                e.message = message;
                e.result = result;
            });
    }
    bool Ends(AutoEnd& e)
    {
        const bool ok = env.Until([&e] { return e.calls > 0; });
        // Waiting stops at the first call; draining the queues afterwards gives a wrongly repeated
        // ending the chance to show up in the count.
        env.rt().RunUntilIdle();
        return ok && e.calls == 1;
    }
    // A stored account of the peer with a live token (or one received so
    // long ago that it has run out).
    std::shared_ptr<RuzAccLogonModel> Stored(const std::string& name, bool success, bool completedOnce,
                                             bool expired = false)
    {
        // Issued by the fake server itself, so that it recognises them in later requests.
        auto [access, refresh] = peer->api().IssueTokens(name);
        auto m = std::make_shared<RuzAccLogonModel>();
        m->accountName = name;
        // The receipt time is in seconds, the clock in milliseconds. An expired token is one
        // received 8000 seconds ago.
        m->token = std::make_shared<RuzAccTokenModel>(
            access, env.rt().WallClockMs() / 1000 - (expired ? 8000 : 0), refresh);
        // Two separate facts: the flag tells whether the last logon stands, the date whether one
        // was ever completed. The fixed 1000 lets tests see that the date was left alone.
        m->logonSuccess = success;
        if (completedOnce) m->logonSuccessDate = 1000;
        // Goes to the storage and not to the manager, since the automatic logon has to load it
        // from there.
        RuzCurrentAccountStorage::saveCurrentAccount(m);
        return m;
    }
    void SetAuto(bool on) { RuzConfigurationManager::defaultManager()->model()->setAutoLogon(on); }

    int status_asks = 0;
    int32_t vpn_status = 0;
};

TEST_F(AutoLogon, QuietEndsWhenNothingAllowsIt)
{
    // No stored account: the held model stays.
    SetAuto(true);
    auto held = logintest::Account("held");
    mgr->setLogonModel(held);
    AutoEnd none;
    Run(none);
    ASSERT_TRUE(Ends(none));
    // A quiet end goes to the failure block with code 0, no text and a null result, so a caller
    // can tell it from a real error.
    EXPECT_EQ(none.code, 0);
    EXPECT_EQ(none.message, "");
    EXPECT_TRUE(none.result.isNull());
    // The very same object, not an equal copy.
    EXPECT_EQ(mgr->logonModel(), held);

    // On, but the account never completed a logon.
    SetAuto(true);
    Stored("alice", false, false);
    AutoEnd never;
    Run(never);
    ASSERT_TRUE(Ends(never));
    EXPECT_EQ(never.code, 0);
    EXPECT_EQ(env.log().Count("条件不满足 cfgAuto=1 everCompleted=0"), 1u);

    // Off, completed once, private server: no request, the date kept.
    SetAuto(false);
    RuzConfigurationManager::defaultManager()->model()->setUsePrivateDomain(true);
    Stored("alice", true, true);
    AutoEnd priv;
    Run(priv);
    ASSERT_TRUE(Ends(priv));
    EXPECT_EQ(priv.code, 0);
    auto stored = RuzCurrentAccountStorage::loadCurrentAccount();
    // Only the success flag is cleared; the date remains as proof that a logon was once completed.
    EXPECT_FALSE(stored->logonSuccess);
    EXPECT_EQ(stored->logonSuccessDate, 1000);
    // Nothing was cleared since the start, so this and the status count below cover all three
    // runs.
    EXPECT_TRUE(peer->api().Received().empty());
    EXPECT_EQ(status_asks, 0);
}

TEST_F(AutoLogon, WaitsOnceForTheNetworkThenSignsIn)
{
    SetAuto(true);
    Stored("alice", true, true);
    env.reach().Set(false);
    AutoEnd e;
    Run(e);
    env.rt().Advance(3000);
    // Being offline is not an immediate failure: the run is still waiting.
    EXPECT_EQ(e.calls, 0);
    env.reach().Set(true);
    // Just the rest of the delay, so the clock stands exactly at the retry when the network is
    // looked at again.
    env.rt().Advance(RuzLoginAccMgr::kAutoLogonNetworkRetryMs - 3000);
    ASSERT_TRUE(Ends(e));
    EXPECT_TRUE(e.success);
    EXPECT_TRUE(e.completed);
    EXPECT_EQ(mgr->accountState(), RuzAccMgr::kLoggedIn);
    // One question in all: the VPN status is asked after the network check has passed, not before
    // the wait.
    EXPECT_EQ(status_asks, 1);
}

TEST_F(AutoLogon, NetworkStillDownEndsWithTheNetworkCode)
{
    SetAuto(true);
    Stored("alice", true, true);
    env.reach().Set(false);
    AutoEnd e;
    Run(e);
    // The network is still down at the one retry, which ends the run without a further wait.
    env.rt().Advance(RuzLoginAccMgr::kAutoLogonNetworkRetryMs);
    ASSERT_TRUE(Ends(e));
    EXPECT_EQ(e.code, 600001);
    // The run ended before the VPN question and before any request.
    EXPECT_EQ(status_asks, 0);
    EXPECT_TRUE(peer->api().Received().empty());
}

TEST_F(AutoLogon, AConnectedVpnLendsTheDaemonsTokenWithoutARefresh)
{
    SetAuto(true);
    Stored("alice", true, true, /*expired=*/true);
    // A second, live pair for the same account, which the daemon will hold while the stored one
    // has run out.
    auto [live, refresh] = peer->api().IssueTokens("alice");
    zv_test::FakeReply token;
    token.body["token"] = live;
    daemon.SetReply("GetAPIToken", token);
    // The daemon's configuration names the same token as its API reply; the two agreeing is what
    // lets the run adopt it.
    Json::Value config(Json::objectValue);
    config["token"] = live;
    config["refresh_token"] = refresh;
    zv_test::FakeReply stored;
    // The configuration travels as JSON text inside "value", not as a nested object.
    stored.body["value"] = RuzRpcVpnManager::CompactText(config);
    daemon.SetReply("ConfigGetConfigWithJson", stored);
    vpn_status = 2;
    AutoEnd e;
    Run(e);
    ASSERT_TRUE(Ends(e));
    EXPECT_TRUE(e.completed);
    EXPECT_EQ(mgr->uidToken(), live);
    EXPECT_EQ(PeerCount("/authorize/refreshing"), 0u);
    // The borrowed token must reach the storage too, or the next start would load the expired one
    // again.
    EXPECT_EQ(RuzCurrentAccountStorage::loadCurrentAccount()->uidAccessToken(), live);
}

TEST_F(AutoLogon, ADaemonTokenOfAnotherConfigurationIsRefreshedInstead)
{
    SetAuto(true);
    Stored("alice", true, true, /*expired=*/true);
    zv_test::FakeReply token;
    token.body["token"] = "some-other-token";
    // No configuration reply is set up here, so nothing ties this token to the stored account and
    // it must not be adopted.
    daemon.SetReply("GetAPIToken", token);
    vpn_status = 2;
    AutoEnd e;
    Run(e);
    ASSERT_TRUE(Ends(e));
    EXPECT_TRUE(e.completed) << e.code << " " << e.message;
    // The stored refresh token is used instead, exactly once.
    EXPECT_EQ(PeerCount("/authorize/refreshing"), 1u);
    EXPECT_EQ(env.log().Count("RPC 无有效 token，改 refresh"), 1u);
}

TEST_F(AutoLogon, ASecondFactorDueIsASuccessThatDidNotComplete)
{
    SetAuto(true);
    // The fake server asks this account for a second factor.
    Stored("grace", true, true);
    AutoEnd e;
    Run(e);
    ASSERT_TRUE(Ends(e));
    EXPECT_TRUE(e.success);
    // The success block runs because nothing failed, but with completed false; the flow stays
    // interrupted until the user gives the factor.
    EXPECT_FALSE(e.completed);
    EXPECT_EQ(flow->currentPhase(), RuzLoginFlowPhaseInterrupted);
}

TEST_F(AutoLogon, PhoneApprovalBranch)
{
    // The fixture offers MCA with a greeting.
    SetAuto(false);
    Stored("alice", true, true);
    AutoEnd e;
    Run(e);
    ASSERT_TRUE(Ends(e));
    ASSERT_TRUE(e.mca) << e.code << " " << e.message << " " << e.result;
    // The server's greeting arrives in `memo`, both in the model handed over and in the stored
    // account.
    EXPECT_EQ(e.model->memo, "push login available");
    EXPECT_EQ(RuzCurrentAccountStorage::loadCurrentAccount()->memo, "push login available");

    // No block for it: a quiet end.
    AutoEnd quiet;
    // The same offer with nobody to receive it.
    Run(quiet, false);
    ASSERT_TRUE(Ends(quiet));
    EXPECT_EQ(quiet.code, 0);

    // A token the server refuses: both flags go.
    peer->api().SetOverride("GET", "/client/v2/visitor/check-login-type", 401,
                            R"({"code":401001,"message":"token invalid"})");
    AutoEnd refused;
    Run(refused);
    ASSERT_TRUE(Ends(refused));
    // The code comes from the reply's body, not from the HTTP status 401.
    EXPECT_EQ(refused.code, 401001);
    auto stored = RuzCurrentAccountStorage::loadCurrentAccount();
    EXPECT_FALSE(stored->logonSuccess);
    // With the date gone, the account counts as never having completed a logon.
    EXPECT_FALSE(stored->logonSuccessDate);

    // Another failure keeps the date.
    Stored("alice", true, true);
    // A server error says nothing about the token, so the completed logon stays on record. The
    // account was stored anew above because the refusal had cleared it.
    peer->api().SetOverride("GET", "/client/v2/visitor/check-login-type", 500, R"({"code":500100})");
    AutoEnd other;
    Run(other);
    ASSERT_TRUE(Ends(other));
    EXPECT_EQ(RuzCurrentAccountStorage::loadCurrentAccount()->logonSuccessDate, 1000);
}

TEST_F(AutoLogon, LoginFormPrefillComesFromTheStoredAccountOnlyWhenTheFormIsEmpty)
{
    Stored("alice", false, true);
    auto typed = std::make_shared<RuzAccLogonModel>();
    // One filled field is enough for the form to count as in use, and the stored account must not
    // overwrite it.
    typed->mobile = "139";
    mgr->setLogonModel(typed);
    mgr->restoreCachedLogonModelForLoginUIIfNeeded();
    EXPECT_EQ(mgr->logonModel()->mobile, "139");
    // With no model held, the stored account fills the form, even though its last logon does not
    // stand.
    mgr->setLogonModel(nullptr);
    mgr->restoreCachedLogonModelForLoginUIIfNeeded();
    EXPECT_EQ(mgr->logonModel()->accountName, "alice");
}

}  // namespace
