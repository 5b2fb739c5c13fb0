// The code entry's boxes, and the saved-account chooser under its anchor:
// heights on the animation clock, choosing, deleting and closing.
#include <QLineEdit>

#include "app/uikit/ui_label.h"
#include "app/uikit/ui_view.h"
#include "app/widgets/ruz_account_choose_alert.h"
#include "app/widgets/tests/widget_screen.h"
#include "app/widgets/verify_code_view.h"

namespace {

// Drives the code boxes and the account chooser with synthetic input inside the fixture's main
// window, and checks their geometry, texts and callbacks. Widgets are built under the root
// controller's view; drain() lets pending work settle, and advance() moves the clock where a delay
// or an animation matters. The callbacks record what they are given, which lets a test check how
// often they ran and in which order. A chooser deletes itself after closing, so tests that check
// this hold it in a QPointer.
class CodeEntryScreen : public WidgetScreen {
protected:
    QWidget* content() { return root()->view(); }
};

TEST_F(CodeEntryScreen, SixBoxesOfFortyOneAtFiftyOneApart)
{
    std::vector<QString> codes;
    // On a card, as the sheets that take a code show it.
    auto* card = new UIView(QRectF(226, 176, 348, 96), content());
    card->setBackgroundColor(QColor(41, 41, 41));
    card->layer()->setCornerRadius(8);
    card->show();
    auto* v = new VerifyCodeView(6, 10, [&](const QString& c) { codes.push_back(c); }, card);
    // Five gaps of 10 leave 250 of the 300 for six boxes, 41 each after rounding down. The boxes
    // then start 41 + 10 = 51 apart and the last ends at 255 + 41 = 296, so 4 points stay free at
    // the right.
    v->setGeometry(24, 24, 300, 48);
    v->show();
    drain();
    ASSERT_EQ(v->labels().size(), 6u);
    std::vector<int> xs;
    for (UILabel* l : v->labels()) {
        EXPECT_EQ(l->width(), 41);
        EXPECT_EQ(l->height(), 48);
        xs.push_back(l->x());
    }
    EXPECT_EQ(xs, (std::vector<int>{0, 51, 102, 153, 204, 255}));
    EXPECT_EQ(v->textField()->geometry(), v->rect());
    EXPECT_EQ(v->maskView()->geometry(), v->rect());
    EXPECT_EQ(v->labels()[0]->backgroundColor().resolve(nullptr), QColor(18, 18, 18));
    EXPECT_EQ(v->labels()[0]->font().family(), "WenQuanYi Micro Hei");
    EXPECT_TRUE(v->labels()[0]->font().bold());

    click(v);
    EXPECT_TRUE(v->textField()->hasFocus()) << "a click anywhere puts the focus into the hidden field";
    // Three digits fill boxes 0 to 2. Box 3 is blank, not the "*" that clearTextField() leaves in
    // each box.
    QTest::keyClicks(v->textField(), "246");
    EXPECT_EQ(v->labels()[2]->text(), "6");
    EXPECT_EQ(v->labels()[3]->text(), "");
    SaveScreen(mainWindow(), "code-boxes-typing");
    QTest::keyClicks(v->textField(), "810");
    EXPECT_EQ(codes, std::vector<QString>{"246810"});
    SaveScreen(mainWindow(), "code-boxes-full");

    // Delete and retype the last digit within 0.8 s: one completion.
    QTest::keyClick(v->textField(), Qt::Key_Backspace);
    QTest::keyClicks(v->textField(), "0");
    EXPECT_EQ(codes.size(), 1u);
    // Once the guard has run out, a completed code is reported again; the 9 makes the second
    // report differ from the first.
    advance(VerifyCodeView::kVerifyGuardMs);
    QTest::keyClick(v->textField(), Qt::Key_Backspace);
    QTest::keyClicks(v->textField(), "9");
    EXPECT_EQ(codes, (std::vector<QString>{"246810", "246819"}));
}

TEST_F(CodeEntryScreen, PastingEightDigitsKeepsSixAndFiresOnce)
{
    int fired = 0;
    QString got;
    auto* v = new VerifyCodeView(6, 10, [&](const QString& c) {
        ++fired;
        got = c;
    }, content());
    v->setGeometry(0, 0, 300, 48);
    // Set in one go, the text is cut to the box count before the callback sees it, and the
    // callback has run by the time the call returns.
    v->fillTextField("12345678");
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(got, "123456");
    EXPECT_EQ(v->textField()->text(), "123456");
    EXPECT_EQ(v->code(), "123456");
    v->clearTextField();
    EXPECT_EQ(v->textField()->text(), "");
    for (UILabel* l : v->labels()) EXPECT_EQ(l->text(), "*");
    v->setItemColor(QColor(41, 41, 41));
    EXPECT_EQ(v->labels()[5]->backgroundColor().resolve(nullptr), QColor(41, 41, 41));
}

class ChooserScreen : public WidgetScreen {
protected:
    // An account field 280 wide near the top of the main window.
    UIView* anchor()
    {
        // Made on first use and kept, so a test that opens two choosers puts both under the same
        // anchor.
        if (!anchor_) {
            anchor_ = new UIView(QRectF(260, 120, 280, 40), root()->view());
            anchor_->setBackgroundColor(QColor(31, 31, 31));
            anchor_->layer()->setCornerRadius(4);
            anchor_->show();
            drain();
        }
        return anchor_;
    }
    // Presents a chooser but leaves the clock alone, so the list still has height 0 on return;
    // advance past kOpenMs before clicking a row. The returned pointer dangles once the chooser
    // has closed and deleted itself.
    RuzAccountChooseAlert* open(const QStringList& items, unsigned type)
    {
        auto* a = new RuzAccountChooseAlert(
            items, anchor(), type, [this](const QString& t, int i) { log.push_back("delete " + t + " " + QString::number(i)); },
            [this](const QString& t, int i) { log.push_back("choose " + t + " " + QString::number(i)); },
            [this] { log.push_back("dismiss"); });
        a->alertWithViewController(root());
        drain();
        return a;
    }
    QStringList log;
    UIView* anchor_ = nullptr;
};

TEST_F(ChooserScreen, SixItemsOpenTo240UnderTheAnchorAndScroll)
{
    auto* a = open({"alice", "bob", "carol", "dave", "erin", "frank"}, RuzAccountChooseAlert::kChooseDeletable);
    QTableView* t = a->tableview();
    EXPECT_EQ(t->geometry().topLeft(), QPoint(260, 164)) << "4 below the anchor, at its left edge";
    EXPECT_EQ(t->width(), 280);
    EXPECT_EQ(t->height(), 0);
    advance(RuzAccountChooseAlert::kOpenMs + 50);
    // Rows are 48 high and at most five show: six would need 288, so the list stops at 5 × 48 =
    // 240.
    EXPECT_EQ(t->height(), 240);
    EXPECT_EQ(a->cellAt(0)->titleLbl()->text(), "alice");
    EXPECT_EQ(a->cellAt(0)->titleLbl()->textColor().resolve(nullptr), QColor::fromRgbF(1, 1, 1, 0.6f));
    EXPECT_FALSE(a->cellAt(0)->cancelButton()->isHidden());
    SaveScreen(mainWindow(), "chooser-six");
    // Calls the handler directly: row 5 starts at 5 × 48 = 240, just past the visible height,
    // where a mouse click would miss it.
    a->rightButtonClick(a->cellAt(5));
    drain();
    EXPECT_EQ(t->height(), 240) << "five rows still fill the list";
    a->rightButtonClick(a->cellAt(0));
    drain();
    EXPECT_EQ(t->height(), 192);
    EXPECT_EQ(log, (QStringList{"delete frank 5", "delete alice 0"}));
    EXPECT_EQ(a->items(), (QStringList{"bob", "carol", "dave", "erin"}));
    SaveScreen(mainWindow(), "chooser-four");
}

TEST_F(ChooserScreen, ChoosingRunsTheDismissBlockFirst)
{
    QPointer<RuzAccountChooseAlert> a = open({"alice", "bob"}, RuzAccountChooseAlert::kChoosePlain);
    advance(RuzAccountChooseAlert::kOpenMs + 50);
    EXPECT_EQ(a->tableview()->height(), 96);
    EXPECT_TRUE(a->cellAt(1)->cancelButton()->isHidden()) << "type 0 has no delete buttons";
    click(a->cellAt(1));
    // Both callbacks have run before the clock moves again, so neither waits for the closing
    // animation.
    EXPECT_EQ(log, (QStringList{"dismiss", "choose bob 1"}));
    advance(RuzAccountChooseAlert::kCloseMs + 50);
    drain();
    EXPECT_TRUE(a.isNull());
    EXPECT_EQ(root()->presentedViewController(), nullptr);
}

TEST_F(ChooserScreen, AClickOutsideOrDeletingTheLastRowCloses)
{
    QPointer<RuzAccountChooseAlert> a = open({"alice"}, RuzAccountChooseAlert::kChooseDeletable);
    advance(RuzAccountChooseAlert::kOpenMs + 50);
    // The one-row list covers x 260 to 540 and y 164 to 212, so this point is well outside it.
    click(a->view(), QPoint(40, 500));
    EXPECT_EQ(log, QStringList{"dismiss"});
    advance(RuzAccountChooseAlert::kCloseMs + 50);
    drain();
    EXPECT_TRUE(a.isNull());
    log.clear();
    QPointer<RuzAccountChooseAlert> b = open({"alice"}, RuzAccountChooseAlert::kChooseDeletable);
    advance(RuzAccountChooseAlert::kOpenMs + 50);
    click(b->cellAt(0)->cancelButton());
    // The row's own callback comes first here and the closing follows from the empty list, the
    // reverse of the order when choosing.
    EXPECT_EQ(log, (QStringList{"delete alice 0", "dismiss"}));
    advance(RuzAccountChooseAlert::kCloseMs + 50);
    drain();
    EXPECT_TRUE(b.isNull());
}

TEST_F(ChooserScreen, WithoutAnAnchorTheListStartsAtTheOrigin)
{
    // A null anchor counts as an empty rectangle at the origin, so the list starts at y = 0 + 4.
    // The three blocks are null as well.
    auto* a = new RuzAccountChooseAlert({"x"}, nullptr, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(a->alertRect(), QRectF());
    a->alertWithViewController(root());
    drain();
    EXPECT_EQ(a->tableview()->geometry().topLeft(), QPoint(0, 4));
    a->dismissViewControllerAnimated(false);
    advance(200);
    drain();
}

}  // namespace
