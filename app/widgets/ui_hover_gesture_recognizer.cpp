/*
 * Turns a widget's enter, move and leave events into gesture states by filtering the events of the
 * view it is attached to. Each reported change goes through setState, which runs the action, and
 * the filter lets the events continue to the view.
 */
#include "app/widgets/ui_hover_gesture_recognizer.h"

#include <QEnterEvent>
#include <QEvent>
#include <QMouseEvent>

UIHoverGestureRecognizer::UIHoverGestureRecognizer(std::function<void(UIHoverGestureRecognizer*)> action)
    : action_(std::move(action))
{
}

void UIHoverGestureRecognizer::addToView(QWidget* view)
{
    if (!view)
        return;
    // Detaching first means one view at most is watched; adding to a second view moves the
    // recogniser.
    removeFromView();
    view_ = view;
    setParent(view);
    // Moves reach the view without a pressed button only with tracking on.
    view->setMouseTracking(true);
    view->installEventFilter(this);
}

void UIHoverGestureRecognizer::removeFromView()
{
    if (view_)
        view_->removeEventFilter(this);
    view_ = nullptr;
    // Without a parent no view deletes the recogniser any more, so its lifetime falls to the
    // caller.
    setParent(nullptr);
}

QList<UIHoverGestureRecognizer*> UIHoverGestureRecognizer::recognizersOf(const QWidget* view)
{
    if (!view)
        return {};
    return view->findChildren<UIHoverGestureRecognizer*>(Qt::FindDirectChildrenOnly);
}

void UIHoverGestureRecognizer::setState(State s)
{
    // Stored before the action runs, because the action reads the state from the recogniser it is
    // given.
    state_ = s;
    if (action_)
        action_(this);
}

bool UIHoverGestureRecognizer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != view_)
        return false;
    switch (event->type()) {
    case QEvent::Enter:
        location_ = static_cast<QEnterEvent*>(event)->position().toPoint();
        // A repeated enter during a hover updates the position but does not begin again.
        if (state_ != UIGestureRecognizer::kBegan && state_ != UIGestureRecognizer::kChanged)
            setState(UIGestureRecognizer::kBegan);
        break;
    case QEvent::MouseMove: {
        QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
        // The move that comes with the enter, at the same place, is no move.
        if (state_ == UIGestureRecognizer::kBegan && at == location_)
            break;
        location_ = at;
        if (state_ == UIGestureRecognizer::kBegan || state_ == UIGestureRecognizer::kChanged)
            setState(UIGestureRecognizer::kChanged);
        break;
    }
    case QEvent::Leave:
        if (state_ == UIGestureRecognizer::kBegan || state_ == UIGestureRecognizer::kChanged) {
            setState(UIGestureRecognizer::kEnded);
            // Set directly rather than through setState: the action hears of the end, not of the
            // return to possible.
            state_ = UIGestureRecognizer::kPossible;
        }
        break;
    default:
        break;
    }
    return false;
}
