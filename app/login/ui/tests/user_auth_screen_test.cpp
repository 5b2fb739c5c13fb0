// The enterprise authentication-source chooser: its grid, the sign-in page
// request, the https rule, the logon-verify session and MQTT action 24.
#include "app/login/ui/ruz_logon_user_auth_view_controller.h"
#include "app/login/ui/tests/login_screen.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_label.h"

namespace {

// Drives the source chooser the way a user does and reads back what it asks of its collaborators.
// Sources turns type and id pairs into the JSON list the controller takes, and present shows the
// chooser on the fixture's root. A click leaves a page request pending until the test answers or
// fails it through the accounts fake. Results are read from the widgets and from the journal,
// whose entries are picked out by their leading words.
Json::Value Sources(std::initializer_list<std::pair<const char*, const char*>> entries)
{
    Json::Value list(Json::arrayValue);
    for (auto [type, id] : entries) {
        Json::Value e(Json::objectValue);
        // A null pointer leaves the member out of the entry altogether, which is how a test
        // describes a source that has no id.
        if (type) e["type"] = type;
        if (id) e["id"] = id;
        list.append(e);
    }
    return list;
}

class UserAuthScreen : public LoginScreen {
protected:
    RuzLogonUserAuthViewController* present(const Json::Value& list)
    {
        auto* s = new RuzLogonUserAuthViewController("ENT-7", list, root());
        root()->presentViewController(s, false);
        drain();
        return s;
    }
};

TEST_F(UserAuthScreen, ThreeSourcesInTwoRows)
{
    auto* s = present(Sources({{"dingtalk", "11"}, {"feishu", "12"}, {"wecom", "13"}}));
    ASSERT_EQ(s->items().size(), 3u);
    // Two columns share the width with a 16 pixel gap, so a column is half the width less 8. Rows
    // step by 42, the 34 of an item plus 8, and two rows give a content height of 84 because the
    // last row keeps its gap.
    const int w = RuzLogonUserAuthViewController::kItemsWidth / 2 - 8;
    EXPECT_EQ(s->items()[0]->geometry(), QRect(0, 0, w, 34));
    EXPECT_EQ(s->items()[1]->geometry(), QRect(w + 16, 0, w, 34));
    EXPECT_EQ(s->items()[2]->geometry(), QRect(0, 42, w, 34));
    EXPECT_EQ(s->contentHeight(), 84);
    EXPECT_EQ(s->items()[2]->property("tag").toInt(), 13);
    EXPECT_EQ(lines("RuzMqttUtility"), std::vector<std::string>{"RuzMqttUtility connectLogonVerifySession anonymous=1"});
    SaveScreen(mainWindow(), "userauth-three-sources");
}

TEST_F(UserAuthScreen, AnEntryWithoutIdLeavesItsPlaceEmpty)
{
    auto* s = present(Sources({{"dingtalk", "11"}, {"feishu", nullptr}, {"ldap", "14"}}));
    EXPECT_EQ(s->items()[1], nullptr);
    // The place comes from the index in the list, not from the number of items built: index 2 is
    // row 1, column 0, so y is 42 even though index 1 has no item.
    EXPECT_EQ(s->items()[2]->y(), 42);
    EXPECT_EQ(s->items()[2]->x(), 0);
}

TEST_F(UserAuthScreen, AClickOpensTheHttpsPageOnce)
{
    auto* s = present(Sources({{"oauth2", "21"}}));
    click(s->items()[0]);
    EXPECT_EQ(lines("Accounts getUserAuthPage"), std::vector<std::string>{"Accounts getUserAuthPageWithCode ENT-7|21"});
    EXPECT_FALSE(s->view()->isEnabled()) << "no second click while the page is asked for";
    click(s->items()[0]);
    EXPECT_EQ(count("Accounts getUserAuthPage"), 1u);
    Json::Value page(Json::objectValue);
    page["goto"] = "https://sso.example.test/login?state=1";
    // Answering the pending request enables the view again, and the address reaches the service
    // with its query unchanged.
    accounts->answerPage(page);
    EXPECT_TRUE(s->view()->isEnabled());
    EXPECT_EQ(lines("Service openWeb"), std::vector<std::string>{"Service openWeb https://sso.example.test/login?state=1"});
}

TEST_F(UserAuthScreen, OnlyAnHttpsPageOpens)
{
    auto* s = present(Sources({{"oauth2", "21"}}));
    // The rounds share one chooser, so a refused address must also enable the view again, or the
    // next click would send no request.
    for (const char* bad : {"http://sso.example.test/login", "javascript:alert(1)", "file:///etc/passwd", ""}) {
        SCOPED_TRACE(bad);
        click(s->items()[0]);
        Json::Value page(Json::objectValue);
        page["goto"] = bad;
        accounts->answerPage(page);
        EXPECT_EQ(s->errorLabel()->text(), "Signing in through the source failed, please try again.");
    }
    EXPECT_EQ(count("Service openWeb"), 0u);
}

TEST_F(UserAuthScreen, FailuresAndActionTwentyFourShowOnTheErrorLine)
{
    auto* s = present(Sources({{"oauth2", "21"}, {"ldap", "22"}}));
    click(s->items()[1]);
    // A failure that carries a message shows that message as it stands. It differs from the
    // general text, so the later change made by action 24 can be seen.
    accounts->fail(0, "匿名mqtt未连接");
    EXPECT_EQ(s->errorLabel()->text(), QString::fromUtf8("匿名mqtt未连接"));
    EXPECT_TRUE(s->view()->isEnabled());
    mqtt->dispatch(23, Json::Value());
    EXPECT_EQ(s->errorLabel()->text(), QString::fromUtf8("匿名mqtt未连接")) << "other actions change nothing";
    mqtt->dispatch(24, Json::Value());
    EXPECT_EQ(s->errorLabel()->text(), "Signing in through the source failed, please try again.");
    SaveScreen(mainWindow(), "userauth-error");
}

TEST_F(UserAuthScreen, LeavingKeepsTheSessionOnlyWhileALogonRuns)
{
    auto* s = present(Sources({{"oauth2", "21"}}));
    // State 1 stands for a logon in progress, so going back must leave the verify session
    // connected for it. With state 0 the same step disconnects it.
    accounts->setAccountState(1);
    click(s->backButton());
    drain();
    EXPECT_EQ(count("RuzMqttUtility disconnectLogonVerifySession"), 0u);
    accounts->setAccountState(0);
    auto* t = present(Sources({{"oauth2", "21"}}));
    t->backButtonClickAction();
    drain();
    EXPECT_EQ(count("RuzMqttUtility disconnectLogonVerifySession"), 1u);
    EXPECT_EQ(root()->presentedViewController(), nullptr);
}

}  // namespace

#include "app/login/ruz_login_acc_mgr.h"

namespace {

// The program's accounts seam reaches the shared account manager.
TEST_F(UserAuthScreen, TheLiveAccountsSeamForwardsToTheAccountManager)
{
    auto manager = RuzLoginAccMgr::create();
    // The shared manager is process-wide, so the previous one is kept here and put back at the end
    // for the tests that follow.
    auto previous = RuzLoginAccMgr::installShared(manager);
    auto live = MakeLiveLogonScreenAccounts();
    EXPECT_EQ(live->accountState(), 0);
    auto m = std::make_shared<RuzAccLogonModel>();
    m->accountName = "alice";
    live->setLogonModel(m);
    EXPECT_EQ(manager->logonModel()->accountName, "alice");
    EXPECT_EQ(live->logonModel()->accountName, "alice");
    EXPECT_FALSE(live->hasDevopsMembers());
    RuzLoginAccMgr::installShared(previous);
}

}  // namespace
