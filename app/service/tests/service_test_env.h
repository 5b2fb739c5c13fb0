// What the RPC VPN manager's and the facade's tests share: the manual runtime,
// the scripted fake daemon on loopback with an acceptor of their own, the
// fake account manager, the recording seams, a private settings folder and
// the captured log lines.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/api/fake_acc_mgr.h"
#include "app/foundation/platform/net_info.h"
#include "app/foundation/platform/paths.h"
#include "app/foundation/platform/seam.h"
#include "app/foundation/runtime/runtime.h"
#include "app/foundation/settings/ruz_configuration_manager.h"
#include "app/foundation/timer/global_timer.h"
#include "app/service/seams/service_fakes.h"
#include "app/service/seams/service_log.h"
#include "app/service/tests/fake_daemon_link.h"
#include "app/service/vpn/ruz_rpc_vpn_manager.h"
#include "testing/fakes/fake_rpc_daemon.h"

namespace service_test {

// Surrounds the service layer with fakes for the length of one test: SetUp swaps in a private
// folder, fresh settings and timers, a fake account manager, a fake network list and a capturing
// log sink, and TearDown takes them out again. A test then picks a link with StartLink or
// DeadLink, drives the manager, and reads the outcome from the requests the daemon recorded or
// from the captured lines. Waiting goes through the manual runtime's RunUntil, with a limit in
// milliseconds. The sink and both line readers share one list under a mutex.
inline std::string Compact(const Json::Value& v) { return RuzRpcVpnManager::CompactText(v); }

// The reader's verdict and error text are dropped, so malformed input shows up only in the value
// the caller then checks.
inline Json::Value Parse(const std::string& text)
{
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string errors;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    r->parse(text.data(), text.data() + text.size(), &v, &errors);
    return v;
}

class ServiceEnv : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps parallel test programs apart and the counter separates tests within
        // one, as in svc-test-4321-0 and then svc-test-4321-1.
        root = std::filesystem::temp_directory_path() / ("svc-test-" + std::to_string(::getpid()) + "-" +
                                                         std::to_string(counter++));
        std::filesystem::create_directories(root);
        // Switched before the settings manager is reset, so that a manager made afterwards already
        // finds the private folder.
        paths = std::make_unique<ScopedSeam<Paths>>(std::make_shared<FakePaths>(root.string()));
        RuzConfigurationManager::resetDefaultManagerForTesting();
        GlobalTimer::resetForTesting();
        previous_acc = RuzAccMgr::install(acc);
        // No interface of this machine: a test that wants a local segment lists one.
        SetNetInfo(&net);
        // The sink holds a pointer to this fixture, so TearDown must put the previous one back
        // before the fixture dies.
        previous_sink = SetServiceLogSink([this](LogLevel, const std::string& line) {
            std::lock_guard<std::mutex> l(log_mu);
            lines.push_back(line);
        });
        daemon.AddMethods({"ConfigSetConfigWithJson", "GetAPIToken", "ConfigGetConfigWithJson", "ChangeTokenInfo",
                           "SetCustomConfig", "Relogin", "Logout", "GetRunningStatus", "GetTraffics", "GetGrps",
                           "Diagnose", "RestartClient", "CheckRpcServerInit", "GetZeroTrustStrategy", "UpgradePkg"});
    }
    void TearDown() override
    {
        // Null when the test chose no link.
        if (acceptor) acceptor->clearLink();
        RuzRpcVpnManager::installAcceptor(nullptr);
        RuzRpcVpnManager::setRegionSourceForTesting(nullptr);
        // Drained while the fake accounts, network list and log sink are still installed, so late
        // work does not run against the restored ones.
        rt->RunUntilIdle();
        SetServiceLogSink(previous_sink);
        SetNetInfo(nullptr);
        RuzAccMgr::install(previous_acc);
        GlobalTimer::resetForTesting();
        RuzConfigurationManager::resetDefaultManagerForTesting();
        paths.reset();
        // With an error code, a failed removal does not throw out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    // The fake daemon up and an acceptor of the tests' own installed for the
    // manager; `ready` waits for the link.
    void StartLink(bool ready = true)
    {
        // A failed ASSERT leaves only this helper; the calling test goes on unless it checks for
        // fatal failures itself.
        ASSERT_TRUE(daemon.Start());
        acceptor = StartFakeDaemonLink(daemon, &queue);
        if (ready) {
            ASSERT_TRUE(rt->RunUntil([&] { return acceptor->isReady(); }, 10000));
        }
    }
    // An acceptor towards a port where nothing listens: never ready.
    void DeadLink()
    {
        RuzRpcSettings s;
        s.call_port = 1;
        s.queue_port = 1;
        s.connect_timeout_ms = 200;
        // A minute of first backoff keeps retries out of a normal test's run.
        s.backoff_first_ms = 60000;
        // The empty callback keeps this acceptor's own lines out of the captured list.
        acceptor = RuzOcRpcAcceptor::create(s, &queue, [](LogLevel, const std::string&) {});
        RuzRpcVpnManager::installAcceptor(acceptor);
    }
    std::vector<zv_test::RecordedRequest> Requests(const std::string& method)
    {
        std::vector<zv_test::RecordedRequest> out;
        for (auto& r : daemon.Requests())
            if (r.method == method) out.push_back(r);
        return out;
    }
    // Counts the whole record, not just what arrives after the call: with one "Logout" already
    // seen, the next is awaited with n = 2.
    bool WaitRequests(const std::string& method, size_t n, int64_t ms = 10000)
    {
        return rt->RunUntil([&] { return Requests(method).size() >= n; }, ms);
    }
    std::vector<std::string> Methods()
    {
        std::vector<std::string> out;
        for (auto& r : daemon.Requests()) out.push_back(r.method);
        return out;
    }
    // Counts lines, not occurrences: a line holding the text twice adds one.
    int LinesWith(const std::string& part)
    {
        std::lock_guard<std::mutex> l(log_mu);
        return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                              [&](const std::string& s) { return s.find(part) != std::string::npos; }));
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> l(log_mu);
        return lines;
    }
    std::shared_ptr<RuzConfigurationModel> Settings() { return RuzConfigurationManager::defaultManager()->model(); }

    static inline int counter = 0;
    // Declared ahead of the seams, daemon and acceptor, so it is destroyed after them.
    ScopedManualRuntime rt;
    std::filesystem::path root;
    // Held by pointer because the folder is known only in SetUp and the seam must go before the
    // folder does.
    std::unique_ptr<ScopedSeam<Paths>> paths;
    std::shared_ptr<FakeAccMgr> acc = std::make_shared<FakeAccMgr>();
    FakeNetInfo net;
    std::shared_ptr<RuzAccMgr> previous_acc;
    ScopedSeam<RuzMacNotifyUtility, FakeMacNotifyUtility> notify{std::make_shared<FakeMacNotifyUtility>()};
    ScopedSeam<RuzTesksafeUtility, FakeTesksafeUtility> safe{std::make_shared<FakeTesksafeUtility>()};
    ScopedSeam<RuzVpnCoreMonitorService, FakeCoreMonitor> core{std::make_shared<FakeCoreMonitor>()};
    ScopedSeam<ServiceUiHost, RecordingServiceUiHost> ui{std::make_shared<RecordingServiceUiHost>()};
    ScopedSeam<RuzDevopChannelApi, FakeDevopChannelApi> devop{std::make_shared<FakeDevopChannelApi>()};
    zv_test::FakeRpcDaemon daemon;
    // Declared before the acceptor, which receives its address, so the fixture's acceptor
    // reference is released first.
    rpc::queue_client queue;
    std::shared_ptr<RuzOcRpcAcceptor> acceptor;
    ServiceLogSink previous_sink;
    std::mutex log_mu;
    std::vector<std::string> lines;
};

}  // namespace service_test
