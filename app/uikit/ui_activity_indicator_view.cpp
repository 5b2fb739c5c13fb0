/*
 * Draws a ring of spokes and turns it in steps. Starting runs a looping animation whose value
 * picks the leading spoke; a change of step asks for a repaint, and drawing derives each spoke's
 * angle and opacity from that step.
 */
#include "app/uikit/ui_activity_indicator_view.h"

#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

UIActivityIndicatorView::UIActivityIndicatorView(QWidget* parent) : UIView(parent)
{
    resize(kSide, kSide);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
}

void UIActivityIndicatorView::setColor(const QColor& color)
{
    color_ = color;
    update();
}

void UIActivityIndicatorView::setHidesWhenStopped(bool hides)
{
    hidesWhenStopped_ = hides;
    if (!isAnimating())
        setVisible(!hides);
}

void UIActivityIndicatorView::startAnimating()
{
    // Created on the first start and owned by the view, then reused.
    if (!turn_) {
        turn_ = new QVariantAnimation(this);
        turn_->setStartValue(0);
        turn_->setEndValue(kSpokes);
        turn_->setDuration(1000);
        turn_->setLoopCount(-1);
        connect(turn_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            // The end value 12 wraps to 0, the start of the next loop. Values within the same step
            // cause no repaint.
            int step = v.toInt() % kSpokes;
            if (step != step_) {
                step_ = step;
                update();
            }
        });
    }
    if (turn_->state() != QAbstractAnimation::Running)
        turn_->start();
    show();
}

void UIActivityIndicatorView::stopAnimating()
{
    if (turn_)
        turn_->stop();
    if (hidesWhenStopped_)
        hide();
}

bool UIActivityIndicatorView::isAnimating() const
{
    return turn_ && turn_->state() == QAbstractAnimation::Running;
}

void UIActivityIndicatorView::drawRect(QPainter& painter, const QRectF& rect)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    double side = std::min(rect.width(), rect.height());
    painter.translate(rect.center());
    double outer = side / 2, inner = side * 0.22, thick = std::max(1.5, side * 0.09);
    for (int i = 0; i < kSpokes; ++i) {
        // The leading spoke is solid; the ones behind it fade out.
        int behind = (step_ - i + kSpokes) % kSpokes;
        QColor c = color_;
        // Opacity falls evenly from full at the leading spoke to a quarter at the one 11 behind.
        c.setAlphaF(c.alphaF() * (1.0 - 0.75 * behind / double(kSpokes - 1)));
        painter.setPen(QPen(c, thick, Qt::SolidLine, Qt::RoundCap));
        // The quarter turn back puts spoke 0 at the top.
        double a = i * 2 * M_PI / kSpokes - M_PI / 2;
        double s = std::sin(a), co = std::cos(a);
        // Round caps add half the thickness at each end, so the line is shortened by that much.
        double r0 = inner + thick / 2, r1 = outer - thick / 2;
        painter.drawLine(QPointF(co * r0, s * r0), QPointF(co * r1, s * r1));
    }
    painter.restore();
}
