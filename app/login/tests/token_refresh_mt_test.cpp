#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "app/api/tests/pipeline_support.h"
#include "app/login/ruz_login_acc_mgr.h"
#include "app/login/ruz_user_token_refresher.h"
#include "app/login/tests/login_test_env.h"

namespace {

class TokenRefreshBurst : public apitest::PeerFixture {
protected:
    void SetUp() override
    {
        apitest::PeerFixture::SetUp();
        env.SetSettings(logintest::PeerRefreshSettings(peer->authority(), ca_->CAFile()));
    }
    logintest::ScopedKeychain keychain;
};

// Eight threads ask fifty times each while both tokens have run out and the
// peer answers 50 ms late: every flight sends one request per token, every
// caller gets one answer, on the main thread.
TEST_F(TokenRefreshBurst, EightThreadsShareFlights)
{
    peer->api().SetOverride("POST", "/authorize/refreshing", 0, "", 50);
    const int64_t old = env.rt().WallClockMs() / 1000 - 8000;
    auto model = std::make_shared<RuzAccLogonModel>();
    model->accountName = "alice";
    auto [a1, r1] = peer->api().IssueTokens("alice");
    auto [a2, r2] = peer->api().IssueTokens("alice");
    model->token = std::make_shared<RuzAccTokenModel>(a1, old, r1);
    model->zovo_token = std::make_shared<RuzAccTokenModel>(a2, old, r2);
    auto mgr = RuzLoginAccMgr::create();
    mgr->setLogonModel(model);

    constexpr int kThreads = 8, kCalls = 50, kTotal = kThreads * kCalls;
    std::mutex mu;
    std::vector<int> answers(kTotal, 0);
    std::atomic<int> done{0}, off_main{0}, failures{0};
    std::map<const RuzAccLogonModel*, std::string> renewed;  // model -> summary
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                const int id = t * kCalls + i;
                mgr->refreshLogonTokens(
                    [&, id](RuzAccLogonModelPtr m) {
                        off_main += !MainQueue::IsCurrent();
                        std::lock_guard g(mu);
                        ++answers[id];
                        renewed.emplace(m.get(), m->token->access_token);
                        ++done;
                    },
                    [&, id](int64_t, const std::string&, const Json::Value&) {
                        off_main += !MainQueue::IsCurrent();
                        std::lock_guard g(mu);
                        ++answers[id];
                        ++failures;
                        ++done;
                    });
            }
        });
    }
    // The main thread keeps running the queues while the threads ask.
    const bool all = env.Until([&] { return done.load() == kTotal; }, 120000);
    for (auto& th : threads) th.join();
    ASSERT_TRUE(all || env.Until([&] { return done.load() == kTotal; }, 60000));
    env.rt().RunUntilIdle();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(off_main.load(), 0);
    for (int n : answers) EXPECT_EQ(n, 1);
    const auto posts = peer->api().ReceivedOn("/authorize/refreshing");
    // Only the first flight found the tokens run out; later flights found the
    // renewed model held and sent nothing.
    EXPECT_EQ(posts.size(), 2u);
    ASSERT_GE(posts.size(), 1u);
    EXPECT_EQ(posts[0].header("X-AppId"), "ZvSvc7H2kP9qLm4Xw8Rt");
    EXPECT_TRUE(mgr->logonModel()->token->tokenAvailable());
    EXPECT_TRUE(mgr->logonModel()->zovo_token->tokenAvailable());
    EXPECT_GE(env.log().Count("Single-Flight leader 开始"), 1u);
    EXPECT_EQ(RuzUserTokenRefreshCoalescer::sharedCoalescer()->inFlightCount(), 0u);
}

}  // namespace
