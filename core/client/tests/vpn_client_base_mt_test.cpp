// The entry points from many threads at once: each replaces its own task
// slot while the main reactor runs and clears the slots, and the client
// stops cleanly afterwards.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/client/tests/client_fixture.h"

namespace zv_test {
namespace {

TEST(ClientThreads, EntryPointsFromManyThreadsShareTheTaskSlots)
{
    zv::platform::ScopedFakeRoutes routes;
    FakeVpnServices services;
    RecordingClientListeners listeners;
    ScriptedClient client("1.2.3", services.Services());
    ASSERT_TRUE(client.SetLoginListener(&listeners));
    ASSERT_TRUE(client.SetNetworkListener(&listeners));
    client.SetTokenResult(400001);  // every login ends at once, without a retry
    client.SetSession(JoinableSession());
    client.auto_networking = false;
    ASSERT_TRUE(client.Run());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&client, t] {
            for (int i = 0; i < 200; ++i) {
                switch ((i + t) % 6) {
                    case 0: client.Login(); break;
                    case 1: client.Network(); break;
                    case 2: client.Relogin(1); break;
                    case 3: client.ForceRelogin(i % 2 == 0); break;
                    case 4: client.Logout(false); break;
                    default: client.ForceLogout(false); break;
                }
                (void)client.GetStatus();
                (void)client.GetServiceInitInfo();
            }
        });
    }
    for (std::thread& th : threads) th.join();
    // The requests may have cancelled one another, and some are still queued
    // or delayed (a relogin in a second, a login posted by a relogin that just
    // ran, whose failure would then clear the slots again). Emptying every
    // slot on the reactor, where no task is under way, leaves the client at
    // rest; a login asked for now runs.
    ASSERT_TRUE(RunOnReactor(client.MainReactor(), [&] { client.KillEveryTask(); }));
    const size_t before = listeners.Count("OnVPNLoginBegin");
    client.Login();
    EXPECT_TRUE(WaitUntil([&] { return listeners.Count("OnVPNLoginBegin") > before; }));
    client._ClearAllTask();
    ASSERT_TRUE(RunOnReactor(client.MainReactor(), [&] { client.Stop(false); }));
    client.Cleanup();
    EXPECT_EQ(client.GetStatus(), VpnClientBase::kStatusStopped);
}

}  // namespace
}  // namespace zv_test
