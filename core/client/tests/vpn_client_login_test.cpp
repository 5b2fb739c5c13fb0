// The login state machine on a manual clock: which failures are retried and
// when, what the login listener hears, and how the task slots collapse
// repeated requests.
#include <gtest/gtest.h>

#include "core/client/tests/client_fixture.h"
#include "core/other/global.h"

namespace zv_test {
namespace {

// Drives logins that end with a scripted token result and checks three things: the calls the
// listener hears, the client's status, and how many token requests were made. A test sets the
// result, calls Login and lets the queued work settle, then moves the manual clock to see whether
// a retry comes due. The user type left by an earlier login decides the retry delay, so the
// paid-account tests log in through the helper first. Retry counts are compared with a count taken
// beforehand wherever the client has already logged in.
class Login : public ClientTest {
protected:
    // A login without a network start that leaves `type_id` as the user type.
    void LogInWithoutNetwork(int type_id)
    {
        client->SetSession(JoinableSession(type_id));
        // With automatic networking off, a successful login rests at the logged-in status, so the
        // status check below needs no relay.
        client->auto_networking = false;
        client->SetTokenResult(0);
        client->Login();
        Settle();
        ASSERT_EQ(client->GetStatus(), VpnClientBase::kStatusLoggedIn);
        ASSERT_EQ(client->GetUserType(), type_id);
        client->auto_networking = true;
    }
};

TEST_F(Login, NetworkFailureIsRetriedAfterTenSecondsForAFreeAccount)
{
    client->SetTokenResult(102);
    client->Login();
    Settle();
    EXPECT_EQ(client->real_token_calls.load(), 1);
    // The fields are the code, the cause, whether a retry follows and its delay in seconds; token
    // result 102 reaches the listener as 5.
    EXPECT_EQ(LoginErrors(), (std::vector<std::string>{"5,,true,10,"}));
    EXPECT_EQ(client->GetStatus(), VpnClientBase::kStatusStopped);
    // 9999 ms plus 1 ms pins the retry to exactly 10 s.
    Advance(9999);
    EXPECT_EQ(client->real_token_calls.load(), 1);
    Advance(1);
    EXPECT_EQ(client->real_token_calls.load(), 2);
    EXPECT_TRUE(logged_has("[VpnClientBase] OnLoginError,err_no =5, cause=, Relogin 10 second after"));
}

TEST_F(Login, NetworkFailureIsRetriedAfterFiveSecondsForAPaidAccount)
{
    LogInWithoutNetwork(3);
    listeners.calls.Clear();
    client->SetTokenResult(101);
    client->Login();
    Settle();
    EXPECT_EQ(LoginErrors(), (std::vector<std::string>{"5,,true,5,"}));
    const int before = client->real_token_calls.load();
    Advance(4999);
    EXPECT_EQ(client->real_token_calls.load(), before);
    Advance(1);
    EXPECT_EQ(client->real_token_calls.load(), before + 1);
}

TEST_F(Login, UserLoginIsNotRetriedAndStopsWithoutTokenReset)
{
    LogInWithoutNetwork(3);
    listeners.calls.Clear();
    client->SetManualLogin(true);
    client->SetTokenResult(101);
    client->Login();
    Settle();
    // The paid account's delay of 5 is still reported, although the retry flag is false.
    EXPECT_EQ(LoginErrors(), (std::vector<std::string>{"5,,false,5,"}));
    EXPECT_TRUE(logged_has("manual login=1, don't relogin!"));
    EXPECT_TRUE(logged_has("[VpnClientBase] stop is called, reset token=0"));
    // The failure clears the manual mark, so it does not carry over to a later login.
    EXPECT_FALSE(client->IsManualLogin());
    EXPECT_EQ(client->GetUserType(), 3);  // no token reset
    const int before = client->real_token_calls.load();
    Advance(60000);
    EXPECT_EQ(client->real_token_calls.load(), before);
}

TEST_F(Login, RefusalsAreConvertedAndNotRetried)
{
    // The cause can matter: 400001 with a text becomes 21, and without one it stays 400001.
    struct Case {
        int code;
        const char* cause;
        const char* reported;
    } cases[] = {
        {400001, "account locked", "21,account locked,false,10,"},
        {400001, "", "400001,,false,10,"},
        {202001, "x", "24,x,false,10,"},
        {403016, "", "24,,false,10,"},
        {400024, "", "25,,false,10,"},
        {400035, "", "6,,false,10,"},
        {409002, "y", "219,y,false,10,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        listeners.calls.Clear();
        client->SetTokenResult(c.code, c.cause);
        const int before = client->real_token_calls.load();
        client->Login();
        Settle();
        EXPECT_EQ(LoginErrors(), (std::vector<std::string>{c.reported}));
        Advance(30000);
        // 30 s is well past the reported delay of 10 s, so the one extra request is the login's
        // own.
        EXPECT_EQ(client->real_token_calls.load(), before + 1);
        int code = 0;
        std::string text;
        client->GetLoginErroInfo(code, text);
        // The stored error must be the converted pair the listener got, so the string is rebuilt
        // with the same tail.
        EXPECT_EQ(std::to_string(code) + "," + text + ",false,10,", c.reported);
    }
}

TEST_F(Login, DispatchRefusalIsRetriedOnlyWithoutLoginNotification)
{
    for (bool no_notify : {false, true}) {
        SCOPED_TRACE(no_notify);
        g_bNoRpcLoginNotify = no_notify;
        listeners.calls.Clear();
        client->SetTokenResult(220);
        const int before = client->real_token_calls.load();
        client->Login();
        Settle();
        EXPECT_EQ(LoginErrors(), (std::vector<std::string>{no_notify ? "220,,true,10," : "220,,false,10,"}));
        Advance(10000);
        // With the flag set the count grows by two: the login and its retry at 10 s.
        EXPECT_EQ(client->real_token_calls.load(), before + (no_notify ? 2 : 1));
        client->Stop(false);
        Settle();
    }
    // The flag is global and must not leak into other tests. The checks in the loop are EXPECTs,
    // which do not return early, so this line is reached.
    g_bNoRpcLoginNotify = false;
}

TEST_F(Login, TwoLoginsWhilePendingRunOnce)
{
    client->SetTokenResult(400001);
    client->Login();
    client->Login();
    Settle();
    EXPECT_EQ(client->real_token_calls.load(), 1);
    EXPECT_EQ(listeners.Count("OnVPNLoginBegin"), 1u);
}

TEST_F(Login, ForcedReloginReplacesADelayedOne)
{
    // 400001 is not retried, so a second request could come only from the delayed relogin.
    client->SetTokenResult(400001);
    client->Relogin(5);
    client->ForceRelogin(true);
    Settle();
    EXPECT_EQ(client->real_token_calls.load(), 1);
    Advance(6000);
    EXPECT_EQ(client->real_token_calls.load(), 1);
    EXPECT_TRUE(logged_has("[VpnClientBase] start relogin impl, bForce=1"));
    EXPECT_FALSE(logged_has("[VpnClientBase] start relogin impl, bForce=0"));
}

TEST_F(Login, LoginBeginReportsPhaseZeroFirst)
{
    client->SetTokenResult(400001);
    client->Login();
    Settle();
    const std::vector<std::string> ops = listeners.calls.Ops();
    // Guards the indexing below.
    ASSERT_GE(ops.size(), 3u);
    EXPECT_EQ(ops[0], "OnVPNLoginBegin");
    EXPECT_EQ(ops[1], "OnVpnNetworkPhase");
    EXPECT_EQ(listeners.calls.All()[1].args, (std::vector<std::string>{"0", "0"}));
    EXPECT_EQ(ops.back(), "OnVPNLoginError");
    EXPECT_EQ(listeners.Statuses(), (std::vector<int32_t>{1, 0}));
}

TEST_F(Login, AutomaticNetworkingOffStaysLoggedInWithoutRelay)
{
    client->SetSession(JoinableSession());
    client->auto_networking = false;
    client->Login();
    Settle();
    EXPECT_EQ(client->GetStatus(), VpnClientBase::kStatusLoggedIn);
    EXPECT_EQ(listeners.Count("OnVPNLoginSuccess"), 1u);
    EXPECT_EQ(listeners.Count("OnVpnConnectBegin"), 0u);
    EXPECT_EQ(listeners.Count("OnVpnNetworkPhase"), 1u);  // login begin only
    EXPECT_TRUE(logged_has("[VpnClientBase] no need to auto network"));
    EXPECT_EQ(client->GetSession().hostid, 1001);
}

}  // namespace
}  // namespace zv_test
