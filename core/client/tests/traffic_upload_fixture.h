// The traffic uploader on a manual clock against the provider peer, with a scripted network source, for its suites.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <set>
#include <thread>

#include "core/client/VpnTrafficUpload.h"
#include "core/client/tests/common_client_fixture.h"

namespace zv_test {

// Provides a scripted network source and a fixture that runs the traffic uploader on a manual
// clock against the peer. Tests fill the source's counters and links, begin a session through
// StartWith with the configuration the peer shall answer, move time with Advance and read the
// requests with Wait. Source and test share data across threads, so the source's mutex is held
// wherever its counters, links and server name are read. Unlike a plain Start, StartWith returns
// only after the configuration has been taken.
inline constexpr const char* kConfig = "/client/v2/network/flow-upload-config";
inline constexpr const char* kCommon = "/mq/common";
inline constexpr const char* kQuality = "/mq/analyse/vynp2pqualitytopic";

// Answers the uploader from fields that a test sets. The ids and the public address are fixed, so
// the expected uploads can be written out in advance.
class ScriptedSource : public ITrafficUploadSource {
public:
    uint32_t MemberId() override { return 1001; }
    uint32_t NetworkId() override { return 5001; }
    void GetTrafficInfo(VpnTrafficData& sent, VpnTrafficData& received) override
    {
        // Both directions are copied under one lock, so a test that changes them under the lock is
        // never seen halfway.
        std::lock_guard<std::mutex> l(m);
        sent = total_up;
        received = total_down;
    }
    void GetTrafficInfo(std::map<uint64_t, VpnTrafficData>& sent,
                        std::map<uint64_t, VpnTrafficData>& received) override
    {
        std::lock_guard<std::mutex> l(m);
        sent = member_up;
        received = member_down;
    }
    std::vector<std::tuple<int, std::string, bool, bool>> ProbeLink(const std::set<std::string>& sns) override
    {
        // Records the filter and announces the probe, then blocks while hold_probe is set, which
        // lets a test act in the middle of a probe. The wait gives up the mutex, so Release can
        // get in, and it ends after ten seconds at the latest.
        std::unique_lock<std::mutex> l(m);
        filters.push_back(sns);
        ++probes;
        cv.notify_all();
        cv.wait_for(l, std::chrono::seconds(10), [&] { return !hold_probe; });
        // Read after the wait and under the lock, so links changed during a held probe are the
        // ones returned.
        return links;
    }
    std::string GetPublicIp() override { return "198.51.100.7"; }
    std::string GetCurretP2PServer() override
    {
        std::lock_guard<std::mutex> l(m);
        return p2p_server;
    }
    // The value is atomic and is read without the mutex.
    int GetP2PServerRTT() override { return rtt.load(); }

    void Release()
    {
        std::lock_guard<std::mutex> l(m);
        hold_probe = false;
        cv.notify_all();
    }

    // Guards the plain fields below, which a test has to lock as well while an upload may be
    // reading them.
    std::mutex m;
    std::condition_variable cv;
    VpnTrafficData total_up, total_down;
    std::map<uint64_t, VpnTrafficData> member_up, member_down;
    std::vector<std::tuple<int, std::string, bool, bool>> links;
    std::vector<std::set<std::string>> filters;
    int probes = 0;
    bool hold_probe = false;
    std::string p2p_server = "p2p.example:7000";
    std::atomic<int> rtt{12};
};

// Only sn is set; a test adds the counters it needs to the returned value.
inline VpnTrafficData MemberTraffic(const std::string& sn)
{
    VpnTrafficData d;
    d.sn = sn;
    return d;
}

class TrafficUploadTest : public CommonClientPeerTest<LogCapture> {
protected:
    void SetUp() override
    {
        CommonClientPeerTest<LogCapture>::SetUp();
        LogInByToken();
        reactor.SetClock(&clock);
        reactor.SetName("upload_reactor");
        ASSERT_TRUE(reactor.Run(1));
        // Created but not started, since the peer's configuration answer has to be in place first;
        // StartWith does both.
        uploader = std::make_shared<VpnTrafficUpload>(reactor, client.get());
    }
    void TearDown() override
    {
        // A probe still held is let go first, so that stopping does not have to wait out its ten
        // seconds. Stop then runs on the reactor while that still works, and the uploader is
        // released after the reactor has ended.
        source->Release();
        OnUpload([&] { uploader->Stop(); });
        reactor.Stop();
        uploader.reset();
        server->api().ClearOverrides();
        CommonClientPeerTest<LogCapture>::TearDown();
    }
    void OnUpload(const std::function<void()>& fn) { ASSERT_TRUE(RunOnReactor(reactor, fn, &clock)); }
    // Takes seconds while the clock counts milliseconds: Advance(60) moves it by 60000.
    void Advance(uint64_t seconds) { ASSERT_TRUE(clock.Advance(seconds * 1000)); }
    // Starts a session whose configuration answer is `config`, and waits
    // until that answer armed the uploads.
    void StartWith(const std::string& config)
    {
        // Set before Start, because starting is what makes the uploader fetch this address.
        server->api().SetOverride("GET", kConfig, 200, config);
        // Counted before the start, so a second session in the same test waits for its own
        // request: with one already there it waits for the second.
        const size_t asked = Requests(kConfig);
        bool started = false;
        OnUpload([&] { started = uploader->Start(source); });
        ASSERT_TRUE(started);
        ASSERT_TRUE(WaitUntil([&] { return Requests(kConfig) > asked; }, 10000));
        // The answer is taken on the upload reactor; its work has run once
        // a later no-op has.
        ASSERT_TRUE(WaitUntil(
            [&] {
                bool armed = false;
                // Applied is evaluated on the reactor, behind the work already queued, and asked
                // again until it is true. Its default is true at once, so a suite that depends on
                // the answer replaces it with a check of its own.
                OnUpload([&] { armed = Applied(); });
                return armed;
            },
            10000));
    }
    // The peer's requests on `path` once there are `n` (and a moment more, so
    // a surplus one would show).
    std::vector<WebRequest> Wait(const std::string& path, size_t n)
    {
        EXPECT_TRUE(WaitUntil([&] { return Requests(path) >= n; }, 10000)) << path << " " << Requests(path);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return server->api().ReceivedOn(path);
    }
    // Returns the names as a set, so that a comparison is exact but independent of order.
    static std::set<std::string> Keys(const Json::Value& v)
    {
        const std::vector<std::string> k = v.getMemberNames();
        return {k.begin(), k.end()};
    }
    // Seven channels with an upload and a download key each, fourteen names in all, to compare
    // with the result of Keys.
    static std::set<std::string> ChannelKeys()
    {
        return {"ruz_p2p_udp_upload",         "ruz_p2p_udp_download",         "ruz_p2p_tcp_upload",
                "ruz_p2p_tcp_download",       "ruz_p2p_forward_udp_upload",   "ruz_p2p_forward_udp_download",
                "ruz_p2p_forward_tcp_upload", "ruz_p2p_forward_tcp_download", "ruz_vpn_forward_upload",
                "ruz_vpn_forward_download",   "direriz_p2p_upload",           "direriz_p2p_download",
                "direriz_forward_upload",     "direriz_forward_download"};
    }
    // Whether the answer of the last fetch was taken (a test-visible mark:
    // the quality switch or a member mode left its default).
    std::function<bool()> Applied = [] { return true; };

    // Declared before the reactor and the uploader, so it is destroyed after both.
    ManualClock clock;
    CReactor reactor;
    std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
    std::shared_ptr<VpnTrafficUpload> uploader;
};

}  // namespace zv_test
