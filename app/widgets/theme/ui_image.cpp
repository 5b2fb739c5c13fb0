/*
 * Builds, recolours and shrinks QImages through static functions that keep nothing between calls.
 * Sizes given in points become pixels through the scale, which named images then carry as their
 * device pixel ratio. The small previews share one path: a video still or an image file is
 * decoded, squeezed by compressWithMaxLength and decoded again, so the caller receives an image
 * that already shows the loss. Failures come back as null images, empty bytes or an empty list.
 */
#include "app/widgets/theme/ui_image.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>

#include "app/foundation/platform/bundle.h"
#include "app/widgets/theme/video_still.h"

namespace {

// Takes a quality from 0 to 1 and hands the writer 0 to 100: 0.5 becomes 50, and values outside
// the range are clamped. A failed write gives empty bytes.
QByteArray Jpeg(const QImage& image, double quality)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(std::clamp(int(std::lround(quality * 100)), 0, 100));
    // JPEG has no alpha: transparent parts become white rather than black.
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    {
        // The painter ends with this block, so the drawing is finished before the writer reads the
        // image.
        QPainter p(&flat);
        p.drawImage(0, 0, image);
    }
    if (!writer.write(flat))
        return {};
    return out;
}

QImage Decode(const QByteArray& data)
{
    QImage img;
    // No format is named, so it is detected from the bytes; empty or undecodable bytes leave the
    // image null.
    img.loadFromData(data);
    return img;
}

}  // namespace

QImage UIImage::imageNamed(const QString& name, QSizeF size, qreal scale)
{
    if (name.isEmpty())
        return {};
    QString svg = QStringLiteral(":/images/%1.svg").arg(name);
    // An SVG wins over a PNG of the same name, and one that does not parse gives null without
    // trying the PNG.
    if (QFile::exists(svg)) {
        QSvgRenderer renderer(svg);
        if (!renderer.isValid())
            return {};
        QSizeF points = size.isEmpty() ? QSizeF(renderer.defaultSize()) : size;
        // Points become pixels here: 24 x 24 points at scale 2 give a 48 x 48 image. The ratio is
        // set after painting, so the renderer fills the raw pixels.
        QImage img((points * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        renderer.render(&p);
        p.end();
        img.setDevicePixelRatio(scale);
        return img;
    }
    QImage png(QStringLiteral(":/images/%1.png").arg(name));
    // Without a size the PNG keeps its own pixels and the scale just reinterprets them: 48 pixels
    // at scale 2 count as 24 points. With a size it is stretched to fit, whatever its proportions.
    if (!png.isNull() && !size.isEmpty())
        png = png.scaled((size * scale).toSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (!png.isNull())
        png.setDevicePixelRatio(scale);
    return png;
}

QImage UIImage::imageWithColor(const QColor& color, QSizeF size)
{
    // Rounding comes before the check, so a side of 0.4 becomes 0 and gives a null image.
    QSize px = size.toSize();
    if (px.isEmpty())
        return {};
    QImage img(px, QImage::Format_ARGB32_Premultiplied);
    img.fill(color);
    return img;
}

QImage UIImage::imageWithColor(const QImage& image, const QColor& color)
{
    if (image.isNull())
        return {};
    QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&out);
    // Keeps each pixel's alpha, takes the colour: the image is its own mask.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(out.rect(), color);
    p.end();
    out.setDevicePixelRatio(image.devicePixelRatio());
    return out;
}

QImage UIImage::imageModifyColor(const QImage& image, const QColor& color)
{
    return imageWithColor(image, color);
}

QImage UIImage::grayImage(const QImage& image)
{
    // The ratio is divided out and the fraction cut off: 25 pixels at ratio 2 are 12.5 points and
    // become 12. The lower bound keeps a zero ratio from dividing by zero.
    QSizeF points = QSizeF(image.size()) / std::max<qreal>(1e-6, image.devicePixelRatio());
    int w = int(points.width()), h = int(points.height());
    if (image.isNull() || w <= 0 || h <= 0)
        return {};
    // A bitmap without alpha starts black, as the platform's does.
    QImage canvas(w, h, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    QPainter p(&canvas);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(QRectF(0, 0, w, h), image);
    p.end();
    return canvas.convertToFormat(QImage::Format_Grayscale8);
}

QByteArray UIImage::compressWithMaxLength(const QImage& image, int64_t max_length)
{
    if (image.isNull())
        return {};
    double quality = 1.0;
    QByteArray data = Jpeg(image, quality);
    if (data.size() < max_length)
        return data;
    // Halves the quality range up to six times: a first try at 0.5 that is too big leads to 0.25,
    // one that is too small to 0.75. A size between 90 % of the budget and the budget itself ends
    // the search, so for 1024 bytes anything from 922 to 1024 will do.
    double low = 0, high = 1;
    for (int i = 0; i < 6; ++i) {
        quality = (low + high) / 2;
        data = Jpeg(image, quality);
        if (data.size() < max_length * 0.9)
            low = quality;
        else if (data.size() <= max_length)
            break;
        else
            high = quality;
    }
    if (data.size() < max_length)
        return data;
    // From here on the pixels shrink and the quality stays where the search ended. The loop also
    // stops when a pass leaves the byte count unchanged, since it might otherwise never end.
    QImage current = Decode(data);
    qsizetype last = 0;
    while (data.size() > max_length && data.size() != last && !current.isNull()) {
        last = data.size();
        // Bytes are taken to grow with the area, so each side shrinks by the square root: 4096
        // bytes against a budget of 1024 give a ratio of 0.25 and halve both sides. That is an
        // estimate, hence the loop.
        float ratio = float(max_length) / float(data.size());
        float s = std::sqrt(ratio);
        int w = std::max(1, int(float(current.width()) * s));
        int h = std::max(1, int(float(current.height()) * s));
        QImage smaller(w, h, QImage::Format_RGB32);
        {
            QPainter p(&smaller);
            p.setRenderHint(QPainter::SmoothPixmapTransform, true);
            p.drawImage(QRectF(0, 0, w, h), current);
        }
        data = Jpeg(smaller, quality);
        current = smaller;
        // A one-pixel image cannot shrink further.
        if (w == 1 && h == 1)
            break;
    }
    return data;
}

QImage UIImage::getVideoPreViewImage(const QUrl& url)
{
    if (!url.isLocalFile())
        return {};
    QImage still = VideoStill::firstFrame(url.toLocalFile().toStdString());
    if (still.isNull())
        return {};
    // Meeting the budget may have cost pixels as well as quality, so the result can be smaller
    // than the frame. Empty bytes decode to a null image.
    return Decode(compressWithMaxLength(still, kSmallImageBytes));
}

QImage UIImage::getCompressImage(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QImage img = Decode(file.readAll());
    if (img.isNull())
        return {};
    return Decode(compressWithMaxLength(img, kSmallImageBytes));
}

std::vector<QImage> UIImage::showGifByImageViewWithPath(const QString& name)
{
    std::vector<QImage> frames;
    auto bytes = Bundle::Current()->ReadResource(name.toStdString(), "gif");
    if (!bytes)
        return frames;
    QByteArray data = QByteArray::fromStdString(*bytes);
    // The buffer reads from `data` and the reader from the buffer, so both must outlive the loop.
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "gif");
    // A corrupt file ends the frames where it breaks; a bounded count keeps a
    // hostile one from filling memory.
    constexpr int kMaxFrames = 1000;
    while (int(frames.size()) < kMaxFrames) {
        QImage frame = reader.read();
        if (frame.isNull())
            break;
        frames.push_back(frame);
        if (!reader.canRead())
            break;
    }
    return frames;
}
