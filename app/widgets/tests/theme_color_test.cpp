// The theme's colour operations: packed values, clamped alphas and the light/dark pairs.
#include <gtest/gtest.h>

#include "app/widgets/theme/ui_color.h"

namespace {

// Checks how packed numbers become colours, how a light and dark pair resolves, and a few named
// colours of the theme. A row pairs a packed value and a requested alpha with the expected
// channels from 0 to 1. They are compared within 1e-4, because QColor keeps its channels as 16-bit
// integers.
struct RgbCase {
    uint64_t packed;
    double alpha;
    float r, g, b, a;
};

TEST(ThemeColor, PackedRgbWithItsAlpha)
{
    const RgbCase cases[] = {
        {0xFF8000, 1, 1, 128 / 255.f, 0, 1},
        {0xAB'FF8000, 1, 1, 128 / 255.f, 0, 1},  // bits above the low 24 are ignored
        {0x3773F5, 1.5, 55 / 255.f, 115 / 255.f, 245 / 255.f, 1},
        {0x3773F5, -0.2, 55 / 255.f, 115 / 255.f, 245 / 255.f, 0},
        {0xFFFFFFFF'00000000 | 0x123456, 0.5, 0x12 / 255.f, 0x34 / 255.f, 0x56 / 255.f, 0.5},
    };
    for (const auto& c : cases) {
        // Rows with alpha 1 use the call without an alpha, which checks that its default is
        // opaque. The others pass theirs: 1.5 is clamped to 1 and -0.2 to 0.
        QColor color = c.alpha == 1 ? UIColor::_colorRGB(c.packed) : UIColor::_colorRGB(c.packed, c.alpha);
        EXPECT_NEAR(color.redF(), c.r, 1e-4) << std::hex << c.packed;
        EXPECT_NEAR(color.greenF(), c.g, 1e-4) << std::hex << c.packed;
        EXPECT_NEAR(color.blueF(), c.b, 1e-4) << std::hex << c.packed;
        EXPECT_NEAR(color.alphaF(), c.a, 1e-4) << std::hex << c.packed;
    }
}

TEST(ThemeColor, RgbaTakesRedFromTheTopByteAndAlphaFromTheBottom)
{
    // The bytes are 11, 22, 33 and 80. The last is 128, so the alpha is 128 / 255, about 0.502.
    QColor c = UIColor::_colorRGBA(0x11223380);
    EXPECT_EQ(c.red(), 0x11);
    EXPECT_EQ(c.green(), 0x22);
    EXPECT_EQ(c.blue(), 0x33);
    EXPECT_NEAR(c.alphaF(), 128 / 255.f, 1e-4);
}

TEST(ThemeColor, PairsResolveByAppearanceAndNullSidesAreBlackAndWhite)
{
    using A = DynamicColor::Appearance;
    DynamicColor pair = UIColor::_colorLightRGB(0x101010, 0xF0F0F0);
    EXPECT_EQ(pair.resolve(A::kLight), QColor(0x10, 0x10, 0x10));
    // An unspecified appearance takes the light side.
    EXPECT_EQ(pair.resolve(A::kUnspecified), QColor(0x10, 0x10, 0x10));
    EXPECT_EQ(pair.resolve(A::kDark), QColor(0xF0, 0xF0, 0xF0));
    // An invalid colour marks a missing side: a missing dark side gives black, a missing light
    // side white.
    EXPECT_EQ(UIColor::_colorLight(QColor(Qt::red), QColor()).resolve(A::kDark), QColor(Qt::black));
    EXPECT_EQ(UIColor::_colorLight(QColor(), QColor(Qt::red)).resolve(A::kLight), QColor(Qt::white));
    EXPECT_TRUE(pair.isDynamic());
}

TEST(ThemeColor, TheTableOfTheDarkLook)
{
    EXPECT_EQ(UIColor::accent(), QColor(0x37, 0x73, 0xF5));
    EXPECT_EQ(UIColor::errorBorder(), QColor(0xDD, 0x3A, 0x5F));
    EXPECT_EQ(UIColor::highlightedTabTitle(), QColor(0x40, 0x80, 0xFF));
    // For these four translucent colours the alpha alone is checked.
    EXPECT_NEAR(UIColor::inputBorder().alphaF(), 0.1f, 1e-4);
    EXPECT_NEAR(UIColor::inputPlaceholder().alphaF(), 0.3f, 1e-4);
    EXPECT_NEAR(UIColor::unselectedTab().alphaF(), 0.4f, 1e-4);
    EXPECT_NEAR(UIColor::inputText().alphaF(), 0.8f, 1e-4);
}

}  // namespace
