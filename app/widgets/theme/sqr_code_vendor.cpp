/*
 * Turns a text into a QR code image in two steps: the encoder's modules become an image of one
 * pixel each inside a white border, and that image is then scaled to the wanted size in the
 * screen's real pixels. A failure in the first step gives a null image, which ends the work there.
 * The screen scale is read at each scaling, unless a test has pinned it in g_scale, which the
 * whole process shares.
 */
#include "app/widgets/theme/sqr_code_vendor.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

#include <qrencode.h>

namespace {
std::optional<qreal> g_scale;
}

qreal SQRCodeVendor::screenScale()
{
    if (g_scale)
        return *g_scale;
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1;
}

void SQRCodeVendor::setScreenScaleForTesting(std::optional<qreal> scale)
{
    g_scale = scale;
}

QImage SQRCodeVendor::generateOriginQRImage(const QString& message)
{
    QByteArray utf8 = message.toUtf8();
    if (utf8.isEmpty())
        return {};
    QRcode* code = QRcode_encodeData(int(utf8.size()), reinterpret_cast<const unsigned char*>(utf8.constData()), 0,
                                     QR_ECLEVEL_H);
    if (!code)
        return {};
    int modules = code->width;
    // The smallest QR code, 21 modules, makes a side of 21 + 2 x 4 = 29.
    int side = modules + 2 * kQuietZoneModules;
    QImage img(side, side, QImage::Format_Grayscale8);
    img.fill(255);
    for (int y = 0; y < modules; ++y) {
        uchar* row = img.scanLine(y + kQuietZoneModules);
        for (int x = 0; x < modules; ++x)
            if (code->data[y * modules + x] & 1)  // bit 0: a dark module
                row[x + kQuietZoneModules] = 0;
    }
    QRcode_free(code);
    return img;
}

QImage SQRCodeVendor::scaleImage(const QImage& source, QSizeF size)
{
    if (source.isNull() || size.isEmpty())
        return {};
    QImage image = source.format() == QImage::Format_Grayscale8 ? source
                                                                 : source.convertToFormat(QImage::Format_Grayscale8);
    float ew = float(image.width()), eh = float(image.height());
    // The smaller ratio keeps the code square: 29 modules at 100 points and scale 2 give an s of
    // about 6.9 and an image of 200 pixels.
    float s = std::min(float(size.width()) / ew, float(size.height()) / eh);
    qreal screen = screenScale();
    s *= float(screen);
    // Whole pixels up; a product a rounding error above a whole number stays
    // that number, so a code asked for 100 points high is never 101.
    auto up = [](float v) { return int(std::ceil(v - 1e-3f)); };
    int w = up(ew * s), h = up(eh * s);
    if (w <= 0 || h <= 0)
        return {};
    // Nearest neighbour: each output pixel takes the module it falls in.
    QImage out(w, h, QImage::Format_Grayscale8);
    for (int y = 0; y < h; ++y) {
        // Since h is rounded up, the last line could divide to a row past the end; min() holds it
        // at the last one.
        const uchar* src = image.constScanLine(std::min(image.height() - 1, int(float(y) / s)));
        uchar* dst = out.scanLine(y);
        for (int x = 0; x < w; ++x)
            dst[x] = src[std::min(image.width() - 1, int(float(x) / s))];
    }
    // With this, 200 pixels at scale 2 are laid out as 100 points.
    out.setDevicePixelRatio(screen);
    return out;
}

QImage SQRCodeVendor::creatQRImageWithMessage(const QString& message, QSizeF size)
{
    QImage code = generateOriginQRImage(message);
    if (code.isNull())
        return {};
    return scaleImage(code, size);
}
