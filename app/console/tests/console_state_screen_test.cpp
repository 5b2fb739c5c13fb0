// The console's status line and switch as a user meets them in the main
// window: real clicks on the switch and the links, the facade's events, the
// account's states 2 to 9 for maker and UID accounts, the limit alert, the
// automatic connect; a PNG of each look.
#include "app/console/tests/console_screen.h"
#include "app/uikit/ns_localized.h"

namespace {



// Puts the console through login, account changes, VPN status events and real clicks, and compares
// what is drawn with what was called. A test logs in, usually with chosen account data, then edits
// the account and refreshes, sends a status, or clicks a character of the line, and calls run()
// before it reads the new look. Texts, colours and images come from the controller, requests from
// the journal, which some tests clear so that an earlier record can't satisfy a later check. The
// computed account state has the first word: a status event changes the line just where that state
// leaves room for it.
class ConsoleState : public ConsoleScreen {};

// Follows one round trip from disconnected to connected and back. The click sends the start
// request but leaves the line as it is; text and images turn over when status 2 arrives, and turn
// back on status 0.
TEST_F(ConsoleState, TheSwitchConnectsAndDisconnectsByRealClicks)
{
    RuzVpnRemoteViewController* c = logIn();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->view()->size(), QSize(728, 548));
    EXPECT_EQ(c->currentLine(), ConsoleLine::kUnconnect);
    // U+FFFC is Unicode's object replacement character, the place an inline image takes in the
    // text. The switch image therefore counts as a character in click indexes, while lineBody() is
    // compared with the bare text.
    EXPECT_EQ(lineText().at(0), QChar(0xFFFC));
    EXPECT_EQ(lineBody(), ConsoleKeyText("VPN_UNCONNECT"));
    EXPECT_EQ(c->imageNameOf(c->connectImage()), "dunpai_g");
    EXPECT_EQ(c->uploadTrafficValue()->text(), "0 Kbps");
    png("disconnected");

    // Characters 0 to 2 act as the switch, so index 1 lies inside it. The 1 after startVpnConnect
    // marks a start by click; the automatic connect further down records 0.
    clickCharacter(1);
    EXPECT_TRUE(has("Console startVpnConnect 1"));
    EXPECT_TRUE(has("RUZAnalyticsManager click 总控制台|智能组网_开启|"));
    console_->sendStatus(1);
    run();
    EXPECT_EQ(c->currentLine(), ConsoleLine::kUnconnect) << "connecting keeps the line";

    console_->sendStatus(2);
    run();
    EXPECT_EQ(c->currentLine(), ConsoleLine::kConnected);
    EXPECT_EQ(lineBody(), ConsoleKeyText("VPN_CONNECTED"));
    EXPECT_EQ(c->imageNameOf(c->connectImage()), "dunpai");
    EXPECT_EQ(c->imageNameOf(c->uploadImage()), "up_green");
    EXPECT_EQ(c->imageNameOf(c->downloadImage()), "down_blue");

    // A click past the switch zone on the connected text does nothing.
    clickCharacter(5);
    // Index 5 is past the switch zone and this line has no link, so no request goes out. The click
    // on index 1 then adds exactly one.
    EXPECT_EQ(count("Console disconnectVpnWithUser"), 0u);
    clickCharacter(1);
    EXPECT_EQ(count("Console disconnectVpnWithUser"), 1u);
    EXPECT_TRUE(has("RUZAnalyticsManager click 总控制台|智能组网_关闭|"));
    console_->sendStatus(0);
    run();
    EXPECT_EQ(c->currentLine(), ConsoleLine::kUnconnect);
    EXPECT_EQ(c->imageNameOf(c->connectImage()), "dunpai_g");
    EXPECT_EQ(c->imageNameOf(c->uploadImage()), "up_gary");
}

// Being unreachable has two effects here: the click sends no start request, and the facade's
// unreachable event replaces the switch line with a plain message. That message has no switch
// image, so the whole lineText() must match, and it takes no taps.
TEST_F(ConsoleState, NoNetworkShowsTheMessageAndSendsNothing)
{
    RuzVpnRemoteViewController* c = logIn();
    reach_->Set(false);
    clickCharacter(1);
    EXPECT_EQ(count("Console startVpnConnect 1"), 0u);
    console_->sendUnreachable();
    run();
    EXPECT_EQ(c->currentLine(), ConsoleLine::kNetUnable);
    EXPECT_EQ(lineText(), ConsoleKeyText("NETWORK_ERROR_DESTRIBUTION"));
    EXPECT_FALSE(c->vpnconnectStatusLabel()->hasTapAction());
    png("no-network");
    reach_->Set(true);
}

// One account state with its expected texts. A maker account gets zovoKey, whose text contains the
// text of linkKey; a UID account gets uidKey, which has no link, so linkKey and opens don't apply
// to it.
struct AccountStateRow {
    uint64_t state;
    const char* zovoKey;
    const char* linkKey;
    const char* uidKey;
    const char* opens;  // the journal line a link tap adds
};

TEST_F(ConsoleState, StatesTwoToSevenForMakerAndUidAccounts)
{
    const AccountStateRow rows[] = {
        {2, "NETWORK_VPN_NO_FORBIDDEN_ZOVO", "NETWORK_VPN_NO_FORBIDDEN_ZOVO2", "NETWORK_VPN_NO_FORBIDDEN_UID",
         "Console getShortLinkURL 30"},
        {3, "NETWORK_VPN_EXPIRE_ZOVO", "NETWORK_VPN_EXPIRE_ZOVO2", "NETWORK_VPN_EXPIRE_UID",
         "Console presentPurchasePageRenew 1"},
        {4, "NETWORK_VPN_ADMIN_CLOSE_ZOVO", "NETWORK_VPN_ADMIN_CLOSE_ZOVO2", "NETWORK_VPN_ADMIN_CLOSE_UID",
         "Console getShortLinkURL 29"},
        {5, "NETWORK_VPN_NO_ERMISSION_ZOVO", "NETWORK_VPN_NO_ERMISSION_ZOVO2", "NETWORK_VPN_NO_ERMISSION_UID",
         "Console getShortLinkURL 29"},
        {6, "NETWORK_VPN_NO_ERMISSION_ZOVO", "NETWORK_VPN_NO_ERMISSION_ZOVO2", "NETWORK_VPN_NO_ERMISSION_UID",
         "Console getShortLinkURL 29"},
    };
    RuzVpnRemoteViewController* c = logIn();
    for (bool maker : {true, false}) {
        acc_->zovo = maker;
        for (const AccountStateRow& r : rows) {
            // States 4, 5 and 6 expect the same journal line, getShortLinkURL 29. Without
            // clearing, the record of state 4 would let the rows of 5 and 6 pass.
            journal_->clear();
            acc_->data = Data(r.state);
            c->_refreshUI();
            run();
            // The limit alert of state 6 is the next test's; close it here.
            if (QAbstractButton* cancel = alertButton("alertCancelButton")) click(cancel);
            // Gives a closed alert time to fade out, with 40 ms to spare, before the picture is
            // taken and the line is clicked.
            run(RuzAlert::kFadeMs + 40);
            const std::string name = std::string("state-") + std::to_string(r.state) + (maker ? "-maker" : "-uid");
            png(name);
            if (!maker) {
                EXPECT_EQ(lineText(), ConsoleKeyText(r.uidKey)) << name;
                EXPECT_FALSE(c->vpnconnectStatusLabel()->hasTapAction()) << name;
                continue;
            }
            EXPECT_EQ(lineText(), ConsoleKeyText(r.zovoKey)) << name;
            // Offset of the link within the line. It must be 0 or more before it is used as a
            // character index below, hence the ASSERT.
            const int at = int(lineText().indexOf(ConsoleKeyText(r.linkKey)));
            ASSERT_GE(at, 0) << name << ": the link's text is inside the line's";
            EXPECT_EQ(c->vpnconnectStatusLabel()->attributedText().formatAt(at).foreground().color(),
                      QColor(55, 115, 245))
                << name;
            EXPECT_EQ(c->vpnconnectStatusLabel()->attributedText().formatAt(0).foreground().color(),
                      QColor(221, 58, 95))
                << name;
            // A tap elsewhere in the line does nothing, on the link opens it.
            clickCharacter(at > 1 ? 0 : at + int(ConsoleKeyText(r.linkKey).size()));
            // The click before this one has to miss the link. With the link at offset 5 it hits
            // character 0; with the link at 0 or 1 it hits the first character after the link
            // instead.
            EXPECT_FALSE(has(r.opens)) << name;
            clickCharacter(at + 1);
            EXPECT_TRUE(has(r.opens)) << name;
            // State 3 goes to the purchase page and needs no web address. The other states fetch a
            // short link first and then open it with the account's sign-on.
            if (r.state != 3) EXPECT_TRUE(has("RuzWebPageRouter openZovoAuth https://s.example.test/l")) << name;
        }
    }
    // Status 2 while the account is closed: the line stays, the speed row too.
    acc_->zovo = true;
    acc_->data = Data(4);
    c->_refreshUI();
    // 4096 * 8 / 1024 gives the 32 Kbps expected below. The figure must survive status 2, because
    // in state 4 that event resets nothing and merely keeps the admin line.
    c->vynvpnMbrSpeedModify({{"1", Rpc_speed{0, 4096, 0, 0}}}, 0, 0);
    run();
    EXPECT_EQ(c->uploadTrafficValue()->text(), "32 Kbps");
    console_->sendStatus(2);
    run();
    EXPECT_EQ(c->currentLine(), ConsoleLine::kAdminClose);
    EXPECT_EQ(c->uploadTrafficValue()->text(), "32 Kbps");
}

TEST_F(ConsoleState, DevopsStatesHaveNoSwitch)
{
    RuzVpnRemoteViewController* c = logIn(Data(8));
    acc_->devops = {RuzDevopsModel{}};
    EXPECT_EQ(c->currentLine(), ConsoleLine::kDevopsInactive);
    EXPECT_EQ(lineText(), ConsoleKeyText("VPN_UNCONNECT"));
    // The VPN reports connected, yet state 8 keeps the unconnected text without a switch.
    console_->sendStatus(2);
    run();
    EXPECT_EQ(lineText(), ConsoleKeyText("VPN_UNCONNECT")) << "the computed state decides";
    EXPECT_FALSE(c->vpnconnectStatusLabel()->hasTapAction());
    png("state-8");
    acc_->data = Data(9);
    c->_refreshUI();
    run();
    EXPECT_EQ(lineText(), ConsoleKeyText("NETWORK_VPN_DEVOPS_UNABLE"));
    png("state-9");
    // An account that may use the VPN, with devops members: plain lines.
    acc_->data = Data(1);
    c->_refreshUI();
    console_->sendStatus(2);
    run();
    EXPECT_EQ(lineText(), ConsoleKeyText("VPN_CONNECTED"));
    // Index 1 would disconnect on the ordinary connected line. The devops line has the same text
    // but no switch, so the same click must do nothing.
    clickCharacter(1);
    EXPECT_EQ(count("Console disconnectVpnWithUser"), 0u);
    png("devops-connected");
    console_->sendStatus(0);
    run();
    EXPECT_EQ(lineText(), ConsoleKeyText("VPN_UNCONNECT"));
    EXPECT_EQ(c->currentLine(), ConsoleLine::kDevopsInactive);
}

TEST_F(ConsoleState, EnteringStateSixShowsTheLimitAlertOnce)
{
    // Login in state 1 makes the later change to 6 a real transition. The alert depends on the
    // previous state as well as the new one, so the refresh from 6 to 6 below stays silent.
    RuzVpnRemoteViewController* c = logIn(Data(1));
    acc_->data = Data(6);
    c->_refreshUI();
    run(RuzAlert::kFadeMs + 40);
    ASSERT_NE(alertButton("alertConfirmButton"), nullptr);
    EXPECT_EQ(alertButton("alertConfirmButton")->text(), ConsoleKeyText("UPDRAGE_SERVICE"));
    png("limit-alert");
    click(alertButton("alertConfirmButton"));
    run(RuzAlert::kFadeMs + 40);
    EXPECT_TRUE(has("Console presentPurchasePageRenew 0"));
    EXPECT_TRUE(has("RUZAnalyticsManager click 总控制台|控制台_异地组网数已满_升级服务|"));
    EXPECT_EQ(alertButton("alertConfirmButton"), nullptr);
    c->_refreshUI();
    run(RuzAlert::kFadeMs + 40);
    EXPECT_EQ(alertButton("alertConfirmButton"), nullptr) << "a second refresh in state 6 shows no second alert";
    EXPECT_EQ(c->currentLine(), ConsoleLine::kNoEmission);
}

TEST_F(ConsoleState, LayerTwoAfterTheResetAndItsHelpLink)
{
    RuzVpnRemoteViewController* c = logIn();
    console_->sendStatus(2);
    run();
    // Status 0 with error 8 does two things in order: the disconnected reset, then the layer-2
    // line. The grey dunpai_g image shows that the reset took place, since status 2 had set the
    // other one.
    console_->sendStatus(0, 8);
    run();
    EXPECT_EQ(c->currentLine(), ConsoleLine::kLayer2);
    EXPECT_EQ(c->imageNameOf(c->connectImage()), "dunpai_g") << "the disconnected reset ran first";
    EXPECT_EQ(lineText(), ConsoleKeyText("NETWORK_VPN_LAYER2_UNSUPPORT"));
    png("layer-2");
    // Code 600002 from the sign-on page logs the account out, while 600001 below does not.
    router_->zovoAuthCode = 600002;
    router_->zovoAuthMessage = "token refresh failed";
    const int at = int(lineText().indexOf(ConsoleKeyText("NETWORK_VPN_LAYER2_UNSUPPORT2")));
    ASSERT_GE(at, 0);
    clickCharacter(at + 1);
    EXPECT_TRUE(has("Console getShortLinkURL 35"));
    EXPECT_TRUE(has("RuzAccMgr logout clean=1"));
    // Any other failure leaves the account signed in.
    journal_->clear();
    router_->zovoAuthCode = 600001;
    clickCharacter(at + 1);
    EXPECT_FALSE(has("RuzAccMgr logout clean=1"));
    // No URL: nothing opens.
    journal_->clear();
    // Without a short link the tap stops before the router, so the journal holds no router record
    // at all.
    console_->shortLink.reset();
    clickCharacter(at + 1);
    EXPECT_EQ(count("RuzWebPageRouter"), 0u);
}

TEST_F(ConsoleState, SegmentConflictShowsOnlyOnTheConnectedLine)
{
    RuzVpnRemoteViewController* c = logIn();
    console_->sendStatus(2);
    run();
    console_->send([](RuzVpnObserverDelegate& o) { o.memberSegmentConflict(true); });
    run();
    EXPECT_EQ(lineBody(), ConsoleKeyText("NETWORK_MEMBER_SEGMENTCONFLICT"));
    const int at = int(lineText().indexOf(ConsoleKeyText("NETWORK_MEMBER_SEGMENTCONFLICT2")));
    // The connected line keeps its switch during a conflict. A link starting before index 3 would
    // overlap the zone that disconnects.
    ASSERT_GE(at, 3) << "the link part lies past the switch zone";
    EXPECT_EQ(NSTextAttachment::linkNameAt(c->vpnconnectStatusLabel()->attributedText(), at), "segmentConflict");
    png("conflict");
    clickCharacter(at + 1);
    EXPECT_TRUE(has("Console getShortLinkURL 6"));
    EXPECT_TRUE(has("RuzWebPageRouter open https://s.example.test/l"));
    c->setMemberSegmentConflict(false);
    run();
    EXPECT_EQ(lineBody(), ConsoleKeyText("VPN_CONNECTED"));

    // Set, then a disconnect, then cleared: the switch-off line stays.
    c->setMemberSegmentConflict(true);
    console_->sendStatus(0);
    run();
    EXPECT_EQ(c->currentLine(), ConsoleLine::kUnconnect);
    c->setMemberSegmentConflict(false);
    run();
    EXPECT_EQ(c->currentLine(), ConsoleLine::kUnconnect) << "a cleared flag never draws the connected line";
    EXPECT_EQ(lineBody(), ConsoleKeyText("VPN_UNCONNECT"));
}

TEST_F(ConsoleState, StatusZeroBeforeAnyDataResetsTheSwitch)
{
    RuzVpnRemoteViewController* c = logIn(Data(1));
    console_->sendStatus(2);
    run();
    ASSERT_EQ(c->currentLine(), ConsoleLine::kConnected);
    acc_->data = nullptr;  // state 0: no account data any more
    console_->sendStatus(0);
    run();
    EXPECT_EQ(c->currentLine(), ConsoleLine::kUnconnect);
    EXPECT_EQ(c->imageNameOf(c->connectImage()), "dunpai_g");
}

TEST_F(ConsoleState, TheAccountsDataAsksForTheAutomaticConnect)
{
    // Must come before login, because login already asks for the automatic connect. The later
    // counts are therefore compared with a baseline instead of zero.
    RuzConfigurationManager::defaultManager()->model()->setAutoConnectAfterLogon(false);
    RuzVpnRemoteViewController* c = logIn();
    ASSERT_NE(c, nullptr);
    const size_t before = count("Console tryAutoConnect");
    EXPECT_GE(before, 1u);
    NotificationCenter::Default().Post(RuzAccMgrPostLoginDataReadyNotification, acc_.get());
    run();
    EXPECT_EQ(count("Console tryAutoConnect"), before + 1);
    EXPECT_EQ(count("Console startVpnConnect"), 0u) << "the setting is off";

    RuzConfigurationManager::defaultManager()->model()->setAutoConnectAfterLogon(true);
    NotificationCenter::Default().Post(RuzAccMgrPostLoginDataReadyNotification, acc_.get());
    run();
    EXPECT_EQ(count("Console startVpnConnect 0"), 1u);
    // No status has arrived since the first start, so the pending request alone has to block a
    // second one. After status 2 it is the connection that blocks it.
    NotificationCenter::Default().Post(RuzAccMgrPostLoginDataReadyNotification, acc_.get());
    run();
    EXPECT_EQ(count("Console startVpnConnect 0"), 1u) << "one in flight: no second";
    console_->sendStatus(2);
    NotificationCenter::Default().Post(RuzAccMgrPostLoginDataReadyNotification, acc_.get());
    run();
    EXPECT_EQ(count("Console startVpnConnect 0"), 1u) << "connected: no second";
}

class ConsoleStateEnglish : public EnglishConsoleScreen {};

TEST_F(ConsoleStateEnglish, DisconnectedAndConnectedInEnglish)
{
    RuzVpnRemoteViewController* c = logIn();
    EXPECT_EQ(lineBody(), ConsoleKeyText("VPN_UNCONNECT"));
    png("en-disconnected");
    console_->resources = ConsoleResources({ConsoleResource("NAS", "smb", "smb://10.26.0.3/share"),
                                     ConsoleResource("SSH jump host", "tcp", "10.26.0.3:22")});
    console_->sendStatus(2);
    // The speeds and totals here are for the picture; the check below reads just the text.
    c->vynvpnMbrSpeedModify({{"1", Rpc_speed{0, 300000, 0, 52000}}}, 1536, 2 << 20);
    run();
    EXPECT_EQ(lineBody(), ConsoleKeyText("VPN_CONNECTED"));
    png("en-connected");
}

}  // namespace
