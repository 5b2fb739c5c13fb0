// What the token and login tests against the fake provider share: a
// listener that records every token event, and a suite base with the peer,
// a reactor and a token manager trusting the peer's host.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/base64.h"
#include "testing/tests/provider_peer_fixture.h"
#include "vpn/DomainPath/DomainPathMgr.h"
#include "vpn/tests/log_capture.h"
#include "vpn/vpn_http_settings.h"
#include "vpn/vpn_token_manager.h"

class RecordingTokenListener : public IVpnTokenListener {
public:
    void OnTokenUpdate(const VpnTokenInfo& info, bool refreshed) override
    {
        Add("token " + std::string(refreshed ? "refreshed" : "given"), info);
    }
    void OnTokenUpdateFail() override { Add("fail", {}); }
    void OnZovoTokenUpdate(const VpnTokenInfo& info, bool refreshed) override
    {
        Add("zovo " + std::string(refreshed ? "refreshed" : "given"), info);
    }
    void OnUpdateConfigHistory() override { Add("history", {}); }

    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> lock(mu);
        return calls;
    }
    VpnTokenInfo LastPair()
    {
        std::lock_guard<std::mutex> lock(mu);
        return last;
    }

private:
    void Add(const std::string& call, const VpnTokenInfo& info)
    {
        std::lock_guard<std::mutex> lock(mu);
        calls.push_back(call);
        if (!info.strToken.empty()) last = info;
    }
    std::mutex mu;
    std::vector<std::string> calls;
    VpnTokenInfo last;
};

inline int64_t Now() { return static_cast<int64_t>(time(nullptr)); }

class TokenManagerPeerTest : public ProviderPeerTest<LogCapture> {
protected:
    void SetUp() override
    {
        ProviderPeerTest<LogCapture>::SetUp();
        CVpnHttpSettings::Reset();
        server->api().ClearReceived();
        domains.SetApiAddress(server->authority());
        reactor.SetName("token_test_reactor");
        ASSERT_TRUE(reactor.Run(1));
    }
    void TearDown() override
    {
        manager.Stop(false);
        reactor.Stop();
        // A connection that a timed-out refresh gave up closes on its own
        // shortly; the suite's engine is only shut down once none is left.
        server->http().CloseIdleConnections();
        for (int i = 0; i < 250 && (server->http().OpenConnections() > 0 || (silent && silent->OpenConnections() > 0));
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (silent) silent->Stop();
        ProviderPeerTest<LogCapture>::TearDown();
    }

    // A pair the peer issued for alice, received `age` seconds ago; the
    // refresh token lasts `refresh_left` seconds from now.
    template <class Helper = VpnTokenHelper>
    Helper Issued(int64_t age, int64_t refresh_left = 2592000)
    {
        auto [access, refresh] = server->api().IssueTokens("alice");
        VpnTokenInfo info{access, refresh, static_cast<uint64_t>(Now() - age),
                          static_cast<uint64_t>(Now() + refresh_left)};
        Helper h;
        EXPECT_TRUE(h.Parse(info));
        return h;
    }
    // Stores the pair as it is, run out or not, in `m` (the suite's manager
    // when null) and switches need-refresh back on: SetToken's (SetZovoToken's) result.
    template <class Helper>
    int StoreAsIs(Helper& h, VpnTokenManager* m = nullptr)
    {
        VpnTokenManager& target = m ? *m : manager;
        target.SetNeedRefreshToken(false);
        int r;
        if constexpr (std::is_base_of_v<VpnZovoTokenHelper, Helper>)
            r = target.SetZovoToken(h);
        else
            r = target.SetToken(h);
        target.SetNeedRefreshToken(true);
        return r;
    }
    // A pair whose token names `ser` as its token service.
    static VpnTokenHelper Naming(const std::string& ser)
    {
        const int64_t now = Now();
        std::string payload = R"({"ser":")" + ser + R"(","isa":)" + std::to_string(now) + R"(,"exp":)" +
                              std::to_string(now + 7200) + "}";
        VpnTokenInfo info{"h." + Base64Encode(payload) + ".s", "refresh-of-" + ser,
                          static_cast<uint64_t>(now - 7200), static_cast<uint64_t>(now + 86400)};
        VpnTokenHelper h;
        EXPECT_TRUE(h.Parse(info));
        return h;
    }
    static size_t Refreshes() { return server->api().ReceivedOn("/authorize/refreshing").size(); }

    // A second HTTPS server, trusted like the peer, that reads every request
    // and never answers; a pair naming it (ser) refreshes into silence. Its
    // own server, so no queued reply can outlive a request that a loaded
    // machine did not even deliver before the client gave up.
    VpnTokenHelper SilentlyServed()
    {
        if (!silent) {
            silent = std::make_unique<zv_test::TestHttpServer>();
            zvtest::KeyAndCert leaf = ca->Issue("127.0.0.1", "IP:127.0.0.1");
            zv_test::TestHttpServer::Options o;
            o.tls = true;
            o.cert_pem = leaf.CertPem();
            o.key_pem = zv_test::PrivateKeyPem(leaf.key.get());
            std::string error;
            EXPECT_TRUE(silent->Start(o, error)) << error;
            silent->SetHandler([](const zv_test::ReceivedRequest&) { return zv_test::ScriptedReply::Silent(); });
        }
        const std::string authority = "127.0.0.1:" + std::to_string(silent->port());
        domains.SetCustomDomain(CRegionDomainMgr::DOMAIN_CLIENT, authority);
        return Naming(authority);
    }

    CDomainPathMgr domains{true, ""};
    std::unique_ptr<zv_test::TestHttpServer> silent;
    CReactor reactor;
    RecordingTokenListener listener;
    VpnTokenManager manager{&reactor, &listener, &domains};
};

