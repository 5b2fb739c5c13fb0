// The checks every saved screen goes through: a label cut short and a text
// barely darker than its background are found, by name and text, and a
// screen that fits and reads well passes.
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/testkit/screen.h"
#include "app/testkit/screen_checks.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_label.h"

namespace {

// A dark page with one label of `text` in `color`, `width` points wide.
struct Page {
    // The page owns the label through the parent link, so `label` must not be used after the page
    // is gone.
    UIView root{QRectF(0, 0, 360, 120)};
    UILabel* label;
    Page(const QString& text, const QColor& color, int width)
    {
        root.setObjectName("CheckPage");
        root.setBackgroundColor(QColor(18, 18, 18));
        label = new UILabel(QRectF(20, 40, width, 24), &root);
        label->setObjectName("CheckedLabel");
        label->setTextColor(color);
        label->setText(text);
        root.show();
    }
    // Grabs afresh on each call, so changes a test makes to the label between calls are seen.
    std::vector<ScreenFinding> check() { return CheckScreen(&root, root.grab().toImage()); }
};

// Sets the mode for one scope and puts the former value back at its end, so that the tests that
// follow run in the mode the caller chose.
class ScopedChecksMode {
public:
    explicit ScopedChecksMode(const char* mode)
    {
        const char* old = std::getenv("ZV_SCREEN_CHECKS");
        // Copied before setenv, which may invalidate the pointer getenv returned.
        if (old)
            old_ = old;
        setenv("ZV_SCREEN_CHECKS", mode, 1);
    }
    ~ScopedChecksMode()
    {
        // A variable that was unset or empty ends up unset; ApplyScreenChecks treats both as "on".
        if (old_.empty())
            unsetenv("ZV_SCREEN_CHECKS");
        else
            setenv("ZV_SCREEN_CHECKS", old_.c_str(), 1);
    }

private:
    std::string old_;
};

}  // namespace

TEST(ScreenChecks, ReadableTextThatFitsPasses)
{
    // White at alpha 204 is 0.8, which blends with the page's RGB 18 to 208 and reads at about
    // 12:1, so only the fit could fail here.
    Page page("Connected", QColor(255, 255, 255, 204), 200);
    EXPECT_TRUE(page.check().empty());
}

TEST(ScreenChecks, ClippedLabelIsFoundByNameAndText)
{
    Page page("Sign in with mobile number", QColor(255, 255, 255, 204), 60);
    auto found = page.check();
    // Exactly one finding: the colour reads well, so the narrow width of 60 is the only cause.
    // ASSERT stops the test before an empty result is indexed.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, ScreenFinding::Kind::kTextDoesNotFit);
    EXPECT_EQ(found[0].widget, "CheckedLabel");
    EXPECT_EQ(found[0].text, "Sign in with mobile number");
}

TEST(ScreenChecks, LabelThatMayElideIsLeftAlone)
{
    Page page("A very long member name of a big network", QColor(255, 255, 255, 204), 60);
    page.label->setProperty("textMayElide", "names in a fixed column");
    EXPECT_TRUE(page.check().empty());
}

TEST(ScreenChecks, LowContrastTextIsFoundWithItsColours)
{
    // The luminances are about 0.0015 and 0.0060, so the ratio is 0.0560 / 0.0515, or 1.09:1, far
    // below 4.5.
    Page page("Copied", QColor(5, 5, 5), 200);
    auto found = page.check();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, ScreenFinding::Kind::kLowContrast);
    EXPECT_EQ(found[0].widget, "CheckedLabel");
    EXPECT_EQ(found[0].text, "Copied");
    EXPECT_TRUE(found[0].detail.contains("#050505 on #121212")) << found[0].detail.toStdString();
}

TEST(ScreenChecks, DisabledAndLargeTextNeedThreeToOne)
{
    // A grey of 3.9:1 on the page: below 4.5 and above 3.
    Page page("Retry", QColor(115, 115, 115), 200);
    ASSERT_EQ(page.check().size(), 1u);
    // The same grey passes once the limit drops to 3:1; the colour itself does not change.
    page.label->setEnabled(false);
    EXPECT_TRUE(page.check().empty());
    // Enabled again, so that the pass below can come only from the size of 24 pixels, where
    // IsLarge begins.
    page.label->setEnabled(true);
    QFont big = page.label->font();
    big.setPixelSize(24);
    page.label->setFont(big);
    // The larger font needs a taller line, and without more room the label would be reported for
    // its size instead.
    page.label->resize(200, 36);
    EXPECT_TRUE(page.check().empty());
}

TEST(ScreenChecks, ButtonsAndQtLabelsAreCheckedToo)
{
    UIView root(QRectF(0, 0, 360, 120));
    root.setBackgroundColor(QColor(18, 18, 18));
    auto* button = new UIButton(&root);
    button->setObjectName("RetryButton");
    // The frame is far too narrow for the title, while white on the dark page reads well, so the
    // button yields a size finding only.
    button->setFrame(QRectF(10, 10, 40, 32));
    button->setTitle("Try again later");
    button->setTitleColor(QColor(255, 255, 255));
    auto* label = new QLabel("Version 2.1.0", &root);
    label->setObjectName("VersionLabel");
    label->setGeometry(10, 60, 200, 24);
    QPalette pal = label->palette();
    // QLabel draws in WindowText by default. RGB 30 on 18 gives about 1.1:1, and the text has
    // ample room, so only the contrast fails.
    pal.setColor(QPalette::WindowText, QColor(30, 30, 30));
    label->setPalette(pal);
    root.show();
    auto found = CheckScreen(&root, root.grab().toImage());
    ASSERT_EQ(found.size(), 2u);
    // The button was added to the root first, so its finding comes first.
    EXPECT_EQ(found[0].widget, "RetryButton");
    EXPECT_EQ(found[0].kind, ScreenFinding::Kind::kTextDoesNotFit);
    EXPECT_EQ(found[1].widget, "VersionLabel");
    EXPECT_EQ(found[1].kind, ScreenFinding::Kind::kLowContrast);
}

TEST(ScreenChecks, SavingAScreenFailsTheTestOnEitherFinding)
{
    // The run itself may be in "report" or "off" mode, in which no failure would be raised for the
    // macros below to catch.
    ScopedChecksMode on("on");
    Page clipped("Sign in with mobile number", QColor(255, 255, 255, 204), 60);
    // The macro wants exactly one non-fatal failure holding this text, so each page is built to
    // have a single fault.
    EXPECT_NONFATAL_FAILURE(SaveScreen(&clipped.root, "testkit-check-clipped"),
                            "text does not fit: CheckedLabel \"Sign in with mobile number\"");
    Page dim("Copied", QColor(5, 5, 5), 200);
    EXPECT_NONFATAL_FAILURE(SaveScreen(&dim.root, "testkit-check-low-contrast"),
                            "low contrast: CheckedLabel \"Copied\"");
}

TEST(ScreenChecks, LabelCutOffByTheViewHoldingItIsFound)
{
    UIView root(QRectF(0, 0, 360, 120));
    root.setBackgroundColor(QColor(18, 18, 18));
    auto* card = new UIView(QRectF(10, 10, 100, 60), &root);
    card->setObjectName("NarrowCard");
    card->setBackgroundColor(QColor(31, 31, 31));
    // The label fits its own 240 by 24 frame but starts at 10 in a card 100 wide, so only the walk
    // up the ancestors in CutBy can notice the cut.
    auto* label = new UILabel(QRectF(10, 10, 240, 24), card);
    label->setObjectName("WideLabel");
    label->setTextColor(QColor(255, 255, 255, 204));
    label->setText("Connected to the office");
    root.show();
    // The middle of the label lies at x 140, beyond the card's right edge at 110, where the root
    // shows. ShowsAt accepts an ancestor as the hit, which keeps the label in the check.
    auto found = CheckScreen(&root, root.grab().toImage());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].widget, "WideLabel");
    EXPECT_TRUE(found[0].detail.contains("NarrowCard")) << found[0].detail.toStdString();
}
