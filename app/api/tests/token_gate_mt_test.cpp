/*
 * Starts many requests from several threads while the access token has expired, to show that the
 * token gate makes them share one refresh. The threads only start the requests; the main thread
 * then pumps the runtime until each one has ended, and the peer's record shows which token they
 * carried.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "app/api/ruz_api_mgr.h"
#include "app/api/tests/pipeline_support.h"

namespace {

class TokenGateBurst : public apitest::PeerFixture {};

// A hundred requests started from four threads while the token has run out:
// one refresh, and every request reaches the peer with the new token.
TEST_F(TokenGateBurst, HundredRequestsWithAnExpiredTokenShareOneRefresh)
{
    auto [old_token, refresh] = peer->api().IssueTokens("alice");
    env.acc().signIn(old_token);
    // Atomic because the supplier need not run on the thread that reads the count.
    std::atomic<int> issued{0};
    env.acc().setTokenSupplier([this, &issued] {
        ++issued;
        return std::make_pair(peer->api().IssueTokens("alice").first, std::string());
    });
    peer->api().ExpireAccessToken(old_token);
    // Moves the clock two hours on, so the client sees the token as expired just as the peer does.
    env.rt().SetWallClockMs(env.rt().WallClockMs() + 7200 * 1000);

    constexpr int kThreads = 4, kPerThread = 25;
    std::atomic<int> ok{0}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i) {
                RuzApiMgr::requestWithUrl(
                    Url("/client/v2/visitor/get-info"), 0, std::nullopt, Json::Value(), true,
                    [&ok](int64_t status, const Json::Value&) { ok += status == 200; },
                    [&failed](int64_t, const std::string&, const Json::Value&) { ++failed; });
            }
        });
    }
    // Joined before the wait, so all requests have been started and the wait covers their
    // completions alone.
    for (auto& th : threads) th.join();
    ASSERT_TRUE(env.Until([&] { return ok + failed == kThreads * kPerThread; }, 120000));
    EXPECT_EQ(ok.load(), kThreads * kPerThread);
    EXPECT_EQ(failed.load(), 0);
    // This counts refreshes asked for, the next line tokens handed out; both must be one.
    EXPECT_EQ(env.acc().refreshCalls(), 1);
    EXPECT_EQ(issued.load(), 1);
    const std::string fresh = "Bearer " + env.acc().logonModel()->uidAccessToken();
    auto got = peer->api().ReceivedOn("/client/v2/visitor/get-info");
    ASSERT_EQ(got.size(), static_cast<size_t>(kThreads * kPerThread));
    for (const auto& r : got) EXPECT_EQ(r.header("Authorization"), fresh);
}

}  // namespace
