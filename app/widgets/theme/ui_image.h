// Image operations of the widgets on QImage (an image's scale is its device
// pixel ratio, its size in points its pixels over that): the bundle's named
// images, solid-colour and tinted copies, a greyscale copy, JPEG compression
// to a byte budget, a video's first frame as a small still, a recompressed
// image file and a GIF's frames. Main thread; no state.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSizeF>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <vector>

class UIImage {
public:
    // The bundle's image `name` (an SVG or PNG among the resources' images),
    // at its own size or at `size` points, drawn at `scale`; null when there is none.
    static QImage imageNamed(const QString& name, QSizeF size = {}, qreal scale = 1);

    // `size` points at scale 1, filled with `color`.
    static QImage imageWithColor(const QColor& color, QSizeF size);
    // A copy of `image` at its size and scale in which every pixel keeps its
    // alpha and takes `color` (the image's shape in one colour).
    static QImage imageWithColor(const QImage& image, const QColor& color);
    static QImage imageModifyColor(const QImage& image, const QColor& color);
    // An 8-bit greyscale copy at the image's size in whole points (its scale
    // is not kept); null for an empty image.
    static QImage grayImage(const QImage& image);

    // JPEG data of at most `max_length` bytes where the image can be made that
    // small: the best quality that fits, else smaller copies (never below
    // 1 x 1); empty data for a null image.
    static QByteArray compressWithMaxLength(const QImage& image, int64_t max_length);
    // The frame at time 0 of the local video file `url`, turned as the video
    // says, compressed to 1024 bytes; null for a URL that is no local file or
    // a file without a video frame.
    static QImage getVideoPreViewImage(const QUrl& url);
    // The image file at `path` recompressed to 1024 bytes; null when unreadable.
    static QImage getCompressImage(const QString& path);
    // The frames of the bundle's GIF `name`, in order (none when there is no such GIF).
    static std::vector<QImage> showGifByImageViewWithPath(const QString& name);

    // The budget of the still and the recompressed file, in bytes.
    static constexpr int64_t kSmallImageBytes = 1024;
};
