/*
 * Turns left-button presses into pan and tap states. addToView installs the recogniser as a filter
 * on the application; eventFilter then keeps the mouse events of the view and its descendants,
 * tracks one press at a time in pressed_, start_ and state_, and reports through setState. The
 * filter returns false on every path, so the widgets still receive their events.
 */
#include "app/uikit/ui_gesture_recognizer.h"

#include <QApplication>
#include <QMouseEvent>

namespace {
constexpr int kPanSlop = 3;
}

UIGestureRecognizer::UIGestureRecognizer(std::function<void(UIGestureRecognizer*)> action)
    : action_(std::move(action))
{
}

UIGestureRecognizer::~UIGestureRecognizer()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

void UIGestureRecognizer::addToView(QWidget* view)
{
    if (!view)
        return;
    view_ = view;
    setParent(view);
    // Presses on the view's descendants count too; the application's filter sees them first.
    qApp->installEventFilter(this);
}

void UIGestureRecognizer::removeFromView()
{
    qApp->removeEventFilter(this);
    view_ = nullptr;
    setParent(nullptr);
}

QList<UIGestureRecognizer*> UIGestureRecognizer::recognizersOf(const QWidget* view)
{
    if (!view)
        return {};
    return view->findChildren<UIGestureRecognizer*>(Qt::FindDirectChildrenOnly);
}

void UIGestureRecognizer::setState(State s)
{
    state_ = s;
    if (action_)
        action_(this);
}

bool UIGestureRecognizer::eventFilter(QObject* watched, QEvent* event)
{
    auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !view_ || !widget->isWidgetType() || (widget != view_ && !view_->isAncestorOf(widget)))
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    // Mapped to the view, so that points arriving through different descendants can be compared
    // with start_.
    QPoint at = widget->mapTo(view_, mouse->position().toPoint());
    if (type == QEvent::MouseButtonPress) {
        if (mouse->button() != Qt::LeftButton || pressed_)
            return false;
        // A refusal leaves pressed_ false, so the moves and the release of this press are ignored
        // as well.
        if (delegate && !delegate->gestureRecognizer(this, widget))
            return false;
        pressed_ = true;
        start_ = at;
        state_ = kPossible;
        return false;
    }
    if (!pressed_)
        return false;
    if (type == QEvent::MouseMove) {
        if (isPan()) {
            // The distance is across plus down: a move by 2 and 1 gives 3 and begins the pan, one
            // by 1 and 1 does not.
            if (state_ == kPossible && (at - start_).manhattanLength() >= kPanSlop)
                setState(kBegan);
            else if (state_ == kBegan || state_ == kChanged)
                setState(kChanged);
        }
        return false;
    }
    pressed_ = false;
    if (isPan()) {
        if (state_ == kBegan || state_ == kChanged)
            setState(kEnded);
    } else if ((at - start_).manhattanLength() < kPanSlop * 2) {
        setState(kEnded);
    }
    // Set directly, not through setState, so the action does not run for the return to kPossible.
    state_ = kPossible;
    return false;
}
