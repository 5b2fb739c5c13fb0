// The token manager's callers on many threads at once: one refresh per pair
// is sent, the others join it, and a stop that clears the pairs wins over a
// refresh that was in flight.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "testing/tests/token_fixture.h"
#include "vpn/vpn_json.h"

namespace {

using zv_test::ScriptedReply;
// Each test runs the manager on several threads against a scripted peer. It stores an issued pair,
// queues a delayed refresh answer, lets threads race while that answer is pending, and joins them
// before reading the manager, the listener or the peer's record.
class TokenManagerThreads : public TokenManagerPeerTest {
protected:
    // A refresh answer with a pair the peer issued, sent after `delay_ms`.
    static ScriptedReply DelayedRefreshAnswer(int delay_ms, std::string* access = nullptr);
};

ScriptedReply TokenManagerThreads::DelayedRefreshAnswer(int delay_ms, std::string* access)
{
    auto [a, r] = server->api().IssueTokens("alice");
    if (access) *access = a;
    Json::Value v(Json::objectValue);
    v["access_token"] = a;
    v["refresh_token"] = r;
    v["refresh_expires"] = static_cast<Json::Int64>(Now() + 86400);
    std::string body = VpnCompactJson(v);
    body.pop_back();
    ScriptedReply reply = ScriptedReply::Make(200, body);
    reply.delay_ms = delay_ms;
    return reply;
}

TEST_F(TokenManagerThreads, ConcurrentCallersShareOneRefresh)
{
    VpnTokenHelper h = Issued(7200);
    ASSERT_EQ(StoreAsIs(h), 0);
    std::string fresh;
    // The 300 ms delay holds the one refresh open long enough for the other threads to arrive and
    // join it. The answer must be queued before a thread starts.
    server->http().Push(DelayedRefreshAnswer(300, &fresh));

    constexpr int kCallers = 8;
    std::vector<std::string> got(kCallers);
    // Holds int, not bool: vector<bool> packs its elements into shared words, so threads writing
    // neighbouring results would race.
    std::vector<int> ok(kCallers, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kCallers; ++i) {
        threads.emplace_back([&, i] {
            // With eight callers, i = 3 and i = 7 go through WaitToken and the other six through
            // GetToken, so both entry points must share the refresh.
            if (i % 4 == 3)
                ok[i] = manager.WaitToken(got[i]);
            else
                ok[i] = manager.GetToken(got[i]);
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kCallers; ++i) {
        EXPECT_TRUE(ok[i]) << i;
        EXPECT_EQ(got[i], fresh) << i;
    }
    size_t refreshes = 0;
    // Matching on the old access token limits the count to refreshes of this pair.
    for (const auto& r : server->http().Received())
        if (r.path == "/authorize/refreshing" && r.header("Authorization") == "Bearer " + h.GetTokenInfo().strToken)
            ++refreshes;
    EXPECT_EQ(refreshes, 1u);
    size_t updates = 0;
    for (const auto& c : listener.Calls()) updates += c == "token refreshed";
    EXPECT_EQ(updates, 1u) << "joined callers raise no events of their own";
}

TEST_F(TokenManagerThreads, AClearingStopWinsOverARefreshInFlight)
{
    VpnTokenHelper h = Issued(7200);
    ASSERT_EQ(StoreAsIs(h), 0);
    const size_t before = server->http().ReceivedCount();
    server->http().Push(DelayedRefreshAnswer(500));
    std::string token;
    std::thread caller([&] { manager.GetToken(token); });
    // Stopping only after the peer holds the request puts the stop inside the 500 ms before the
    // answer leaves.
    ASSERT_TRUE(server->http().WaitForRequests(before + 1, 10000));
    manager.Stop(true);
    caller.join();
    EXPECT_EQ(manager.GetTokenHelper().GetTokenInfo(), VpnTokenInfo{});
    for (const auto& c : listener.Calls()) EXPECT_NE(c, "token refreshed");
}

TEST_F(TokenManagerThreads, StopAndRestartOfTheRefreshTaskFromOtherThreads)
{
    VpnTokenHelper h = Issued(7200, 100);  // nothing to refresh: the task only checks
    ASSERT_EQ(StoreAsIs(h), 0);
    manager.SetWaitTokenRound(std::chrono::milliseconds(1));
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        // Ends after 200 stops, or sooner once the 50 waits below are done.
        for (int i = 0; i < 200 && !stop; ++i) {
            manager.Stop(false);
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 50; ++i) {
        std::string token;
        manager.WaitToken(token);
    }
    stop = true;
    stopper.join();
    manager.Stop(false);
    // Stop(false) ends the task but leaves the pair, in contrast to the clearing stop above.
    EXPECT_EQ(manager.GetTokenHelper().GetTokenInfo(), h.GetTokenInfo());
}

}  // namespace
