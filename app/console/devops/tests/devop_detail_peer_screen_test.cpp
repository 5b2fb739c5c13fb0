// The devops member detail against the test peer over TLS on loopback,
// through the real VPN facade and request layer: opening a channel posts
// {"sn"} and starts the VPN connection 2 s after success; closing sends the
// DELETE; the fixture's refusing serials (ZV0003 the plan's channel limit,
// ZV0004 already in a network) become their prompts with the peer's own
// message; a box's child devices come from the peer, online ones only.
#include "app/api/zovo_dynamic_domain.h"
#include "app/console/devops/tests/devop_tab_screen.h"
#include "app/console/tests/console_peer.h"
#include "app/service/rpc/ruz_oc_rpc_acceptor.h"
#include "app/service/vpn/ruz_rpc_vpn_manager.h"
#include "app/service/vpn/ruz_vpn_manager.h"

namespace {

// The facade's reports: "status <n>".
class DevopPeerFacadeObserver : public RuzVpnObserverDelegate {
public:
    // The second argument is dropped, so a test compares just the order of the states, such as
    // "status 1" then "status 0".
    void vynvpnStatusModify(int32_t s, int32_t) override { got.push_back("status " + std::to_string(s)); }
    std::vector<std::string> got;
};

class DevopDetailPeer : public DevopTabScreen {
protected:
    // The key material is made once for the suite, while each test starts and stops its own peer_.
    static void SetUpTestSuite() { ConsolePeer::pki.Make(); }
    static void TearDownTestSuite() { ConsolePeer::pki.Free(); }
    void SetUp() override
    {
        peer_.Start();
        // A fatal assertion inside Start returns from Start alone, so SetUp has to look for it and
        // stop here as well.
        if (HasFatalFailure()) return;
        // The facade's link to the daemon goes to a port where nothing
        // listens (the channel requests never need the daemon).
        RuzRpcSettings link;
        link.call_port = 1;
        link.queue_port = 1;
        link.connect_timeout_ms = 200;
        // The first retry is put off for 60 s, far beyond the 200 ms connect timeout, to keep
        // reconnects out of a test's way.
        link.backoff_first_ms = 60000;
        acceptor_ = RuzOcRpcAcceptor::create(link, &queue_, [](LogLevel, const std::string&) {});
        RuzRpcVpnManager::installAcceptor(acceptor_);
        // The program's channel and child-device requests.
        RuzDevopDetailServices::Install(nullptr);
        RuzMemberDetailServices::Install(nullptr);
    }
    void TearDown() override
    {
        // The peer stops first so that no late answer meets a half-removed facade; the manager is
        // then reset before the acceptor is uninstalled and the fixture's reference to it dropped.
        peer_.Stop();
        RuzVpnManager::resetDefaultManagerForTesting();
        RuzRpcVpnManager::installAcceptor(nullptr);
        acceptor_.reset();
    }
    // ursa (the devops plan) signed in with tokens the peer issued.
    void openSignedIn()
    {
        openTab();
        std::vector<RuzDevopsModel> members = {DevopTabMember("ZV0001", "box one", 0, true, "192.168.8.1", "10.26.0.9"),
                                               DevopTabMember("ZV0003", "rack box", 0, true),
                                               DevopTabMember("ZV0004", "stray box", 0, true),
                                               DevopTabMember("ursa-vpn-2", "ursa two", 1, true)};
        // Replaces the members the tab was opened with. The serials matter: the peer accepts
        // ZV0001 and refuses ZV0003 and ZV0004, each with its own error.
        acc_->devops = members;
        // Whole seconds of the runtime's clock, the one the tests advance, so the tokens are dated
        // on the same time line as the delays.
        const int64_t now = rt_->WallClockMs() / 1000;
        auto m = std::make_shared<RuzAccLogonModel>();
        m->token = std::make_shared<RuzAccTokenModel>(peer_->api().IssueTokens("ursa").first, now);
        m->zovo_token = std::make_shared<RuzAccTokenModel>(peer_->api().IssueTokens("ursa").first, now);
        m->logonSuccess = true;
        m->logonSuccessDate = now;
        acc_->model = m;
        // The facade holds its observers weakly; the fixture's facade_ member is what keeps this
        // one alive. Registering last keeps reports made during sign-in out of got.
        RuzVpnManager::addWeakObserver(facade_);
    }
    // Answers come over a real socket, so this keeps pumping for up to 15 s until the condition
    // holds; false means it never did.
    bool settle(const std::function<bool()>& done) { return PumpUntil([this] { run(); }, done, 15000); }
    // POST and DELETE share this path, so index 0 is the first channel request of either kind in
    // the test.
    std::vector<zv_test::WebRequest> channelRequests() { return peer_->api().ReceivedOn("/v1/sdwan/channel-network"); }

    rpc::queue_client queue_;
    std::shared_ptr<RuzOcRpcAcceptor> acceptor_;
    ConsolePeer peer_;
    std::shared_ptr<DevopPeerFacadeObserver> facade_ = std::make_shared<DevopPeerFacadeObserver>();
};

TEST_F(DevopDetailPeer, ConnectPostsTheSerialAndStartsTheVpnTwoSecondsLater)
{
    openSignedIn();
    choose("ZV0001");
    click(detail()->tableviewFoot_connect_connectBtn());
    ASSERT_TRUE(settle([this] { return !channelRequests().empty(); }));
    const zv_test::WebRequest post = channelRequests()[0];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.json()["sn"].asString(), "ZV0001");
    EXPECT_EQ(post.json().size(), 1u);
    // One report only: the state becomes connecting with the press, before the peer's answer has
    // been handled.
    EXPECT_EQ(facade_->got, std::vector<std::string>{"status 1"}) << "connecting at once";
    // The answer arrives; the connection starts on the virtual clock.
    PumpUntil([this] { rt_->RunUntilIdle(); }, [] { return false; }, 300);
    // The pump above runs its full 300 ms because its condition is constantly false. It uses
    // RunUntilIdle, which does not advance the virtual clock, so the answer is handled but the 2 s
    // delay is still to run.
    EXPECT_FALSE(RuzVpnManager::isVpnConnectRequestInProgress());
    // Stops 100 ms short: with a delay of 2000 ms this goes to 1900, and the Advance(100) below
    // completes it.
    rt_->Advance(RuzVpnManager::kDevopConnectDelayMs - 100);
    run();
    EXPECT_FALSE(RuzVpnManager::isVpnConnectRequestInProgress()) << "not before 2 s";
    EXPECT_EQ(facade_->got.size(), 1u);
    rt_->Advance(100);
    rt_->RunUntilIdle();
    // startVpnConnect reports connecting again (the fake account then refuses it).
    ASSERT_GE(facade_->got.size(), 2u) << "startVpnConnect after 2 s";
    EXPECT_EQ(facade_->got[1], "status 1");
}

TEST_F(DevopDetailPeer, DisconnectSendsTheDelete)
{
    openSignedIn();
    // Marks the member as connected first, since the disconnect footer belongs to a connected
    // member.
    connect({"ursa-vpn-2"});
    choose("ursa-vpn-2");
    click(detail()->tableviewFoot_disconnect_disconnectBtn());
    click(alertButton("alertConfirmButton"));
    ASSERT_TRUE(settle([this] { return !channelRequests().empty(); }));
    EXPECT_EQ(channelRequests()[0].method, "DELETE");
    // The DELETE carries the serial in its query, where the POST carries it in the JSON body.
    EXPECT_EQ(channelRequests()[0].query_params()["sn"], "ursa-vpn-2");
    // The overlay is still up because the request alone does not end it; that takes a state change
    // or the timeout.
    EXPECT_EQ(hudText(), ConsoleKeyText("DISCONNECTING_VPN"));
}

TEST_F(DevopDetailPeer, TheChannelLimitOffersMoreChannelsWithThePeersMessage)
{
    openSignedIn();
    choose("ZV0003");
    click(detail()->tableviewFoot_connect_connectBtn());
    ASSERT_TRUE(settle([this] { return alertButton("alertConfirmButton") != nullptr; }));
    EXPECT_EQ(alertButton("alertConfirmButton")->text(), ConsoleKeyText("DEVOP_CHANNEL_LIMIT_ADD"));
    bool peerMessage = false;
    // The prompt's text is found by object name among the application's widgets; the visibility
    // test leaves out labels that are not on screen.
    for (QWidget* w : QApplication::allWidgets())
        if (auto* l = dynamic_cast<UILabel*>(w); l && l->objectName() == "alertMessage" && l->isVisible())
            peerMessage = l->text() == QString::fromUtf8("当前套餐最多开启 1 个运维通道");
    EXPECT_TRUE(peerMessage);
    EXPECT_EQ(facade_->got, (std::vector<std::string>{"status 1", "status 0"})) << "inactive before the prompt";
    // Emptied so that the two lines looked for below can only come from the confirm button.
    journal_->clear();
    click(alertButton("alertConfirmButton"));
    run(RuzAlert::kFadeMs + 40);
    EXPECT_TRUE(has("Console getShortLinkURL 25"));
    EXPECT_TRUE(has("RuzWebPageRouter open https://s.example.test/l"));
}

TEST_F(DevopDetailPeer, AMemberInANetworkGetsOneButtonAndOtherErrorsTheirMessage)
{
    openSignedIn();
    choose("ZV0004");
    click(detail()->tableviewFoot_connect_connectBtn());
    ASSERT_TRUE(settle([this] { return alertButton("alertConfirmButton") != nullptr; }));
    // Being in a network already leaves nothing to choose, so the prompt has no cancel button.
    EXPECT_EQ(alertButton("alertCancelButton"), nullptr);
    EXPECT_EQ(alertButton("alertConfirmButton")->text(), ConsoleKeyText("ALERT_SURE"));
    click(alertButton("alertConfirmButton"));
    // The first alert must be gone before the second half, which ends by checking that no confirm
    // button exists.
    run(RuzAlert::kFadeMs + 40);

    // ZV0001 is a serial the peer normally accepts, so the override is the sole cause of this
    // failure. Its error string has no prompt of its own, and the message goes to the overlay
    // instead.
    peer_->api().SetOverride("POST", "/v1/sdwan/channel-network", 400,
                             R"({"code":400,"error":"sdwan/unknown","message":"通道服务维护中"})");
    choose("ZV0001");
    click(detail()->tableviewFoot_connect_connectBtn());
    ASSERT_TRUE(settle([this] { return hudShown(); }));
    EXPECT_EQ(hudText(), QString::fromUtf8("通道服务维护中"));
    EXPECT_EQ(alertButton("alertConfirmButton"), nullptr);
}

TEST_F(DevopDetailPeer, OnlyOnlineChildDevicesAreListedAndAFailedFetchLeavesDisconnect)
{
    openSignedIn();
    connect({"ZV0001"});
    choose("ZV0001");
    click(detail()->tableviewFoot_terminal_terminalButton());
    ASSERT_TRUE(settle([this] { return detail()->presentedViewController() != nullptr; }));
    auto* list = qobject_cast<RuzMemberchildListViewController*>(detail()->presentedViewController());
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->dataSource().size(), 2u) << "the offline nas is left out";
    EXPECT_EQ(list->dataSource()[0].name(), "printer");
    EXPECT_EQ(list->dataSource()[1].ip(), "192.168.8.22");
    // The list is dismissed and given 400 ms to leave, so the second press starts from a detail
    // that presents nothing.
    list->dismissButtonClick();
    run(400);

    peer_->api().SetOverride("GET", "/client/v2/initiative/data", 500, R"({"code":500,"message":"盒子不在线"})");
    click(detail()->tableviewFoot_terminal_terminalButton());
    // Going from two buttons to one is the sign that the failed fetch has been handled.
    ASSERT_TRUE(settle([this] { return footerButtons().size() == 1u; }));
    EXPECT_EQ(footerButtons(), std::vector<std::string>{"tableviewFoot_disconnect_disconnectBtn"});
    ASSERT_TRUE(settle([this] { return hudShown(); }));
    EXPECT_FALSE(hudText().isEmpty());
}

}  // namespace
