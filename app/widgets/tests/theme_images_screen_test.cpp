// The theme's images: swatches in both appearances, greyscale, JPEG budgets,
// GIF frames, the video still and QR codes.
#include <QBuffer>
#include <QImageWriter>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTableWidget>
#include <QStyle>

#include <qrencode.h>

#include "app/uikit/ui_image_view.h"
#include "app/widgets/tests/widget_screen.h"
#include "app/widgets/theme/sqr_code_vendor.h"
#include "app/widgets/theme/app_theme.h"
#include "app/widgets/theme/ui_color.h"
#include "app/widgets/theme/ui_image.h"
#include "app/widgets/theme/video_still.h"

namespace {

// Noise compresses badly, so budgets bite.
QImage Noise(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    // A fixed seed gives the same picture on each run, so the compressed sizes can be repeated.
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // A linear congruential step. The product wraps modulo 2^32, which is well defined for
            // unsigned numbers.
            seed = seed * 1664525u + 1013904223u;
            // RGB32 expects its top byte to be 0xFF.
            img.setPixel(x, y, seed | 0xFF000000u);
        }
    return img;
}

// ZV_WIDGETS_FIXTURES must be defined as a string literal, because it is joined to "/%1" at
// compile time.
QString Fixture(const char* name)
{
    return QStringLiteral(ZV_WIDGETS_FIXTURES "/%1").arg(name);
}

class ThemeImages : public WidgetScreen {
protected:
    // Clears the screen scale that the QR test sets, even when that test ends early on a failed
    // ASSERT, so it cannot reach a later test.
    ~ThemeImages() override { SQRCodeVendor::setScreenScaleForTesting(std::nullopt); }
};

// The app keeps its dark look whatever the desktop prefers: with a light
// desktop palette as with a dark one, the app's palette makes every view
// resolve its colours to the dark side, and the two sheets look the same.
TEST_F(ThemeImages, SwatchesKeepTheDarkLookOnALightOrDarkDesktop)
{
    struct Swatch {
        const char* name;
        DynamicColor color;
    };
    // The order matters: entries 6 and 7 are looked up by index, here for their two sides and
    // below for the pixels of their chips.
    const Swatch swatches[] = {
        {"accent", UIColor::accent()},
        {"hover", UIColor::accentHover()},
        {"error", UIColor::errorBorder()},
        {"tab title", UIColor::highlightedTabTitle()},
        {"text 0.8", UIColor::inputText()},
        {"placeholder", UIColor::inputPlaceholder()},
        {"light/dark", UIColor::_colorLightRGB(0xF2F2F2, 0x1F1F1F)},
        {"null dark", UIColor::_colorLight(UIColor::_colorRGB(0x3773F5), QColor())},
    };
    // Each side of a pair as it stands, whichever the app shows.
    EXPECT_EQ(swatches[6].color.resolve(DynamicColor::Appearance::kLight), QColor(0xF2, 0xF2, 0xF2));
    EXPECT_EQ(swatches[7].color.resolve(DynamicColor::Appearance::kDark), QColor(Qt::black));
    // With the override lifted, the appearance follows the palette, which is what this test is
    // about.
    DynamicColor::setAppearanceOverrideForTesting(std::nullopt);
    const QPalette desktopLight = QApplication::style()->standardPalette();
    QPalette desktopDark = desktopLight;
    desktopDark.setColor(QPalette::Window, QColor(40, 40, 40));
    desktopDark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    for (bool lightDesktop : {true, false}) {
        // What the desktop hands the program, then the program's own look on it.
        QApplication::setPalette(lightDesktop ? desktopLight : desktopDark);
        // Has to come after setPalette(), as the app's look must win over what the desktop set.
        AppTheme::apply(*qApp);
        // Eight chips with a pitch of 96 and a margin of 8 at both ends make 784.
        UIView sheet(QRectF(0, 0, 8 * 96 + 16, 112));
        sheet.setObjectName(lightDesktop ? "SwatchesOnLightDesktop" : "SwatchesOnDarkDesktop");
        sheet.setBackgroundColor(UIColor::screenBackground());
        int x = 8;
        for (const Swatch& s : swatches) {
            auto* chip = new UIView(QRectF(x, 8, 88, 64), &sheet);
            chip->setBackgroundColor(s.color);
            chip->layer()->setCornerRadius(6);
            chip->layer()->setBorderWidth(1);
            chip->layer()->setBorderColor(QColor(128, 128, 128, 80));
            auto* caption = new UILabel(QRectF(x, 78, 88, 24), &sheet);
            caption->setObjectName(QString::fromLatin1(s.name));
            caption->setTextAlignment(Qt::AlignHCenter);
            caption->setTextColor(UIColor::primaryText());
            caption->setText(s.name);
            x += 96;
        }
        EXPECT_EQ(DynamicColor::appearanceOf(&sheet), DynamicColor::Appearance::kDark);
        QImage shot = sheet.grab().toImage();
        // The middle of chip 6: 6 * 96 + 8 + 44 = 628, where 44 is half of the chip's width. The
        // height 40 is midway between its edges at 8 and 72. The dark side of the pair must show
        // there.
        EXPECT_EQ(shot.pixelColor(6 * 96 + 8 + 44, 40), QColor(0x1F, 0x1F, 0x1F));
        EXPECT_EQ(shot.pixelColor(7 * 96 + 8 + 44, 40), QColor(Qt::black));
        SaveScreen(&sheet, lightDesktop ? "theme-swatches-light" : "theme-swatches-dark");
    }
    // The checks above are EXPECTs, so this line is reached after a failure too, and the dark
    // override is set again.
    DynamicColor::setAppearanceOverrideForTesting(DynamicColor::Appearance::kDark);
}

// Qt's own widgets take the look too: a menu, a plain button, an input and
// a table with its header and scroll bar, all on the dark surfaces.
TEST_F(ThemeImages, QtsOwnWidgetsTakeTheDarkLook)
{
    QWidget page;
    page.setObjectName("QtWidgetsPage");
    page.setAutoFillBackground(true);
    page.resize(480, 220);
    auto* button = new QPushButton("Packet loss", &page);
    button->setObjectName("plainButton");
    button->setGeometry(20, 20, 120, 32);
    auto* field = new QLineEdit(&page);
    field->setObjectName("plainField");
    field->setPlaceholderText("Account");
    field->setGeometry(20, 68, 200, 32);
    auto* table = new QTableWidget(8, 2, &page);
    table->setObjectName("plainTable");
    table->setGeometry(240, 20, 220, 180);
    for (int r = 0; r < 8; ++r)
        table->setItem(r, 0, new QTableWidgetItem(QStringLiteral("Row %1").arg(r)));
    QMenu menu;
    menu.setObjectName("plainMenu");
    menu.addAction("Open Razeduzo");
    menu.addSeparator();
    // A missing image gives an empty icon, so the entry still appears with its text.
    menu.addAction(UIImage::imageNamed("close_gray", QSizeF(16, 16), 2).isNull()
                       ? QIcon()
                       : QIcon(QPixmap::fromImage(UIImage::imageNamed("close_gray", QSizeF(16, 16), 2))),
                   "Quit");
    page.show();
    // The menu is never shown, so it has to be polished and sized by hand before it is grabbed.
    menu.ensurePolished();
    menu.adjustSize();
    QImage shot = page.grab().toImage();
    // The point (470, 5) lies above the table, which starts at 20, and to the right of the button,
    // so it is bare page.
    EXPECT_EQ(shot.pixelColor(470, 5), UIColor::screenBackground()) << "the window";
    // lightness() runs from 0 to 255, so below 64 is the darkest quarter. The exact shade is left
    // to the style. The points are near the edge of each widget to keep clear of its text.
    EXPECT_LT(shot.pixelColor(25, 24).lightness(), 64) << "the plain button";
    EXPECT_LT(shot.pixelColor(200, 84).lightness(), 64) << "the input";
    EXPECT_LT(table->viewport()->grab().toImage().pixelColor(100, 160).lightness(), 64) << "the table";
    EXPECT_LT(table->horizontalHeader()->grab().toImage().pixelColor(5, 5).lightness(), 64) << "its header";
    QImage menuShot = menu.grab().toImage();
    EXPECT_EQ(menuShot.pixelColor(menuShot.width() - 6, menuShot.height() / 2), UIColor::raisedCardBackground())
        << "the menu";
    SaveScreen(&page, "theme-qt-widgets");
    SaveScreen(&menu, "theme-qt-menu");
}

TEST_F(ThemeImages, GrayImageDropsScaleAndKeepsLightness)
{
    QImage src(40, 20, QImage::Format_ARGB32_Premultiplied);
    src.fill(QColor(255, 0, 0));
    // At a ratio of 2 the 40 x 20 pixels stand for 20 x 10 points. The grey image has one pixel
    // for each point, which is why its ratio goes back to 1.
    src.setDevicePixelRatio(2);
    QImage gray = UIImage::grayImage(src);
    EXPECT_EQ(gray.size(), QSize(20, 10)) << "its size in points";
    EXPECT_EQ(gray.format(), QImage::Format_Grayscale8);
    EXPECT_EQ(gray.devicePixelRatio(), 1);
    QImage red(1, 1, QImage::Format_RGB32);
    red.fill(QColor(255, 0, 0));
    // The expected grey comes from Qt's own conversion, so the weight given to red is not written
    // into the test.
    EXPECT_EQ(gray.pixelColor(5, 5), red.convertToFormat(QImage::Format_Grayscale8).pixelColor(0, 0));
    EXPECT_TRUE(UIImage::grayImage(QImage()).isNull());
}

TEST_F(ThemeImages, JpegUnderBudgetIsUnchangedAndOversizedShrinks)
{
    QImage flat(64, 64, QImage::Format_RGB32);
    flat.fill(QColor(40, 80, 120));
    // Encoded here at the top quality, to know the exact bytes that the first attempt should give.
    QByteArray best;
    {
        QBuffer b(&best);
        b.open(QIODevice::WriteOnly);
        QImageWriter w(&b, "jpeg");
        w.setQuality(100);
        QImage copy(flat);
        w.write(copy);
    }
    // The budget is 100 bytes above the best encoding, so nothing may be reduced and the bytes
    // must be equal.
    QByteArray small = UIImage::compressWithMaxLength(flat, best.size() + 100);
    EXPECT_EQ(small, best) << "quality 1.0 already fits";
    QImage noisy = Noise(400, 300);
    QByteArray squeezed = UIImage::compressWithMaxLength(noisy, 1024);
    EXPECT_LE(squeezed.size(), 1024);
    QImage back;
    ASSERT_TRUE(back.loadFromData(squeezed));
    EXPECT_LT(back.width(), 400) << "even the lowest quality was too big: scaled down";
    // The tolerance is wide because rounding to whole pixels shifts the ratio of a very small
    // picture.
    EXPECT_NEAR(double(back.width()) / back.height(), 400.0 / 300, 0.2);
    EXPECT_TRUE(UIImage::compressWithMaxLength(QImage(), 1024).isEmpty()) << "a null image is empty data";
    // No JPEG fits into 10 bytes, so this budget cannot be met. The shrinking must still come to
    // an end and return a picture that loads.
    QByteArray tiny = UIImage::compressWithMaxLength(Noise(50, 50), 10);
    QImage least;
    ASSERT_TRUE(least.loadFromData(tiny));
    EXPECT_GE(least.width(), 1) << "shrinking stops at 1 x 1";
}

TEST_F(ThemeImages, GifFramesInOrder)
{
    QFile gif(Fixture("three_frames.gif"));
    ASSERT_TRUE(gif.open(QIODevice::ReadOnly));
    auto fake = std::make_shared<FakeBundle>();
    // The resource carries the extension, while the call below asks for the bare name: the loader
    // adds ".gif" itself.
    fake->SetResource("spinner.gif", gif.readAll().toStdString());
    ScopedSeam<Bundle> scope(fake);
    auto frames = UIImage::showGifByImageViewWithPath("spinner");
    ASSERT_EQ(frames.size(), 3u);
    // The frames are told apart by their strongest channel, red, green and then blue, so a wrong
    // order would fail.
    EXPECT_GT(frames[0].pixelColor(2, 2).red(), 200);
    EXPECT_GT(frames[1].pixelColor(2, 2).green(), 200);
    EXPECT_GT(frames[2].pixelColor(2, 2).blue(), 200);
    EXPECT_TRUE(UIImage::showGifByImageViewWithPath("missing").empty());
}

TEST_F(ThemeImages, VideoStillIsTurnedAndSmall)
{
    std::string clip = Fixture("rotated90.mp4").toStdString();
    EXPECT_EQ(VideoStill::rotationOf(clip), 90);
    QImage raw = VideoStill::firstFrame(clip);
    ASSERT_FALSE(raw.isNull());
    // A quarter turn swaps width and height, so a portrait still shows that the rotation tag was
    // applied.
    EXPECT_GT(raw.height(), raw.width()) << "a landscape clip tagged 90° is a portrait still";
    QImage still = UIImage::getVideoPreViewImage(QUrl::fromLocalFile(QString::fromStdString(clip)));
    ASSERT_FALSE(still.isNull());
    EXPECT_GT(still.height(), still.width());
    QByteArray data = UIImage::compressWithMaxLength(still, 1024);
    EXPECT_LE(data.size(), 1024);
    EXPECT_TRUE(UIImage::getVideoPreViewImage(QUrl("http://127.0.0.1:9/clip.mp4")).isNull()) << "local files only";
    EXPECT_TRUE(UIImage::getVideoPreViewImage(QUrl::fromLocalFile("/nonexistent/clip.mp4")).isNull());
    // Asked directly as well, because it takes a plain string and not the QUrl that the call above
    // can examine.
    EXPECT_TRUE(VideoStill::firstFrame("http://127.0.0.1:9/clip.mp4").isNull()) << "no protocol but file";
}

TEST_F(ThemeImages, CompressedImageFileFitsTheBudget)
{
    QString path = QString::fromStdString(scene.root()) + "/noise.png";
    ASSERT_TRUE(Noise(200, 120).save(path, "PNG"));
    QImage img = UIImage::getCompressImage(path);
    ASSERT_FALSE(img.isNull());
    // A narrower picture shows that the noise was scaled down and not merely compressed harder.
    EXPECT_LT(img.width(), 200);
    EXPECT_TRUE(UIImage::getCompressImage(path + ".missing").isNull());
}

TEST_F(ThemeImages, FixedSizeSlotCentresSmallImagesAndFitsLargerOnes)
{
    UIImageView slot;
    slot.resize(40, 40);
    // 16 x 16 fits into the 40 x 40 slot and keeps its own size in the centre. The 60 x 20 image
    // below is low enough but too wide, and one side too large is enough to have it scaled to fit.
    slot.setImage(UIImage::imageWithColor(Qt::red, QSizeF(16, 16)), QSizeF(40, 40));
    EXPECT_EQ(slot.contentMode(), UIViewContentMode::kCenter);
    slot.setImage(UIImage::imageWithColor(Qt::red, QSizeF(60, 20)), QSizeF(40, 40));
    EXPECT_EQ(slot.contentMode(), UIViewContentMode::kScaleAspectFit);
    QImage kept = slot.image();
    slot.setImage(QImage(), QSizeF(40, 40));
    EXPECT_EQ(slot.image(), kept) << "a null image changes nothing";
}

TEST_F(ThemeImages, QrCodeOfAKnownText)
{
    const QString text = "https://example.invalid/join?code=ZV-42";
    QByteArray utf8 = text.toUtf8();
    // A reference symbol straight from the library. Version 0 lets it pick the smallest version
    // that holds the text, so the test need not fix the size.
    QRcode* ref = QRcode_encodeData(int(utf8.size()), reinterpret_cast<const unsigned char*>(utf8.constData()), 0,
                                    QR_ECLEVEL_H);
    ASSERT_TRUE(ref);
    // Copied out before the symbol is freed.
    int version = ref->version, modules = ref->width;
    QRcode_free(ref);
    // A QR symbol has 17 + 4 * version modules on a side: 21 for version 1, 177 for version 40.
    EXPECT_EQ(modules, 17 + 4 * version);
    QImage origin = SQRCodeVendor::generateOriginQRImage(text);
    EXPECT_EQ(origin.width(), modules + 8) << "four white modules on each side";
    EXPECT_EQ(origin.format(), QImage::Format_Grayscale8);
    // Looks at the four outermost columns on both sides: 0 to 3 on the left, and the last four on
    // the right. All must be white for a scanner to find the symbol.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(qGray(origin.pixel(i, origin.height() / 2)), 255);
        EXPECT_EQ(qGray(origin.pixel(origin.width() - 1 - i, 0)), 255);
    }
    EXPECT_EQ(qGray(origin.pixel(4, 4)), 0) << "the finder pattern's corner";

    for (qreal scale : {1.0, 2.0}) {
        SQRCodeVendor::setScreenScaleForTesting(scale);
        QImage qr = SQRCodeVendor::creatQRImageWithMessage(text, QSizeF(120, 120));
        ASSERT_FALSE(qr.isNull());
        EXPECT_EQ(qr.width(), qr.height());
        // The smaller of the two fits decides, times the screen scale. With an origin 41 wide, 120
        // / 41 is about 2.927, which gives 120 pixels at scale 1 and 240 at scale 2. Taking off
        // 1e-3 before rounding up keeps a float result just over 120 from becoming 121.
        float s = std::min(120.f / float(origin.width()), 120.f / float(origin.height())) * float(scale);
        EXPECT_EQ(qr.width(), int(std::ceil(float(origin.width()) * s - 1e-3f)));
        EXPECT_EQ(qr.devicePixelRatio(), scale);
        for (int y = 0; y < qr.height(); ++y)
            for (int x = 0; x < qr.width(); ++x) {
                int g = qGray(qr.pixel(x, y));
                // Smoothed scaling would leave greys between the modules. ASSERT stops at the
                // first bad pixel, where EXPECT would report thousands.
                ASSERT_TRUE(g == 0 || g == 255) << "hard edges at " << x << "," << y;
            }
        if (scale == 2)
            qr.save(QString::fromStdString(ScreensDirectory() + "/theme-qr-120-scale2.png"), "PNG");
    }
    // At scale 1 pixels and points are the same, so the sizes below can be compared directly.
    SQRCodeVendor::setScreenScaleForTesting(1.0);
    QImage wide = SQRCodeVendor::creatQRImageWithMessage(text, QSizeF(200, 100));
    EXPECT_LE(wide.height(), 100);
    // The height of 100 is the tighter side, and one pixel less is accepted for rounding.
    EXPECT_GE(wide.height(), 99);
    EXPECT_EQ(wide.width(), wide.height()) << "fits the height";
    UIView card(QRectF(0, 0, 200, 200));
    card.setBackgroundColor(QColor(31, 31, 31));
    auto* v = new UIImageView(SQRCodeVendor::creatQRImageWithMessage(text, QSizeF(150, 150)), &card);
    // Centres the code on the card: (200 - 150) / 2 = 25.
    v->move(25, 25);
    EXPECT_FALSE(SaveScreen(&card, "theme-qr-on-dark").empty());
}

TEST_F(ThemeImages, QrRefusesWhatItCannotEncode)
{
    EXPECT_TRUE(SQRCodeVendor::creatQRImageWithMessage("", QSizeF(100, 100)).isNull());
    // The largest symbol at level H holds 1273 bytes, far fewer than these 4000.
    EXPECT_TRUE(SQRCodeVendor::creatQRImageWithMessage(QString(4000, 'x'), QSizeF(100, 100)).isNull())
        << "beyond version 40 at level H";
    // The text could be encoded, but there is no area to draw it in.
    EXPECT_TRUE(SQRCodeVendor::creatQRImageWithMessage("ok", QSizeF(0, 0)).isNull());
}

}  // namespace
