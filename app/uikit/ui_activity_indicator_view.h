// The thin UIActivityIndicatorView: the platform's spinner of twelve fading
// spokes in one colour, 20 x 20 points, turning one step every 1/12 s while
// animating and hidden while stopped (unless asked to stay).
#pragma once

#include <QColor>

#include "app/uikit/ui_view.h"

class QVariantAnimation;

class UIActivityIndicatorView : public UIView {
    Q_OBJECT
public:
    static constexpr int kSide = 20;
    static constexpr int kSpokes = 12;

    explicit UIActivityIndicatorView(QWidget* parent = nullptr);

    void setColor(const QColor& color);
    QColor color() const { return color_; }
    void setHidesWhenStopped(bool hides);
    bool hidesWhenStopped() const { return hidesWhenStopped_; }
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const;
    // The spoke drawn brightest now (0 to 11).
    int leadingSpoke() const { return step_; }

    QSize sizeHint() const override { return {kSide, kSide}; }

protected:
    void drawRect(QPainter& painter, const QRectF& rect) override;

private:
    QColor color_{Qt::gray};
    bool hidesWhenStopped_ = true;
    int step_ = 0;
    QVariantAnimation* turn_ = nullptr;
};
