/*
 * Draws one image inside a view. The setters store an image or a mode and schedule a repaint; the
 * one taking a slot size first picks the mode by comparing sizes. imageRect turns the mode and the
 * image's size in points into a rectangle, which can reach past the view, so drawRect clips before
 * painting into it.
 */
#include "app/uikit/ui_image_view.h"

#include <QPainter>

#include "app/uikit/ui_button.h"

UIImageView::UIImageView(QWidget* parent) : UIView(parent) {}

UIImageView::UIImageView(const QImage& image, QWidget* parent) : UIView(parent)
{
    setImage(image);
    sizeToFit();
}

void UIImageView::setImage(const QImage& image)
{
    image_ = image;
    update();
}

void UIImageView::setImage(const QImage& image, QSizeF fixedSize)
{
    if (image.isNull())
        return;
    QSizeF s = UIImageSize(image);
    // Both sides must be strictly smaller: in a 40 by 60 slot, a 40 by 40 image is aspect-fitted,
    // not centred.
    bool smaller = s.width() < fixedSize.width() && s.height() < fixedSize.height();
    setContentMode(smaller ? UIViewContentMode::kCenter : UIViewContentMode::kScaleAspectFit);
    setImage(image);
}

void UIImageView::setContentMode(UIViewContentMode mode)
{
    mode_ = mode;
    update();
}

QSizeF UIImageView::sizeThatFits(const QSizeF& size) const
{
    (void)size;
    return UIImageSize(image_);
}

QRectF UIImageView::imageRect() const
{
    QRectF b(rect());
    QSizeF s = UIImageSize(image_);
    if (s.isEmpty())
        return {};
    switch (mode_) {
    case UIViewContentMode::kScaleToFill:
        return b;
    case UIViewContentMode::kCenter:
        return QRectF(b.center().x() - s.width() / 2, b.center().y() - s.height() / 2, s.width(), s.height());
    case UIViewContentMode::kScaleAspectFit:
    case UIViewContentMode::kScaleAspectFill: {
        // A 100 by 50 image in a 200 by 200 view is fitted to 200 by 100 at (0, 50) and filled to
        // 400 by 200 at (-100, 0).
        QSizeF t = s.scaled(b.size(), mode_ == UIViewContentMode::kScaleAspectFit ? Qt::KeepAspectRatio
                                                                                   : Qt::KeepAspectRatioByExpanding);
        return QRectF(b.center().x() - t.width() / 2, b.center().y() - t.height() / 2, t.width(), t.height());
    }
    }
    return b;
}

void UIImageView::drawRect(QPainter& painter, const QRectF& rect)
{
    if (image_.isNull())
        return;
    painter.save();
    painter.setClipRect(rect);
    // kCenter keeps the image's own size, so smoothing is asked for only in the modes that scale.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, mode_ != UIViewContentMode::kCenter);
    painter.drawImage(imageRect(), image_);
    painter.restore();
}
