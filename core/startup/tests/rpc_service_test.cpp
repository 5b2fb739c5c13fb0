/*
 * Checks what callers of the RPC service can observe: the table of actions, the reply each kind of
 * user gets, and the events sent to subscribed queues. Most requests go straight into the service
 * through Process, with a session that carries a chosen uid; the last test sends one over a
 * loopback connection instead, where the server looks the uid up. A fake process system names uid
 * 1000 as the console user, so 0 and 1000 are authorised while 1001 and -1 are not. The event
 * tests subscribe a recording queue first and then read back what it received.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <vector>

#include "base/manual_clock.h"
#include "core/startup/tests/rpc_test_util.h"
#include "core/startup/vpn_client_rpc_service.h"
#include "platform/process/fake_process_system.h"
#include "simple-rpc/rpc_wire.h"
#include "simple-rpc/rpc_server.h"
#include "vpn/vpn_public_func.h"

namespace {

// The table the application and the admin client read from the service dump.
const char kDumpRows[] =
    "1 LoginByAccount\n2 LoginByPhone\n3 LoginByWechat\n4 LoginByToken\n5 LoginByCustom\n6 Logout\n7 Relogin\n"
    "8 Network\n9 GetAPIToken\n10 GetRunningStatus\n11 GetSession\n12 GetBypassRoutes\n13 SyncSessionMobile\n"
    "14 SyncSessionWechat\n15 DiagnoseSummary\n16 Diagnose\n17 SetForceForwardCfg\n18 RefreshNotify\n19 GetGrps\n"
    "20 GetGrpMbrs\n21 GetNetGroupList\n22 ConfigGetValue\n23 ConfigSetValue\n24 ConfigGetConfigWithJson\n"
    "25 ConfigSetConfigWithJson\n26 GetTraffics\n27 GetZeroTrustStrategy\n28 SetSaasProxy\n29 CheckProductVersion\n"
    "30 GetSubscribeMsg\n31 GetPushMsgList\n32 DoPushMsg\n33 VirtualCommOper\n34 ChangeTokenInfo\n"
    "35 GetMessageCreateTime\n36 GetMacAddress\n37 GetLogList\n38 GetSelectLogs\n39 GetMqttInfo\n40 LogoutMqtt\n"
    "41 GetNetResource\n42 GetSceneCreateTime\n44 SetCustomConfig\n45 GetAnonMqttInfo\n46 SetNetWorkStatus\n"
    "47 SetSleepStatus\n48 GetNeedAppPush\n49 ConAndGetMqttInfo\n50 UpgradePkg\n51 SetLogInfoLevel\n"
    "52 RestartClient\n53 GetLoginError\n54 GetAuthorizeCredential\n55 ZovoDriveNotify\n56 ManualProbeLine\n"
    "57 SetExternalTunTapFD\n58 GetMemberLinkDiagnosis\n59 SetMemberLinkDiagnosisConfig\n"
    "60 GetMemberLinkDiagnosisConfig\n61 CheckRpcServerInit\n62 GetServiceInitInfo\n63 StartWithZovoToken\n"
    "64 GetNetworkInfo\n67 GetRegionDomainInfo\n68 LoginByExplorer\n70 GetDebugDumpString\n71 ChangeZovoTokenInfo\n"
    "120 SetCustomAllApiAddress\n121 SetLoginMemo\n123 SetAuthLocalServerAuthConfrim\n";

using rpc_test::Action;
using rpc_test::Process;
using rpc_test::RecordingQueue;

// procs is declared before svc and so is destroyed after it. TearDown clears the global pointer
// before either goes, so nothing is left pointing at a dead fake.
class RpcService : public ::testing::Test {
protected:
    // Runs after svc is constructed, so the fake serves the lookups made by the calls, not by the
    // constructor.
    void SetUp() override
    {
        procs.console_uid = 1000;
        zv::platform::SetProcessSystem(&procs);
    }
    void TearDown() override { zv::platform::SetProcessSystem(nullptr); }
    zv::platform::FakeProcessSystem procs;
    VPNClientRpcService svc;
};

TEST_F(RpcService, DumpListsTheSeventyRowsInOrder)
{
    rpc::server s;
    s.register_service(0, &svc);
    Json::Value dump = s.dump_services_info();
    ASSERT_EQ(dump["services"].size(), 1u);
    EXPECT_EQ(dump["services"][0]["name"].asString(), "VPNClientRpcService");
    EXPECT_EQ(dump["services"][0]["id"].asInt(), 0);
    std::ostringstream rows;
    // Rebuilt as one "id name" line per row, in dump order, so a missing, renamed or moved row
    // fails against kDumpRows.
    for (const Json::Value& f : dump["services"][0]["funcs"]) rows << f["id"].asInt() << " " << f["name"].asString() << "\n";
    // The ids have gaps: 1 to 42, 44 to 64, 67, 68, 70, 71, 120, 121 and 123 give 42 + 21 + 7 = 70
    // rows.
    EXPECT_EQ(dump["services"][0]["funcs"].size(), 70u);
    EXPECT_EQ(rows.str(), kDumpRows);
}

TEST_F(RpcService, RepliesOfTheFrame)
{
    struct Case {
        const char* name;
        Json::Value body;
        int64_t uid;
        const char* expect;
    };
    Json::Value number_params = Action(4);
    number_params["parameters"] = 5;
    // Three reply shapes: an id without a row answers result_code alone, a row the caller may use
    // adds return, and a refusal also adds message. Action 9 thus answers a plain false to 0 and
    // 1000, but "permission denied" to 1001.
    const Case cases[] = {
        {"unused action", Action(43), 0, "{\"result_code\":0}"},
        {"empty request", Json::Value(), 0, "{\"result_code\":0}"},
        {"row not built", Action(10), 1001, "{\"result_code\":0,\"return\":false}"},
        {"authorised row, root", Action(9), 0, "{\"result_code\":0,\"return\":false}"},
        {"authorised row, console user", Action(9), 1000, "{\"result_code\":0,\"return\":false}"},
        {"authorised row, other user", Action(9), 1001,
         "{\"result_code\":0,\"return\":false,\"message\":\"permission denied\"}"},
        {"authorised row, unknown user", Action(1), -1,
         "{\"result_code\":0,\"return\":false,\"message\":\"permission denied\"}"},
        {"login with a number for parameters", number_params, 0, "{\"result_code\":0,\"return\":false}"},
    };
    for (const Case& c : cases) {
        Json::Value expect;
        ASSERT_TRUE(Json::Reader().parse(c.expect, expect));
        // Compared as parsed values, so the order of keys in the expected text does not matter.
        EXPECT_EQ(Process(svc, c.body, c.uid), expect) << c.name;
    }
    // An action sent as text escapes the service, for the framework to answer.
    Json::Value text(Json::objectValue);
    text["action"] = "1";
    EXPECT_ANY_THROW(Process(svc, text, 0));
}

TEST_F(RpcService, EveryAuthorisedOnlyRowIsRefusedToOthers)
{
    // A new row that needs authorisation belongs in this list. The refusal needs no valid
    // arguments: each request carries an empty object.
    const int rows[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  13, 14, 18, 23, 25, 34, 38, 40, 44, 46,
                        47, 50, 51, 52, 54, 55, 56, 57, 59, 63, 68, 70, 71, 120, 121, 123};
    for (int a : rows) EXPECT_EQ(Process(svc, Action(a), 1001)["message"].asString(), "permission denied") << a;
    // These rows are open to other users. They may still answer false here, as action 10 does
    // above, so only the absence of a message is checked.
    for (int a : {10, 11, 12, 19, 22, 24, 61, 64}) EXPECT_FALSE(Process(svc, Action(a), 1001).isMember("message")) << a;
}

TEST_F(RpcService, ConsoleUserIsLookedUpAtMostOncePerSecond)
{
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(svc.IsAuthorised(1000));
    EXPECT_FALSE(svc.IsAuthorised(1001));
    // Two and not one, because the 21 calls above may straddle the end of a second and cause a
    // second lookup.
    EXPECT_LE(procs.console_queries, 2);
    EXPECT_TRUE(svc.IsAuthorised(0));
    EXPECT_FALSE(svc.IsAuthorised(-1));
}

TEST_F(RpcService, EventsGoToEverySubscriptionInOrderWithTheCheck)
{
    CRefObj<RecordingQueue> q(new RecordingQueue);
    // Cookies come from a shared counter; without the reset their numbers would depend on the
    // tests run before.
    rpc::reset_cookie_counter_for_tests();
    // The same queue subscribed twice gets two cookies, and so two copies of each event.
    EXPECT_EQ(svc.addListener(q.get()), 1u);
    EXPECT_EQ(svc.addListener(q.get()), 2u);
    Json::Value p(Json::objectValue);
    p["x"] = 1;
    svc._FireEvent(100, p);
    auto ev = q->Taken();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].cookie, 1);
    EXPECT_EQ(ev[1].cookie, 2);
    EXPECT_EQ(ev[0].parameters["x"].asInt(), 1);
    // The service adds rpc_check itself; p holds only x.
    EXPECT_FALSE(ev[0].parameters["rpc_check"].asString().empty());
    svc.removeListeners(q.get());
    svc._FireEvent(100, p);
    // Taken copies without clearing, so the two earlier events remain and a count of 2 means that
    // nothing new arrived. One removeListeners call dropped both subscriptions.
    EXPECT_EQ(q->Taken().size(), 2u);
}

TEST_F(RpcService, HeartbeatAtOnceThenEveryTenSecondsWithOnlyTheCheck)
{
    // Declared before the service, so the clock outlives the service that uses it.
    ManualClock clock;
    VPNClientRpcService s;
    s.SetReactorClock(&clock);
    CRefObj<RecordingQueue> q(new RecordingQueue);
    // Subscribed before install, or the heartbeat sent at once could be missed.
    s.addListener(q.get());
    s.install();
    ASSERT_TRUE(clock.Settle());
    ASSERT_EQ(q->Taken().size(), 1u);
    // In milliseconds: 9999 is just short of the period, one more reaches 10000 for the second
    // beat, and a further 10000 brings the third at 20000.
    ASSERT_TRUE(clock.Advance(9999));
    EXPECT_EQ(q->Taken().size(), 1u);
    ASSERT_TRUE(clock.Advance(1));
    ASSERT_TRUE(clock.Advance(10000));
    auto ev = q->Taken();
    ASSERT_EQ(ev.size(), 3u);
    for (auto& e : ev) {
        EXPECT_EQ(e.id, 406);
        ASSERT_EQ(e.parameters.size(), 1u);
        EXPECT_FALSE(e.parameters["rpc_check"].asString().empty());
    }
    // The clock has not moved since the third beat, so the check computed from its present seconds
    // must equal the one sent.
    EXPECT_EQ(ev.back().parameters["rpc_check"].asString(),
              GetRpcCheck(static_cast<uint64_t>(clock.UnixSeconds())));
}

TEST_F(RpcService, ThroughTheServerAsAnotherUser)
{
    rpc::server_default server;
    // A fixed answer keeps the result independent of the user who runs the tests; as root the
    // request would be let through.
    server.set_peer_uid_lookup([](int) -> int64_t { return 1001; });
    server.register_service(0, &svc);
    // Port 0 lets the system pick a free one, which call_port then reports.
    ASSERT_TRUE(server.start("127.0.0.1", 0, 0));
    rpc::wire::blocking_connection c;
    ASSERT_TRUE(c.connect("127.0.0.1", server.call_port(), 3000));
    // Service id 0 matches the registration above, and 9 is an action that needs authorisation.
    ASSERT_TRUE(c.send(rpc::wire::request_bytes("127.0.0.1", 0, 9, Json::Value(Json::objectValue)), 3000));
    rpc::wire::message_reader::item it;
    ASSERT_TRUE(c.read(it, 5000));
    EXPECT_EQ(it.message.body["message"].asString(), "permission denied");
    // A refusal is an ordinary reply: result_code stays 0 and only the message tells it apart.
    EXPECT_EQ(it.message.body["result_code"].asInt(), 0);
    server.stop();
}

}  // namespace
