// Pushed account messages while the client's network runs at the test relay
// with a fake virtual interface: a bound-MAC list without this machine closes
// the relay session with reason 1001 and leaves no token behind; a broadcast
// setting that a tun-mode interface cannot carry asks for a relogin instead.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/client/tests/common_client_fixture.h"

namespace zv_test {
namespace {

using PushAtRelay = CommonClientRelayTest;

TEST_F(PushAtRelay, BoundMacListWithoutThisMachineClosesTheSessionWithReason1001)
{
    client->OnMySubscriberBindMac(EPushOrigin::kAuthorisedCaller, "02:00:00:00:00:01,02:00:00:00:00:02");
    ASSERT_TRUE(listeners.WaitFor("OnVpnNetworkDisconnect", 1, 20000)) << logged();
    const std::vector<std::string> args = listeners.calls.LastArgs("OnVpnNetworkDisconnect");
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(args[0], "1001");
    Drain();
    EXPECT_FALSE(AnyTokenKey()) << IniText();
    EXPECT_EQ(client->GetStatus(), VpnClientBase::kStatusStopped);
    EXPECT_FALSE(client->GetNetworkInfo().connected);
    EXPECT_TRUE(logged_has("[VpnClientCommon] OnMySubscriberBindMac, not find mac, need to logout"));
}

TEST_F(PushAtRelay, OwnMacInTheListKeepsTheSession)
{
    std::string mac;
    GetMacAddress(mac);
    client->OnMySubscriberBindMac(EPushOrigin::kAuthorisedCaller, "02:00:00:00:00:01;" + mac);
    Drain();
    EXPECT_EQ(listeners.Count("OnVpnNetworkDisconnect"), 0u);
    EXPECT_EQ(client->GetStatus(), VpnClientBase::kStatusConnected);
    EXPECT_TRUE(client->GetNetworkInfo().connected);
}

TEST_F(PushAtRelay, BindMacFromAnUnauthorisedSenderKeepsTheSession)
{
    client->OnMySubscriberBindMac(EPushOrigin::kUnauthorisedCaller, "");
    Drain();
    EXPECT_EQ(listeners.Count("OnVpnNetworkDisconnect"), 0u);
    EXPECT_EQ(client->GetStatus(), VpnClientBase::kStatusConnected);
    EXPECT_TRUE(AnyTokenKey());
    EXPECT_TRUE(logged_has(VpnClientCommon::kRefusedPushLine));
}

TEST_F(PushAtRelay, BroadcastOnATunInterfaceAsksForARelogin)
{
    bool before = false;
    ASSERT_TRUE(RunOnReactor(client->MainReactor(), [&] {
        ASSERT_TRUE(client->NetworkCore().IsTunDriverRunning());
        client->NetworkCore().SetBroadcast(false);
        before = client->NetworkCore().IsBroadcastOn();
    }));
    client->OnMySubscriberSetBroadcast(EPushOrigin::kAuthorisedCaller, 1);
    Drain();
    EXPECT_EQ(listeners.Count("OnForceRelogin"), 1u);
    EXPECT_EQ(client->NetworkCore().IsBroadcastOn(), before);
    client->OnMySubscriberSetBroadcast(EPushOrigin::kAuthorisedCaller, 0);
    Drain();
    EXPECT_EQ(listeners.Count("OnForceRelogin"), 1u);
    EXPECT_FALSE(client->NetworkCore().IsBroadcastOn());
}

}  // namespace
}  // namespace zv_test
