// QR codes as images: libqrencode encodes the UTF-8 text in 8-bit mode at the
// highest error correction (H); the code image has one pixel per module and a
// white quiet zone of four modules, which a scanner needs to find the code on
// the dark theme; scaling keeps modules sharp (nearest neighbour).
#pragma once

#include <QImage>
#include <QSizeF>
#include <QString>

#include <optional>

class SQRCodeVendor {
public:
    static constexpr int kQuietZoneModules = 4;

    // The code for `message`, scaled to fit `size` points at the main
    // screen's scale; null when the text cannot be encoded (empty or too long).
    static QImage creatQRImageWithMessage(const QString& message, QSizeF size);
    // One Grayscale8 pixel per module (0 dark, 255 light), quiet zone included.
    static QImage generateOriginQRImage(const QString& message);
    // `image` scaled by the smaller of the two ratios to `size`, times the screen scale.
    static QImage scaleImage(const QImage& image, QSizeF size);

    // The main screen's scale factor (a test may pin it).
    static qreal screenScale();
    static void setScreenScaleForTesting(std::optional<qreal> scale);
};
