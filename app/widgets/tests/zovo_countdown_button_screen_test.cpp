// The code sender's countdown button: its states on the virtual clock, the
// durations and formats it takes, and that a tap alone starts nothing.
#include <QTest>

#include "app/widgets/countdown_button.h"
#include "app/widgets/tests/widget_screen.h"

namespace {

// The locale is a parameter so that a derived fixture can use the same helpers in another
// language; with none given the texts are Chinese.
class ZovoCountdown : public WidgetScreen {
protected:
    explicit ZovoCountdown(const char* locale = "zh_CN.UTF-8") : WidgetScreen(locale) {}
    ZovoCountdownButton* make()
    {
        // The root view is the button's parent, so a test may leave the button there at its end or
        // delete it sooner.
        auto* b = new ZovoCountdownButton(root()->view());
        b->setGeometry(300, 200, 200, 36);
        b->show();
        return b;
    }
    void shot(const std::string& name)
    {
        // Pending events run first, so the picture shows the state just set. A picture that cannot
        // be saved fails the test without ending it.
        QApplication::processEvents();
        EXPECT_FALSE(SaveScreen(mainWindow(), name).empty()) << name;
    }
};

class ZovoCountdownEn : public ZovoCountdown {
protected:
    ZovoCountdownEn() : ZovoCountdown("en_US.UTF-8") {}
};

// Only the first moment of each count is checked, so no time is advanced. 0 and -5 both give 60, 3
// and 7 are taken as they are, and a null or empty format leaves the bare number.
TEST_F(ZovoCountdown, DurationsBelowOneCountFromSixty)
{
    struct Case {
        long duration;
        QString format;
        QString first;
    } cases[] = {
        {0, QString::fromUtf8("重新发送(%lds)"), QString::fromUtf8("重新发送(60s)")},
        {-5, QString::fromUtf8("重新发送(%lds)"), QString::fromUtf8("重新发送(60s)")},
        {3, QString::fromUtf8("重新发送(%lds)"), QString::fromUtf8("重新发送(3s)")},
        {0, QString(), "60"},
        {7, "", "7"},
    };
    for (const Case& c : cases) {
        ZovoCountdownButton* b = make();
        b->countdownDuration = c.duration;
        b->countdownFormat = c.format;
        b->startCountdown();
        EXPECT_EQ(b->shownTitle(), c.first) << c.duration << " " << c.format.toStdString();
        EXPECT_EQ(b->remainingSeconds(), c.duration < 1 ? 60 : c.duration);
        // Each case leaves a count running at the same place in the window, so its button goes
        // before the next is made.
        delete b;
    }
}

TEST_F(ZovoCountdown, IdleSendingCountingIdle)
{
    ZovoCountdownButton* b = make();
    EXPECT_EQ(b->objectName(), "zovoCountdownButton");
    EXPECT_TRUE(b->isEnabled());
    EXPECT_EQ(b->shownTitle(), QString::fromUtf8("发送验证码"));
    shot("zovo-countdown-idle-zh");
    b->startSending();
    EXPECT_FALSE(b->isEnabled());
    EXPECT_EQ(b->shownTitle(), QString::fromUtf8("发送中..."));
    shot("zovo-countdown-sending-zh");
    int finished = 0;
    // The block holds a reference to a local, so the count has to run out within this test; the
    // advances below add up to exactly 60 s.
    b->countdownFinishedBlock = [&] { ++finished; };
    b->startCountdown();
    std::vector<QString> seen{b->shownTitle()};
    // A second start neither restarts nor speeds the count.
    advance(1000);
    b->startCountdown();
    seen.push_back(b->shownTitle());
    advance(1000);
    seen.push_back(b->shownTitle());
    EXPECT_EQ(seen, (std::vector<QString>{QString::fromUtf8("重新发送(60s)"), QString::fromUtf8("重新发送(59s)"),
                                          QString::fromUtf8("重新发送(58s)")}));
    shot("zovo-countdown-counting-zh");
    // The count stood at 58, so 56 s more leave 2.
    advance(56000);
    EXPECT_EQ(b->shownTitle(), QString::fromUtf8("重新发送(2s)"));
    advance(1000);
    EXPECT_EQ(b->shownTitle(), QString::fromUtf8("重新发送(1s)"));
    EXPECT_EQ(finished, 0);
    advance(1000);
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(b->isCountingDown());
    EXPECT_TRUE(b->isEnabled());
    EXPECT_EQ(b->shownTitle(), QString::fromUtf8("发送验证码"));
    // The next send shows the sending text, not the last count.
    b->startSending();
    EXPECT_EQ(b->shownTitle(), QString::fromUtf8("发送中..."));
    EXPECT_TRUE(b->title(true).isNull());
}

TEST_F(ZovoCountdown, ResetFromSendingAndTapsStartNothing)
{
    ZovoCountdownButton* b = make();
    b->startSending();
    b->resetButton();
    EXPECT_TRUE(b->isEnabled());
    EXPECT_FALSE(b->isCountingDown());
    EXPECT_EQ(b->shownTitle(), QString::fromUtf8("发送验证码"));
    // With no normal title to go back to, the reset shows a fallback text.
    b->normalTitle = QString();
    b->resetButton();
    EXPECT_EQ(b->shownTitle(), QString::fromUtf8("重新发送"));

    click(b);
    advance(2000);
    EXPECT_FALSE(b->isCountingDown());
    EXPECT_TRUE(b->isEnabled());
    // The older button still starts on its tap.
    auto* plain = new CountdownButton(root()->view());
    // Placed below the first button, which ends at 236, so the click reaches this one.
    plain->setGeometry(300, 260, 200, 36);
    plain->show();
    click(plain);
    EXPECT_TRUE(plain->isCountingDown());
}

TEST_F(ZovoCountdownEn, StatesInEnglish)
{
    ZovoCountdownButton* b = make();
    shot("zovo-countdown-idle-en");
    b->startSending();
    EXPECT_EQ(b->shownTitle(), "Sending...");
    shot("zovo-countdown-sending-en");
    // The format is set before the count starts; the duration is left alone, and the count still
    // begins at 60.
    b->countdownFormat = "Resend in %lds";
    b->startCountdown();
    EXPECT_EQ(b->shownTitle(), "Resend in 60s");
    shot("zovo-countdown-counting-en");
}

}  // namespace
