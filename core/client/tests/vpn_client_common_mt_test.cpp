// The common client under threads: login entry points from two threads at
// once (the start-up login and the RPC), token changes, session syncs and
// pushed messages from another, accessors from a third, while logins run
// against the provider peer and the network core runs at the test relay.
// Afterwards the client still logs in and connects.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/client/tests/common_client_fixture.h"

namespace zv_test {
namespace {

using CommonClientThreads = CommonClientRelayTest;

TEST_F(CommonClientThreads, EntryPointsPushesAndAccessorsFromOtherThreads)
{
    constexpr int kRounds = 12;
    const VpnTokenInfo pair = Issued("alice");
    const VpnTokenInfo maker = Issued("alice");
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;

    // Two threads posting logins: only the slot lock keeps them apart.
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                if ((i + t) % 3 == 0)
                    client->LoginByAccount("alice", "alice-secret", false, "");
                else if ((i + t) % 3 == 1)
                    client->LoginByToken(pair, VpnTokenInfo(), false, false, true);
                else {
                    std::string error;
                    client->ChangeTokenInfo(pair, maker, error);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(15));
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            const EPushOrigin origin = i % 4 == 3 ? EPushOrigin::kUnauthorisedCaller : EPushOrigin::kAuthorisedCaller;
            client->OnMySubscriberMemoChanged(origin, "memo-" + std::to_string(i));
            client->OnMySubscriberBindWechat(origin, "nick");
            client->OnMySubscriberOptStatus(origin, i);
            client->OnMySubscriberNetworkNameChanged(origin, "net-" + std::to_string(i));
            client->OnMySubscriberSetBroadcast(origin, 0);
            client->OnMySubscriberChangeNotice(origin);
            client->OnMySubscriberLogout(origin, true, "again");
            client->SyncSessionMobile("1390000000" + std::to_string(i % 10));
            client->SyncSessionWechat(i % 2 == 0, "w");
            std::string error;
            client->ChangeZovoTokenInfo(maker, error);
            client->SetManualNetwork(i % 2 == 0);
            client->SetLoginMemo("memo");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    threads.emplace_back([&] {
        int reads = 0;
        while (!done.load() && reads < 5000) {
            ++reads;
            (void)client->GetNetworkInfo();
            std::vector<VPNGroupMember> members;
            client->GetMbrs(members);
            std::vector<BYPASS_ROUTE> routes;
            client->GetBypassRoutes(routes);
            std::vector<VpnNetGroup> groups;
            client->GetNetGroups(groups);
            uint64_t received = 0, sent = 0;
            client->GetTotalTraffic(received, sent);
            (void)client->GetSession();
            (void)client->GetMachineCode();
            (void)client->GetMbrsFinished();
            (void)client->TokenStatus();
            std::string token;
            client->GetToken(token, false);
            (void)client->GetServiceInitInfo();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    for (size_t i = 0; i + 1 < threads.size(); ++i) threads[i].join();
    done = true;
    threads.back().join();

    Drain();
    ASSERT_TRUE(WaitUntil([&] { return client->GetStatus() == VpnClientBase::kStatusConnected ||
                                       client->GetStatus() == VpnClientBase::kStatusStopped; },
                          30000));
    // Whatever the threads left, a last login still connects.
    const size_t before = listeners.Count("OnVpnNetworkSuccess");
    client->LoginByToken(Issued("alice"), VpnTokenInfo(), false, false, true);
    ASSERT_TRUE(listeners.WaitFor("OnVpnNetworkSuccess", before + 1, 30000)) << LinesWith("Error");
    EXPECT_EQ(client->GetStatus(), VpnClientBase::kStatusConnected);
    EXPECT_EQ(LinesWith("alice-secret"), "");
}

}  // namespace
}  // namespace zv_test
