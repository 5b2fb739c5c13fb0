// The thin UIImageView: one image drawn by a content mode (stretched,
// aspect-fitted, aspect-filled, or at its own size in the centre).
#pragma once

#include <QImage>

#include "app/uikit/ui_view.h"

enum class UIViewContentMode { kScaleToFill, kScaleAspectFit, kScaleAspectFill, kCenter };

class UIImageView : public UIView {
    Q_OBJECT
public:
    explicit UIImageView(QWidget* parent = nullptr);
    explicit UIImageView(const QImage& image, QWidget* parent = nullptr);

    void setImage(const QImage& image);
    // For a slot of `fixedSize`: an image narrower and lower than the slot
    // keeps its size in the centre, any other is aspect-fitted; a null image
    // changes nothing.
    void setImage(const QImage& image, QSizeF fixedSize);
    const QImage& image() const { return image_; }
    void setContentMode(UIViewContentMode mode);
    UIViewContentMode contentMode() const { return mode_; }
    // Where the image is drawn in the view's bounds.
    QRectF imageRect() const;
    // The image's own size in points.
    QSizeF sizeThatFits(const QSizeF& size) const override;

protected:
    void drawRect(QPainter& painter, const QRectF& rect) override;

private:
    QImage image_;
    UIViewContentMode mode_ = UIViewContentMode::kScaleToFill;
};
