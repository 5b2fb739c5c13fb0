// The empty-state view's statuses for both account kinds, and its buttons.
#include "app/api/fake_acc_mgr.h"
#include "app/widgets/empty_view.h"
#include "app/widgets/tests/widget_screen.h"

namespace {

// Checks which text, button and picture an empty-state view shows for a status number and an
// account kind, and how its clicks are passed on. The fixture installs a fake account manager and
// puts the previous one back when it is destroyed, so a test chooses the account kind first and
// then calls setStatus(). Clicks go both to the callback given to the constructor and to a
// delegate, and the virtual clock moves time past the limit on repeated clicks.
class EmptyScreen : public WidgetScreen {
protected:
    // The fake is built in the initialiser list, so it exists when the body installs it. install()
    // hands back the manager it replaced, which the destructor needs.
    EmptyScreen() : accounts(std::make_shared<FakeAccMgr>()) { previous = RuzAccMgr::install(accounts); }
    ~EmptyScreen() override { RuzAccMgr::install(previous); }
    std::shared_ptr<FakeAccMgr> accounts;
    std::shared_ptr<RuzAccMgr> previous;
};

// One expectation: the status and account kind go in, and the text, button title and image must
// come out.
struct Row {
    uint64_t status;
    bool zovo;
    const char* text;    // "" keeps the previous text
    const char* button;  // null: hidden
    const char* image;
};

TEST_F(EmptyScreen, StatusTableForBothAccountKinds)
{
    // Statuses 4 to 7 have two rows because their text or button depends on the account kind. The
    // others are checked with a non-zovo account.
    const Row rows[] = {
        {0, false, "The virtual network is not connected. Connect to see its members.", "Connect now", "empty_unconnect"},
        {1, false, "The virtual network is not connected. Connect to see its members.", "Connect now", "empty_unconnect"},
        {2, false, "Loading…", nullptr, "empty_unconnect"},
        {3, false, "", "Reload", "empty_connect_error"},
        {4, false, "This account has no permission to use the network. Please contact the administrator.", nullptr,
         "empty_connect_error"},
        {4, true, "Your account has no permission to use this network. Ask the administrator to add you, or apply for access.",
         "Apply for access", "empty_connect_error"},
        {5, false, "The network's service has expired. Please contact the administrator to renew it.", nullptr,
         "empty_expire"},
        {5, true, "The network's service has expired. Renew it to go on using the network.", "Renew", "empty_expire"},
        {6, false, "This account has been forbidden to use the network. Please contact the administrator.", nullptr,
         "empty_connect_error"},
        {6, true, "Your account has been forbidden to use this network.", "See why", "empty_connect_error"},
        {7, false, "The administrator has switched the network off. Please contact the administrator.", nullptr,
         "empty_connect_error"},
        {7, true, "The administrator has switched this network off.", "Contact the administrator", "empty_connect_error"},
        {8, false, "The network could not be distributed to this device. Please connect again.", "Connect now",
         "empty_connect_error"},
        {9, false, "The operations view is not available for this network.", nullptr, "empty_devops_unable"},
        {10, false, "Layer-2 networks are not supported on this device.", nullptr, "empty_devops_unable"},
    };
    for (const Row& r : rows) {
        accounts->setZovoAccount(r.zovo);
        EmptyView v;
        v.resize(800, 500);
        // From the loading state (or, for it, from 1), so a text the row keeps is known.
        v.setStatus(r.status == 2 ? 1 : 2);
        // Shown by hand first, so that the hidden check at the end proves that setStatus() hides
        // it.
        v.subButton->setHidden(false);
        // A repeated status is ignored, which is why row 2 has to start from 1: from 2 this call
        // would do nothing.
        v.setStatus(r.status);
        // Names the row in a failure message, for example "4 zovo".
        std::string what = std::to_string(r.status) + (r.zovo ? " zovo" : " uid");
        // Status 3 has an empty text and must keep the "Loading…" that status 2 has just set.
        EXPECT_EQ(v.titleLabel->text(), *r.text ? QString::fromUtf8(r.text) : QString("Loading…")) << what;
        EXPECT_EQ(v.confirmButton->isHidden(), r.button == nullptr) << what;
        if (r.button) {
            EXPECT_EQ(v.confirmButton->currentTitle(), QString::fromUtf8(r.button)) << what;
        }
        EXPECT_EQ(v.imageName(), r.image) << what;
        EXPECT_TRUE(v.subButton->isHidden()) << what;
    }
    // 11: the buttons alone.
    for (bool zovo : {false, true}) {
        accounts->setZovoAccount(zovo);
        EmptyView v;
        // Status 2 hides the confirm button and sets the title. The visible button afterwards is
        // then the work of status 11, while the title must be left over from here.
        v.setStatus(2);
        v.subButton->setHidden(false);
        v.setStatus(11);
        EXPECT_FALSE(v.confirmButton->isHidden());
        EXPECT_TRUE(v.subButton->isHidden());
        EXPECT_EQ(v.titleLabel->text(), "Loading…");
        EXPECT_EQ(v.status(), 11u);
    }
}

TEST_F(EmptyScreen, FirstStatusZeroAppliesItsRow)
{
    // A new view shows a failed connection before it gets a status. If the check for repeated
    // statuses took 0 as the starting value, setStatus(0) would be skipped and this text would
    // stay.
    EmptyView v;
    EXPECT_EQ(v.titleLabel->text(), "The connection failed. Please check your network and try again.");
    EXPECT_EQ(v.confirmButton->currentTitle(), "Reload");
    v.setStatus(0);
    EXPECT_EQ(v.titleLabel->text(), "The virtual network is not connected. Connect to see its members.");
    EXPECT_EQ(v.confirmButton->currentTitle(), "Connect now");
}

TEST_F(EmptyScreen, SameStatusTwiceDoesNotLookAtTheAccountAgain)
{
    accounts->setZovoAccount(false);
    EmptyView v;
    v.setStatus(4);
    // The account kind changes between two equal statuses. Looking at the account again would show
    // the "Apply for access" button and the longer text of the zovo row.
    accounts->setZovoAccount(true);
    v.setStatus(4);
    EXPECT_TRUE(v.confirmButton->isHidden());
    EXPECT_EQ(v.titleLabel->text(), "This account has no permission to use the network. Please contact the administrator.");
}

// Counts the two operations apart, so a click reported to the wrong one would show.
struct CountingDelegate : EmptyViewDelegate {
    int confirms = 0, subs = 0;
    void confirmButtonCick(EmptyView*) override { ++confirms; }
    void subButtonCick(EmptyView*) override { ++subs; }
};

TEST_F(EmptyScreen, ClicksWithinASecondCountOnce)
{
    int callbacks = 0;
    EmptyView v([&] { ++callbacks; });
    CountingDelegate delegate;
    v.setDelegate(&delegate);
    v.resize(800, 500);
    v.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&v));
    click(v.confirmButton);
    // The clicks fall at 0, 500 and 1100 ms. The second is dropped, and the third counts although
    // it comes 600 ms after the second, so a dropped click does not start the second anew.
    advance(500);
    click(v.confirmButton);
    EXPECT_EQ(callbacks, 1);
    EXPECT_EQ(delegate.confirms, 1);
    advance(600);
    click(v.confirmButton);
    EXPECT_EQ(callbacks, 2);
    EXPECT_EQ(delegate.confirms, 2);
    v.subButton->setHidden(false);
    // The button was just made visible, so it is laid out before the click aims at it.
    v.layoutSubviews();
    // No time is advanced after the last confirm click, yet this one counts: the two buttons do
    // not share the one-second limit.
    click(v.subButton);
    EXPECT_EQ(delegate.subs, 1);
}

TEST_F(EmptyScreen, PlainDelegateAndGoneDelegate)
{
    int callbacks = 0;
    EmptyView v([&] { ++callbacks; });
    v.resize(800, 500);
    v.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&v));
    {
        EmptyViewDelegate plain;  // implements neither operation
        v.setDelegate(&plain);
        click(v.confirmButton);
        EXPECT_EQ(callbacks, 1);
    }
    // The inner scope has ended and destroyed the delegate, and the view's reference has cleared
    // itself.
    EXPECT_EQ(v.delegate(), nullptr) << "held weakly";
    // Moves past the one-second limit. Without it the click would be dropped and the count would
    // stay at 1.
    advance(1100);
    click(v.confirmButton);
    EXPECT_EQ(callbacks, 2);
}

// Repeats the account set-up of EmptyScreen, because the Chinese texts need a different base
// class.
class ChineseEmptyScreen : public ChineseWidgetScreen {
protected:
    ChineseEmptyScreen() : accounts(std::make_shared<FakeAccMgr>()) { previous = RuzAccMgr::install(accounts); }
    ~ChineseEmptyScreen() override { RuzAccMgr::install(previous); }
    std::shared_ptr<FakeAccMgr> accounts;
    std::shared_ptr<RuzAccMgr> previous;
};

TEST_F(ChineseEmptyScreen, EmptyStatesInChinese)
{
    accounts->setZovoAccount(true);
    EmptyView v;
    v.resize(800, 500);
    v.setStatus(0);
    EXPECT_EQ(v.titleLabel->text(), QString::fromUtf8("虚拟网络未连接，连接后即可查看成员。"));
    SaveScreen(&v, "empty-unconnect-zh");
    v.setStatus(5);
    SaveScreen(&v, "empty-expire-zovo-zh");
}

}  // namespace
