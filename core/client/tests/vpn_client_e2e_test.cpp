// The client end to end on loopback: a login by account through the login
// manager against the provider peer's web API, the session start and the
// relay join against its test relay, with a fake virtual interface and fake
// neighbour services; what the listeners hear and in which order, the
// expired account, a wrong password, and what the login leaves in the log.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "core/client/tests/client_fixture.h"
#include "core/client/tests/common_client_fixture.h"
#include "core/client/vpn_client_settings.h"
#include "core/other/global.h"
#include "netlibs/kwstream/sslctx.h"
#include "platform/tun/fake_tun.h"
#include "testing/relay/relay_server.h"
#include "testing/tests/provider_peer_fixture.h"
#include "vpn/relay/relay_settings.h"
#include "vpn/vpn_http_settings.h"
#include "vpn/vpn_login_info.h"
#include "vpn/vpn_login_manager.h"
#include "vpn/vpn_public_func.h"
#include "vpn/vpn_token_manager.h"

namespace zv_test {
namespace {

// A client that logs in as the common client does: the login manager makes
// the token login and the token manager keeps the pair.
class LoginManagerClient : public WithoutPushHandlers<VpnClientBase> {
public:
    // The token manager takes addresses of objects that belong to the base class, which is
    // complete by the time members are built.
    explicit LoginManagerClient(const VpnServices& services)
        : WithoutPushHandlers<VpnClientBase>("1.2.3", services), tokens(&MainReactor(), this, &DomainPaths()), login(this)
    {
    }
    // Has to happen in this destructor: the two managers still exist here and virtual calls still
    // reach the overrides below. By the time the base destructor runs, neither is true.
    ~LoginManagerClient() override { Cleanup(); }

    void LogInByAccount(const std::string& account, const std::string& password)
    {
        // The login info goes in before Login, because OnRealToken reads it from the manager
        // later. The manual flag is also set first, so that it applies to this attempt.
        login.SetLoginInfo(VpnLoginFactory::LoginByAccount(account, password, false, ""));
        SetManualLogin(true);
        Login();
    }

    void OnTokenUpdateFail() override {}
    void OnUpdateConfigHistory() override {}
    // Trades the login info for tokens: the login manager calls the web API and fills both
    // helpers, and the token manager then keeps them. Zero is success; any other value goes back
    // to the caller as the login's error.
    int OnRealToken(std::string& errText) override
    {
        VpnTokenHelper helper;
        VpnZovoTokenHelper zovo;
        LoginFailureDetails d;
        const int r = login.RealLogin(GetApiAddress(true, CDomainPathMgr::API_MAIN), errText, helper, zovo, d.account,
                                      d.vpnid, d.account_network, d.vpnid_network);
        // Recorded before the result is checked, because a failed login is just when the listener
        // needs these details.
        SetLoginFailureDetails(d);
        if (r != 0) return r;
        tokens.SetZovoToken(zovo);
        return tokens.SetToken(helper, login.GetMachineCode());
    }
    bool GetToken(std::string& token, bool) override { return tokens.GetToken(token); }
    bool GetZovoToken(std::string& token, bool) override { return tokens.GetZovoToken(token); }
    void StopToken() override { tokens.Stop(false); }
    // Logging in again is possible as long as login info is held, whether or not the last attempt
    // succeeded.
    bool OnNeedReLogin() override { return login.GetLoginInfo() != nullptr; }
    void OnGroupInfoUpdate(const VpnGroupItem& group, const VpnClientSession&) override
    {
        if (IVpnEventListener* l = GetEventListener()) l->OnVPNGroupInfoUpdate(group);
    }

    VpnTokenManager tokens;
    VpnLoginManager login;
};

class ClientEndToEnd : public ProviderPeerTest<LogCapture> {
protected:
    // The base fixture comes first because it provides the server and the certificate authority
    // used below. The client is built last, when the addresses, the relay and the fake device are
    // all in place.
    void SetUp() override
    {
        ProviderPeerTest<LogCapture>::SetUp();
        // These settings are static and outlive a single test, so leftovers are dropped before the
        // peer's addresses go in.
        CVpnHttpSettings::Reset();
        CVpnRelaySettings::Reset();
        CVpnHttpSettings::SetDispatchGateway(base());
        CVpnClientSettings::SetDirerizBase(base());
        SetGlobalString(g_strAPIAddr, server->authority());
        SetGlobalString(g_strRegion, "mainland");
        UseLoopbackOutputAddress();
        CSSLctx::SetAuthMode(true);
        // Requests made during the set-up are forgotten, so that the counts in a test cover only
        // its own login.
        server->api().ClearReceived();
        // The relay has to be started before its address can be handed to the web API, which
        // passes it on to the client.
        StartTestRelay(relay, *ca, FixturePath());
        server->api().SetRelayAddress(relay.authority());
        zv::platform::SetTunDeviceMaker(tun->Maker());
        services.p2p_run.set(true);
        client = std::make_unique<LoginManagerClient>(services.Services());
        // Lets the recorder ask for the client's status at the time of a listener call; Statuses
        // reports what it saw.
        listeners.status = [this] { return client->GetStatus(); };
        ASSERT_TRUE(client->SetLoginListener(&listeners));
        ASSERT_TRUE(client->SetEventListener(&listeners));
        ASSERT_TRUE(client->SetNetworkListener(&listeners));
        ASSERT_TRUE(client->Run());
    }
    void TearDown() override
    {
        // The client is still null if the set-up stopped early. Otherwise it is stopped while the
        // relay and the server are still up, and destroyed before the device maker is taken away.
        if (client) {
            client->Stop(true);
            client->Cleanup();
        }
        client.reset();
        relay.Stop();
        server->api().SetRelayAddress("");
        zv::platform::SetTunDeviceMaker(nullptr);
        VpnIPHelper::SetProbe(nullptr);
        SetGlobalString(g_strAPIAddr, kDefaultAPIAddr);
        SetGlobalString(g_strRegion, "");
        CVpnClientSettings::Reset();
        CVpnHttpSettings::Reset();
        server->http().CloseIdleConnections();
        ProviderPeerTest<LogCapture>::TearDown();
    }

    // The listener calls, phases with their arguments, without the P2P
    // module's address report and the single-member events.
    std::vector<std::string> Story()
    {
        std::vector<std::string> out;
        for (const RecordedCall& c : listeners.calls.All()) {
            // Phases keep their arguments, since the same event comes many times: arguments 3 and
            // 1 give "OnVpnNetworkPhase 3/1", and a lone 1 gives "OnVNCInit 1".
            if (c.op == "OnP2PModuleRunning" || c.op == "OnMemerInsertEvent" || c.op == "OnNetGroupInsertEvent") continue;
            if (c.op == "OnVpnNetworkPhase" || c.op == "OnVNCInit")
                out.push_back(c.op + " " + c.args[0] + (c.args.size() > 1 ? "/" + c.args[1] : ""));
            else
                out.push_back(c.op);
        }
        return out;
    }
    size_t Requests(const std::string& path) { return server->api().ReceivedOn(path).size(); }

    zv::platform::ScopedFakeRoutes routes;  // the join's routes stay off the host
    FakeVpnServices services;
    RecordingClientListeners listeners;
    RelayServer relay;
    std::shared_ptr<zv::platform::FakeTunControl> tun = std::make_shared<zv::platform::FakeTunControl>();
    // Declared last and so destroyed first, while the services and listeners it points to are
    // still alive.
    std::unique_ptr<LoginManagerClient> client;
};

TEST_F(ClientEndToEnd, AccountLoginJoinsTheNetworkAndReportsEachStepInOrder)
{
    client->LogInByAccount("alice", "alice-secret");
    // This is the last event of the expected story, so once it has arrived the list can be
    // compared as a whole.
    ASSERT_TRUE(listeners.WaitFor("OnVpnAllMemberUpdate", 1, 20000)) << testing::PrintToString(Story());
    EXPECT_EQ(Story(), (std::vector<std::string>{
                           "OnVPNLoginBegin", "OnVpnNetworkPhase 0/0", "OnVPNLoginSuccess", "OnVPNGroupInfoUpdate",
                           "OnVpnNetworkPhase 1/0", "OnVpnNetworkPhase 3/0", "OnVNCLoad", "OnVNCInit 1",
                           "OnVpnNetworkPhase 3/1", "OnVpnNetworkSuccess", "OnVpnNetworkPhase 7/1",
                           "OnVpnNetworkPhase 6/0", "OnVpnNetworkPhase 6/1", "OnVpnNetworkPhase 2/0",
                           "OnVpnAllGroupUpdate", "OnVpnAllMemberUpdate"}));
    EXPECT_EQ(listeners.Statuses(), (std::vector<int32_t>{1, 2, 5, 6}));
    EXPECT_EQ(client->GetStatus(), VpnClientBase::kStatusConnected);
    EXPECT_EQ(client->GetSession().hostid, 1001);
    EXPECT_EQ(tun->record().addr, inet_addr("10.26.0.2"));
    // The upload may start after the last listener call, so it is waited for; an immediate check
    // would race with the client.
    ASSERT_TRUE(WaitUntil([&] { return services.LastTrafficUpload()->calls.Count("Run") == 1; }));
    EXPECT_EQ(services.LastP2PInfoUpload()->calls.Count("Run"), 1u);
    EXPECT_EQ(Requests("/v1/sdwan-direriz/info"), 1u);

    // Tried as a new user would: the log tells the login step by step and
    // holds neither the password nor the token.
    const std::string log = logged();
    size_t at = 0;
    for (const char* step :
         {"[VpnClientBase] LoginImpl is called", "[VpnClientBase] begin to call login api",
          "[VpnClientBase] call login api ok", "[VpnClientBase] begin to call start network impl in LoginImpl",
          "[VpnClientBase] begin to load session info", "[VpnClientBase] load session info ok",
          "[VpnClientBase] begin to load linkdiagnose config", "[VpnClientBase] load linkdiagnose config ok",
          "[VpnClientBase] begin to prepare network", "[VpnClientBase] begin to load group info",
          "[VpnClientBase] load group info  ok", "[VpnClientBase] begin to run network",
          "[VpnClientBase] run network ok", "[VpnClientBase] prepare to network ok",
          "[VpnClientBase] start network impl ok"}) {
        // Each search starts at the previous hit, so the lines have to appear in this order. A
        // missing step leaves the position alone, and the remaining steps are still checked from
        // the last one found.
        const size_t next = log.find(step, at);
        EXPECT_NE(next, std::string::npos) << step;
        if (next != std::string::npos) at = next;
    }
    std::string token;
    ASSERT_TRUE(client->tokens.GetToken(token));
    // An empty string is found at position 0 of any text, so the log check below would fail for
    // the wrong reason.
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(log.find(token), std::string::npos);
    EXPECT_EQ(log.find("alice-secret"), std::string::npos);
}

TEST_F(ClientEndToEnd, ExpiredAccountIsRefusedWithoutRelayContact)
{
    client->LogInByAccount("dora", "dora-secret");
    ASSERT_TRUE(listeners.WaitFor("OnVPNLoginError", 1, 20000));
    // Args joins the arguments of a call with commas: code 22, an empty text, false and 10. A
    // wrong password gives code 21 and a text that is not empty.
    EXPECT_EQ(listeners.Args("OnVPNLoginError"), (std::vector<std::string>{"22,,false,10"}));
    EXPECT_EQ(listeners.Count("OnVPNLoginSuccess"), 0u);
    EXPECT_EQ(client->GetStatus(), VpnClientBase::kStatusStopped);
    // The refusal comes before the network start, so the relay sees no connection at all. The
    // session is filled in even so, and its status tells why the login failed.
    EXPECT_EQ(relay.stats().connections, 0u);
    EXPECT_EQ(client->GetSession().vpnstatus, 1);
}

TEST_F(ClientEndToEnd, WrongPasswordIsReportedWithThePeersMessageAndNotRetried)
{
    client->LogInByAccount("alice", "not-her-password");
    ASSERT_TRUE(listeners.WaitFor("OnVPNLoginError", 1, 20000));
    const std::vector<std::string> args = listeners.calls.LastArgs("OnVPNLoginError");
    ASSERT_EQ(args.size(), 4u);
    EXPECT_EQ(args[0], "21");
    // The text is the peer's own, so the test asks only that there is one and leaves the wording
    // free.
    EXPECT_FALSE(args[1].empty());
    EXPECT_EQ(args[2], "false");
    // Gives a retry time to show itself; it would raise the count of login begins to 2.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(listeners.Count("OnVPNLoginBegin"), 1u);
    EXPECT_EQ(relay.stats().connections, 0u);
    EXPECT_EQ(logged().find("not-her-password"), std::string::npos);
}

TEST_F(ClientEndToEnd, OverlayCheckIsNotAskedOverPlainHttp)
{
    // Replaces the address set in SetUp after the client is already running, so the client has to
    // read it when it is about to ask, not when it is built.
    CVpnClientSettings::SetDirerizBase("http://" + server->authority());
    client->LogInByAccount("alice", "alice-secret");
    // The network still comes up: leaving out the overlay check is not a login failure.
    ASSERT_TRUE(listeners.WaitFor("OnVpnNetworkSuccess", 1, 20000));
    EXPECT_EQ(Requests("/v1/sdwan-direriz/info"), 0u);
    EXPECT_TRUE(logged_has("[VpnClientBase] direriz info address is not https, not asked"));
    EXPECT_EQ(services.LastDireriz()->calls.Count("Stop"), 0u);
}

}  // namespace
}  // namespace zv_test
