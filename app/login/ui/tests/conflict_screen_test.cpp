// The logon-conflict choice: the cards' texts, order and badges from the
// answer and the history, a tap logs on again by the staged logon type, and a
// failure keeps the screen under an alert.
#include <QApplication>

#include "app/login/ruz_account_history_storage.h"
#include "app/login/ui/ruz_logon_conflict_view_controller.h"
#include "app/login/ui/tests/login_screen.h"
#include "app/uikit/ui_image_view.h"
#include "app/uikit/ui_label.h"
#include "app/widgets/ruz_alert.h"
#include "app/widgets/ruz_mac_normal_alert_view.h"

namespace {

// Presents the conflict screen straight from a logon's staged values and checks its two cards, the
// logon a tap starts and what a failure leaves behind. Answer builds the server's reply with a
// fixed account and member, so the cases vary just the two networks. The reply settles the card
// order together with the history, so a case saves its records with remember before it calls
// present. A tap repeats the logon through `accounts`, which journals the call and waits until the
// case ends it with succeed or fail.
Json::Value Answer(const std::string& accountNet, const std::string& memberNet)
{
    Json::Value a(Json::objectValue);
    a["account"] = "13800138000";
    a["member"] = "alice:42";
    a["account_network"] = accountNet;
    a["member_network"] = memberNet;
    return a;
}

class ConflictScreen : public LoginScreen {
protected:
    // The defaults describe a mobile logon: type 0 with the number as account and the SMS code as
    // code. Other types use the two slots differently: type 1 has name and password, and type 2 an
    // empty account and the WeChat code. conflictType is separate and picks the description text,
    // 0 for mobile and 1 for WeChat.
    RuzLogonConflictViewController* present(uint64_t conflictType, const Json::Value& answer, uint64_t type = 0,
                                            const std::string& account = "13800138000",
                                            const std::string& code = "246810")
    {
        auto* s = RuzLogonConflictViewController::presentFromViewController(root(), conflictType, answer, type,
                                                                            account, code);
        drain();
        return s;
    }
    // Remembers `name` as used last with `identity` on this machine.
    void remember(const std::string& name, const std::string& identity)
    {
        auto m = logintest::Account(name, 1700000000);
        // The badge is chosen by this value, zovo for the account card and vpnid for the member
        // card, so it has to be set before the record is saved.
        m->account_identity = identity;
        RuzAccountHistoryStorage::saveAccountForCurrentRegion(m);
    }
};

TEST_F(ConflictScreen, ShowsBothIdentitiesWithTheirNetworks)
{
    // The networks must not change places: Home belongs to the account card and Office to the
    // member card.
    auto* s = present(0, Answer("Home", "Office"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->titleLabel()->text(), "Choose the account to sign in");
    EXPECT_EQ(s->descrLabel()->text(), QString::fromStdString(LocalizedString("CHOOSE_ACCOUNT_LOGIN_MOBILE")));
    EXPECT_EQ(s->content_uid_label0()->text(), "Member ID: alice:42");
    EXPECT_EQ(s->content_uid_label1()->text(), "Network: Office");
    EXPECT_EQ(s->content_zovo_label0()->text(), "Account: 13800138000");
    EXPECT_EQ(s->content_zovo_label1()->text(), "Network: Home");
    // The two labels differ in opacity, 0.3 against 0.4, so one colour shared by both cards would
    // fail here.
    EXPECT_EQ(s->content_uid_label0()->textColor().resolve(nullptr), QColor::fromRgbF(1, 1, 1, 0.3f));
    EXPECT_EQ(s->content_zovo_label0()->textColor().resolve(nullptr), QColor::fromRgbF(1, 1, 1, 0.4f));
    EXPECT_EQ(s->contentBg()->backgroundColor().resolve(nullptr), QColor(41, 41, 41));
    // Presenting the screen already hands the staged type, account and code to the account
    // manager, before a card is tapped.
    EXPECT_EQ(lines("Accounts setLogonModel"), std::vector<std::string>{"Accounts setLogonModel 0|13800138000|246810"});
    SaveScreen(mainWindow(), "conflict-no-badge");
}

// Networks come first: if one side alone has a network, its card leads whatever was used last.
// With no network on either side the identity used last leads, and with both and nothing
// remembered the account does. The badge follows the identity used last and ignores the order, so
// in the first row the member card leads while the account card has the badge.
TEST_F(ConflictScreen, OrderAndBadgesFollowNetworksAndTheIdentityUsedLast)
{
    struct Case {
        const char* name;
        std::string accountNet, memberNet, used;  // used: "" none, "zovo", "vpnid"
        bool memberFirst;
        bool zovoBadge, uidBadge;
    } cases[] = {
        {"only the member has a network", "", "Office", "zovo", true, true, false},
        {"only the account has a network", "Home", "", "vpnid", false, false, true},
        {"neither, member id used last", "", "", "vpnid", true, false, true},
        {"neither, account used last", "", "", "zovo", false, true, false},
        {"both, nothing used", "Home", "Office", "", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The history outlives a pass, so both names are removed first; a record left from the row
        // before would bring its badge along.
        RuzAccountHistoryStorage::deleteAccountWithNameInCurrentRegion("alice:42");
        RuzAccountHistoryStorage::deleteAccountWithNameInCurrentRegion("13800138000");
        if (c.used == "vpnid") remember("alice:42", "vpnid");
        if (c.used == "zovo") remember("13800138000", "zovo");
        auto* s = present(0, Answer(c.accountNet, c.memberNet));
        ASSERT_EQ(s->cardOrder().size(), 2u);
        EXPECT_EQ(s->cardOrder().front(), c.memberFirst ? s->content_uid() : s->content_zovo());
        // isVisibleTo tells whether the badge would show if the view did, so the answer does not
        // depend on the state of the window.
        EXPECT_EQ(s->recentLogonZovoBadgeImageView()->isVisibleTo(s->view()), c.zovoBadge);
        EXPECT_EQ(s->recentLogonUidBadgeImageView()->isVisibleTo(s->view()), c.uidBadge);
        if (c.used == "vpnid" && c.memberNet.empty()) SaveScreen(mainWindow(), "conflict-member-badge");
        if (c.used == "zovo" && c.accountNet.empty() && c.memberNet.empty())
            SaveScreen(mainWindow(), "conflict-account-badge");
        // The next pass presents a new screen from the same root, so this one has to be gone by
        // then.
        s->closeAction();
        drain();
    }
}

// The staged type picks the call and the tapped card adds its identity. Type 1 is the exception:
// it repeats the name and password without one.
TEST_F(ConflictScreen, ATapLogsOnAgainByTheStagedType)
{
    struct Case {
        uint64_t type;
        uint64_t conflictType;
        bool member;
        std::string call;
    } cases[] = {
        {0, 0, true, "Accounts logonWithMobile 13800138000|246810|vpnid|alice:42"},
        {0, 0, false, "Accounts logonWithMobile 13800138000|246810|zovo|13800138000"},
        {2, 1, true, "Accounts logonWithWechatCode wx-code|vpnid|alice:42"},
        {5, 0, false, "Accounts logonWithQuickLoginPlatformToken platform-token|zovo|13800138000"},
        {1, 0, true, "Accounts logonWithAccount alice|secret"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        clearJournal();
        // Type 5 keeps its token in the account slot, so the 246810 staged beside it does not turn
        // up in the call.
        const std::string account = c.type == 2 ? "" : c.type == 5 ? "platform-token" : c.type == 1 ? "alice" : "13800138000";
        const std::string code = c.type == 2 ? "wx-code" : c.type == 1 ? "secret" : "246810";
        // A QPointer becomes null when its object is deleted, which lets the last check tell a
        // closed screen from a live one; a plain pointer would dangle there.
        QPointer<RuzLogonConflictViewController> s = present(c.conflictType, Answer("", ""), c.type, account, code);
        click(c.member ? static_cast<QWidget*>(s->content_uid()) : s->content_zovo());
        // This click comes while the first logon is still unanswered, so the screen has to ignore
        // it.
        click(c.member ? static_cast<QWidget*>(s->content_uid()) : s->content_zovo());
        EXPECT_EQ(lines("Accounts logon"), std::vector<std::string>{c.call}) << "two quick clicks start one logon";
        EXPECT_TRUE(s->isProcessingLogon());
        accounts->succeed();
        drain();
        EXPECT_TRUE(s.isNull()) << "a success closes the screen";
    }
}

TEST_F(ConflictScreen, AFailureShowsTheAlertAndTheCardsWorkAgain)
{
    auto* s = present(1, Answer("", ""), 2, "", "wx-code");
    EXPECT_EQ(s->descrLabel()->text(), QString::fromStdString(LocalizedString("CHOOSE_ACCOUNT_LOGIN_WECHAT")));
    click(s->content_uid());
    // The failure has no text, so the alert shows the general network message.
    accounts->fail(500, "");
    drain();
    auto* alert = qobject_cast<RuzAlert*>(s->presentedViewController());
    ASSERT_TRUE(alert);
    auto* card = qobject_cast<RuzMacNormalAlertView*>(alert->card());
    ASSERT_TRUE(card);
    EXPECT_EQ(card->alertTitle->text(), "Notice");
    EXPECT_EQ(card->destrLabel->text(), QString::fromStdString(LocalizedString("NETWORK_ERROR_DESTRIBUTION")));
    EXPECT_FALSE(s->isProcessingLogon());
    // The wait covers the fade and 50 ms more, so the picture shows the alert at full strength.
    advance(RuzAlert::kFadeMs + 50);
    SaveScreen(mainWindow(), "conflict-failure-alert");
    click(card->confirmButton);
    drain();
    EXPECT_EQ(s->presentedViewController(), nullptr);
    clearJournal();
    // The other card is used this time: wx-code is kept from the first attempt while the identity
    // changes from vpnid to zovo.
    click(s->content_zovo());
    EXPECT_EQ(count("Accounts logonWithWechatCode wx-code|zovo"), 1u);
}

TEST_F(ConflictScreen, TheEmptyAnswerFallsBackToTheLastCheckContext)
{
    // The reply below is a string and has no networks to read, so they come from this context,
    // which must be set before the screen is presented.
    accounts->checkContext = Answer("Home", "");
    auto* s = present(0, Json::Value("not a dictionary"));
    EXPECT_EQ(s->content_zovo_label1()->text(), "Network: Home");
    EXPECT_EQ(s->cardOrder().front(), s->content_zovo());
    // With the context emptied as well, the empty reply has nothing to fall back to; otherwise
    // Home would appear again.
    accounts->checkContext = Json::Value();
    s->closeAction();
    drain();
    auto* t = present(0, Json::Value(Json::objectValue));
    EXPECT_EQ(t->content_uid_label1()->text(), "No network");
    EXPECT_FALSE(t->recentLogonZovoBadgeImageView()->isVisibleTo(t->view()));
    EXPECT_FALSE(t->recentLogonUidBadgeImageView()->isVisibleTo(t->view()));
}

TEST_F(ConflictScreen, HoverTintsTheCard)
{
    auto* s = present(0, Answer("", ""));
    click(s->content_uid());  // lets the window take the pointer
    // The click also started a logon. It is failed and its alert dismissed, so that neither stands
    // between the pointer and the card.
    accounts->fail(1, "x");
    drain();
    if (auto* a = qobject_cast<RuzAlert*>(s->presentedViewController())) a->dismiss();
    drain();
    QTest::mouseMove(s->content_zovo(), s->content_zovo()->rect().center());
    QApplication::processEvents();
    EXPECT_EQ(s->content_zovo()->backgroundColor().resolve(nullptr),
              QColor::fromRgbF(55 / 255.0, 115 / 255.0, 245 / 255.0, 0.16));
    SaveScreen(mainWindow(), "conflict-hover");
}

class ChineseConflictScreen : public ChineseLoginScreen {};

TEST_F(ChineseConflictScreen, ChineseTexts)
{
    // This fixture does not derive from ConflictScreen, so present is not at hand and the call is
    // written out with the same staged values.
    auto* s = RuzLogonConflictViewController::presentFromViewController(root(), 0, Answer("家庭网络", "办公网络"), 0,
                                                                        "13800138000", "246810");
    drain();
    EXPECT_EQ(s->titleLabel()->text(), QString::fromUtf8("选择登录账号"));
    SaveScreen(mainWindow(), "conflict-zh");
}

}  // namespace
