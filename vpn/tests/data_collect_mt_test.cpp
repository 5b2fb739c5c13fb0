/*
 * Drives the one shared VpnDataCollectLoginMgr from several threads, to show that no count is lost
 * and that stamping, reporting and counting may overlap. The instance outlives each test, so both
 * clear it before and after use.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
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
    // Eight threads of 1000 calls each; an increment that was not atomic could lose some and end
    // below 8000.
    EXPECT_EQ(mgr->GetApiCount(), 8000);
    mgr->Init();
}

TEST(LoginDataCollectMt, StampsAndReportsFromTwoThreadsWhileRequestsCount)
{
    VpnDataCollectLoginMgr* mgr = VpnDataCollectLoginMgr::Instance();
    mgr->reset();
    std::atomic<bool> done{false};
    std::thread counter([&] {
        while (!done.load()) mgr->CountApiCall();
    });
    std::thread reporter([&] {
        for (int i = 0; i < 300; ++i) {
            Json::Value v;
            mgr->GetJson(v);
            (void)mgr->IsOpen();
        }
    });
    for (int i = 0; i < 300; ++i) {
        mgr->Begin(VpnDataCollectLoginMgr::TotalDuration);
        mgr->SetUid(std::to_string(i));
        mgr->SampleBefore(VpnDataCollectLoginMgr::MemberMemory);
        mgr->End(VpnDataCollectLoginMgr::TotalDuration);
        mgr->SetState(VpnDataCollectLoginMgr::StateComplete);
    }
    reporter.join();
    // The counter thread loops until this flag is set, so joining it any earlier would wait
    // forever.
    done = true;
    counter.join();
    EXPECT_GT(mgr->GetApiCount(), 0);
    mgr->reset();
}
