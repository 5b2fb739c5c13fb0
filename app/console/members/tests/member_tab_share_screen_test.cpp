// A box's file share from the member tab against the test peer over TLS on
// loopback: the peer says per box whether sharing is on (the fixture's
// ZV0001 yes, ZV0002 no); a box that shares opens smb://<address> through
// the desktop's opener, anything else shows the "ROUTER_SHARE_UNABLE" alert.
#include "app/api/zovo_dynamic_domain.h"
#include "app/console/members/tests/member_tab_screen.h"
#include "app/console/tests/console_peer.h"

namespace {

class MemberTabShare : public MemberTabScreen {
protected:
    static void SetUpTestSuite() { ConsolePeer::pki.Make(); }
    static void TearDownTestSuite() { ConsolePeer::pki.Free(); }
    void SetUp() override
    {
        peer_.Start();
    }
    void TearDown() override
    {
        peer_.Stop();
    }
    // alice signed in with tokens the peer issued.
    RuzMemberViewController* openSignedIn()
    {
        RuzMemberViewController* t = openTab();
        const int64_t now = rt_->WallClockMs() / 1000;
        auto m = std::make_shared<RuzAccLogonModel>();
        m->token = std::make_shared<RuzAccTokenModel>(peer_->api().IssueTokens("alice").first, now);
        m->zovo_token = std::make_shared<RuzAccTokenModel>(peer_->api().IssueTokens("alice").first, now);
        m->logonSuccess = true;
        m->logonSuccessDate = now;
        acc_->model = m;
        return t;
    }
    // Pumps the main queue in real time until the opener ran or an alert is up.
    bool settle()
    {
        return PumpUntil([this] { run(); },
                         [this] { return !workspace_->Opened().empty() || alertButton("alertConfirmButton"); }, 15000);
    }

    ConsolePeer peer_;
};

TEST_F(MemberTabShare, ABoxThatSharesOpensItsAddressAndTheOthersAlert)
{
    RuzMemberViewController* t = openSignedIn();
    ASSERT_NE(t, nullptr);
    t->memberEnterShareClick(TabMember("9", "box one", "0", "10.26.0.9", "192.168.8.1", "ZV0001"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(workspace_->Opened(), std::vector<std::string>({"smb://10.26.0.9"}));
    EXPECT_EQ(alertButton("alertConfirmButton"), nullptr);

    t->memberEnterShareClick(TabMember("10", "box two", "0", "10.26.0.10", "192.168.9.1", "ZV0002"));
    ASSERT_TRUE(PumpUntil([this] { run(); }, [this] { return alertButton("alertConfirmButton") != nullptr; }, 15000));
    EXPECT_EQ(alertButton("alertConfirmButton")->text(), ConsoleKeyText("SURE"));
    EXPECT_EQ(workspace_->Opened().size(), 1u);
    tabPng("alert-share-unable");
    click(alertButton("alertConfirmButton"));
    run(RuzAlert::kFadeMs + 40);

    // A box the peer does not know: the request fails, the same alert.
    t->memberEnterShareClick(TabMember("11", "stranger", "0", "10.26.0.11", "", "ZV9999"));
    ASSERT_TRUE(PumpUntil([this] { run(); }, [this] { return alertButton("alertConfirmButton") != nullptr; }, 15000));
    EXPECT_EQ(workspace_->Opened().size(), 1u);
}

TEST_F(MemberTabShare, OnlyAnAddressLiteralReachesTheOpener)
{
    struct Case {
        const char* ip;
        bool opens;
    };
    const Case cases[] = {{"10.26.0.9", true},      {"", false},           {"10.26.0.9 --x", false},
                          {"host.example", false}, {"10.26.0.9/../x", false}, {"-a", false},
                          {"::1", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(RuzMemberViewController::shareAddressOf(c.ip).has_value(), c.opens) << c.ip;
    }
    EXPECT_EQ(RuzMemberViewController::shareAddressOf("10.26.0.9"), std::optional<std::string>("smb://10.26.0.9"));
}

}  // namespace
