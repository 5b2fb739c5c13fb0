// Toasts over a screen: their width rule, timed hides and the pop-in toast.
#include "app/uikit/ui_font.h"
#include "app/uikit/ui_image_view.h"
#include "app/widgets/common_remind_view.h"
#include "app/widgets/tests/widget_screen.h"
#include "app/widgets/theme/ui_image.h"

namespace {

// Toasts are tried here over one dark screen of 800 by 548. The fixture puts a single toast on
// that screen; the tests show texts or images in it, step time with advance(), and then check
// size, position, visibility and how often a completion ran. The toast is a child of the screen,
// so a test may delete it early without a second delete later. The dialog tests place their own
// RemindDialogView on the same screen.
class ToastScreen : public WidgetScreen {
protected:
    ToastScreen()
    {
        screen.setFixedSize(800, 548);
        screen.setBackgroundColor(QColor(18, 18, 18));
        toast = new CommonRemindView(&screen, 50);
        // As the base controller makes it: minimum width 200 off, centred.
        toast->move(400, 249);
        screen.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&screen));
    }
    // A text whose one-line width is about `w` points in the toast's font.
    QString textOfWidth(qreal w)
    {
        QFontMetricsF fm(UIFont::systemFontOfSize(15));
        QString s;
        // Stops before the letter that would pass w, so the result can fall short by up to one
        // letter. Tests that need the real width call measured() on it.
        while (fm.horizontalAdvance(s + "n") <= w)
            s += "n";
        return s;
    }
    qreal measured(const QString& s) { return QFontMetricsF(UIFont::systemFontOfSize(15)).horizontalAdvance(s); }
    UIView screen;
    CommonRemindView* toast;
};

TEST_F(ToastScreen, WidthFollowsTheTextBetweenTheBounds)
{
    QString t100 = textOfWidth(100);
    qreal w = measured(t100);
    toast->displayWithContentString(t100);
    // About 100 of text plus 25 on each side makes about 150, and no minimum is set yet, so the
    // text alone decides.
    EXPECT_NEAR(toast->width(), 25 + w + 25, 1);
    EXPECT_NEAR(toast->label()->width(), w, 1);
    EXPECT_NEAR(toast->frame().center().x(), 400, 1) << "the centre stays";
    toast->setMinWidth(200);
    toast->displayWithContentString(t100);
    // The text still needs only about 150, so the minimum wins and the label gets 200 - 50 = 150.
    EXPECT_NEAR(toast->width(), 200, 1);
    EXPECT_NEAR(toast->label()->width(), 150, 1);
    QString t400 = textOfWidth(400);
    toast->displayWithContentString(t400);
    // 400 + 50 would be 450, but the width stops at 300. The label keeps 250, so the text wraps to
    // two of its three permitted lines.
    EXPECT_NEAR(toast->width(), 300, 1);
    EXPECT_NEAR(toast->label()->width(), 250, 1);
    EXPECT_EQ(toast->label()->numberOfLines(), 3);
    EXPECT_EQ(toast->label()->lineCount(), 2);
    EXPECT_TRUE(toast->testAttribute(Qt::WA_TransparentForMouseEvents)) << "clicks pass through";
}

TEST_F(ToastScreen, TypeOneKeepsTheLeftEdge)
{
    toast->setType(1);
    toast->move(100, 20);
    toast->displayWithContentString(textOfWidth(100));
    EXPECT_EQ(toast->x(), 100);
}

TEST_F(ToastScreen, ImageAloneIsASquare)
{
    toast->displayContentString("", UIImage::imageNamed("remind_success"), 3);
    // With an empty text the image fills the whole toast, a square whose side is the 50 given to
    // the constructor.
    EXPECT_EQ(toast->size(), QSize(50, 50));
    EXPECT_EQ(toast->imageView()->frame(), QRectF(0, 0, 50, 50));
}

TEST_F(ToastScreen, SecondShowRestartsTheTimer)
{
    int done = 0;
    toast->displayWithContentString("Copied", 3, [&] { ++done; });
    QPointF centre = toast->frame().center();
    advance(2000);
    toast->displayWithContentString("Copied again");
    EXPECT_NEAR(toast->frame().center().x(), centre.x(), 1);
    // The first show would hide at 3000 ms. The second, made at 2000, moves that to 5000, so the
    // toast is up at 4000 and gone at 5100.
    advance(2000);
    EXPECT_TRUE(toast->isVisible()) << "4 s after the first show, 2 s after the second";
    advance(1100);
    EXPECT_FALSE(toast->isVisible());
    EXPECT_EQ(done, 0) << "the second show dropped the first completion";
}

TEST_F(ToastScreen, HideFormsAndTheCompletion)
{
    int done = 0;
    toast->displayWithContentString("Saved", 3, [&] { ++done; });
    toast->hideRemindView();
    advance(4000);
    EXPECT_EQ(done, 0) << "hideRemindView never completes";
    toast->displayWithContentString("Saved", 3, [&] { ++done; });
    toast->hideRemindViewAndCompletion();
    // The second call must find the completion already used up, and the 4 s that follow must not
    // let the 3 s timer run it again.
    toast->hideRemindViewAndCompletion();
    advance(4000);
    EXPECT_EQ(done, 1) << "the other form exactly once";
    toast->displayWithContentString("Saved", 3, [&] { ++done; });
    advance(3000);
    EXPECT_EQ(done, 2) << "the timed hide completes";
    EXPECT_FALSE(toast->isVisible());
}

TEST_F(ToastScreen, ZeroTimeStaysAndEmptyTextShowsNothing)
{
    toast->displayWithContentString("");
    EXPECT_FALSE(toast->isVisible());
    toast->displayWithContentString("Stays", 0, nullptr);
    advance(60000);
    EXPECT_TRUE(toast->isVisible());
    // A time of 0 schedules no hide at all, unlike the dialog toast below, where 0 falls back to 2
    // s.
    EXPECT_FALSE(toast->hidePending());
}

TEST_F(ToastScreen, GoneToastIsNotTouchedByItsTimer)
{
    toast->displayWithContentString("Bye", 3, [] {});
    delete toast;
    // Runs past the 3 s at which the hide was due; the test passes if nothing reaches the deleted
    // toast.
    advance(4000);
    SUCCEED();
}

TEST_F(ToastScreen, ToastsAsAUserSeesThem)
{
    toast->setMinWidth(200);
    toast->displayWithContentString(QString::fromUtf8("地址已复制到剪贴板"));
    SaveScreen(&screen, "toast-text-zh");
    toast->displayContentString("Address copied", UIImage::imageNamed("remind_success"), 3);
    SaveScreen(&screen, "toast-image-text");
    toast->displayWithContentString(
        "The member list could not be refreshed because the network changed; trying again shortly.");
    SaveScreen(&screen, "toast-three-lines");
}

TEST_F(ToastScreen, DialogToastPopsInAndShrinksAway)
{
    RemindDialogView dialog(&screen);
    dialog.displayWithContentString("Copied");
    EXPECT_NEAR(dialog.scale(), 1.3, 0.01);
    advance(120);
    EXPECT_DOUBLE_EQ(dialog.scale(), 1.0);
    EXPECT_EQ(dialog.size(), QSize(260, 60));
    SaveScreen(&screen, "toast-dialog");
    // The first step reaches the timed hide, the second leaves time for the shrinking to end.
    advance(2000);
    advance(200);
    EXPECT_FALSE(dialog.isVisible());
    // Text and scale are reset after the hide, so the next show does not start from the shrunken
    // state.
    EXPECT_EQ(dialog.text(), "");
    EXPECT_DOUBLE_EQ(dialog.scale(), 1.0);
}

TEST_F(ToastScreen, EveryDialogShowCancelsBothPendingHides)
{
    RemindDialogView dialog(&screen);
    int done = 0;
    dialog.displayWithContentString("First", 1, [&] { ++done; });
    // The middle of the screen: 800 / 2 and 548 / 2.
    EXPECT_EQ(dialog.frame().center(), QPointF(400, 274));
    advance(500);
    dialog.displayWithContentString("Second");
    // Now at 1200 ms; the first show's 1 s hide would have come at 1000.
    advance(700);  // past the first show's time
    EXPECT_TRUE(dialog.isVisible()) << "the older timed hide does not close the newer toast";
    EXPECT_EQ(dialog.text(), "Second");
    EXPECT_EQ(done, 0);
    dialog.displayWithContentString("Third", 0, [&] { ++done; });
    advance(2000);
    advance(200);
    // One and not two: the completion of "First" was dropped when "Second" replaced it.
    EXPECT_EQ(done, 1) << "0 s means 2 s";
    EXPECT_FALSE(dialog.isVisible());
}

}  // namespace
