#include <gtest/gtest.h>

#include "vpn/VpnDataCollect.h"

TEST(LoginDataCollect, CountsWebApiCallsUntilTheNetworkIsUp)
{
    VpnDataCollectLoginMgr* mgr = VpnDataCollectLoginMgr::Instance();
    EXPECT_EQ(mgr, CSingleton_T<VpnDataCollectLoginMgr>::Instance());
    mgr->Init();
    EXPECT_EQ(mgr->GetApiCount(), 0);
    mgr->CountApiCall();
    mgr->CountApiCall();
    EXPECT_EQ(mgr->GetApiCount(), 2);
    mgr->StopApiCount();
    mgr->CountApiCall();
    EXPECT_EQ(mgr->GetApiCount(), 2);
    mgr->Init();
    EXPECT_FALSE(mgr->IsApiCountStopped());
    EXPECT_EQ(mgr->GetApiCount(), 0);
}
