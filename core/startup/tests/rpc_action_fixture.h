// The RPC service with a recording client, a temporary store and log, a
// console user of 1000, and an event queue of root: what the action suites
// share.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/other/config.h"
#include "core/other/global.h"
#include "core/startup/tests/globals_snapshot.h"
#include "core/startup/tests/rpc_test_util.h"
#include "platform/process/fake_process_system.h"
#include "testing/fakes/recording_vpn_client.h"
#include "vpn/package_info.h"
#include "vpn/tests/log_capture.h"

// SetUp installs the fakes in process-wide places and TearDown takes them out again, so one test's
// settings do not leak into the next. A suite that overrides either method must call this one too.
class RpcActionFixture : public LogCapture {
protected:
    using Args = std::vector<std::string>;
    // Root is the default caller of the helpers below, and kConsole is the uid the fake process
    // system reports as the console user.
    static constexpr int64_t kRoot = 0;
    static constexpr int64_t kConsole = 1000;
    static constexpr int64_t kNobody = 65534;

    void SetUp() override
    {
        LogCapture::SetUp();
        // The old values are taken before anything below changes global state.
        globals = GlobalsSnapshot::Take();
        region = GetGlobalString(g_strRegion);
        app = g_AppInfo.Get();
        procs.console_uid = kConsole;
        zv::platform::SetProcessSystem(&procs);
        Configure::instance().LoadFile(dir + "/vynvpn.ini");  // a new file
        svc.SetVpnClientCommon(&client);
        svc.addListener(queue.get());
    }
    void TearDown() override
    {
        svc.removeListeners(queue.get());
        Configure::instance().LoadFile(dir + "/unused.ini");
        // The process system was installed as a pointer to a member, so it must be withdrawn
        // before the fixture is destroyed.
        zv::platform::SetProcessSystem(nullptr);
        SetGlobalString(g_strRegion, region);
        g_AppInfo.Set(app);
        globals.Restore();
        LogCapture::TearDown();
    }
    Json::Value Call(int action, const std::string& params, int64_t uid = kRoot)
    {
        Json::Value body = rpc_test::Action(action);
        body["parameters"] = rpc_test::Parse(params);
        return rpc_test::Process(svc, body, uid);
    }
    // Takes the whole request, so a test can also shape what lies outside "parameters".
    Json::Value CallBody(const std::string& body, int64_t uid = kRoot)
    {
        return rpc_test::Process(svc, rpc_test::Parse(body), uid);
    }
    std::string Typed(int action, const std::string& params, int64_t uid = kRoot)
    {
        return rpc_test::Typed(Call(action, params, uid));
    }
    // A member of the joined network in the client's table.
    void AddMember(uint32_t id, bool online, const std::string& name)
    {
        auto m = std::make_shared<MyVPNGrpMbr>();
        m->id = id;
        m->online = online;
        m->name = name;
        m->sn = "SN" + std::to_string(id);
        m->ip = "10.1.0." + std::to_string(id);
        m->mac.b[0] = 0x02;
        m->mac.b[4] = 0xAB;
        m->mac.b[5] = static_cast<uint8_t>(id);
        client.NetworkCore().Members().InsertMemeber(m);
    }

    GlobalsSnapshot globals;
    std::string region;
    PackageInfo::Record app;
    zv::platform::FakeProcessSystem procs;
    // Declared before svc, which keeps a pointer to it; members are destroyed in reverse order, so
    // the client outlives the service.
    zv_test::RecordingVpnClient client;
    VPNClientRpcService svc;
    CRefObj<rpc_test::RecordingQueue> queue{new rpc_test::RecordingQueue(0)};
};
