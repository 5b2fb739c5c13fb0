// The token manager against the fake provider web API over HTTPS: when it
// refreshes, how often, what its status says, and what its listener hears.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/manual_clock.h"
#include "testing/tests/token_fixture.h"
#include "vpn/vpn_http_settings.h"

namespace {

using zv_test::ScriptedReply;
using TokenManagerE2E = TokenManagerPeerTest;

// A refresh token with 100 seconds left already counts as run out, as the expected 212 shows. With
// need-refresh off the pair is stored unchecked; with it on, SetToken turns it down without asking
// the peer.
TEST_F(TokenManagerE2E, SetTokenWithBothTokensExpired)
{
    VpnTokenHelper expired = Issued(7200, 100);
    manager.SetNeedRefreshToken(false);
    EXPECT_EQ(manager.SetToken(expired), 0);
    EXPECT_EQ(manager.GetTokenHelper().GetTokenInfo(), expired.GetTokenInfo());

    // Clears the pair stored above. Otherwise the check for an empty pair after the refusal would
    // find the old one.
    manager.Stop(true);
    manager.SetNeedRefreshToken(true);
    EXPECT_EQ(manager.SetToken(expired), 212);
    EXPECT_TRUE(logged_has("[VpnTokenManager] token and refresh token is all timeout"));
    EXPECT_EQ(manager.GetTokenHelper().GetTokenInfo(), VpnTokenInfo{});
    VpnZovoTokenHelper zovo = Issued<VpnZovoTokenHelper>(7200, 100);
    EXPECT_EQ(manager.SetZovoToken(zovo), 212);
    EXPECT_TRUE(logged_has("[VpnTokenManager] zovo token and refresh token is all timeout"));
    EXPECT_EQ(Refreshes(), 0u);
}

// Issued only back-dates the create time; the token itself is new from the peer. An age of 7200
// seconds is past the 7080 a token is used for (7200 less a margin of 120), while the refresh
// token still has 30 days, so SetToken refreshes before it returns.
TEST_F(TokenManagerE2E, SetTokenRefreshesAnExpiredAccessTokenFirst)
{
    VpnTokenHelper h = Issued(7200);
    const std::string old_token = h.GetTokenInfo().strToken;
    EXPECT_EQ(manager.SetToken(h), 0);
    EXPECT_EQ(Refreshes(), 1u);
    EXPECT_NE(h.GetTokenInfo().strToken, old_token) << "the given helper holds the new pair";
    EXPECT_EQ(manager.GetTokenHelper().GetTokenInfo(), h.GetTokenInfo());
    EXPECT_TRUE(logged_has("[VpnTokenManager] token is timeout, need to refresh token, called in SetToken"));
}

TEST_F(TokenManagerE2E, GetTokenRefreshesOnceThenHandsOutTheNewToken)
{
    VpnTokenHelper h = Issued(7200);
    // Plain SetToken would refresh this pair at once. StoreAsIs puts it in with need-refresh off,
    // so that the refresh is left to GetToken.
    ASSERT_EQ(StoreAsIs(h), 0);

    std::string token;
    ASSERT_TRUE(manager.GetToken(token));
    EXPECT_EQ(Refreshes(), 1u);
    EXPECT_NE(token, h.GetTokenInfo().strToken);
    EXPECT_EQ(token, manager.GetTokenHelper().GetTokenInfo().strToken);
    EXPECT_EQ(manager.TokenStatus(), VpnTokenManager::kStatusOk);
    // The list is complete: storing the pair raised no event, and one refresh raises the token
    // event first and the history event after it.
    EXPECT_EQ(listener.Calls(), (std::vector<std::string>{"token refreshed", "history"}));
    EXPECT_EQ(listener.LastPair(), manager.GetTokenHelper().GetTokenInfo());
    // The create time is taken anew at the refresh, not carried over from the back-dated pair; 5
    // seconds allow for a slow run.
    EXPECT_GE(listener.LastPair().nCreateTime, static_cast<uint64_t>(Now() - 5));

    std::string again;
    ASSERT_TRUE(manager.GetToken(again));
    EXPECT_EQ(again, token);
    EXPECT_EQ(Refreshes(), 1u) << "a fresh token is handed out as it is";
    EXPECT_TRUE(logged_has("[VpnTokenManager] token is timeout, need to refresh token, called in GetToken"));
    EXPECT_TRUE(logged_has("[VpnTokenManager] refresh token ok"));

    const auto sent = server->api().ReceivedOn("/authorize/refreshing").back();
    // The refresh is authorized with the expired access token, the one being replaced.
    EXPECT_EQ(sent.header("Authorization"), "Bearer " + h.GetTokenInfo().strToken);
    EXPECT_EQ(sent.header("X-ClientID"), CVpnHttpSettings::ClientId());
    const std::string log = logged();
    // Looks for four texts, the access and refresh tokens of both the old and the new pair.
    for (const std::string& secret :
         {h.GetTokenInfo().strToken, h.GetTokenInfo().strRefreshToken, token,
          manager.GetTokenHelper().GetTokenInfo().strRefreshToken})
        EXPECT_EQ(log.find(secret), std::string::npos) << "no token in the log";
}

// StoreAsIs picks SetZovoToken by the helper's type. The refresh uses the same path on the peer as
// the other pair, so the client identifier in the header is what tells the two apart, and the
// listener hears the zovo event.
TEST_F(TokenManagerE2E, TheMakerAccountPairRefreshesWithItsOwnClientIdentifier)
{
    VpnZovoTokenHelper z = Issued<VpnZovoTokenHelper>(7200);
    ASSERT_EQ(StoreAsIs(z), 0);
    std::string token;
    ASSERT_TRUE(manager.GetZovoToken(token));
    EXPECT_NE(token, z.GetTokenInfo().strToken);
    EXPECT_EQ(server->api().ReceivedOn("/authorize/refreshing").back().header("X-ClientID"),
              CVpnHttpSettings::ZovoClientId());
    EXPECT_EQ(listener.Calls(), (std::vector<std::string>{"zovo refreshed", "history"}));
    EXPECT_TRUE(logged_has("[VpnTokenManager] refresh zovo token ok"));
}

TEST_F(TokenManagerE2E, GetTokenWithBothExpiredSendsNothing)
{
    VpnTokenHelper h = Issued(7200, 100);
    manager.SetNeedRefreshToken(false);
    ASSERT_EQ(manager.SetToken(h), 0);
    std::string token = "untouched";
    ASSERT_TRUE(manager.GetToken(token)) << "with need-refresh off the stored text is given out";
    EXPECT_EQ(token, h.GetTokenInfo().strToken);
    manager.SetNeedRefreshToken(true);
    // The output is reset so that the next check proves a failed GetToken does not write to it. A
    // caller must go by the result, not by the text.
    token = "untouched";
    EXPECT_FALSE(manager.GetToken(token));
    EXPECT_EQ(token, "untouched");
    EXPECT_EQ(manager.TokenStatus(), VpnTokenManager::kStatusRefused);
    EXPECT_TRUE(logged_has("[VpnTokenManager] refresh token is timeout"));
    EXPECT_EQ(Refreshes(), 0u);
}

// Each row scripts one bad answer to the refresh. The logged result is the code in the reply's
// JSON body (401002), not the HTTP status 401; a 200 whose token has no dots gives 210. A result
// of -1 means the row's code is not checked. A refused or unusable answer and a lost connection
// lead to different statuses.
TEST_F(TokenManagerE2E, RefreshFailuresSetTheStatusByTheirKind)
{
    struct Case {
        const char* name;
        ScriptedReply reply;
        int result;
        int32_t status;
    };
    const Case cases[] = {
        {"refused", ScriptedReply::Make(401, R"({"code":401002,"message":"expired"})"), 401002,
         VpnTokenManager::kStatusRefused},
        {"closed", ScriptedReply::CloseNoReply(), -1, VpnTokenManager::kStatusTransport},
        {"token that does not parse", ScriptedReply::Make(200, R"({"access_token":"nodots","refresh_token":"r"})"),
         210, VpnTokenManager::kStatusRefused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VpnTokenHelper h = Issued(7200);
        ASSERT_EQ(StoreAsIs(h), 0);
        const size_t before = received_count();
        // The pushed reply is used for the next request in place of the fake provider's own
        // answer, so it has to be queued before GetToken sends the refresh.
        server->http().Push(c.reply);
        std::string token = "untouched";
        EXPECT_FALSE(manager.GetToken(token));
        EXPECT_EQ(token, "untouched");
        // Exactly one request more: a failed refresh is not tried again within the same GetToken,
        // not even when the connection was dropped.
        EXPECT_EQ(received_count(), before + 1);
        EXPECT_EQ(manager.TokenStatus(), c.status);
        if (c.result >= 0) {
            EXPECT_TRUE(logged_has("refresh token fail, ret=" + std::to_string(c.result)));
        }
        EXPECT_EQ(manager.GetTokenHelper().GetTokenInfo(), h.GetTokenInfo()) << "the old pair stays";
        EXPECT_EQ(listener.Calls().back(), "fail");
        // Closes what this round left open, so that the next row does not start on a kept
        // connection.
        server->http().CloseIdleConnections();
    }
}

// The pair names a second server that reads the request and never answers, so the refresh can only
// end by its own timeout. That gives result 102 and the transport status, as a dropped connection
// does, not the refused one.
TEST_F(TokenManagerE2E, ASilentPeerIsATransportFailure)
{
    VpnTokenHelper h = SilentlyServed();
    ASSERT_EQ(StoreAsIs(h), 0);
    manager.SetRefreshTimeout(1000);
    std::string token = "untouched";
    EXPECT_FALSE(manager.GetToken(token));
    EXPECT_EQ(token, "untouched");
    EXPECT_EQ(manager.TokenStatus(), VpnTokenManager::kStatusTransport);
    EXPECT_TRUE(logged_has("[VpnTokenManager] refresh token fail, ret=102"));
    EXPECT_EQ(listener.Calls().back(), "fail");
}

// The token itself names the host to refresh at, so a pair could send the refresh token anywhere.
// The rows are an unknown host, a plain http address and an unknown host with https. Each ends in
// 103 with the refused status before anything is sent to the peer.
TEST_F(TokenManagerE2E, ARefreshGoesOnlyToAKnownHttpsHost)
{
    const char* hosts[] = {"unknown.example:443", "http://127.0.0.1:1", "https://unknown.example"};
    for (const char* ser : hosts) {
        SCOPED_TRACE(ser);
        VpnTokenHelper h = Naming(ser);
        ASSERT_EQ(StoreAsIs(h), 0);
        const size_t before = received_count();
        std::string token;
        EXPECT_FALSE(manager.GetToken(token));
        EXPECT_TRUE(logged_has("[VpnTokenManager] refresh token fail, ret=103"));
        EXPECT_EQ(manager.TokenStatus(), VpnTokenManager::kStatusRefused);
        EXPECT_EQ(listener.Calls().back(), "fail");
        EXPECT_EQ(received_count(), before) << "the peer receives nothing";
    }
    // The scheme option does not matter: the peer's own host is reached over HTTPS.
    VpnTokenHelper own = Naming(server->authority());
    EXPECT_EQ(own.GetSer(), server->authority());

    // A manager with no domain list knows no hosts at all. The pair comes from the peer itself and
    // is expired, so SetToken has to refresh first and returns that refresh's 103.
    VpnTokenManager blind(&reactor, &listener, nullptr);
    VpnTokenHelper h = Issued(7200);
    const size_t before = received_count();
    EXPECT_EQ(blind.SetToken(h), 103) << "without known hosts nothing is trusted";
    EXPECT_EQ(received_count(), before);
}

// With need-refresh off WaitToken returns true without touching the output, even with no pair
// stored, while GetToken gives out the stored text in that mode. True therefore does not mean that
// a token was written.
TEST_F(TokenManagerE2E, WaitTokenWithNeedRefreshOffLeavesTheOutput)
{
    manager.SetNeedRefreshToken(false);
    std::string token = "untouched";
    EXPECT_TRUE(manager.WaitToken(token));
    EXPECT_EQ(token, "untouched");
    manager.SetNeedRefreshToken(true);
    VpnTokenHelper fresh = Issued(0);
    ASSERT_EQ(manager.SetToken(fresh), 0);
    EXPECT_TRUE(manager.WaitToken(token));
    EXPECT_EQ(token, fresh.GetTokenInfo().strToken);
    EXPECT_EQ(Refreshes(), 0u);
}

TEST_F(TokenManagerE2E, WaitTokenReturnsAsTheRefreshLands)
{
    VpnTokenHelper h = Issued(7200);
    ASSERT_EQ(StoreAsIs(h), 0);
    // Rounds far longer than the test may take: only the end of the refresh can end the wait.
    manager.SetWaitTokenRound(std::chrono::minutes(10));
    // Runs on its own thread so that the test can limit the wait. If the check below fails, the
    // future's destructor still blocks until WaitToken returns.
    auto waited = std::async(std::launch::async, [this] {
        std::string token;
        bool ok = manager.WaitToken(token);
        return std::make_pair(ok, token);
    });
    // One round is 10 minutes, so returning within 60 seconds means the wait was woken by the
    // finished refresh and did not run out its round.
    ASSERT_EQ(waited.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto [ok, token] = waited.get();
    EXPECT_TRUE(ok);
    EXPECT_EQ(token, manager.GetTokenHelper().GetTokenInfo().strToken);
    EXPECT_NE(token, h.GetTokenInfo().strToken);
    EXPECT_EQ(Refreshes(), 1u);
    EXPECT_TRUE(logged_has("[VpnTokenManager] token is timeout, need to refresh token, called in WaitToken"));
    // WaitToken does not send the refresh itself: it has the task run on the reactor and waits for
    // it, which is why both messages are logged.
    EXPECT_TRUE(logged_has("[VpnTokenManager] token is timeout, RefreshTokenTaskImpl is called"));
}

// The counterpart of the test above: the rounds are short and the refresh outlasts them, so
// WaitToken must give up while the request is still open. TearDown then waits for that connection
// to close.
TEST_F(TokenManagerE2E, WaitTokenGivesUpWithinItsBoundWhenThePeerStaysSilent)
{
    VpnTokenHelper h = SilentlyServed();
    ASSERT_EQ(StoreAsIs(h), 0);
    manager.SetWaitTokenRound(std::chrono::milliseconds(20));
    // Longer than all rounds together: the wait ends by its bound, not by the refresh.
    manager.SetRefreshTimeout(3000);
    std::string token = "untouched";
    EXPECT_FALSE(manager.WaitToken(token));
    EXPECT_EQ(token, "untouched");
    EXPECT_TRUE(logged_has("[VpnTokenManager] refresh token timeout"));
}

// With no usable refresh token there is nothing to wait for, so WaitToken fails with the refused
// status and the peer sees no request.
TEST_F(TokenManagerE2E, WaitTokenWithBothExpiredFailsAtOnce)
{
    VpnTokenHelper h = Issued(7200, 100);
    ASSERT_EQ(StoreAsIs(h), 0);
    std::string token = "untouched";
    EXPECT_FALSE(manager.WaitToken(token));
    EXPECT_EQ(manager.TokenStatus(), VpnTokenManager::kStatusRefused);
    EXPECT_TRUE(logged_has("[VpnTokenManager] refresh token is timeout, called in WaitToken"));
    EXPECT_EQ(Refreshes(), 0u);
}

TEST_F(TokenManagerE2E, TheRefreshTaskRunsEverySixtySecondsOfTheClock)
{
    // The manual clock starts at the real time because Issued stamps its pairs from the system
    // time; another start would shift their age.
    ManualClock clock(ManualClock::kStartTick, Now());
    // Makes the manual clock the process's clock for this scope, so that token ages and the
    // reactor's timers move together. `clock` is declared first and so outlives all that use it.
    CScopedProcessClock process_clock(clock);
    CReactor main_reactor;
    main_reactor.SetName("manual_main_reactor");
    main_reactor.SetClock(&clock);
    ASSERT_TRUE(main_reactor.Run(1));
    VpnTokenManager m(&main_reactor, &listener, &domains);
    const int64_t t0 = clock.UnixSeconds();

    VpnTokenHelper h = Issued(7200);
    ASSERT_EQ(StoreAsIs(h, &m), 0);
    std::string token;
    ASSERT_TRUE(m.WaitToken(token)) << "the task posted at once refreshes";
    EXPECT_EQ(Refreshes(), 1u);
    // The refresh took place without the clock moving, so the create time is exactly t0 and the
    // sums below are exact.
    EXPECT_EQ(m.GetTokenHelper().GetTokenInfo().nCreateTime, static_cast<uint64_t>(t0));

    // The new token (7200 s, less the 120 s margin) lasts until t0 + 7080;
    // the task looks at it every 60 s and refreshes at its first run after that.
    ASSERT_TRUE(clock.Advance(7080 * 1000));
    EXPECT_EQ(Refreshes(), 1u);
    // 7080 is 118 * 60, so a run of the task falls exactly on the limit. The token still counts as
    // good at that very second, hence no refresh.
    EXPECT_FALSE(m.GetTokenHelper().IsTokenTimeout());
    ASSERT_TRUE(clock.Advance(59999));
    EXPECT_EQ(Refreshes(), 1u) << "expired now, but the task is not due yet";
    // The last millisecond reaches t0 + 7140, the 119th run and the first one past the limit.
    ASSERT_TRUE(clock.Advance(1));
    EXPECT_EQ(Refreshes(), 2u);
    EXPECT_EQ(m.GetTokenHelper().GetTokenInfo().nCreateTime, static_cast<uint64_t>(t0 + 7140));
    EXPECT_TRUE(logged_has("[VpnTokenManager] token is timeout, RefreshTokenTaskImpl is called"));

    m.Stop(false);
    // The second token would be due after t0 + 7140 + 7080 = t0 + 14220. This step ends at t0 +
    // 15140, so a task still running would have refreshed again.
    ASSERT_TRUE(clock.Advance(8000 * 1000));
    EXPECT_EQ(Refreshes(), 2u) << "stopped: no task runs any more";
    main_reactor.Stop();
}

// Stop(false) ends the work but leaves both pairs readable. Stop(true) clears them, also on a
// manager that is already stopped, and the helper then no longer counts as parsed.
TEST_F(TokenManagerE2E, StopKeepsOrClearsThePairs)
{
    VpnTokenHelper h = Issued(0);
    VpnZovoTokenHelper z = Issued<VpnZovoTokenHelper>(0);
    ASSERT_EQ(manager.SetToken(h), 0);
    ASSERT_EQ(manager.SetZovoToken(z), 0);
    manager.Stop(false);
    EXPECT_EQ(manager.GetTokenHelper().GetTokenInfo(), h.GetTokenInfo());
    EXPECT_EQ(manager.GetZovoTokenHelper().GetTokenInfo(), z.GetTokenInfo());
    manager.Stop(true);
    EXPECT_FALSE(manager.GetTokenHelper().IsParsed());
    EXPECT_EQ(manager.GetTokenHelper().GetTokenInfo(), VpnTokenInfo{});
    EXPECT_EQ(manager.GetZovoTokenHelper().GetTokenInfo(), VpnTokenInfo{});
}

}  // namespace
