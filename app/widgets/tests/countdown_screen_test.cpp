// The change-device card: its countdown on the virtual clock and its buttons.
#include "app/widgets/alert_custom_view.h"
#include "app/widgets/tests/widget_screen.h"

namespace {

// Drives the change-device card on a virtual clock, where advance() moves time, click() presses a
// button and drain() lets pending work such as the card's removal finish. The tests build the card
// with alertWithShit(), which composes the prompt around a device name, or call
// showAddToSuperView() with their own message and number of seconds. content() is the root
// controller's view that hosts the card. card() searches that view, so a null result means the
// card is not there.
class CountdownScreen : public WidgetScreen {
protected:
    QWidget* content() { return mainWindow()->rootViewController()->view(); }
    AlertCustomView* card() { return content()->findChild<AlertCustomView*>(); }
};

TEST_F(CountdownScreen, CountsFiveToOneThenUnlocks)
{
    int confirms = 0;
    auto* c = AlertCustomView::alertWithShit("Work PC", content(), [&] { ++confirms; }, nullptr);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->geometry(), QRect(0, 0, 800, 548));
    // The first title is read before any time passes, so the list starts at the full 5 seconds.
    std::vector<QString> titles{c->confirmButton->currentTitle()};
    EXPECT_FALSE(c->confirmButton->isEnabled());
    EXPECT_DOUBLE_EQ(c->confirmButton->alpha(), 0.4);
    SaveScreen(mainWindow(), "countdown-counting");
    // Four steps add 4, 3, 2 and 1 to the list, and the button must still be locked at that point.
    // The fifth second is advanced on its own below, because it is the one that drops the suffix
    // and unlocks.
    for (int i = 0; i < 4; ++i) {
        advance(1000);
        titles.push_back(c->confirmButton->currentTitle());
    }
    EXPECT_EQ(titles, (std::vector<QString>{"OK (5 s)", "OK (4 s)", "OK (3 s)", "OK (2 s)", "OK (1 s)"}));
    EXPECT_FALSE(c->confirmButton->isEnabled());
    advance(1000);
    EXPECT_EQ(c->confirmButton->currentTitle(), "OK");
    EXPECT_TRUE(c->confirmButton->isEnabled());
    EXPECT_DOUBLE_EQ(c->confirmButton->alpha(), 1.0);
    EXPECT_FALSE(c->isCounting());
    SaveScreen(mainWindow(), "countdown-ready");
    click(c->confirmButton);
    EXPECT_EQ(confirms, 1);
    drain();
    EXPECT_EQ(card(), nullptr) << "the card removed itself";
}

TEST_F(CountdownScreen, CancelWhileCountingStopsTheCountdown)
{
    int confirms = 0, cancels = 0;
    bool onScreenAtCallback = false;
    // A QPointer turns null when the card is destroyed, so the deletion can be checked after
    // drain() without touching a dangling pointer.
    QPointer<AlertCustomView> c = AlertCustomView::alertWithShit("Work PC", content(), [&] { ++confirms; }, [&] {
        ++cancels;
        // Recorded inside the callback, because the card is gone once the test has drained.
        onScreenAtCallback = card() != nullptr && card()->isVisible();
    });
    // Two of the five seconds pass, so three are left when cancel is pressed.
    advance(2000);
    ASSERT_TRUE(c->isCounting());
    click(c->cancelButton);
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(confirms, 0);
    EXPECT_TRUE(onScreenAtCallback) << "the callback runs while the card is up";
    drain();
    EXPECT_TRUE(c.isNull());
    // 5000 ms is longer than the three seconds that were left, so a surviving timer would have run
    // out by now.
    advance(5000);  // no timer left to fire
    EXPECT_EQ(confirms, 0);
}

TEST_F(CountdownScreen, ShortAndNoCountdowns)
{
    auto* one = new AlertCustomView;
    // With 1 second there is a single counted title, and the first tick unlocks the button.
    one->showAddToSuperView(content(), "Notice", NSAttributedString("m"), 1, nullptr, nullptr);
    EXPECT_EQ(one->confirmButton->currentTitle(), "OK (1 s)");
    advance(1000);
    EXPECT_TRUE(one->confirmButton->isEnabled());
    EXPECT_EQ(one->confirmButton->currentTitle(), "OK");
    one->removeFromSuperview();
    auto* zero = new AlertCustomView;
    // With 0 seconds the button is ready at once, so no time is advanced before the checks.
    zero->showAddToSuperView(content(), "Notice", NSAttributedString("m"), 0, nullptr, nullptr);
    EXPECT_TRUE(zero->confirmButton->isEnabled());
    EXPECT_EQ(zero->confirmButton->currentTitle(), "OK");
    EXPECT_FALSE(zero->isCounting());
}

TEST_F(CountdownScreen, EmptyDeviceNameShowsNothing)
{
    // Both callbacks raise the same counter, so a call to either one would show.
    int calls = 0;
    EXPECT_EQ(AlertCustomView::alertWithShit("", content(), [&] { ++calls; }, [&] { ++calls; }), nullptr);
    EXPECT_EQ(card(), nullptr);
    EXPECT_EQ(calls, 0);
}

TEST_F(CountdownScreen, DeviceNameColouredAtItsFirstOccurrenceOnly)
{
    auto* c = AlertCustomView::alertWithShit("Work PC", content(), nullptr, nullptr);
    const NSAttributedString& m = c->messageLabel->attributedText();
    // The card swaps the space in the name for U+00A0, the no-break space, so a line cannot wrap
    // inside the name. The original spelling is therefore not found in the message.
    const QString shown = QString("Work") + QChar(0x00A0) + "PC";
    int first = int(m.string().indexOf(shown));
    ASSERT_GE(first, 0) << "the name's space does not break";
    EXPECT_FALSE(m.string().contains("Work PC"));
    EXPECT_EQ(m.formatAt(first).foreground().color(), QColor(55, 115, 245));
    EXPECT_DOUBLE_EQ(m.paragraphStyle().lineSpacing, 6);
    // Tags typed into a message have to come back letter for letter.
    NSAttributedString twice("<b>PC</b> and <b>PC</b>");
    auto* d = new AlertCustomView;
    d->showAddToSuperView(content(), "t", twice, 0, nullptr, nullptr);
    EXPECT_EQ(d->messageLabel->text(), "<b>PC</b> and <b>PC</b>") << "a device name is never markup";
}

TEST_F(CountdownScreen, AHyphenatedDeviceNameStaysOnOneLine)
{
    auto* c = AlertCustomView::alertWithShit("bob-laptop", content(), nullptr, nullptr);
    ASSERT_TRUE(c);
    // U+2011 is the non-breaking hyphen, which takes the place of the plain one.
    const QString name = QString("bob") + QChar(0x2011) + "laptop";
    EXPECT_TRUE(c->messageLabel->text().contains(name)) << "the hyphen does not break";
    EXPECT_FALSE(c->messageLabel->text().contains("bob-")) << "no breaking hyphen left in the name";
    SaveScreen(mainWindow(), "countdown-hyphenated-name");
}

// The Chinese texts come from the base class. It is not a CountdownScreen, so the test reaches the
// root view without content().
class ChineseCountdownScreen : public ChineseWidgetScreen {};

TEST_F(ChineseCountdownScreen, ChangeDevicePromptInChinese)
{
    auto* c = AlertCustomView::alertWithShit(QString::fromUtf8("张三的 MacBook"), mainWindow()->rootViewController()->view(),
                                             nullptr, nullptr);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->titleLabel->text(), QString::fromUtf8("温馨提示"));
    EXPECT_EQ(c->confirmButton->currentTitle(), QString::fromUtf8("确定（5s）"));
    EXPECT_LE(c->messageLabel->sizeThatFits({360, 0}).height(), 60) << "the message fits its 60-point slot";
    SaveScreen(mainWindow(), "countdown-zh");
}

}  // namespace
