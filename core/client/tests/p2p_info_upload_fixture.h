// The P2P-information uploader on a manual clock against the provider peer, for its suites.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <set>
#include <thread>

#include "core/client/VpnP2PInfoUpload.h"
#include "core/client/tests/common_client_fixture.h"

namespace zv_test {

// Sets up a logged-in client, a reactor on a manual clock and an uploader already started on that
// reactor, so a suite decides when an upload period passes. A test pushes records, runs an empty
// OnUpload so that queued work is done, advances the clock by a period and then reads the peer's
// requests through Wait or Events. LogCount serves the checks that must count log lines.
inline constexpr const char* kEvents = "/mq/analyse/vynp2peventtopic";
inline constexpr const char* kServers = "/mq/analyse/vyntransmittopic";

// Fields follow from the member number, so an upload can be traced to its record: member 1 gives
// GUID-1, peer-1 and timestamp 1700000001.
inline std::shared_ptr<VpnP2PInfo> PeerRecord(uint32_t member)
{
    auto r = std::make_shared<VpnP2PInfo>();
    r->guid = "GUID-" + std::to_string(member);
    r->target = "peer-" + std::to_string(member);
    r->targetid = member;
    r->timestamp = 1700000000 + member;
    return r;
}

inline std::shared_ptr<VpnP2PServerConnectInfo> ServerRecord(const std::string& ip, const std::string& protocol,
                                                             uint32_t type, uint32_t reason)
{
    auto r = std::make_shared<VpnP2PServerConnectInfo>();
    r->guid = "S-" + ip;
    r->serverip = ip;
    r->protocol = protocol;
    r->servertype = type;
    r->connect = 1700000100;
    r->disconnect = 1700000200;
    r->reason = reason;
    return r;
}

class P2PInfoUploadTest : public CommonClientPeerTest<LogCapture> {
protected:
    void SetUp() override
    {
        CommonClientPeerTest<LogCapture>::SetUp();
        LogInByToken();
        ASSERT_TRUE(client->GetToken(token, false));
        reactor.SetClock(&clock);
        reactor.SetName("upload_reactor");
        ASSERT_TRUE(reactor.Run(1));
        uploader = std::make_shared<VpnP2PInfoUpload>(reactor, client.get());
        OnUpload([&] { ASSERT_TRUE(uploader->Start("alice-vpn", 1001, 5001)); });
        // These two are static and outlive the fixture, so TearDown sets them back for later
        // tests.
        VpnP2PInfo::m_nNatType = 2;
        VpnP2PInfo::m_strServerIp.set("10.9.8.7");
    }
    void TearDown() override
    {
        // The reactor stops before the uploader is released, so no task runs on it while it goes
        // away.
        reactor.Stop();
        uploader.reset();
        server->api().ClearOverrides();
        VpnP2PInfo::m_nNatType = 0;
        VpnP2PInfo::m_strServerIp.set("");
        CommonClientPeerTest<LogCapture>::TearDown();
    }
    // A failed ASSERT here leaves only this helper; the calling test goes on with the failure
    // recorded.
    void OnUpload(const std::function<void()>& fn) { ASSERT_TRUE(RunOnReactor(reactor, fn, &clock)); }
    void Advance(uint64_t ms) { ASSERT_TRUE(clock.Advance(ms)); }
    // The requests on `path` once there are `n` of them (and a moment more,
    // so a surplus one would show).
    std::vector<WebRequest> Wait(const std::string& path, size_t n)
    {
        // A timeout is recorded as a failure but the requests so far are still returned, so
        // callers check the size before they index.
        EXPECT_TRUE(WaitUntil([&] { return Requests(path) >= n; }, 10000)) << path << " " << Requests(path);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return server->api().ReceivedOn(path);
    }
    // Every event object the peer got, in order.
    std::vector<Json::Value> Events(size_t requests)
    {
        std::vector<Json::Value> out;
        for (const WebRequest& r : Wait(kEvents, requests))
            for (const Json::Value& e : r.json()) out.push_back(e);
        return out;
    }

    size_t LogCount(const std::string& text)
    {
        const std::string all = logged();
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }

    std::string token;
    // Declared before the reactor and so destroyed after it.
    ManualClock clock;
    CReactor reactor;
    std::shared_ptr<VpnP2PInfoUpload> uploader;
};

}  // namespace zv_test
