// The common client's version closure and connection diagnosis against the
// provider peer and the fake diagnosis steps.
#include <gtest/gtest.h>

#include "core/client/tests/common_client_fixture.h"

using namespace zv_test;

namespace {

constexpr const char* kClosurePath = "/softwares/DAR_ADOROR/prohibition";

class ClientChecks : public CommonClientPeerTest<LogCapture> {
protected:
    void TearDown() override
    {
        server->api().ClearOverrides();
        CommonClientPeerTest<LogCapture>::TearDown();
    }
    std::string Closure(int type, int64_t start, int64_t end, int interval)
    {
        Json::Value n(Json::objectValue);
        n["type"] = type;
        n["title"] = "t";
        n["start_timestamp"] = static_cast<Json::UInt64>(start);
        n["end_timestamp"] = static_cast<Json::UInt64>(end);
        n["intervalday"] = interval;
        Json::Value v(Json::objectValue);
        v["version"] = "9.9.9";
        v["notices"].append(n);
        return Json::FastWriter().write(v);
    }
    int VersionClosureOnReactor()
    {
        int r = -1;
        EXPECT_TRUE(RunOnReactor(client->MainReactor(), [&] { r = client->VersionClosure(); }));
        return r;
    }
};

TEST_F(ClientChecks, VersionClosureProhibitionNoticeAndNoAnswer)
{
    LogInByToken();
    Configure::instance().SetVersionClosureTime("0");
    EXPECT_EQ(VersionClosureOnReactor(), 0);  // 204: nothing to show
    EXPECT_EQ(listeners.Count("OnVersionClosure"), 0u);
    const auto asked = server->api().ReceivedOn(kClosurePath);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back().query, "version=1.2.3&userid=0");

    server->api().SetOverride("GET", kClosurePath, 200, Closure(2, 0, 0, 0));
    EXPECT_EQ(VersionClosureOnReactor(), 216);
    EXPECT_EQ(listeners.Count("OnVersionClosure"), 1u);

    const int64_t now = ClockUnixSeconds();
    server->api().SetOverride("GET", kClosurePath, 200, Closure(1, now - 10, now + 1000, 7));
    EXPECT_EQ(VersionClosureOnReactor(), 0);
    EXPECT_EQ(listeners.Count("OnVersionClosure"), 2u);
    EXPECT_GE(static_cast<int64_t>(Configure::instance().GetVersionClosureTime()), now);
    EXPECT_EQ(VersionClosureOnReactor(), 0);  // within the interval
    EXPECT_EQ(listeners.Count("OnVersionClosure"), 2u);

    server->api().SetOverride("GET", kClosurePath, 500, "{}");
    EXPECT_NE(VersionClosureOnReactor(), 0);
}

TEST(VersionClosureNotice, WindowIntervalAndClockSetBack)
{
    VersionClosureInfo info;
    info.type = 1;
    info.start_timestamp = 1000;
    info.end_timestamp = 100000000;
    info.intervalday = 1;
    struct Row {
        int64_t now, last;
        int interval;
        bool shown;
    };
    const Row rows[] = {
        {999, 0, 1, false},              // before the window
        {100000001, 0, 1, false},        // after it
        {1000, 0, 1, true},              // first showing
        {50000, 1000, 1, false},         // within a day of the last
        {1000 + 86401, 1000, 1, true},   // more than a day later
        {5000, 500, 1, true},            // the window began after the last showing
        {5000, 5000, 0, false},          // interval 0: not twice in one second
        {5001, 5000, 0, true},           // interval 0: the next second
        {6000, 90000, 1, false},         // clock set back: hidden...
        {90000 + 86401, 90000, 1, true}, // ...until the interval passed the stored time
    };
    for (const Row& r : rows) {
        info.intervalday = r.interval;
        EXPECT_EQ(VpnClientCommon::ShouldShowClosureNotice(info, r.now, r.last), r.shown)
            << r.now << " " << r.last << " " << r.interval;
    }
}

TEST_F(ClientChecks, BeforeLoginOnlyTheApiStepAppliesAndUnknownStepsFail)
{
    std::vector<DUMP_BASE> steps;
    client->DiagnoseTypeGet(steps);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].type, 0);
    EXPECT_EQ(steps[0].name, "API服务器");

    DUMP_RESULT r;
    r.name = "kept";
    r.description = "kept";
    EXPECT_FALSE(client->Diagnose(static_cast<EDumpType>(5), r));
    EXPECT_EQ(r.name, "kept");
    EXPECT_EQ(r.description, "kept");
    EXPECT_TRUE(logged_has("[VpnClientCommon] can not find the name of dump type(5)"));
}

TEST_F(ClientChecks, ApiStepUsesTheAddressPortAndAFailedCheckConnectClearsSuccess)
{
    LogInByToken();
    DUMP_RESULT r;
    ASSERT_TRUE(client->Diagnose(EDUMP_API_SERVER, r));
    EXPECT_EQ(r.name, "API服务器");
    EXPECT_TRUE(r.success);
    const auto tcp = services.dump_steps.calls.LastArgs("DumpWrapTCPConnect");
    ASSERT_EQ(tcp.size(), 4u);
    EXPECT_EQ(tcp[0] + ":" + tcp[1], server->authority());
    EXPECT_EQ(tcp[2], "0");

    server->api().SetOverride("GET", "/client/v2/teskbox/check-connect", 500,
                              "{\"error\":\"down\",\"message\":\"maintenance\"}");
    DUMP_RESULT failed;
    ASSERT_TRUE(client->Diagnose(EDUMP_API_SERVER, failed));
    EXPECT_FALSE(failed.success);
    EXPECT_EQ(failed.description, "ok");  // the connection's own text stays
    EXPECT_TRUE(logged_has("[VpnClientCommon] check-connect is failed"));
}

TEST_F(ClientChecks, ServerStepsSplitTheirAddresses)
{
    ASSERT_TRUE(client->Run());
    VpnClientSession s;
    s.server = "relay-without-port";
    s.networkid = "5001";
    ASSERT_TRUE(RunOnReactor(client->MainReactor(), [&] { client->NetworkCore().SetSession(s); }));
    std::vector<DUMP_BASE> steps;
    client->DiagnoseTypeGet(steps);
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[1].type, 1);
    EXPECT_EQ(steps[2].type, 3);
    DUMP_RESULT r;
    EXPECT_FALSE(client->Diagnose(EDUMP_VPN_SERVER, r));
    EXPECT_TRUE(logged_has("[VpnClientCommon] can not split vpn server address relay-without-port"));

    s.server = "[2001:db8::2]:4443";
    ASSERT_TRUE(RunOnReactor(client->MainReactor(), [&] { client->NetworkCore().SetSession(s); }));
    EXPECT_TRUE(client->Diagnose(EDUMP_VPN_SERVER, r));
    EXPECT_EQ(services.dump_steps.calls.LastArgs("DumpWrapTCPConnect"),
              (std::vector<std::string>{"2001:db8::2", "4443", "1", "false"}));
    EXPECT_TRUE(client->Diagnose(EDUMP_MEMBER_IP_CONFLICT, r));
    EXPECT_EQ(services.dump_steps.calls.Count("DumpWrapMbrIPConflict"), 1u);

    // No P2P server: the step succeeds without probing and leaves the result alone.
    DUMP_RESULT untouched;
    untouched.description = "mine";
    EXPECT_TRUE(client->Diagnose(EDUMP_P2P_FORWARD_SERVER, untouched));
    EXPECT_EQ(untouched.description, "mine");
    EXPECT_EQ(services.dump_steps.calls.Count("DumpWrapUDPConnect"), 0u);
}

}  // namespace
