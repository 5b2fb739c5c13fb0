// The login figures as the daemon sends them: the report of a login that
// ended reaches the provider peer's analytics endpoint with a collect token
// that the peer, holding the same key setting, accepts.
#include <gtest/gtest.h>

#include "core/client/tests/common_client_fixture.h"
#include "vpn/VpnDataCollect.h"

using namespace zv_test;

namespace {

constexpr const char* kTopic = "/mq/analyse/vynperflogintopic";

class LoginFigures : public CommonClientPeerTest<LogCapture> {
protected:
    void SetUp() override
    {
        CommonClientPeerTest<LogCapture>::SetUp();
        VpnDataCollectLoginMgr::Instance()->SetTelemetry(&VpnDataCollectHttpUpload::Instance());
    }
    void TearDown() override
    {
        SetGlobalString(g_strCollectKey, kDefaultCollectKey);
        CommonClientPeerTest<LogCapture>::TearDown();
        VpnDataCollectLoginMgr::Instance()->SetTelemetry(nullptr);
    }
    WebRequest WaitReport(size_t n)
    {
        EXPECT_TRUE(WaitUntil([&] { return Requests(kTopic) >= n; }, 10000)) << LinesWith("analyse");
        const std::vector<WebRequest> got = server->api().ReceivedOn(kTopic);
        return got.size() >= n ? got[n - 1] : WebRequest();
    }
};

TEST_F(LoginFigures, ALoginWithoutNetworkSendsItsReportWithATokenThePeerAccepts)
{
    LogInByToken();
    const WebRequest report = WaitReport(1);
    EXPECT_EQ(report.method, "POST");
    EXPECT_EQ(report.header("Authorization").rfind("Basic ", 0), 0u);
    const Json::Value v = report.json();
    EXPECT_EQ(v["result"].asInt(), 2);
    EXPECT_TRUE(v.isMember("uid"));
    EXPECT_TRUE(v.isMember("api_count"));
    EXPECT_FALSE(v.isMember("member_count"));
    EXPECT_EQ(server->api().Handle(report).status, 200);
    // Neither token is written to the log.
    EXPECT_FALSE(logged_has(report.header("Authorization").substr(6)));

    // A daemon whose key differs from the endpoint's is refused. (The peer
    // recorded the report handed to it again above as the second.)
    SetGlobalString(g_strCollectKey, std::string(40, 'x'));
    LogInByToken();
    const WebRequest other = WaitReport(3);
    EXPECT_EQ(server->api().Handle(other).status, 401);
}

TEST_F(LoginFigures, AFailedJoinReportsFiveKeysAndNothingGoesToAnAddressNotTrustedWithTokens)
{
    LogInByToken();
    WaitReport(1);
    ASSERT_TRUE(RunOnReactor(client->MainReactor(), [&] {
        client->OnLoginBegin();
        client->OnVpnJoinGroupFail(7);
    }));
    const Json::Value v = WaitReport(2).json();
    EXPECT_EQ(v.getMemberNames(),
              (std::vector<std::string>{"login_type", "reason", "result", "total_duration", "uuid"}));
    EXPECT_EQ(v["result"].asInt(), 1);
    EXPECT_EQ(v["reason"].asInt(), 7);

    client->DomainPaths().SetUseHttps(false);
    ASSERT_TRUE(RunOnReactor(client->MainReactor(), [&] {
        client->OnLoginBegin();
        client->OnVpnJoinGroupFail(8);
    }));
    ASSERT_TRUE(WaitUntil([&] { return logged_has("[VpnClientBase] login figures not sent"); }));
    EXPECT_EQ(Requests(kTopic), 2u);
}

}  // namespace
