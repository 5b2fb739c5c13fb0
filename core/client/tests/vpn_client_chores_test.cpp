// The client's web-API chores against the provider peer: the expiry warning
// and the online notice after the push channel connects, the link and
// current-line uploads, the manual line probe, the member link-diagnosis
// query, the local authorization answer, the address settings, the uploaders'
// stop and the state dump.
#include <gtest/gtest.h>

#include <condition_variable>
#include <sstream>

#include "core/client/tests/common_client_fixture.h"
#include "core/network/link_diagnosis.h"

using namespace zv_test;

namespace {

// A gate a fake holds its caller at until the test opens it (bounded).
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> waiting{0};
    void Wait()
    {
        std::unique_lock<std::mutex> l(m);
        ++waiting;
        cv.wait_for(l, std::chrono::seconds(20), [this] { return open; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> l(m);
        open = true;
        cv.notify_all();
    }
};

class ClientChores : public CommonClientPeerTest<LogCapture> {
protected:
    void TearDown() override
    {
        server->api().ClearOverrides();
        CommonClientPeerTest<LogCapture>::TearDown();
    }
    bool WaitRequests(const std::string& path, size_t n, int ms = 10000)
    {
        return WaitUntil([&] { return Requests(path) >= n; }, ms);
    }
    WebApiServer& peer() { return *server; }
    static constexpr const char* kExpiry = "/client/v2/service/expiry-warning";
    static constexpr const char* kOnline = "/client/v2/vpnid/send-online-msg";
};

TEST_F(ClientChores, ExpiryWarningOnlyWithItsComponentAndOnlySuccessBecomesANotice)
{
    LogInByToken();
    peer().api().SetOverride("GET", kExpiry, 200, "{\"days\":3}");

    client->Components().UnregisterComponent(CVpnComponentMgr::AccountExpiryCheckMod);
    client->OnMySubscriberMqttSubServiceOk(EPushOrigin::kOwnChannel);
    client->OnMyConnectOk(EPushOrigin::kOwnChannel, "mqtt-1");
    ASSERT_TRUE(WaitRequests(kOnline, 1));
    ASSERT_TRUE(WaitUntil([&] { return logged_has("push online msg success"); })) << LinesWith("online");
    EXPECT_EQ(Requests(kExpiry), 0u);
    EXPECT_EQ(peer().api().ReceivedOn(kOnline)[0].json()["mqtt_client_id"].asString(), "mqtt-1");

    client->Components().RegisterComponent(CVpnComponentMgr::AccountExpiryCheckMod, nullptr);
    peer().api().SetOverride("GET", kExpiry, 500, "{}");
    client->OnMySubscriberMqttSubServiceOk(EPushOrigin::kOwnChannel);
    ASSERT_TRUE(WaitRequests(kExpiry, 1));
    ASSERT_TRUE(WaitUntil([&] { return logged_has("[VpnClientBase] _onReqCheckExpired, request failed"); }));
    EXPECT_TRUE(client->GetServiceInitInfo().empty());
    EXPECT_EQ(listeners.Count("OnPromptMessage"), 0u);

    peer().api().SetOverride("GET", kExpiry, 200, "{\"days\":3}");
    client->OnMySubscriberMqttSubServiceOk(EPushOrigin::kOwnChannel);
    ASSERT_TRUE(listeners.WaitFor("OnPromptMessage"));
    EXPECT_EQ(listeners.Args("OnPromptMessage")[0], "1,,{\"days\":3},0,0");
    const auto notices = client->GetServiceInitInfo();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].type, 0);
    EXPECT_EQ(notices[0].content, "{\"days\":3}");
    EXPECT_EQ(notices[0].content_type, 0);
    EXPECT_EQ(notices[0].position, 0);

    // A sender that is not the push channel asks nothing.
    client->OnMySubscriberMqttSubServiceOk(EPushOrigin::kUnauthorisedCaller);
    Drain();
    EXPECT_EQ(Requests(kExpiry), 2u);
}

TEST_F(ClientChores, OnlyLinkUploadsWithLinksAreSentAndTheLineNamesTheMember)
{
    LogInByToken();
    Json::Value empty(Json::objectValue);
    empty["links"] = Json::Value(Json::nullValue);
    client->OnLinkDiagnoseUpload(empty);
    empty["links"] = Json::Value(Json::arrayValue);
    client->OnLinkDiagnoseUpload(empty);
    Json::Value full(Json::objectValue);
    full["member"] = "SN-1001";
    full["links"].append(Json::Value(Json::objectValue));
    client->OnLinkDiagnoseUpload(full);
    ASSERT_TRUE(WaitRequests("/mq/nsq", 1));
    Drain();
    ASSERT_TRUE(RunOnReactor(client->UploadReactor(), [] {}));
    const auto sent = peer().api().ReceivedOn("/mq/nsq");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].json()["topic"].asString(), "ruz_track_link");
    EXPECT_EQ(sent[0].json()["data"]["member"].asString(), "SN-1001");

    client->PutCurrentLine("line-a", "p2p-a.test:7000");
    ASSERT_TRUE(WaitRequests("/servers/client-server-update", 1));
    const auto line = peer().api().ReceivedOn("/servers/client-server-update")[0];
    EXPECT_EQ(line.method, "PUT");
    EXPECT_EQ(line.json()["line"].asString(), "line-a");
    EXPECT_EQ(line.json()["p2pserver"].asString(), "p2p-a.test:7000");
    EXPECT_EQ(line.json()["member"].asString(), client->GetSession().vpnid);
}

TEST_F(ClientChores, ASecondManualProbeWhileOneRunsIsDroppedAndTheResultIsUploaded)
{
    LogInByToken();
    auto prober = services.LastProbeLine();
    Gate gate;
    prober->manual_hook.set([&gate] { gate.Wait(); });
    prober->manual_rtts.set({{"p2p-a.test", {5}}});
    const VpnDiagnosisLines lines = {{"p2p-a.test", {"line-a", 7}}};
    client->OnMySubscriberDiagnosis(EPushOrigin::kOwnChannel, lines, 1);
    ASSERT_TRUE(WaitUntil([&] { return gate.waiting.load() == 1; }));
    client->OnMySubscriberDiagnosis(EPushOrigin::kOwnChannel, lines, 1);
    EXPECT_TRUE(logged_has("[VpnClientBase] ManualProbe not completed"));
    gate.Open();
    ASSERT_TRUE(WaitRequests("/mq/sync/ruz_route_diagnosis", 1));
    const std::string body = peer().api().ReceivedOn("/mq/sync/ruz_route_diagnosis")[0].body;
    EXPECT_NE(body.find("\"line\" : \"line-a\""), std::string::npos) << body;
    EXPECT_EQ(prober->calls.Count("ManualProbe"), 1u);

    // Once it ended, a new one runs; the client's end joins it.
    prober->manual_hook.set(nullptr);
    ASSERT_TRUE(WaitUntil([&] {
        client->OnMySubscriberDiagnosis(EPushOrigin::kOwnChannel, lines, 1);
        return prober->calls.Count("ManualProbe") == 2;
    }));
    DropClient();
}

TEST_F(ClientChores, UploadersStopOnTheUploadReactorWhileTheMainReactorGoesOn)
{
    ASSERT_TRUE(client->Run());
    auto traffic = services.LastTrafficUpload();
    Gate gate;
    traffic->stop_hook.set([&gate] { gate.Wait(); });
    OnReactorStop(false);  // the main reactor does not wait for the uploader
    ASSERT_TRUE(WaitUntil([&] { return gate.waiting.load() == 1; }));
    bool ran = false;
    ASSERT_TRUE(RunOnReactor(client->MainReactor(), [&] { ran = true; }));
    EXPECT_TRUE(ran);
    gate.Open();
    ASSERT_TRUE(RunOnReactor(client->UploadReactor(), [] {}));
    EXPECT_GE(traffic->calls.Count("Stop"), 1u);
}

TEST_F(ClientChores, MemberLinkDiagnosisByAddress)
{
    ASSERT_TRUE(client->Run());
    auto m = std::make_shared<MyVPNGrpMbr>();
    m->id = 1002;
    m->ip = "10.26.0.3";
    m->vip = inet_addr("10.26.0.3");
    const uint8_t mac[6] = {0x02, 0x0B, 0x0B, 0x0B, 0x0B, 0x02};
    std::memcpy(m->mac.b, mac, 6);
    m->online = true;
    m->link_diag = std::make_shared<link_diagnosis>(10, 0, 10000);
    ASSERT_TRUE(RunOnReactor(client->MainReactor(), [&] { client->NetworkCore().Members().InsertMemeber(m); }));
    EXPECT_EQ(client->GetMbrLinkDiagnosis(0, "10.26.0.3"), m->link_diag);
    EXPECT_EQ(client->GetMbrLinkDiagnosis(0, "10.26.0.9"), nullptr);
    EXPECT_EQ(client->GetMbrLinkDiagnosis(0, "not an address"), nullptr);
    EXPECT_TRUE(client->SetMbrLinkDiagnosisConfig(30, 5));
    uint32_t ping = 0, upload = 0;
    client->GetMbrLinkDiagnosisConfig(ping, upload);
    EXPECT_EQ(ping, 30u);
    EXPECT_EQ(upload, 5u);
}

TEST_F(ClientChores, LocalAuthorisationAnswersOnlyAnOpenRequestAndOnlyOnce)
{
    ASSERT_TRUE(client->Run());
    auto auth = services.LastAuthService();
    ASSERT_NE(auth, nullptr);
    client->SetAuthLocalServerAuthToken(true);
    EXPECT_TRUE(logged_has("[VpnClientBase] no pending auth request"));
    EXPECT_EQ(auth->calls.Count("SendAuthResult"), 0u);

    ASSERT_TRUE(auth->RequestAuth());
    ASSERT_TRUE(listeners.WaitFor("OnAuthLocalServerNeedConfirm"));
    client->SetAuthLocalServerAuthToken(false);
    EXPECT_EQ(auth->calls.LastArgs("SendAuthResult"), (std::vector<std::string>{"false", ""}));
    client->SetAuthLocalServerAuthToken(true);
    EXPECT_EQ(auth->calls.Count("SendAuthResult"), 1u);
}

TEST_F(ClientChores, CustomAddressesAreHostsWithAnOptionalPort)
{
    client->SetCustomApiTypeAddress(CRegionDomainMgr::DOMAIN_SDWAN, "sdwan.test:8443");
    client->SetCustomApiTypeAddress(CRegionDomainMgr::DOMAIN_CLIENT, "[2001:db8::1]:443");
    for (const char* bad : {"https://evil.test", "evil.test/path", "user@evil.test", "evil.test:99999", "a b",
                            "evil.test:", "[::1"})
        client->SetCustomApiTypeAddress(CRegionDomainMgr::DOMAIN_USER_API, bad);
    const std::string info = client->GetCustomDomainInfo();
    EXPECT_NE(info.find("sdwan.test:8443"), std::string::npos) << info;
    EXPECT_NE(info.find("[2001:db8::1]:443"), std::string::npos) << info;
    EXPECT_EQ(info.find("evil"), std::string::npos) << info;
    EXPECT_TRUE(logged_has("[VpnClientBase] custom api address refused, not a host[:port]"));
}

TEST_F(ClientChores, StateDumpHeadingsAndBuildOptions)
{
    std::ostringstream os;
    client->Debug(os);
    std::istringstream in(os.str());
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_GT(lines.size(), 47u);
    EXPECT_EQ(lines[0], "*****base debug*****");
    EXPECT_EQ(lines[1], "connect status : 0");
    EXPECT_EQ(lines[2], "***** Macro Debug Info *****");
    int undefined = 0, defined = 0;
    for (size_t i = 3; i < 45; ++i) {
        if (lines[i] == "RUZ_SDWAN_SUPPORT_AUTH_LOCAL_SERVER: 1")
            ++defined;
        else if (lines[i].size() > 13 && lines[i].compare(lines[i].size() - 13, 13, ": (undefined)") == 0)
            ++undefined;
    }
    EXPECT_EQ(defined, 1);
    EXPECT_EQ(undefined, 41);
    EXPECT_EQ(lines[3], "RUZ_SDWAN_RELOGIN_INTERVAL_SEC_ON_LOGIN_ERROR: (undefined)");
    EXPECT_EQ(lines[44], "_TESKBOX_: (undefined)");
    EXPECT_EQ(lines[45], "***** Thread Debug Info *****");
    EXPECT_EQ(lines[46], "Thread information not available for this platform");
    EXPECT_EQ(lines[47], "*****group debug*****");
}

}  // namespace
