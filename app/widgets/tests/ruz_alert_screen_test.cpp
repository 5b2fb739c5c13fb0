// The modal alert host and its standard card, clicked as a user would.
#include <QLineEdit>

#include "app/widgets/fake_alert_card_factory.h"
#include "app/widgets/ruz_alert.h"
#include "app/widgets/ruz_mac_normal_alert_view.h"
#include "app/widgets/tests/widget_screen.h"
#include "app/widgets/theme/ui_image.h"

namespace {

// Presents modal alerts on the root controller and works their cards through button clicks on a
// virtual clock. AlertScreen finds the alert by asking for the topmost controller, and takes the
// standard card from that host. press() clicks a button by its object name and then drains, so
// that closing and callbacks are finished before a test looks. AlertCards swaps in a recording
// card factory for the forced upgrade, upgrade and bind-mobile alerts, whose callbacks the tests
// then fire themselves. The coloured square serves as a status image of a known size.
QImage Square(int side)
{
    QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor(245, 166, 35));
    return img;
}

class AlertScreen : public WidgetScreen {
protected:
    // Null when nothing is presented and also when the topmost controller is of another type, so a
    // null result is how the tests see that an alert has closed.
    RuzAlert* open() const
    {
        auto* top = UIApplication::sharedApplication()->_topViewController();
        return qobject_cast<RuzAlert*>(top);
    }
    // Null without an open alert and also when the alert holds another kind of card.
    RuzMacNormalAlertView* card() const
    {
        RuzAlert* a = open();
        return a ? qobject_cast<RuzMacNormalAlertView*>(a->card()) : nullptr;
    }
    void press(const char* name)
    {
        auto* b = card() ? card()->findChild<UIButton*>(name) : nullptr;
        // A failed ASSERT leaves this helper only, and the calling test goes on with its next
        // line.
        ASSERT_TRUE(b) << name;
        click(b);
        drain();
    }
    // The default texts matter. A non-empty box text shows the check box, and an empty but
    // non-null cancel title gives the stock "Cancel", while a null one would hide the button.
    RuzAlert* standard(std::function<void(bool)> confirm, std::function<void()> cancel,
                       const QString& box = "Don't ask again", const QString& cancelTitle = "")
    {
        return RuzAlert::alertWithViewController(root(), UIImage::imageNamed("alert_status_warning"), "Disconnect?",
                                                 "Members will not reach this device until you connect again.", box,
                                                 cancelTitle, "", std::move(confirm), std::move(cancel));
    }
};

TEST_F(AlertScreen, CardIsCentredOnTheMainWindowAfterTheFade)
{
    ASSERT_TRUE(standard(nullptr, nullptr));
    RuzAlert* host = open();
    ASSERT_TRUE(host);
    // Runs past the end of the fade, so the backdrop has its final darkness when the window is
    // grabbed.
    advance(RuzAlert::kFadeMs + 50);
    RuzMacNormalAlertView* c = card();
    EXPECT_EQ(c->x(), qRound((800 - c->width()) / 2.0));
    EXPECT_EQ(c->y(), qRound((548 - c->height()) / 2.0));
    EXPECT_EQ(host->view()->geometry(), QRect(0, 0, 800, 548)) << "the backdrop covers the window";
    // The pixel read below is close to the lower left corner, well away from the centred card, so
    // it shows the backdrop over the bare window.
    QImage shot = mainWindow()->grab().toImage();
    // The window's background under black at 0.4: 18 * 0.6 ≈ 11.
    EXPECT_NEAR(shot.pixelColor(5, 540).red(), 11, 2);
    SaveScreen(mainWindow(), "alert-standard");
}

TEST_F(AlertScreen, HostPlacesAnyCardByTheFixedWindowSize)
{
    struct Case {
        QSize size;
        QPoint at;
    };
    // The position is half of what the card leaves free in 800 x 548: (800 - 300) / 2 = 250 and
    // (548 - 300) / 2 = 124, then (800 - 400) / 2 = 200 and (548 - 200) / 2 = 174.
    for (const Case& c : {Case{{300, 300}, {250, 124}}, Case{{400, 200}, {200, 174}}}) {
        auto* host = new RuzAlert;
        // A bare card sized by hand, so the position depends on nothing but the size.
        auto* card = new RuzAlert_baseContent;
        card->resize(c.size);
        host->alertWithViewcontroller(root(), card);
        // Checked without advancing the clock: the card is in place from the start and does not
        // wait for the fade.
        EXPECT_EQ(card->pos(), c.at) << c.size.width() << "x" << c.size.height();
        // Clears the root for the next case, since presenting over an open alert would replace it.
        host->dismiss();
        drain();
    }
}

TEST_F(AlertScreen, ConfirmReportsTheBoxStateAfterTheHostIsGone)
{
    struct Case {
        int boxClicks;
        bool expected;
    };
    // A click flips the box, so none reports false, one reports true and two report false again.
    for (Case c : {Case{0, false}, Case{1, true}, Case{2, false}}) {
        // An optional tells a callback that never ran from one that was given false.
        std::optional<bool> got;
        bool hostGoneAtCallback = false;
        standard([&](bool box) {
            got = box;
            // Has to be read inside the callback, as this is about the moment it runs: the root
            // must already be free of the alert.
            hostGoneAtCallback = root()->presentedViewController() == nullptr;
        }, nullptr);
        for (int i = 0; i < c.boxClicks; ++i)
            press("alertClickBox");
        // press() drains, so the callback has run before the locals it captured by reference go
        // out of scope.
        press("alertConfirmButton");
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, c.expected) << c.boxClicks << " clicks on the box";
        EXPECT_TRUE(hostGoneAtCallback);
        EXPECT_EQ(open(), nullptr);
    }
}

TEST_F(AlertScreen, CancelClosesThenRunsTheCancelCallback)
{
    int cancels = 0, confirms = 0;
    standard([&](bool) { ++confirms; }, [&] { ++cancels; });
    EXPECT_EQ(card()->cancelButton->currentTitle(), "Cancel") << "ALERT_CANCEL for an empty title";
    EXPECT_EQ(card()->confirmButton->currentTitle(), "OK") << "ALERT_SURE for an empty title";
    press("alertCancelButton");
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(confirms, 0);
    EXPECT_EQ(open(), nullptr);
}

TEST_F(AlertScreen, NullCancelTitleHidesCancelAndNullTitleShowsNone)
{
    // A null string and an empty one differ for the cancel title: null hides the button, while ""
    // would give the default text. The null title hides its label, and the empty box text hides
    // the check box.
    RuzAlert::alertWithViewController(root(), QImage(), QString(), "Saved.", "", QString(), "Done", nullptr, nullptr);
    ASSERT_TRUE(card());
    EXPECT_TRUE(card()->cancelButton->isHidden());
    EXPECT_TRUE(card()->alertTitle->isHidden());
    EXPECT_TRUE(card()->clickBox->isHidden());
    EXPECT_EQ(card()->confirmButton->currentTitle(), "Done");
    EXPECT_EQ(card()->textLeft(), RuzMacNormalAlertView::kMargin) << "no image: the text at the left edge";
    advance(RuzAlert::kFadeMs + 50);
    SaveScreen(mainWindow(), "alert-no-title-no-cancel");
}

TEST_F(AlertScreen, StatusImageGapFollowsTheImageSize)
{
    struct Case {
        int side;
        qreal gap;
    };
    // The text starts at the margin plus the image plus the gap. For the 24-point image that is
    // kMargin + 24 + 16 = kMargin + 40.
    for (Case c : {Case{16, RuzMacNormalAlertView::kImageGap}, Case{24, 16}}) {
        auto* v = RuzMacNormalAlertView::alertWithStatusImg(Square(c.side), "t", "m", "", "", "", nullptr, nullptr);
        EXPECT_EQ(v->imageRightPadding.constant, c.gap) << c.side;
        EXPECT_EQ(v->textLeft(), RuzMacNormalAlertView::kMargin + c.side + c.gap);
        // These cards are not handed to a host, so the test deletes them itself.
        delete v;
    }
    auto* none = RuzMacNormalAlertView::alertWithStatusImg(QImage(), "t", "m", "", "", "", nullptr, nullptr);
    // Without an image the gap constraint has the priority 200 and adds nothing to the text's
    // position.
    EXPECT_EQ(none->imageRightPadding.priority, 200);
    EXPECT_EQ(none->textLeft(), RuzMacNormalAlertView::kMargin);
    delete none;
}

TEST_F(AlertScreen, CardIs140HigherThanItsMessage)
{
    auto* shortCard = RuzMacNormalAlertView::alertWithStatusImg(QImage(), "t", "One line.", "", "", "", nullptr, nullptr);
    // Repeated so that the text has to wrap. The last check, that this card is the taller one,
    // shows that the two cards really had messages of different heights.
    QString longText = QString("A longer message that wraps over several lines of the card. ").repeated(4);
    auto* longCard = RuzMacNormalAlertView::alertWithStatusImg(QImage(), "t", longText, "", "", "", nullptr, nullptr);
    // The rest of the card takes 140 whatever the message needs, so a message 40 high gives a card
    // of 180. The tolerance of 1 leaves room for rounding.
    for (auto* c : {shortCard, longCard})
        EXPECT_NEAR(c->height() - c->destrLabel->height(), 140, 1);
    EXPECT_GT(longCard->height(), shortCard->height());
    delete shortCard;
    delete longCard;
}

TEST_F(AlertScreen, OneButtonFormClosesOnlyWhenItsCallbackSaysSo)
{
    int calls = 0;
    // Captured by reference, so changing it between the presses changes what the same callback
    // returns.
    bool answer = false;
    RuzAlert::alertWithViewController(root(), "Network", "The network check failed.", "Retry", [&] {
        ++calls;
        return answer;
    });
    ASSERT_TRUE(card());
    EXPECT_TRUE(card()->cancelButton->isHidden());
    press("alertConfirmButton");
    EXPECT_EQ(calls, 1);
    // The host asks the callback first and closes on true, so after false the same button can be
    // pressed again.
    ASSERT_TRUE(open()) << "false keeps it open";
    answer = true;
    press("alertConfirmButton");
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(open(), nullptr);
}

TEST_F(AlertScreen, OneButtonFormWithoutCallbackClosesOnPress)
{
    // An empty function has nobody to ask, so the press simply closes the alert.
    RuzAlert::alertWithViewController(root(), "Notice", "Copied.", "", std::function<bool()>());
    ASSERT_TRUE(card());
    press("alertConfirmButton");
    EXPECT_EQ(open(), nullptr);
}

TEST_F(AlertScreen, BackdropEndsEditingAndStaysOpen)
{
    standard(nullptr, nullptr);
    advance(250);
    // A child of the card, so that something inside the alert can hold the focus.
    auto* field = new QLineEdit(card());
    field->setGeometry(24, 60, 200, 24);
    field->show();
    field->setFocus();
    QApplication::processEvents();
    // Without this check a field that never got the focus would make the test pass for nothing.
    ASSERT_TRUE(field->hasFocus());
    // The point (10, 10) is near the corner of the host's view and clear of the centred card, so
    // the click lands on the backdrop.
    click(open()->view(), QPoint(10, 10));
    EXPECT_FALSE(field->hasFocus());
    EXPECT_TRUE(open()) << "the backdrop never closes the alert";
}

TEST_F(AlertScreen, NoControllerShowsNothing)
{
    // These three forms need a controller and return null without one. The upgrade form with two
    // messages, tested further down, takes the topmost controller instead.
    EXPECT_EQ(RuzAlert::alertWithViewController(nullptr, QImage(), "t", "m", "", "", "", nullptr, nullptr), nullptr);
    EXPECT_EQ(RuzAlert::alertWithViewController(nullptr, "t", "m", "", [] { return true; }), nullptr);
    EXPECT_EQ(RuzAlert::alertBindMobileWithViewController(nullptr, nullptr, nullptr), nullptr);
}

TEST_F(AlertScreen, ReplacedAlertRunsItsCancelOnceGone)
{
    int firstCancels = 0;
    standard(nullptr, [&] { ++firstCancels; });
    // Taken before the replacement, because open() answers with the newer alert afterwards.
    QPointer<RuzAlert> first = open();
    // A screen presenting again replaces what it presents.
    standard(nullptr, nullptr, "", "Later");
    EXPECT_EQ(firstCancels, 0) << "not while the replacement is under way";
    drain();
    // Being replaced counts as being cancelled, and the callback runs exactly once.
    EXPECT_EQ(firstCancels, 1);
    EXPECT_TRUE(first.isNull()) << "the replaced host is gone";
    ASSERT_TRUE(open());
    EXPECT_EQ(card()->cancelButton->currentTitle(), "Later");
}

TEST_F(AlertScreen, MessagePairCardIs192High)
{
    std::optional<QVariant> got;
    // Called for its effect alone: the alert below gets no controller, so there must already be
    // one on top.
    mainWindow();
    RuzAlert::alertUpgradeWithViewController(nullptr, "Version 2.2.0 is available.",
                                             "It brings faster direct links.", "", "Update",
                                             [&](const QVariant& v) { got = v; });
    ASSERT_TRUE(card()) << "without a controller: the top one";
    EXPECT_EQ(card()->height(), 192);
    EXPECT_FALSE(card()->destrLabel2->isHidden());
    EXPECT_EQ(card()->alertTitle->text(), "Check for updates");
    advance(250);
    SaveScreen(mainWindow(), "alert-message-pair");
    press("alertConfirmButton");
    ASSERT_TRUE(got.has_value());
    // The press has to deliver a value that reads as false.
    EXPECT_EQ(got->toBool(), false);
}

// Adds a factory that records its calls in place of the one that makes the special cards. It is
// installed before the test body runs, and the previous one is put back afterwards.
class AlertCards : public AlertScreen {
protected:
    AlertCards() : factory(std::make_shared<RecordingAlertCardFactory>()) { previous = RuzAlertCardFactory::install(factory); }
    ~AlertCards() override { RuzAlertCardFactory::install(previous); }
    // Like press(), but looks in the host's card whatever its type, because card() knows just the
    // standard one. An alert must be open.
    void pressCard(const char* name)
    {
        auto* b = open()->card()->findChild<UIButton*>(name);
        ASSERT_TRUE(b) << name;
        click(b);
        drain();
    }
    std::shared_ptr<RecordingAlertCardFactory> factory;
    std::shared_ptr<RuzAlertCardFactory> previous;
};

TEST_F(AlertCards, ForcedUpgradeIgnoresCancelStaysAfterConfirmAndIsNeverReplaced)
{
    int confirms = 0;
    // Called for its effect alone, since the next call names no controller.
    root();
    RuzAlert::alertWithUpgradeStrings({"2.2.0", "Faster direct links"}, true, [&] { ++confirms; });
    ASSERT_EQ(factory->calls.size(), 1u);
    EXPECT_TRUE(factory->calls[0].isForce);
    QPointer<RuzAlert> forced = open();
    ASSERT_TRUE(forced && forced->isForced());
    // Calls the card's cancel block directly, as the card would on a cancel. A forced host must
    // ignore it.
    forced->card()->cancelBlock();
    drain();
    EXPECT_EQ(open(), forced.data());
    pressCard("fakeConfirm");
    EXPECT_EQ(confirms, 1);
    EXPECT_EQ(open(), forced.data()) << "a forced upgrade stays after confirm";
    // Anything newer is dropped.
    EXPECT_EQ(standard(nullptr, nullptr), nullptr);
    // Draining gives a delayed replacement the chance to appear before the forced alert is looked
    // for again.
    drain();
    EXPECT_EQ(open(), forced.data());
    // The one-button form is turned away in the same manner as the standard one, with a null
    // result.
    EXPECT_EQ(RuzAlert::alertWithViewController(root(), "t", "m", "", [] { return true; }), nullptr);
    EXPECT_EQ(open(), forced.data());
}

TEST_F(AlertCards, UpgradeCardClosesThenConfirmsWithAnEmptyValue)
{
    std::optional<QVariant> got;
    mainWindow();
    // This form, with two version strings, gets its card from the factory, unlike the one with a
    // pair of messages.
    RuzAlert::alertUpgradeWithViewController(nullptr, "2.1.0", "2.2.0", "Faster links", "", "Update",
                                             [&](const QVariant& v) { got = v; });
    ASSERT_TRUE(open());
    EXPECT_EQ(factory->calls.at(0).kind, "upgrade");
    pressCard("fakeConfirm");
    ASSERT_TRUE(got.has_value());
    // An invalid QVariant stands for "confirmed, with no value to report".
    EXPECT_FALSE(got->isValid());
    EXPECT_EQ(open(), nullptr);
}

TEST_F(AlertCards, BindMobileWrappersCloseFirst)
{
    std::optional<QVariant> bound, info;
    // The info callback comes before the success callback in the argument list, so swapping them
    // would compile and report to the wrong one.
    RuzAlert::alertBindMobileWithViewController(root(), [&](const QVariant& v) { info = v; },
                                                [&](const QVariant& v) { bound = v; });
    ASSERT_TRUE(open());
    // The factory keeps the callbacks meant for the card, so the test can report a success as the
    // card would, without filling in a form.
    factory->bindSuccess(QVariant("13800000000"));
    drain();
    EXPECT_EQ(open(), nullptr);
    EXPECT_EQ(bound->toString(), "13800000000");
    // The second round passes no success callback, which the info path must not need.
    RuzAlert::alertBindMobileWithViewController(root(), [&](const QVariant& v) { info = v; }, nullptr);
    factory->bindInfo(QVariant("bound elsewhere"));
    drain();
    EXPECT_EQ(open(), nullptr);
    EXPECT_EQ(info->toString(), "bound elsewhere");
}

// Not derived from AlertScreen, so open(), card() and press() are missing and the test looks up
// the host and its card itself.
class ChineseAlertScreen : public ChineseWidgetScreen {};

TEST_F(ChineseAlertScreen, StandardAlertInChinese)
{
    // The last two titles are empty, so the buttons must take their default texts in Chinese.
    RuzAlert::alertWithViewController(root(), UIImage::imageNamed("alert_status_warning"), QString::fromUtf8("断开连接"),
                                      QString::fromUtf8("断开后，其他成员将无法访问本设备，直到您再次连接。\n确定要断开吗？"),
                                      QString::fromUtf8("不再提示"), "", "", nullptr, nullptr);
    advance(250);
    auto* top = qobject_cast<RuzAlert*>(UIApplication::sharedApplication()->_topViewController());
    ASSERT_TRUE(top);
    auto* c = qobject_cast<RuzMacNormalAlertView*>(top->card());
    EXPECT_EQ(c->confirmButton->currentTitle(), QString::fromUtf8("确定"));
    EXPECT_EQ(c->cancelButton->currentTitle(), QString::fromUtf8("取消"));
    SaveScreen(mainWindow(), "alert-standard-zh");
}

}  // namespace
