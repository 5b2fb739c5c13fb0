/*
 * Lays out one row of the diagnosis list and draws its spinner. The spinner is an image view whose
 * endless animation feeds setAngle, which asks for a repaint, and drawRect then paints the image
 * turned by that angle. The cell creates the spinner hidden and never starts it: its owner fills
 * in texts and shows, starts and stops the spinner through the accessors.
 */
#include "app/network/dump/ruz_dump_cell.h"

#include <QPainter>
#include <QVariantAnimation>

#include "app/uikit/ui_font.h"
#include "app/widgets/theme/ui_image.h"

void RuzTurningImageView::setAngle(qreal degrees)
{
    angle_ = degrees;
    update();
}

void RuzTurningImageView::startTurning(const QString& key)
{
    // A second start under the same key leaves the animation running, so repeated calls do not
    // make the spinner jump back to 0. Another key replaces it.
    if (turning_ && turning_->objectName() == key) return;
    stopTurning();
    auto* a = new QVariantAnimation(this);
    a->setObjectName(key);
    a->setStartValue(0.0);
    a->setEndValue(360.0);
    a->setDuration(1000);
    a->setLoopCount(-1);
    QObject::connect(a, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setAngle(v.toReal()); });
    turning_ = a;
    a->start();
}

void RuzTurningImageView::stopTurning()
{
    if (turning_) {
        turning_->stop();
        // Deletion waits for the event loop, so the animation is not destroyed while it may still
        // be sending a value.
        turning_->deleteLater();
    }
    turning_ = nullptr;
}

void RuzTurningImageView::drawRect(QPainter& painter, const QRectF& rect)
{
    painter.save();
    // The painter turns about its origin, so the origin is moved to the centre, turned and moved
    // back. Without the two moves the image would swing about the corner.
    painter.translate(rect.center());
    painter.rotate(angle_);
    painter.translate(-rect.center());
    UIImageView::drawRect(painter, rect);
    painter.restore();
}

RuzDumpCell::RuzDumpCell(QWidget* parent) : UIView(parent)
{
    setObjectName(kReuseIdentifier);
    imageview_ = new UIImageView(this);
    imageview_->setObjectName("dumpCellImage");
    imageview_->setContentMode(UIViewContentMode::kScaleAspectFit);
    dumpLabel_ = new UILabel(this);
    dumpLabel_->setObjectName("dumpCellTitle");
    dumpLabel_->setFont(UIFont::systemFontOfSize(14));
    dumpStatusLabel_ = new UILabel(this);
    dumpStatusLabel_->setObjectName("dumpCellStatus");
    dumpStatusLabel_->setFont(UIFont::systemFontOfSize(13));
    dumpStatusLabel_->setTextAlignment(Qt::AlignRight);
    roundImage_ = new RuzTurningImageView(UIImage::imageNamed("dump_round", QSizeF(16, 16), 2), this);
    roundImage_->setObjectName("dumpCellSpinner");
    roundImage_->hide();
}

// In a row 600 wide the status spans x 280 to 552 and the spinner 560 to 576, which leaves 8
// pixels between them. The vertical positions follow the height.
void RuzDumpCell::resizeEvent(QResizeEvent* event)
{
    UIView::resizeEvent(event);
    const int h = height();
    imageview_->setGeometry(24, (h - 24) / 2, 24, 24);
    dumpLabel_->setGeometry(60, (h - 20) / 2, 220, 20);
    roundImage_->setGeometry(width() - 40, (h - 16) / 2, 16, 16);
    dumpStatusLabel_->setGeometry(280, (h - 20) / 2, width() - 280 - 48, 20);
}
