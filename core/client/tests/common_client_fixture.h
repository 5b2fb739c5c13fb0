// The Linux client against the provider peer's web API, with fake neighbour
// services, listeners that record every call, and a configuration file of
// its own in a scratch directory. A login here runs the real login and
// token managers; automatic networking is off unless a test turns it on, so
// a login ends once the session is read.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/client/tests/client_fixture.h"
#include "core/client/vpn_client_linux.h"
#include "core/client/vpn_client_settings.h"
#include "core/other/config.h"
#include "core/other/global.h"
#include "netlibs/kwstream/sslctx.h"
#include "platform/tun/fake_tun.h"
#include "testing/relay/relay_server.h"
#include "testing/tests/provider_peer_fixture.h"
#include "vpn/package_info.h"
#include "vpn/relay/relay_settings.h"
#include "vpn/vpn_http_settings.h"
#include "vpn/vpn_public_func.h"

namespace zv_test {

// The listeners, keeping the six texts of every login error too.
class CommonClientListeners : public RecordingClientListeners {
public:
    void OnVPNLoginError(int code, const std::string& cause, bool relogin, int delay, const std::string& account,
                         const std::string& vpnid, const std::string& login_account, const std::string& login_code,
                         const std::string& account_network, const std::string& vpnid_network) override
    {
        {
            std::lock_guard<std::mutex> l(m_);
            failure_texts_ = {account, vpnid, login_account, login_code, account_network, vpnid_network};
        }
        RecordingClientListeners::OnVPNLoginError(code, cause, relogin, delay, account, vpnid, login_account,
                                                  login_code, account_network, vpnid_network);
    }
    std::vector<std::string> FailureTexts()
    {
        std::lock_guard<std::mutex> l(m_);
        return failure_texts_;
    }

private:
    std::mutex m_;
    std::vector<std::string> failure_texts_;
};

// The Linux client with the product check a test may turn on.
class TestCommonClient : public VpnClientLinux {
public:
    using VpnClientLinux::VpnClientLinux;
    using VpnClientBase::Components;

    bool _CheckProduct() override { return conflict; }
    // With `no_token` set the client has no token to give.
    bool GetToken(std::string& token, bool force) override
    {
        if (no_token.load()) {
            token.clear();
            return false;
        }
        return VpnClientLinux::GetToken(token, force);
    }
    bool conflict = false;
    std::atomic<bool> no_token{false};
};

template <class Base = LogCapture>
class CommonClientPeerTest : public ProviderPeerTest<Base> {
protected:
    using Peer = ProviderPeerTest<Base>;

    void SetUp() override
    {
        Peer::SetUp();
        CVpnHttpSettings::Reset();
        CVpnHttpSettings::SetDispatchGateway(Peer::base());
        CVpnClientSettings::SetDirerizBase(Peer::base());
        SetGlobalString(g_strAPIAddr, Peer::server->authority());
        SetGlobalString(g_strRegion, "mainland");
        CSSLctx::SetAuthMode(true);
        Peer::server->api().ClearReceived();
        ini = this->dir + "/vynvpn.ini";
        Configure::instance().LoadFile(ini);
        ASSERT_TRUE(Configure::instance().SetAutoNetWorking(false));
        MakeClient();
    }
    void TearDown() override
    {
        DropClient();
        g_AppInfo.Reset();
        Configure::instance().LoadFile(this->dir + "/unused.ini");
        SetGlobalString(g_strAPIAddr, kDefaultAPIAddr);
        SetGlobalString(g_strRegion, "");
        CVpnClientSettings::Reset();
        CVpnHttpSettings::Reset();
        Peer::server->http().CloseIdleConnections();
        Peer::TearDown();
    }
    void MakeClient()
    {
        DropClient();
        client = std::make_unique<TestCommonClient>("1.2.3", services.Services(), driver_factory);
        listeners.status = [this] { return client->GetStatus(); };
        ASSERT_TRUE(client->SetLoginListener(&listeners));
        ASSERT_TRUE(client->SetEventListener(&listeners));
        ASSERT_TRUE(client->SetNetworkListener(&listeners));
    }
    void DropClient()
    {
        if (!client) return;
        client->Cleanup();
        client.reset();
    }

    // Waits until everything posted to the main reactor so far has run,
    // and what that posted in turn.
    void Drain()
    {
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(RunOnReactor(client->MainReactor(), [] {}));
    }
    // Stop as the client's own tasks call it, on the main reactor.
    void OnReactorStop(bool reset)
    {
        ASSERT_TRUE(RunOnReactor(client->MainReactor(), [&] { client->Stop(reset); }));
    }
    // A token pair the peer issued for `account`, received `age` seconds ago.
    VpnTokenInfo Issued(const std::string& account, int64_t age = 0)
    {
        auto [access, refresh] = Peer::server->api().IssueTokens(account);
        const int64_t now = ClockUnixSeconds();
        return VpnTokenInfo{access, refresh, static_cast<uint64_t>(now - age),
                            static_cast<uint64_t>(now + 2592000)};
    }
    // Logs in with a token pair of `account` and waits for the outcome.
    void LogInByToken(const std::string& account = "alice")
    {
        client->LoginByToken(Issued(account), VpnTokenInfo(), false, false, true);
        ASSERT_TRUE(listeners.WaitFor("OnVPNLoginSuccess", listeners.Count("OnVPNLoginSuccess") + 1, 20000))
            << this->logged();
    }
    // The log lines that show `text` (for failure messages).
    std::string LinesWith(const std::string& text)
    {
        std::string out, line, previous;
        std::istringstream in(this->logged());
        while (std::getline(in, line)) {
            if (line.find(text) != std::string::npos) out += previous + "\n" + line + "\n";
            if (!line.empty() && line[0] == '[') previous = line;
        }
        return out;
    }
    std::string IniText() { return this->slurp(ini); }
    bool IniHas(const std::string& text) { return IniText().find(text) != std::string::npos; }
    bool AnyTokenKey()
    {
        Configure& c = Configure::instance();
        for (const char* key : {"token", "refreshtoken", "refreshtokentime", "tokencreatetime", "zovo_token",
                                "zovo_refreshtoken", "zovo_refreshtokentime", "zovo_tokencreatetime"})
            if (c.HasKey("account", key)) return true;
        return false;
    }
    mode_t IniMode()
    {
        struct stat st {};
        if (::stat(ini.c_str(), &st) != 0) return 0;
        return st.st_mode & 0777;
    }
    size_t Requests(const std::string& path) { return Peer::server->api().ReceivedOn(path).size(); }

    FakeVpnServices services;
    VpnNetworkBase::DriverFactory driver_factory;
    CommonClientListeners listeners;
    std::unique_ptr<TestCommonClient> client;
    std::string ini;
};

// Starts `relay` with the members of `fixture`, as 127.0.0.1 with a
// certificate of `ca`.
inline void StartTestRelay(RelayServer& relay, zvtest::TestCA& ca, const std::string& fixture)
{
    std::string error;
    ASSERT_TRUE(relay.LoadFixture(fixture, error)) << error;
    zvtest::KeyAndCert leaf = ca.Issue("127.0.0.1", "IP:127.0.0.1");
    RelayServer::Options o;
    o.cert_pem = leaf.CertPem();
    o.key_pem = PrivateKeyPem(leaf.key.get());
    ASSERT_TRUE(relay.Start(o, error)) << error;
}

// The same with the test relay: the client logs in with a token of alice
// and its network runs with a fake virtual interface.
class CommonClientRelayTest : public CommonClientPeerTest<LogCapture> {
protected:
    void SetUp() override
    {
        CommonClientPeerTest<LogCapture>::SetUp();
        CVpnRelaySettings::Reset();
        UseLoopbackOutputAddress();
        StartTestRelay(relay, *ca, FixturePath());
        server->api().SetRelayAddress(relay.authority());
        zv::platform::SetTunDeviceMaker(tun->Maker());
        services.p2p_run.set(true);
        ASSERT_TRUE(Configure::instance().SetAutoNetWorking(true));
        client->LoginByToken(Issued("alice"), VpnTokenInfo(), false, false, true);
        ASSERT_TRUE(listeners.WaitFor("OnVpnNetworkSuccess", 1, 20000)) << logged();
        ASSERT_TRUE(Configure::instance().SetZovoTokenInfo(Issued("alice")));
    }
    void TearDown() override
    {
        DropClient();
        relay.Stop();
        server->api().SetRelayAddress("");
        zv::platform::SetTunDeviceMaker(nullptr);
        CVpnRelaySettings::Reset();
        CommonClientPeerTest<LogCapture>::TearDown();
    }

    RelayServer relay;
    std::shared_ptr<zv::platform::FakeTunControl> tun = std::make_shared<zv::platform::FakeTunControl>();
};

}  // namespace zv_test
