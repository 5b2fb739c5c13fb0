// The themed buttons as the pointer and the mouse reach them.
#include "app/widgets/ui_hover_gesture_recognizer.h"
#include "app/widgets/custom_confirm_button.h"
#include "app/widgets/tests/widget_screen.h"
#include "app/widgets/theme/ui_color.h"
#include "app/widgets/theme/ui_image.h"

namespace {

// Drives the themed buttons on a dark panel with a simulated pointer and mouse, and checks their
// colours, images, borders and click counts. A button is placed on the panel and shown; pointAt()
// and pointAway() then move the pointer across the panel so that hover handling runs as it would
// for a user. Background colours are read from a picture of the panel, which takes in blending and
// opacity, where a property would not. click() and advance() cover the guard against quick
// repeated clicks.
class ButtonsScreen : public WidgetScreen {
protected:
    ButtonsScreen()
    {
        panel.setFixedSize(360, 120);
        panel.setBackgroundColor(QColor(18, 18, 18));
        panel.show();
        // The window has to be on screen before the pointer is moved over it. EXPECT is used
        // because ASSERT returns from the function and cannot be used in a constructor.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&panel));
        // The pointer starts off every button, wherever an earlier test of
        // the same process left it.
        pointAway();
    }
    // What the panel shows at the top middle of `w`, over the panel's own background.
    QColor middle(QWidget* w) { return panel.grab().toImage().pixelColor(w->x() + w->width() / 2, w->y() + 3); }
    static int hovers(QWidget* w)
    {
        return int(UIHoverGestureRecognizer::recognizersOf(w).size());
    }
    // The move goes to the panel and uses panel coordinates, so the widget must be a direct child
    // of it.
    void pointAt(QWidget* w) { QTest::mouseMove(&panel, w->geometry().center()); }
    void pointAway() { QTest::mouseMove(&panel, QPoint(355, 115)); }
    UIView panel;
};

TEST_F(ButtonsScreen, StateColoursOfEachModel)
{
    auto* b = new CustomConfirmButton(QRectF(20, 20, 120, 32), &panel);
    b->setTitle("Connect");
    b->show();
    struct Case {
        const char* state;
        std::function<void()> enter;
        QColor background;
    };
    // The cases build on each other and must run in this order: "highlighted" first undoes the
    // selection made by the case before it.
    std::vector<Case> cases = {
        {"normal", [] {}, QColor(55, 115, 245)},
        {"selected", [&] { b->setSelected(true); }, QColor(64, 128, 255)},
        {"highlighted", [&] { b->setSelected(false); b->setDown(true); }, QColor(14, 68, 210)},
    };
    for (const auto& c : cases) {
        c.enter();
        EXPECT_EQ(middle(b), c.background) << c.state;
    }
    b->setDown(false);
    b->setBackgroundModel(1);
    EXPECT_EQ(b->layer()->borderWidth(), 1);
    EXPECT_EQ(b->currentTitleColor().resolve(b), UIColor::white(0.8));
    // Sampled away from the border and near the left end. The panel is (18, 18, 18), so values
    // under 30 mean that no accent fill covers it.
    QColor outlined = panel.grab().toImage().pixelColor(b->x() + 6, b->y() + 16);
    EXPECT_LT(outlined.red(), 30) << "model 1 is see-through: the dark panel shows";
    EXPECT_LT(outlined.blue(), 30);
    b->setBackgroundModel(1);
    EXPECT_EQ(hovers(b), 1) << "the same model again does nothing";
    b->setBackgroundModel(0);
    EXPECT_EQ(middle(b), QColor(55, 115, 245));
    EXPECT_EQ(b->layer()->borderWidth(), 1) << "0 after 1 keeps the border";
    EXPECT_EQ(hovers(b), 2) << "and adds a second hover recogniser";
}

TEST_F(ButtonsScreen, DisabledShowsBothAlphas)
{
    auto* b = new CustomConfirmButton(QRectF(20, 20, 120, 32), &panel);
    b->setTitle("Submit");
    b->show();
    b->setEnabled(false);
    EXPECT_DOUBLE_EQ(b->alpha(), 0.4);
    // Accent at 0.4 inside a button at 0.4 over the panel: 18 + (55 - 18) * 0.16.
    QColor c = middle(b);
    // 0.4 * 0.4 = 0.16, which gives about 23.9 for red and 54.3 for blue. The tolerance of 2
    // allows for rounding in the two blends.
    EXPECT_NEAR(c.red(), 18 + (55 - 18) * 0.16, 2);
    EXPECT_NEAR(c.blue(), 18 + (245 - 18) * 0.16, 2);
    b->setEnabled(true);
    EXPECT_DOUBLE_EQ(b->alpha(), 1.0);
}

TEST_F(ButtonsScreen, ClicksWithinTheGuardAreLost)
{
    struct Case {
        int64_t gap;
        int actions;
    };
    for (Case c : {Case{500, 1}, Case{1000, 2}}) {
        // A new button for each case, so that no guard is left over from the case before. At 500
        // ms the second click is dropped and the count stays 1; at 1000 ms it gets through.
        auto* b = new CustomConfirmButton(QRectF(20, 20, 120, 32), &panel);
        b->show();
        int n = 0;
        b->addTarget([&](UIButton*) { ++n; });
        click(b);
        advance(c.gap);
        click(b);
        EXPECT_EQ(n, c.actions) << c.gap << " ms apart";
        // Lets the guard of the last click run out before the button is deleted.
        advance(1000);
        delete b;
    }
}

TEST_F(ButtonsScreen, GuardOutlivesNoButton)
{
    auto* b = new CustomConfirmButton(QRectF(20, 20, 120, 32), &panel);
    b->show();
    click(b);
    delete b;
    advance(1000);  // the re-enable finds no button and does nothing
    // There is no value to compare: getting here without a crash is the result.
    SUCCEED();
}

TEST_F(ButtonsScreen, PointerSelectsAndHoverImagesFollowIt)
{
    auto* confirm = new CustomConfirmButton(QRectF(20, 20, 120, 32), &panel);
    confirm->setTitle("Connect");
    confirm->show();
    auto* light = new HoverLightButton(QRectF(160, 20, 24, 24), &panel);
    QImage off = UIImage::imageWithColor(QColor(80, 80, 80), QSizeF(24, 24));
    QImage on = UIImage::imageWithColor(QColor(55, 115, 245), QSizeF(24, 24));
    light->setImage(off);
    light->setHoverImage(on);
    light->show();
    auto* bare = new HoverLightButton(QRectF(200, 20, 24, 24), &panel);
    bare->setImage(off);
    bare->show();
    auto* close = new CloseSytstemButton(QRectF(240, 20, 16, 16), &panel);
    close->show();
    // This constructor sets up the border and hover handling, which the one taking a frame does
    // not, so the geometry is set separately.
    auto* bordered = new MacMouseHightButton(&panel);
    bordered->setGeometry(270, 20, 80, 32);
    bordered->setTitle("SSO");
    bordered->show();
    QApplication::processEvents();
    // The buttons have only now appeared, so the pointer is put in the empty corner again to make
    // the first pointAt() a real entry.
    pointAway();

    // Hovering alone selects the button, with no click, and shows the same background as
    // setSelected().
    pointAt(confirm);
    EXPECT_TRUE(confirm->isSelected());
    EXPECT_EQ(middle(confirm), QColor(64, 128, 255));
    // One move leaves the first button and enters the next, so each step from here checks the
    // restored look of one and the hover look of the other.
    pointAt(light);
    EXPECT_FALSE(confirm->isSelected()) << "leaving deselects";
    EXPECT_EQ(light->currentImage(), on);
    pointAt(bare);
    EXPECT_EQ(light->currentImage(), off) << "leaving restores the original";
    EXPECT_EQ(bare->currentImage(), off) << "no hover image: no change";
    pointAt(close);
    EXPECT_EQ(close->currentImage(), UIImage::imageNamed("cancel_red_hover"));
    pointAt(bordered);
    EXPECT_EQ(close->currentImage(), UIImage::imageNamed("cancel_red"));
    EXPECT_EQ(bordered->layer()->borderColor().resolve(bordered), UIColor::accent());
    SaveScreen(&panel, "buttons-hover-bordered");
    pointAway();
    EXPECT_EQ(bordered->layer()->borderColor().resolve(bordered), MacMouseHightButton::idleBorderColor());
}

TEST_F(ButtonsScreen, CloseButtonSetUpTwiceHasOneRecogniser)
{
    CloseSytstemButton b;
    EXPECT_EQ(hovers(&b), 1);
    // The constructor has already done the set-up; running it again must not attach a second
    // recogniser, which would handle each pointer move twice.
    b.awakeFromNib();
    EXPECT_EQ(hovers(&b), 1);
    MacMouseHightButton framed(QRectF(0, 0, 10, 10));
    EXPECT_EQ(hovers(&framed), 0) << "the frame initialiser sets nothing";
    EXPECT_EQ(framed.layer()->borderWidth(), 0);
}

TEST_F(ButtonsScreen, SolidAndTintedImages)
{
    QImage one = UIImage::imageWithColor(QColor(1, 2, 3), QSizeF(1, 1));
    EXPECT_EQ(one.size(), QSize(1, 1));
    EXPECT_EQ(one.pixelColor(0, 0), QColor(1, 2, 3));
    QImage shape(8, 8, QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::transparent);
    shape.setPixelColor(2, 2, QColor(10, 200, 10, 255));
    shape.setPixelColor(3, 3, QColor(10, 200, 10, 128));
    shape.setDevicePixelRatio(2);
    // Tinting replaces the colour but keeps each pixel's alpha: the opaque pixel turns pure red,
    // the one at 128 stays half transparent and the empty ones stay empty. Pixel size and device
    // ratio carry over as well.
    QImage tinted = UIImage::imageModifyColor(shape, QColor(255, 0, 0));
    EXPECT_EQ(tinted.size(), shape.size());
    EXPECT_EQ(tinted.devicePixelRatio(), 2);
    EXPECT_EQ(tinted.pixelColor(2, 2), QColor(255, 0, 0));
    EXPECT_NEAR(tinted.pixelColor(3, 3).alpha(), 128, 1);
    EXPECT_EQ(tinted.pixelColor(0, 0).alpha(), 0);
}

TEST_F(ButtonsScreen, ThemedButtonsAsAUserSeesThem)
{
    auto* filled = new CustomConfirmButton(QRectF(16, 16, 100, 32), &panel);
    filled->setTitle(QString::fromUtf8("立即连接"));
    auto* outlined = new CustomConfirmButton(QRectF(128, 16, 100, 32), &panel);
    outlined->setBackgroundModel(1);
    outlined->setTitle("Disconnect");
    auto* disabled = new CustomConfirmButton(QRectF(240, 16, 100, 32), &panel);
    disabled->setTitle("Submit");
    disabled->setEnabled(false);
    auto* close = new CloseSytstemButton(QRectF(16, 72, 16, 16), &panel);
    auto* bordered = new MacMouseHightButton(&panel);
    bordered->setGeometry(128, 64, 100, 32);
    bordered->setTitle(QString::fromUtf8("企业认证"));
    bordered->setTitleColor(UIColor::white(0.8));
    // Children added to a parent that is already visible stay hidden until they are shown
    // themselves. The list type is spelled out because the buttons have different pointer types.
    for (QWidget* w : std::initializer_list<QWidget*>{filled, outlined, disabled, close, bordered})
        w->show();
    EXPECT_FALSE(SaveScreen(&panel, "buttons-themed").empty());
}

}  // namespace
