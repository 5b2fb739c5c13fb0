/*
 * Shows a content widget in a bubble beside an anchor, either on request until a click outside it,
 * or while the pointer is over the anchor or the content. Both ways meet in showBubbleWith, which
 * adopts the content, lays out the bubble and presents the overlay, and in dismissBubble, which
 * fades it out and then tells the owner. In hover mode, enter and leave events from a tracker set
 * two flags that decide when the bubble goes.
 */
#include "app/widgets/custom_position_bubble_view.h"

#include <QRegion>

#include <QMouseEvent>

#include "app/foundation/runtime/dispatch.h"
#include "app/uikit/desk_bridge_loader.h"

CustomPositionBubbleView::CustomPositionBubbleView(QWidget* parent)
    : WindowOverlayView(parent), bubbleView_(new BubbleBodyView(this)), arrowView_(new BubbleArrowView(this))
{
    setObjectName("CustomPositionBubbleView");
    bubbleView_->setObjectName("BubbleView");
    arrowView_->setObjectName("BubbleArrowView");
    applyAppearance();
}

CustomPositionBubbleView::~CustomPositionBubbleView()
{
    // The tracker has this view as its delegate, so its tracking ends before the view does.
    if (trackArea_)
        trackArea_->removeAllTracking();
}

void CustomPositionBubbleView::applyAppearance()
{
    setDimmed(showOverlay);
    bubbleView_->setLook(bubbleBackgroundColor, cornerRadius, showShadow);
    arrowView_->setVisible(showArrow);
}

void CustomPositionBubbleView::showBubbleWith(QWidget* content, QWidget* anchor, BubbleDirection direction)
{
    // Earlier content that is still in the bubble is hidden, not deleted or handed back.
    if (customContentView_ && customContentView_ != content && customContentView_->parentWidget() == bubbleView_)
        customContentView_->hide();
    customContentView_ = content;
    sourceView_ = anchor;
    applyAppearance();
    if (content) {
        content->setParent(bubbleView_);
        // setParent hides a widget, so it has to be shown again.
        content->show();
    }
    currentDirection_ = direction;
    // Comes before the mask, which is cut from the geometry set here.
    layoutBubble(direction, anchorRect(anchor));
    // A hover bubble takes the pointer only over itself: covering the whole
    // window would take the pointer off the anchor the moment it shows, and
    // the anchor's leave would hide it again.
    if (isHoverMode_)
        setMask(QRegion(bubbleView_->geometry()) | QRegion(arrowView_->geometry()));
    else
        clearMask();
    QWidget* window = windowOf(anchor);
    if (!window)
        return;
    presentOver(window);
}

void CustomPositionBubbleView::layoutBubble(BubbleDirection d, const QRectF& S)
{
    if (!customContentView_)
        return;
    // The bubble is placed by the size the content has now, so the content must be sized before
    // the show.
    QSize s = customContentView_->size();
    customContentView_->move(0, 0);
    QSizeF C = containerSizeFor(sourceView_);
    // `d` is a local copy: currentDirection_ stays automatic, and the next hover show chooses a
    // side afresh.
    if (d == BubbleDirection::automatic)
        d = chooseDirection(S, s, C);
    QRectF B = clampBubble(positionBubble(d, S, s, padding, offset), C);
    bubbleView_->setGeometry(B.toRect());
    if (!showArrow)
        return;
    // Worked out from the clamped bubble, so the arrow fits where the bubble ended up.
    ArrowShape arrow = arrowFor(d, S, B);
    arrowView_->setGeometry(clampArrow(arrow.frame, C).toRect());
    arrowView_->setTriangle(arrow.points, bubbleBackgroundColor);
    arrowView_->raise();
}

void CustomPositionBubbleView::dismissBubble()
{
    QPointer<CustomPositionBubbleView> weak(this);
    fadeOutAndRemove([weak] {
        if (!weak)
            return;
        if (weak->dismissBlock) {
            // The copy keeps the function alive if the block replaces dismissBlock or deletes the
            // view; the second check of `weak` covers the deletion.
            auto block = weak->dismissBlock;
            block();
        }
        if (!weak)
            return;
        if (auto* d = dynamic_cast<CustomPositionBubbleViewDelegate*>(weak->delegate_.data()))
            d->customPositionBubbleViewDidDismiss(weak);
    });
}

void CustomPositionBubbleView::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    if (!bubbleView_->geometry().contains(event->position().toPoint()))
        dismissBubble();
}

void CustomPositionBubbleView::setupHoverBubbleWith(QWidget* content, QWidget* anchor, BubbleDirection direction)
{
    // Nothing shows yet: the anchor alone is tracked, and the content joins in showHoverBubble.
    customContentView_ = content;
    hoverSourceView_ = anchor;
    sourceView_ = anchor;
    currentDirection_ = direction;
    isHoverMode_ = true;
    loadTracker();
    if (trackArea_)
        trackArea_->setupTrackingForView(anchor);
}

void CustomPositionBubbleView::loadTracker()
{
    if (trackArea_)
        return;
    // The module is the one the loader may open; without it nothing tracks.
    trackArea_ = DeskBridgeLoader::createTrackArea();
    if (trackArea_)
        trackArea_->setDelegate(this);
}

void CustomPositionBubbleView::appKitTrackArea(AppKitTrackArea*, int64_t kind, DeskPoint, QWidget* view)
{
    if (!isHoverMode_ || !view)
        return;
    bool entered = kind == 0;
    if (view == hoverSourceView_) {
        isMouseInSource_ = entered;
        if (entered) {
            showHoverBubble();
            return;
        }
        QPointer<CustomPositionBubbleView> weak(this);
        // The delay lets the pointer cross from the anchor to the content: if it reaches the
        // content or comes back in time, a flag is set again and the bubble stays.
        MainQueue::After(kHoverGraceMs, [weak] {
            if (weak && !weak->isMouseInSource_ && !weak->isMouseInContent_)
                weak->hideHoverBubble();
        });
        return;
    }
    if (view == customContentView_) {
        isMouseInContent_ = entered;
        if (!entered && !isMouseInSource_)
            hideHoverBubble();
    }
}

void CustomPositionBubbleView::showHoverBubble()
{
    if (!customContentView_ || !hoverSourceView_)
        return;
    showBubbleWith(customContentView_, hoverSourceView_, currentDirection_);
    if (!trackArea_)
        return;
    QPointer<CustomPositionBubbleView> weak(this);
    // Runs after the content has been put in the bubble and presented; the view, the content or
    // the tracker may be gone by then.
    MainQueue::Async([weak] {
        if (weak && weak->customContentView_ && weak->trackArea_)
            weak->trackArea_->setupTrackingForView(weak->customContentView_);
    });
}

void CustomPositionBubbleView::hideHoverBubble()
{
    // Tracking of the content ends with the hide, and the next show sets it up again.
    if (trackArea_ && customContentView_)
        trackArea_->removeTrackingForView(customContentView_);
    dismissBubble();
    isMouseInSource_ = false;
    isMouseInContent_ = false;
}
