// The pointer-hover recogniser: began when the pointer enters the view,
// changed at each move over it, ended when it leaves. A child of its view,
// watching that view's own enter, move and leave events.
#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "app/uikit/ui_gesture_recognizer.h"

class UIHoverGestureRecognizer : public QObject {
    Q_OBJECT
public:
    using State = UIGestureRecognizer::State;

    explicit UIHoverGestureRecognizer(std::function<void(UIHoverGestureRecognizer*)> action);

    // Adds this recogniser to `view` (it becomes the view's child).
    void addToView(QWidget* view);
    void removeFromView();
    QWidget* view() const { return view_; }
    State state() const { return state_; }
    // The pointer's last position, in the view's coordinates.
    QPoint locationInView() const { return location_; }
    // The hover recognisers added to `view`.
    static QList<UIHoverGestureRecognizer*> recognizersOf(const QWidget* view);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setState(State s);
    std::function<void(UIHoverGestureRecognizer*)> action_;
    QPointer<QWidget> view_;
    State state_ = UIGestureRecognizer::kPossible;
    QPoint location_;
};
