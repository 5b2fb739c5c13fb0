// The Wi-Fi panel with the recording Wi-Fi manager: its states, the join
// and its messages, the network list, the error views, the copies.
#include <QTest>

#include "app/api/fake_acc_mgr.h"
#include "app/foundation/build_info/ruz_app_build_info.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/runtime/runtime.h"
#include "app/service/watch/ruz_mac_notify_utility.h"
#include "app/shell/base_view_controller.h"
#include "app/testkit/neighbours/wifi_neighbour_fakes.h"
#include "app/shell/ruz_progress_hud.h"
#include "app/shell/wifi/ruz_wifi_auth_view.h"
#include "app/testkit/animation_driver.h"
#include "app/testkit/screen.h"
#include "app/uikit/pasteboard.h"
#include "app/widgets/ruz_account_choose_alert.h"
#include "app/widgets/ruz_alert.h"

#include <gtest/gtest.h>

namespace wifitest {
namespace {

// Expected texts go through the same localization lookup as the keys they name, so the checks
// compare keys rather than the wording of one language.
QString Text(const char* key) { return QString::fromStdString(LocalizedString(key)); }

// Fixture that puts recording fakes behind the process-wide install points before a panel exists.
// The Wi-Fi and analytics fakes write to one journal, so a single comparison also checks the order
// of calls between them. Each test scripts the account first and then calls open().
class WifiPanel : public ::testing::Test {
protected:
    WifiPanel()
    {
        journal_ = std::make_shared<NeighbourJournal>();
        wifi_ = std::make_shared<RecordingWifiManager>(journal_);
        // The maker returns the same recorder on every call, so a test can go on scripting and
        // inspecting the manager after it has replaced the panel.
        previousMaker_ = RuzWifiManager::InstallMaker([w = wifi_] { return w; });
        acc_ = std::make_shared<FakeAccMgr>();
        acc_->signIn("uid-1", "");
        RuzAccMgr::install(acc_);
        pasteboard_ = std::make_shared<RecordingPasteboard>();
        Pasteboard::Install(pasteboard_);
        RUZAnalyticsManager::Install(std::make_shared<RecordingAnalyticsManager>(journal_));
        watcher_ = std::make_shared<RuzMacNotifyUtility>();
        RuzMacNotifyUtility::Install(watcher_);
        // The size has to be set before open(), which gives the panel this view's rect.
        console_.view()->resize(700, 548);
        console_.view()->show();
    }
    ~WifiPanel() override
    {
        // The panel goes first, while the fakes it uses are still installed; as a child of
        // console_ it would otherwise outlive them. The drain then runs the tasks it left behind.
        // Deleting is harmless when the panel is already gone, because the QPointer is null by
        // then.
        delete panel_;
        rt_->RunUntilIdle();
        RuzMacNotifyUtility::Install(nullptr);
        RUZAnalyticsManager::Install(nullptr);
        Pasteboard::Install(nullptr);
        RuzAccMgr::install(nullptr);
        RuzWifiManager::InstallMaker(previousMaker_);
    }
    static RuzWifiModel Account(std::vector<std::string> ssids)
    {
        return RuzWifiModel{std::move(ssids), "alice@corp", "s3cret-Pw"};
    }
    // The constructor starts the account query, so the account, failure and current network must
    // be scripted before this call; the drain lets the answer reach the panel. An earlier panel
    // must be deleted by the caller, since panel_ is simply overwritten.
    RuzWifiAuthView* open()
    {
        panel_ = new RuzWifiAuthView(console_.view());
        panel_->setGeometry(console_.view()->rect());
        panel_->show();
        rt_->RunUntilIdle();
        return panel_;
    }
    QString message() { return console_.progress()->detailsText(); }
    // The virtual clock with Qt's animations on it.
    void advance(int64_t ms) { animations_.advance(*rt_, ms); }
    // Null both when nothing is presented and when the presented controller is of another class,
    // so asserting on it checks the two at once.
    RuzAlert* alert() { return qobject_cast<RuzAlert*>(console_.presentedViewController()); }

    // Declared first, so the runtime exists before the members that read its clock and is
    // destroyed after them.
    ScopedManualRuntime rt_;
    VirtualAnimationDriver animations_;
    std::shared_ptr<NeighbourJournal> journal_;
    std::shared_ptr<RecordingWifiManager> wifi_;
    RuzWifiManager::Maker previousMaker_;
    std::shared_ptr<FakeAccMgr> acc_;
    std::shared_ptr<RecordingPasteboard> pasteboard_;
    std::shared_ptr<RuzMacNotifyUtility> watcher_;
    RuzBaseViewController console_;
    QPointer<RuzWifiAuthView> panel_;
};

TEST_F(WifiPanel, StatesShowTheirPictureTextsAndButton)
{
    wifi_->scriptAccount(Account({"corp", "corp-5g"}));
    RuzWifiAuthView* p = open();
    // The order of the rows matters: state 3 follows state 2, so its row also checks that leaving
    // the joining state gives input back and stops the animation.
    struct Row {
        uint64_t state;
        const char* picture;
        const char* text;
        const char* button;
        bool filled, enabled, input;
    } rows[] = {
        {0, "wifi_unconnect", "WIFI_UNCONNECT", "WIFI_CONNECT_WIFI", false, false, true},
        {1, "wifi_unconnect", "WIFI_UNCONNECT", "WIFI_CONNECT_WIFI", true, true, true},
        {2, "wifi_0", "WIFI_CONNECTING", "WIFI_CONNECTING", true, false, false},
        {3, "wifi_connect", "WIFI_CONNECTED", "WIFI_DISCONNECT", false, true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.state);
        p->setWifiStatus(r.state);
        EXPECT_EQ(p->statusImageName().toStdString(), r.picture);
        EXPECT_EQ(p->wifiTitleLabel()->text(), Text(r.text));
        EXPECT_EQ(p->confirmButton()->currentTitle(), Text(r.button));
        EXPECT_EQ(p->confirmButton()->backgroundColor().resolve(nullptr),
                  r.filled ? QColor(55, 115, 245) : QColor(Qt::transparent));
        EXPECT_EQ(p->confirmButton()->isEnabled(), r.enabled);
        EXPECT_EQ(p->isEnabled(), r.input);
        EXPECT_EQ(p->isAnimating(), r.state == 2);
        SaveScreen(console_.view(), "wifi_state_" + std::to_string(r.state));
    }
    // The joining animation: the 38 pictures in one second.
    p->setWifiStatus(2);
    EXPECT_EQ(p->animationFrameCount(), RuzWifiAuthView::kAnimationFrames);
    // Half of the 1000 ms cycle is about picture 19 of 38, at roughly 26.3 ms each. The check
    // accepts any picture but the first, so rounding of the step does not matter; the next 500 ms
    // must wrap around to wifi_0.
    advance(500);
    const QString half = p->statusImageName();
    EXPECT_NE(half, QStringLiteral("wifi_0"));
    advance(500);
    EXPECT_EQ(p->statusImageName(), QStringLiteral("wifi_0")) << "one cycle a second";
    p->setWifiStatus(1);
    EXPECT_FALSE(p->isAnimating());

    // No network names: state 4 and its empty view.
    wifi_->scriptAccount(Account({}));
    // p dangles from here until open() returns the new panel, which asks for the account again and
    // gets the empty list.
    delete panel_;
    p = open();
    EXPECT_EQ(p->wifiStatus(), 4u);
    ASSERT_TRUE(p->isEmptyViewShown());
    EXPECT_EQ(p->emptyView()->titleLabel->text(), Text("WIFI_EMPTY"));
    SaveScreen(console_.view(), "wifi_state_4");
}

TEST_F(WifiPanel, OpensOnTheCurrentNetworkAndHidesTheListForOneName)
{
    wifi_->scriptAccount(Account({"corp"}));
    RuzWifiAuthView* p = open();
    EXPECT_TRUE(p->ssidListButton()->isHidden());
    EXPECT_EQ(p->wifiStatus(), 1u);
    EXPECT_EQ(p->curssidLabel()->text(), QStringLiteral("corp"));
    EXPECT_EQ(p->usernameLabel()->text(), QStringLiteral("alice@corp"));
    EXPECT_EQ(p->passwordLabel()->text(), QStringLiteral("********"));

    wifi_->scriptAccount(Account({"corp", "corp-5g", "lab"}));
    // Set before opening, so the panel starts as joined and has to prefer this name to "corp", the
    // first in the list.
    wifi_->setCurrent("corp-5g");
    delete panel_;
    p = open();
    EXPECT_FALSE(p->ssidListButton()->isHidden());
    EXPECT_EQ(p->wifiStatus(), 3u);
    EXPECT_EQ(p->curssidLabel()->text(), QStringLiteral("corp-5g")) << "the current network, not the first";

    // Unreachable while the machine still names the shown network: state 3 stays.
    for (auto& o : watcher_->observerArray().allObjects())
        o->receivedNetworkNotReachable();
    rt_->RunUntilIdle();
    EXPECT_EQ(p->wifiStatus(), 3u);
    // With no current network the same notification now takes the panel from 3 to 1, so the
    // outcome depends on the name the manager reports and not on the notification alone.
    wifi_->setCurrent("");
    for (auto& o : watcher_->observerArray().allObjects())
        o->receivedNetworkNotReachable();
    rt_->RunUntilIdle();
    EXPECT_EQ(p->wifiStatus(), 1u);

    // The list: another name than the current network turns to joining.
    wifi_->setCurrent("corp-5g");
    // Changing the fake's current network does not tell the panel, which is still at 1 after the
    // loss. State 3 is set by hand so that the choice below has a joined state to leave.
    p->setWifiStatus(3);
    p->ssidListButton()->click();
    rt_->RunUntilIdle();
    RuzAccountChooseAlert* list = p->ssidList();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->items(), (QStringList{"corp", "corp-5g", "lab"}));
    advance(200);
    SaveScreen(console_.view(), "wifi_network_list");
    // Rows count from zero, so 2 is "lab", which differs from the current "corp-5g" and turns
    // state 3 into 1.
    list->didSelectRow(2);
    advance(300);
    EXPECT_EQ(p->curssidLabel()->text(), QStringLiteral("lab"));
    EXPECT_EQ(p->wifiStatus(), 1u);

    // Reveal: the password while selected, the mask otherwise.
    p->seePwdButton()->click();
    EXPECT_EQ(p->passwordLabel()->text(), QStringLiteral("s3cret-Pw"));
    p->seePwdButton()->click();
    EXPECT_EQ(p->passwordLabel()->text(), QStringLiteral("********"));
}

TEST_F(WifiPanel, JoinsOnABackgroundQueueAndTellsTheResult)
{
    // Result 0 ends in state 3. Results 1 and 2 both fall back to state 1 and differ only in the
    // message, which carries the network name.
    struct Row {
        int result;
        uint64_t state;
        QString message;
    } rows[] = {
        {0, 3, Text("WIFI_CONNECT_SUCCESS")},
        {1, 1, QString::fromStdString(FormatWithText(LocalizedString("WIFI_CONNECT_SSID_UNFOUND"), "corp"))},
        {2, 1, QString::fromStdString(FormatWithText(LocalizedString("WIFI_CONNECT_FAILURE"), "corp"))},
    };
    wifi_->scriptAccount(Account({"corp"}));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.result);
        // Without this reset, a current network left by an earlier row could make the panel open
        // in state 3, with a button that leaves instead of joining.
        wifi_->setCurrent("");
        wifi_->joinResult = r.result;
        journal_->clear();
        delete panel_;
        RuzWifiAuthView* p = open();
        ASSERT_EQ(p->wifiStatus(), 1u);
        p->confirmButton()->click();
        // Checked before the runtime runs again, so the state must change within the click itself,
        // ahead of the blocking call on the queue.
        EXPECT_EQ(p->wifiStatus(), 2u) << "joining until the call returns";
        ASSERT_TRUE(rt_->RunUntil([&] { return p->wifiStatus() != 2; }, 5000));
        rt_->RunUntilIdle();
        EXPECT_EQ(p->wifiStatus(), r.state);
        EXPECT_EQ(message(), r.message);
        // The journal was cleared before the panel opened, so this also shows that opening writes
        // nothing to it, and that the click is reported before the join starts.
        EXPECT_EQ(*journal_, (NeighbourJournal{"RUZAnalyticsManager click 总控制台|WiFi_立即连接|",
                                               "RuzWifiManager connectWifi corp"}));
    }
    // Wi-Fi off, no location access: an alert, no join.
    wifi_->setCurrent("");
    delete panel_;
    RuzWifiAuthView* p = open();
    // Switched off only after opening, so it is the button's own check that raises the alert.
    wifi_->wifiOn = false;
    p->confirmButton()->click();
    rt_->RunUntilIdle();
    ASSERT_TRUE(alert());
    EXPECT_EQ(p->wifiStatus(), 1u);
    alert()->dismiss();
    advance(300);
    // Wi-Fi is back on and the first alert dismissed, so the second alert can come only from the
    // missing location access.
    wifi_->wifiOn = true;
    wifi_->locateOn = false;
    p->confirmButton()->click();
    rt_->RunUntilIdle();
    ASSERT_TRUE(alert());
    EXPECT_EQ(p->wifiStatus(), 1u);
}

TEST_F(WifiPanel, LeavesOnlyAfterTheConfirmation)
{
    wifi_->scriptAccount(Account({"corp"}));
    wifi_->setCurrent("corp");
    RuzWifiAuthView* p = open();
    ASSERT_EQ(p->wifiStatus(), 3u);
    p->confirmButton()->click();
    rt_->RunUntilIdle();
    ASSERT_TRUE(alert());
    // Cancelling must leave both the panel's state and the machine's network as they were.
    alert()->cancel();
    advance(300);
    EXPECT_EQ(p->wifiStatus(), 3u);
    EXPECT_EQ(wifi_->curWifiName(), "corp");
    p->confirmButton()->click();
    rt_->RunUntilIdle();
    ASSERT_TRUE(alert());
    advance(300);
    SaveScreen(console_.view(), "wifi_leave_confirmation");
    // Cleared once the alert is up, so the journal holds only what the confirmation itself causes.
    journal_->clear();
    // The button is found by its title, so the test does not depend on the order of the alert's
    // buttons.
    auto buttons = alert()->view()->findChildren<QAbstractButton*>();
    QAbstractButton* confirm = nullptr;
    for (QAbstractButton* b : buttons)
        if (auto* u = qobject_cast<UIButton*>(b); u && u->currentTitle() == Text("WIFI_DISCONNECT_TITLE"))
            confirm = b;
    ASSERT_TRUE(confirm);
    confirm->click();
    advance(300);
    EXPECT_EQ(p->wifiStatus(), 1u);
    EXPECT_EQ(*journal_, (NeighbourJournal{"RUZAnalyticsManager click 总控制台|WiFi_断开连接|",
                                           "RuzWifiManager disconnectWifi"}));
}

TEST_F(WifiPanel, ErrorKeysAndAccountKindsShowTheirTexts)
{
    // The key selects the message and the account kind selects its variant: "WIFI_ERROR_DISABLED"
    // with zovo true gives the title ending in _ZOVO, a button and the forbidden picture, while
    // false gives the _UID title and no button.
    struct Row {
        std::string key;  // as the manager gives it
        bool zovo;
        const char* title;
        const char* button;  // null: hidden
        const char* picture;
    } rows[] = {
        {"WIFI_ERROR_DISABLED", true, "WIFI_ERROR_DISABLED_ZOVO", "WIFI_ERROR_DISABLED_ZOVO_COMFIRM", "empty_wifi_forbidden"},
        {"WIFI_ERROR_DISABLED", false, "WIFI_ERROR_DISABLED_UID", nullptr, "empty_wifi_unconnect"},
        {"WIFI_ERROR_UNCONFIG", true, "WIFI_ERROR_UNCONFIG_ZOVO", "WIFI_ERROR_UNCONFIG_ZOVO_COMFIRM", "empty_wifi_forbidden"},
        {"WIFI_ERROR_UNCONFIG", false, "WIFI_ERROR_UNCONFIG_UID", nullptr, "empty_wifi_unconnect"},
        // A failure without a key: the unconfigured view, not an older account.
        {"", true, "WIFI_ERROR_UNCONFIG_ZOVO", "WIFI_ERROR_UNCONFIG_ZOVO_COMFIRM", "empty_wifi_forbidden"},
        {"", false, "WIFI_ERROR_UNCONFIG_UID", nullptr, "empty_wifi_unconnect"},
    };
    wifi_->scriptAccount(Account({"corp"}));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key + (r.zovo ? " zovo" : " uid"));
        // Account kind and failure are both set before open(), because the error view is already
        // built when it returns.
        acc_->setZovoAccount(r.zovo);
        wifi_->scriptFailure(r.key);
        delete panel_;
        RuzWifiAuthView* p = open();
        ASSERT_TRUE(p->isEmptyViewShown());
        EmptyView* e = p->emptyView();
        EXPECT_EQ(e->titleLabel->text(), Text(r.title));
        EXPECT_EQ(e->imageName().toStdString(), r.picture);
        EXPECT_EQ(e->confirmButton->isHidden(), r.button == nullptr);
        if (r.button) {
            EXPECT_EQ(e->confirmButton->currentTitle(), Text(r.button));
        }
        // r refers into rows, so comparing addresses picks single rows: one screen with the button
        // and one without.
        if (&r == &rows[0] || &r == &rows[3])
            SaveScreen(console_.view(), r.zovo ? "wifi_error_disabled_maker" : "wifi_error_unconfigured_uid");
    }
}

TEST_F(WifiPanel, CopiesThePasswordAsASecretForThirtySeconds)
{
    wifi_->scriptAccount(Account({"corp"}));
    RuzWifiAuthView* p = open();
    p->accountCopyButton()->click();
    rt_->RunUntilIdle();
    EXPECT_EQ(pasteboard_->string(), "alice@corp");
    EXPECT_EQ(message(), Text("COPY_SUCCESS"));
    // One second past the password's limit, to show that no timed clearing applies to the user
    // name.
    rt_->Advance(31000);
    EXPECT_EQ(pasteboard_->string(), "alice@corp") << "a user name stays";

    p->passwordCopyButton()->click();
    rt_->RunUntilIdle();
    EXPECT_EQ(pasteboard_->string(), "s3cret-Pw");
    // The exact match also proves that the user name copied earlier was not recorded as a secret.
    EXPECT_EQ(pasteboard_->secrets(), std::vector<std::string>{"s3cret-Pw"});
    // 29 s and then 1 s more bracket the limit: the password is still there just before 30 s and
    // gone once it is reached.
    rt_->Advance(29000);
    EXPECT_EQ(pasteboard_->string(), "s3cret-Pw");
    rt_->Advance(1000);
    EXPECT_EQ(pasteboard_->string(), "") << "the password is gone after 30 s";

    // Copied over by something else in the meantime: that stays.
    p->passwordCopyButton()->click();
    // The pending clearing still comes due, so it must leave the pasteboard alone when the content
    // is no longer the password.
    pasteboard_->setString("other");
    rt_->Advance(31000);
    EXPECT_EQ(pasteboard_->string(), "other");
}

TEST_F(WifiPanel, APasswordResetOfTheCurrentNetworkJoinsItAgain)
{
    wifi_->scriptAccount(Account({"corp", "lab"}));
    wifi_->setCurrent("corp");
    RuzWifiAuthView* p = open();
    journal_->clear();
    // "lab" is not the current "corp", so the notice carries 0 and nothing is left or joined.
    p->_handleWifiReset("lab", "");
    rt_->RunUntilIdle();
    EXPECT_EQ(*journal_, NeighbourJournal{"RuzWifiManager notifyWithResetCurWifi 0"}) << "another network: a notice only";
    journal_->clear();
    p->_handleWifiReset("corp", "");
    EXPECT_EQ(p->wifiStatus(), 2u);
    ASSERT_TRUE(rt_->RunUntil([&] { return p->wifiStatus() != 2; }, 5000));
    rt_->RunUntilIdle();
    EXPECT_EQ(p->wifiStatus(), 3u);
    // The order is the point: the notice with 1, then leaving, then joining again. No analytics
    // line appears, since no button was clicked.
    EXPECT_EQ(*journal_, (NeighbourJournal{"RuzWifiManager notifyWithResetCurWifi 1", "RuzWifiManager disconnectWifi",
                                           "RuzWifiManager connectWifi corp"}));
    journal_->clear();
    p->_handleWifiDisconnect("corp");
    rt_->RunUntilIdle();
    EXPECT_EQ(*journal_, NeighbourJournal{"RuzWifiManager disconnectWifi"});
}

TEST_F(WifiPanel, BackRemovesThePanel)
{
    wifi_->scriptAccount(Account({"corp"}));
    RuzWifiAuthView* p = open();
    p->backButton()->click();
    // The panel is detached at once but destroyed later, so p is still valid here.
    EXPECT_EQ(p->parentWidget(), nullptr);
    // Qt holds deferred deletions until control returns to an event loop, which a test body does
    // not do, so they are delivered explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(panel_.isNull());
}

}  // namespace
}  // namespace wifitest
