/*
 * Exercises the check that each token passes before a request goes out. Checks queue up behind one
 * another: each compares the header's token with the account's current ones, refreshes an expired
 * token, and then hands on a corrected header or an error. The tests script the account's refresh
 * and move a fake clock, so expiry and timeouts need no real waiting. The final test sends a whole
 * request and searches logs and the peer's record for secrets.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/api/ruz_api_mgr.h"
#include "app/api/tests/pipeline_support.h"

namespace {

using apitest::Result;

// Calls the gate directly, without sending a request, and keeps its outcome in a Checked.
class TokenGate : public apitest::PeerFixture {
protected:
    struct Checked {
        bool done = false;
        bool ok = false;
        HttpHeaders header;
        int64_t code = 0;
        std::string message;
    };
    // Both callbacks write through a reference, so the Checked must live until one of them has
    // run.
    void Check(const HttpHeaders& h, Checked& c)
    {
        RuzApiMgr::_checkTokenAndRefreshWithHeader(
            h, "/client/v2/x",
            [&c](const HttpHeaders& out) {
                c.done = c.ok = true;
                c.header = out;
            },
            [&c](int64_t code, const std::string& message, const Json::Value&) {
                c.done = true;
                c.code = code;
                c.message = message;
            });
    }
    // This hides the base fixture's Wait for a Result, which is why the last test calls env.Until
    // itself.
    bool Wait(Checked& c) { return env.Until([&c] { return c.done; }); }
    // Tokens of the peer's alice, received now.
    std::string SignIn(int64_t state = RuzAccMgr::kLoggedIn)
    {
        auto [access, refresh] = peer->api().IssueTokens("alice");
        env.acc().signIn(access, "", state);
        // Every refresh gets a newly issued token; the empty second string means that there is no
        // Zovo token.
        env.acc().setTokenSupplier([this] { return std::make_pair(peer->api().IssueTokens("alice").first, std::string()); });
        return access;
    }
    // Moves the wall clock past the tokens' lifetime (two hours).
    void Expire() { env.rt().SetWallClockMs(env.rt().WallClockMs() + 7200 * 1000); }
};

TEST_F(TokenGate, HeaderWithoutAuthorizationPassesUnchangedAtOnce)
{
    Checked c;
    Check({{"X-A", "1"}}, c);
    // Checked without pumping: a header with no token skips the queue, and the gate logs nothing.
    EXPECT_TRUE(c.done);
    EXPECT_EQ(c.header, (HttpHeaders{{"X-A", "1"}}));
    EXPECT_EQ(env.log().Lines().size(), 0u);
}

TEST_F(TokenGate, ValidTokenGoesOutWithoutARefresh)
{
    const std::string t = SignIn();
    Checked c;
    Check({{"Authorization", "Bearer " + t}}, c);
    ASSERT_TRUE(Wait(c));
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.header["Authorization"], "Bearer " + t);
    // The gate fills in the content type as well, though the caller gave only a token.
    EXPECT_EQ(c.header["Content-Type"], "application/json");
    EXPECT_EQ(env.acc().refreshCalls(), 0);
    EXPECT_EQ(env.log().Count("[RuzApiMgr] Token 仍有效，无需刷新，url: /client/v2/x"), 1u);
}

TEST_F(TokenGate, ExpiredTokenIsRefreshedOnceForRequestsQueuedBehindIt)
{
    const std::string t = SignIn();
    Expire();
    Checked a, b;
    Check({{"Authorization", "Bearer " + t}}, a);
    // Started before the runtime is pumped, so this check still holds the old token when the first
    // one's refresh is done.
    Check({{"Authorization", "Bearer " + t}}, b);
    ASSERT_TRUE(Wait(a));
    ASSERT_TRUE(Wait(b));
    const std::string fresh = "Bearer " + env.acc().logonModel()->uidAccessToken();
    EXPECT_NE(fresh, "Bearer " + t);
    EXPECT_EQ(a.header["Authorization"], fresh);
    EXPECT_EQ(b.header["Authorization"], fresh);
    EXPECT_EQ(env.acc().refreshCalls(), 1);
    // The second check finds a newer token on the account, takes it and logs this instead of
    // refreshing again.
    EXPECT_EQ(env.log().Count("Token 已被并发刷新"), 1u);
}

TEST_F(TokenGate, MakerAccountTokenIsRefreshedAsItsOwnKind)
{
    auto [uid, r1] = peer->api().IssueTokens("alice");
    auto [zovo, r2] = peer->api().IssueTokens("alice");
    env.acc().signIn(uid, zovo);
    // The supplier returns a UID token and a Zovo token. The header held the old Zovo token, so it
    // must get the second value and not the first.
    env.acc().setTokenSupplier([] { return std::make_pair(std::string("uid-new.x.y"), std::string("zovo-new.x.y")); });
    Expire();
    Checked c;
    Check({{"Authorization", "Bearer " + zovo}}, c);
    ASSERT_TRUE(Wait(c));
    EXPECT_EQ(c.header["Authorization"], "Bearer zovo-new.x.y");
}

TEST_F(TokenGate, RefreshFailuresAndTheLogoutOnlyWhileLoggedIn)
{
    struct Row {
        const char* name;
        int64_t state;
        int64_t code;
        size_t logouts;
    };
    // Only 600002 while logged in causes a logout. The same code while a login is still under way
    // does not, nor do the other codes.
    const Row rows[] = {
        {"600002 logged in", RuzAccMgr::kLoggedIn, 600002, 1},
        {"600002 logging in", RuzAccMgr::kLoggingIn, 600002, 0},
        {"600001 logged in", RuzAccMgr::kLoggedIn, 600001, 0},
        {"600003 logged in", RuzAccMgr::kLoggedIn, 600003, 0},
    };
    for (const Row& r : rows) {
        // A new manager for each row keeps the logouts of one row out of the next row's count.
        auto acc = std::make_shared<FakeAccMgr>();
        auto prev = RuzAccMgr::install(acc);
        auto [access, refresh] = peer->api().IssueTokens("alice");
        acc->signIn(access, "", r.state);
        acc->scriptRefresh(FakeAccMgr::Refresh::kFail, 0, r.code, "refresh said no");
        Expire();
        Checked c;
        Check({{"Authorization", "Bearer " + access}}, c);
        ASSERT_TRUE(Wait(c)) << r.name;
        // The logout may still be queued when the failure callback runs, so it is given time
        // before the count.
        env.rt().RunUntilIdle();
        EXPECT_FALSE(c.ok) << r.name;
        EXPECT_EQ(c.code, r.code) << r.name;
        EXPECT_EQ(c.message, "refresh said no") << r.name;
        EXPECT_EQ(acc->logouts().size(), r.logouts) << r.name;
        RuzAccMgr::install(prev);
    }
}

TEST_F(TokenGate, SessionTestsAndForeignTokens)
{
    // State 0 with tokens but no logon success: refused at once.
    auto [access, refresh] = peer->api().IssueTokens("alice");
    auto m = std::make_shared<RuzAccLogonModel>();
    m->token = std::make_shared<RuzAccTokenModel>(access, env.rt().WallClockMs() / 1000);
    env.acc().setLogonModel(m);
    env.acc().setAccountState(RuzAccMgr::kLoggedOut);
    Checked gone;
    Check({{"Authorization", "Bearer " + access}}, gone);
    ASSERT_TRUE(Wait(gone));
    EXPECT_EQ(gone.code, 600002);
    EXPECT_EQ(gone.message, LocalizedString("VYNVPN_APIFACTORY_REFRESH_TOKEN_FAILE"));
    // The same state after a logon success: alive.
    auto ok = std::make_shared<RuzAccLogonModel>(*m);
    // Only this date differs from the model above, so it alone decides whether the session counts
    // as alive.
    ok->logonSuccessDate = 1;
    env.acc().setLogonModel(ok);
    Checked alive;
    Check({{"Authorization", "Bearer " + access}}, alive);
    ASSERT_TRUE(Wait(alive));
    EXPECT_TRUE(alive.ok);
    // A token of another account: the current one goes in its place, and
    // the line about it shows no token.
    Checked foreign;
    Check({{"Authorization", "Bearer someone-elses-token"}}, foreign);
    ASSERT_TRUE(Wait(foreign));
    EXPECT_EQ(foreign.header["Authorization"], "Bearer " + access);
    EXPECT_EQ(env.log().Count("Token 类型判断失败"), 1u);
    // Looks for just the token's last ten characters, which would also find a shortened token in
    // the log.
    EXPECT_EQ(env.log().All().find(access.substr(access.size() - 10)), std::string::npos);
}

TEST_F(TokenGate, SilentRefreshEndsWith600001AndALateAnswerIsDropped)
{
    const std::string t = SignIn();
    // The refresh never answers, so only the gate's own time limit can end the wait.
    env.acc().scriptRefresh(FakeAccMgr::Refresh::kNever);
    Expire();
    Checked a, b;
    Check({{"Authorization", "Bearer " + t}}, a);
    Check({{"Authorization", "Bearer " + t}}, b);
    env.rt().RunUntilIdle();
    EXPECT_FALSE(a.done);
    // Stops one millisecond short of the limit to show that the check does not give up early.
    env.rt().Advance(RuzApiMgr::kRefreshWaitMs - 1);
    EXPECT_FALSE(a.done);
    env.rt().Advance(1);
    ASSERT_TRUE(Wait(a));
    EXPECT_EQ(a.code, 600001);
    // The queue moves on: the next check refreshes in its turn.
    EXPECT_EQ(env.acc().refreshCalls(), 2);
    // The second check's time limit starts with its own refresh, so it needs the full wait again.
    env.rt().Advance(RuzApiMgr::kRefreshWaitMs);
    ASSERT_TRUE(Wait(b));
    EXPECT_EQ(b.code, 600001);
}

}  // namespace

namespace {

// Neither the app's log lines (logger and system log) nor the peer's record
// of what it received holds a token, a password or a code.
TEST_F(TokenGate, NoSecretReachesTheLogsOrThePeerRecord)
{
    const std::string t = SignIn();
    Expire();
    Result r;
    Json::Value p(Json::objectValue);
    p["password"] = "alice-secret";
    p["code"] = "246810";
    peer->api().SetOverride("POST", "/client/v2/visitor/check-pwd", 200, "{}");
    // The code is put in the query as well as in the body, so logging either the URL or the
    // parameters would be noticed.
    RuzApiMgr::requestWithUrl(Url("/client/v2/visitor/check-pwd?code=246810"), 1, std::nullopt, p, true,
                              apitest::OkInto(r), apitest::FailInto(r));
    ASSERT_TRUE(env.Until([&r] { return r.done; }));
    EXPECT_TRUE(r.ok) << r.message;
    // Read after the request, when the account holds the refreshed token; both old and new are
    // searched for.
    const std::string fresh = env.acc().logonModel()->uidAccessToken();
    std::ifstream in(record);
    std::string rec((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Proves that the record does hold this request; otherwise the searches below would pass on an
    // empty file.
    EXPECT_NE(rec.find("check-pwd"), std::string::npos);
    std::string logs = env.log().All();
    for (const auto& l : env.syslog().Lines()) logs += l + "\n";
    for (const std::string& secret : {t, fresh, std::string("alice-secret"), std::string("246810")}) {
        EXPECT_EQ(logs.find(secret), std::string::npos) << secret << " in\n" << logs;
        EXPECT_EQ(rec.find(secret), std::string::npos) << secret;
    }
}

}  // namespace
