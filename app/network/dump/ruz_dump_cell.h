// One step of the self-diagnosis list: the step's image and title, its
// status, and the spinner shown while it runs.
#pragma once

#include <QPointer>

#include "app/uikit/ui_image_view.h"
#include "app/uikit/ui_label.h"
#include "app/uikit/ui_view.h"

#include <QVariantAnimation>

// An image turned about its centre by `angle` degrees.
class RuzTurningImageView : public UIImageView {
    Q_OBJECT
public:
    using UIImageView::UIImageView;
    void setAngle(qreal degrees);
    qreal angle() const { return angle_; }
    // One full turn a second without end, under the animation's name `key`.
    void startTurning(const QString& key);
    void stopTurning();
    QVariantAnimation* turning() const { return turning_; }

protected:
    void drawRect(QPainter& painter, const QRectF& rect) override;

private:
    qreal angle_ = 0;
    QPointer<QVariantAnimation> turning_;
};

class RuzDumpCell : public UIView {
    Q_OBJECT
public:
    static constexpr const char* kReuseIdentifier = "RuzDumpCell";
    static constexpr int kRowHeight = 56;

    explicit RuzDumpCell(QWidget* parent = nullptr);

    UIImageView* imageview() const { return imageview_; }
    UILabel* dumpLabel() const { return dumpLabel_; }
    UILabel* dumpStatusLabel() const { return dumpStatusLabel_; }
    RuzTurningImageView* roundImage() const { return roundImage_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<UIImageView> imageview_;
    QPointer<UILabel> dumpLabel_;
    QPointer<UILabel> dumpStatusLabel_;
    QPointer<RuzTurningImageView> roundImage_;
};
