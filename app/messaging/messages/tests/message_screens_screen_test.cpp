// The message list in the option pane of the 800 x 548 main window and the
// detail panel over it, on the real message centre over a temporary table.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTextEdit>

#include "app/messaging/messages/ruz_message_detail_view_controller.h"
#include "app/messaging/messages/ruz_message_view_controller.h"
#include "app/messaging/messages/tests/message_test_env.h"
#include "app/shell/mainwindow/main_screen_registry.h"
#include "app/testkit/neighbours/login_neighbour_fakes.h"
#include "app/shell/settings/ruz_mac_option_view_controller.h"
#include "app/widgets/tests/widget_screen.h"

namespace {

using messagetest::MessageEnv;
using messagetest::Push;

// Fixture shared by the Chinese and English screens; Base supplies the scene, the window and the
// clock. Base depends on the template parameter, so its members are reached through this->. The
// three tests' doubles are process-wide installs, swapped in by the constructor and swapped back
// by the destructor.
template <typename Base>
class MessageScreenBase : public Base {
protected:
    // Each Install returns a value that is kept and installed again at the end. The journal is
    // declared ahead of those members, so it exists when both recorders receive it. The installed
    // message centre is a separate object from the member named center; both work on the same
    // table.
    MessageScreenBase()
        : journal(std::make_shared<NeighbourJournal>()),
          analytics_(RUZAnalyticsManager::Install(std::make_shared<RecordingAnalyticsManager>(journal))),
          router_(RuzWebPageRouter::Install(std::make_shared<RecordingWebPageRouter>(journal))),
          manager_(RuzMessageManager::Install(RuzMessageCenter::center()))
    {
        MainScreenRegistry::shared().addController("RuzMessageViewController", [](const Json::Value&) {
            return static_cast<UIViewController*>(new RuzMessageViewController);
        });
    }
    ~MessageScreenBase() override
    {
        // The body of a destructor runs before members are destroyed, so env and the journal are
        // still alive while the installs are undone, in the reverse of their order.
        MainScreenRegistry::shared().clear();
        RuzMessageManager::Install(manager_);
        RuzWebPageRouter::Install(router_);
        RUZAnalyticsManager::Install(analytics_);
    }

    // The option pane beside the window's menu column, on its messages section.
    RuzMessageViewController* openMessages()
    {
        // The pane starts at x 80 and is 720 wide, which fills the 800 wide window to its right
        // edge. Queued work is drained once after showing and again after the section is chosen,
        // so the list is ready on return.
        pane = new RuzMacOptionViewController;
        this->root()->addChildViewController(pane);
        pane->view()->setParent(this->root()->view());
        pane->view()->setGeometry(80, 0, 720, 548);
        pane->view()->show();
        this->drain();
        pane->chooseIndex(1);
        this->drain();
        auto* list = qobject_cast<RuzMessageViewController*>(pane->currentVC());
        // An ASSERT cannot be used in a function that returns a value, so a failed cast is
        // reported here and returned as null; callers must check before using the list.
        EXPECT_NE(list, nullptr);
        return list;
    }
    // A, B, C in that order: only A unread; A and B with an address.
    void insertThree()
    {
        // Addresses and read flags differ so that each row covers another case: A has an address
        // but no caption, B has both, and C has neither. The drain at the end delivers the posts
        // to the list.
        Json::Value a(Json::objectValue), b(Json::objectValue), c(Json::objectValue);
        a["url"] = "https://notice.example.test/a";
        b["url"] = "https://notice.example.test/b";
        b["btntext"] = "去看看";
        b["isread"] = "1";
        c["isread"] = "1";
        center.insertMessageAndNotify(Push("alice-vpn", "A 系统维护通知", a));
        center.insertMessageAndNotify(Push("alice-vpn", "B 新功能上线", b));
        center.insertMessageAndNotify(Push("alice-vpn", "C 账单提醒", c));
        this->drain();
    }
    std::vector<std::string> titles(RuzMessageViewController* list)
    {
        // Asking rowView for a row makes it if needed, so rows outside the view are read too. A
        // dash stands for a row without a title label.
        std::vector<std::string> out;
        for (int r = 0; r < list->numberOfRows(); ++r) {
            auto* label = list->rowView(r)->template findChild<UILabel*>("messageTitle");
            out.push_back(label ? label->text().toStdString() : "-");
        }
        return out;
    }
    // Looks for the dot's existence, not its visibility: a read row must have no such child. A
    // null row also gives false, so expecting false does not prove that the row exists.
    static bool dotted(QWidget* row) { return row && row->findChild<QWidget*>("messageUnreadDot"); }
    // Visibility is taken relative to the window, so the answer does not depend on the window
    // itself being on screen. Null counts as not shown.
    static bool shown(QWidget* w) { return w && w->isVisibleTo(w->window()); }
    // Null when nothing is presented, which is how the tests see that the panel has closed.
    RuzMessageDetailViewController* detail(RuzMessageViewController* list)
    {
        return qobject_cast<RuzMessageDetailViewController*>(list->presentedViewController());
    }
    // Searching backwards from position 0 can match only at the start, so this keeps the journal
    // lines that begin with the prefix, in the order they were recorded.
    std::vector<std::string> lines(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const std::string& l : *journal)
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    template <typename T>
    T* inWindow(const char* name)
    {
        return this->mainWindow()->template findChild<T*>(name);
    }

    // Uses the base's scene, which is built before any member here.
    MessageEnv<AppScene> env{this->scene};
    RuzMessageCenter center;
    std::shared_ptr<NeighbourJournal> journal;
    RuzMacOptionViewController* pane = nullptr;

private:
    std::shared_ptr<RUZAnalyticsManager> analytics_;
    std::shared_ptr<RuzWebPageRouter> router_;
    std::shared_ptr<RuzMessageManager> manager_;
};

using MessageScreens = MessageScreenBase<ChineseWidgetScreen>;
using EnglishMessageScreens = MessageScreenBase<WidgetScreen>;

TEST_F(MessageScreens, EmptyThenThreeMessagesNewestFirst)
{
    RuzMessageViewController* list = openMessages();
    ASSERT_NE(list, nullptr);
    EmptyView* empty = list->emptyView();
    EXPECT_TRUE(shown(empty));
    EXPECT_EQ(empty->imageName(), "empty_message");
    EXPECT_EQ(empty->titleLabel->text(), QString::fromUtf8("暂无消息"));
    EXPECT_FALSE(shown(list->clearButton()));
    SaveScreen(mainWindow(), "messages-empty");

    insertThree();
    EXPECT_FALSE(shown(empty));
    EXPECT_TRUE(shown(list->clearButton()));
    EXPECT_EQ(list->clearButton()->size(), QSize(100, 32));
    EXPECT_EQ(list->clearButton()->x(), 20);
    // QRect's bottom is y + height - 1, so one is added to get the real edge: a button at y 488
    // and 32 high has bottom 519 and ends at 520.
    EXPECT_EQ(list->clearButton()->geometry().bottom() + 1, list->view()->height() - 28);
    EXPECT_EQ(list->clearButton()->currentTitle(), QString::fromUtf8("清空"));
    ASSERT_EQ(list->numberOfRows(), 3);
    EXPECT_EQ(titles(list), (std::vector<std::string>{"C 账单提醒", "B 新功能上线", "A 系统维护通知"}));
    for (int r = 0; r < 3; ++r) EXPECT_EQ(list->rowView(r)->height(), 48);
    // Rows run opposite to insertion: of three records, the first filed is row 2, so A, the only
    // unread one, carries the dot there.
    EXPECT_FALSE(dotted(list->rowView(0)));
    EXPECT_FALSE(dotted(list->rowView(1)));
    EXPECT_TRUE(dotted(list->rowView(2)));
    EXPECT_TRUE(shown(pane->redImage()));
    SaveScreen(mainWindow(), "messages-list");
}

TEST_F(MessageScreens, OpeningAMessageMarksItReadAndShowsThePanel)
{
    RuzMessageViewController* list = openMessages();
    ASSERT_NE(list, nullptr);
    insertThree();
    click(list->rowView(2));  // A, unread, with an address and no caption
    drain();
    RuzMessageDetailViewController* d = detail(list);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->model().title, "A 系统维护通知");
    // Read once presented, while the panel is still open.
    EXPECT_FALSE(dotted(list->rowView(2)));
    EXPECT_FALSE(center.unread());
    EXPECT_FALSE(shown(pane->redImage()));
    // The panel waits its full width of 380 outside the right edge, and a padding of 0 is its
    // resting place.
    EXPECT_EQ(d->sideBackgrounRightPadding(), -380);
    advance(100);
    // Strict bounds show that it is moving at 100 ms without tying the test to an easing curve; at
    // 250 ms in total it must have arrived.
    EXPECT_GT(d->sideBackgrounRightPadding(), -380);
    EXPECT_LT(d->sideBackgrounRightPadding(), 0);
    advance(150);
    EXPECT_EQ(d->sideBackgrounRightPadding(), 0);
    // Measured against the whole 800 wide window, not the 720 wide pane: the left edge is at 420.
    EXPECT_EQ(d->contentView->geometry(), QRect(800 - 380, 0, 380, 548));
    ASSERT_TRUE(shown(d->detaiButton));
    EXPECT_EQ(d->detaiButton->currentTitle(), QString::fromUtf8("查看详情"));
    EXPECT_EQ(d->contenTextView->toPlainText(), QString::fromUtf8("A 系统维护通知 content"));
    SaveScreen(mainWindow(), "messages-detail-with-button");

    // The recording router only writes to the journal, so the address is checked without opening a
    // page.
    click(d->detaiButton);
    drain();
    EXPECT_EQ(lines("RuzWebPageRouter"),
              std::vector<std::string>{"RuzWebPageRouter open https://notice.example.test/a"});
    EXPECT_EQ(detail(list), d);  // the detail stays

    // The dimmed area closes it: out to -200 with a fade, then gone.
    click(d->backgroundView, QPoint(100, 300));
    // Partway out at 100 ms; once the remaining 150 ms have passed and the queue is drained, the
    // list presents nothing.
    advance(100);
    EXPECT_LT(d->sideBackgrounRightPadding(), 0);
    EXPECT_GT(d->sideBackgrounRightPadding(), -200);
    advance(150);
    drain();
    EXPECT_EQ(detail(list), nullptr);
}

TEST_F(MessageScreens, CaptionsAndAMessageWithoutAnAddress)
{
    RuzMessageViewController* list = openMessages();
    ASSERT_NE(list, nullptr);
    insertThree();
    click(list->rowView(1));  // B: its own caption
    drain();
    // Lets the entrance finish before the panel is examined.
    advance(250);
    ASSERT_NE(detail(list), nullptr);
    EXPECT_EQ(detail(list)->detaiButton->currentTitle(), QString::fromUtf8("去看看"));
    // Closed without animation, so draining is enough and the clock need not move before the next
    // click.
    detail(list)->dismissViewController(false);
    drain();
    click(list->rowView(0));  // C: no address, no button
    drain();
    advance(250);
    ASSERT_NE(detail(list), nullptr);
    // The button may exist but must not be visible, since C has no address to open.
    EXPECT_FALSE(shown(detail(list)->detaiButton));
    SaveScreen(mainWindow(), "messages-detail-without-button");
}

TEST_F(MessageScreens, ClearingAsksFirstAndEmptiesTheList)
{
    RuzMessageViewController* list = openMessages();
    ASSERT_NE(list, nullptr);
    insertThree();
    // Filed under another network, so the list stays at three rows, and the row must survive the
    // clearing below.
    center.insertMessageAndNotify(Push("bob-vpn", "bob's"));
    drain();
    click(list->clearButton());
    drain();
    advance(250);
    // The alert is searched for from the main window, so the test does not depend on which view
    // holds it.
    auto* cancel = inWindow<QAbstractButton>("alertCancelButton");
    ASSERT_NE(cancel, nullptr);
    EXPECT_TRUE(shown(cancel));
    auto* alertTitle = inWindow<UILabel>("alertTitle");
    ASSERT_NE(alertTitle, nullptr);
    EXPECT_EQ(alertTitle->text(), QString::fromUtf8("清空消息"));
    SaveScreen(mainWindow(), "messages-clear-alert");
    click(cancel);
    drain();
    advance(250);
    // Cancelling leaves the rows in place and records no click; the click is expected in the
    // journal only after confirming.
    EXPECT_EQ(list->numberOfRows(), 3);
    EXPECT_TRUE(lines("RUZAnalyticsManager").empty());

    advance(CustomConfirmButton::kClickGuardMs);  // the button's guard against double clicks
    click(list->clearButton());
    drain();
    advance(250);
    auto* confirm = inWindow<QAbstractButton>("alertConfirmButton");
    ASSERT_NE(confirm, nullptr);
    click(confirm);
    drain();
    advance(250);
    // Drained again after the clock has moved, so that work queued while the alert closes is also
    // done before the list is checked.
    drain();
    EXPECT_EQ(list->numberOfRows(), 0);
    EXPECT_TRUE(shown(list->emptyView()));
    EXPECT_FALSE(shown(list->clearButton()));
    EXPECT_EQ(lines("RUZAnalyticsManager"),
              std::vector<std::string>{"RUZAnalyticsManager click 导航栏|我的消息_消息列表_清空|"});
    EXPECT_EQ(env.allRows().size(), 1u);  // bob's network keeps its message
    SaveScreen(mainWindow(), "messages-cleared");
}

// Only the app's own captions change with the language: message titles are data and stay as sent.
// A has no caption of its own, so its button shows the translated default.
TEST_F(EnglishMessageScreens, TheListInEnglish)
{
    RuzMessageViewController* list = openMessages();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->emptyView()->titleLabel->text(), "No messages");
    insertThree();
    EXPECT_EQ(list->clearButton()->currentTitle(), "Clear");
    EXPECT_EQ(titles(list).front(), "C 账单提醒");
    SaveScreen(mainWindow(), "messages-list-en");
    click(list->rowView(2));
    drain();
    advance(250);
    ASSERT_NE(detail(list), nullptr);
    EXPECT_EQ(detail(list)->detaiButton->currentTitle(), "View details");
    SaveScreen(mainWindow(), "messages-detail-en");
}

}  // namespace
