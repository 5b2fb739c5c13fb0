// Gesture recognisers: a QObject child of the view it is added to, watching
// the presses that reach that view or any widget inside it. A pan begins at
// the first move past a few pixels, located at the press; a tap ends at a
// release near the press.
#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <functional>

class UIGestureRecognizer;

class UIGestureRecognizerDelegate {
public:
    virtual ~UIGestureRecognizerDelegate() = default;
    // Whether a press on `touched` (the widget under the mouse) is for `recognizer`.
    virtual bool gestureRecognizer(UIGestureRecognizer* recognizer, QWidget* touched)
    {
        (void)recognizer;
        (void)touched;
        return true;
    }
};

class UIGestureRecognizer : public QObject {
    Q_OBJECT
public:
    enum State { kPossible, kBegan, kChanged, kEnded, kCancelled };

    // `action` runs at each change of state past kPossible.
    explicit UIGestureRecognizer(std::function<void(UIGestureRecognizer*)> action);
    ~UIGestureRecognizer() override;

    // Adds this recogniser to `view` (it becomes the view's child).
    void addToView(QWidget* view);
    void removeFromView();
    QWidget* view() const { return view_; }
    State state() const { return state_; }
    // Where the gesture began, in the view's coordinates.
    QPoint locationInView() const { return start_; }
    UIGestureRecognizerDelegate* delegate = nullptr;
    // The recognisers added to `view`.
    static QList<UIGestureRecognizer*> recognizersOf(const QWidget* view);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    virtual bool isPan() const = 0;

private:
    void setState(State s);
    std::function<void(UIGestureRecognizer*)> action_;
    QPointer<QWidget> view_;
    State state_ = kPossible;
    bool pressed_ = false;
    QPoint start_;
};

class UIPanGestureRecognizer : public UIGestureRecognizer {
    Q_OBJECT
public:
    using UIGestureRecognizer::UIGestureRecognizer;

protected:
    bool isPan() const override { return true; }
};

class UITapGestureRecognizer : public UIGestureRecognizer {
    Q_OBJECT
public:
    using UIGestureRecognizer::UIGestureRecognizer;

protected:
    bool isPan() const override { return false; }
};
