#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "vpn/VpnDataCollect.h"

TEST(LoginDataCollectMt, CallsFromManyThreadsAreAllCounted)
{
    VpnDataCollectLoginMgr* mgr = VpnDataCollectLoginMgr::Instance();
    mgr->Init();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([mgr] {
            for (int i = 0; i < 1000; ++i) mgr->CountApiCall();
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(mgr->GetApiCount(), 8000);
    mgr->Init();
}
