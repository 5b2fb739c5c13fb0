// A caller's content view in a rounded bubble beside an anchor, with an arrow
// at the anchor's centre, over the anchor's whole window so that a click
// outside closes it (the region selector's dropdown, the promotion bubble).
// In hover mode it shows while the pointer rests on the anchor or on the
// content, followed through the desktop bridge's tracking object.
#pragma once

#include <QColor>
#include <QPointer>

#include <functional>
#include <memory>

#include "app/widgets/bubble_geometry.h"
#include "app/widgets/window_overlay_view.h"
#include <deskbridge/desk_bridge.h>

class CustomPositionBubbleView;

class CustomPositionBubbleViewDelegate {
public:
    virtual ~CustomPositionBubbleViewDelegate() = default;
    virtual void customPositionBubbleViewDidDismiss(CustomPositionBubbleView* view) = 0;
};

class CustomPositionBubbleView : public WindowOverlayView, public AppKitTrackAreaDelegate {
    Q_OBJECT
public:
    static constexpr double arrowWidth = 12;
    static constexpr double arrowHeight = 6;
    static constexpr int64_t kHoverGraceMs = 100;

    explicit CustomPositionBubbleView(QWidget* parent = nullptr);
    ~CustomPositionBubbleView() override;

    BubbleBodyView* bubbleView() const { return bubbleView_; }
    BubbleArrowView* arrowView() const { return arrowView_; }
    QWidget* customContentView() const { return customContentView_; }
    QWidget* sourceView() const { return sourceView_; }
    BubbleDirection currentDirection() const { return currentDirection_; }

    QColor bubbleBackgroundColor{42, 42, 43};
    double cornerRadius = 4;
    bool showOverlay = false;
    bool showShadow = true;
    bool showArrow = true;
    double padding = 8;
    QPointF offset{0, 0};
    std::function<void()> dismissBlock;
    // Held weakly: a QObject that implements CustomPositionBubbleViewDelegate.
    void setDelegate(QObject* delegate) { delegate_ = delegate; }
    QObject* delegate() const { return delegate_; }

    virtual void applyAppearance();
    virtual void showBubbleWith(QWidget* content, QWidget* anchor, BubbleDirection direction);
    void showBubbleWith(QWidget* content, QWidget* anchor) { showBubbleWith(content, anchor, BubbleDirection::automatic); }
    // Fades out, then dismissBlock and the delegate; nothing while dismissing or hidden.
    virtual void dismissBubble();
    virtual void setupHoverBubbleWith(QWidget* content, QWidget* anchor, BubbleDirection direction);
    virtual void layoutBubble(BubbleDirection direction, const QRectF& anchor);

    // The tracking object's report: kind 0 entered, any other left.
    void appKitTrackArea(AppKitTrackArea* area, int64_t kind, DeskPoint location, QWidget* view) override;
    AppKitTrackArea* trackArea() const { return trackArea_.get(); }
    bool isMouseInSource() const { return isMouseInSource_; }
    bool isMouseInContent() const { return isMouseInContent_; }
    bool isHoverMode() const { return isHoverMode_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void loadTracker();
    void showHoverBubble();
    void hideHoverBubble();

    BubbleBodyView* bubbleView_;
    BubbleArrowView* arrowView_;
    QPointer<QWidget> customContentView_;
    QPointer<QWidget> sourceView_;
    BubbleDirection currentDirection_ = BubbleDirection::automatic;
    QPointer<QObject> delegate_;
    std::unique_ptr<AppKitTrackArea> trackArea_;
    QPointer<QWidget> hoverSourceView_;
    bool isMouseInSource_ = false;
    bool isMouseInContent_ = false;
    bool isHoverMode_ = false;
};
