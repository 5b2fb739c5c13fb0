/*
 * Gives widgets a pointer shape by watching them with a hover recogniser: entering queues the
 * view's chosen shape, leaving queues the arrow. The type, the enabled flag and the recogniser are
 * dynamic properties of the widget, so any QWidget can take part. In automatic mode a hook on
 * added recognisers calls enableMacCursor for views that gain a tap. Every shape change passes
 * through setMacCursor, which also records the last shape for the whole application.
 */
#include "app/widgets/mac_cursor.h"

#include <QAbstractScrollArea>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include "app/foundation/runtime/dispatch.h"
#include "app/uikit/ui_gesture_recognizer.h"
#include "app/widgets/ui_hover_gesture_recognizer.h"
#include "app/widgets/view_categories.h"

namespace {

constexpr const char* kCursorType = "ruz_cursorType";
constexpr const char* kCursorEnabled = "ruz_isCursorEnabled";
constexpr const char* kCursorHover = "ruz_cursorHover";

bool g_auto = false;
Qt::CursorShape g_current = Qt::ArrowCursor;

// The type is read on entry, so a type set while the pointer is inside shows at the next entry.
// Cancelling restores the arrow just as leaving does.
void handleCursorHover(QWidget* v, UIHoverGestureRecognizer* r)
{
    if (!isCursorEnabled(v))
        return;
    if (r->state() == UIGestureRecognizer::kBegan)
        setMacCursor(v, cursorType(v));
    else if (r->state() == UIGestureRecognizer::kEnded || r->state() == UIGestureRecognizer::kCancelled)
        setMacCursor(v, kCursorArrow);
}

}  // namespace

bool cursorShapeForType(int type, Qt::CursorShape* shape)
{
    static constexpr Qt::CursorShape kShapes[] = {Qt::ArrowCursor, Qt::PointingHandCursor, Qt::CrossCursor,
                                                  Qt::IBeamCursor,  Qt::SizeVerCursor,       Qt::SizeHorCursor};
    if (type < 0 || type > 5)
        return false;
    *shape = kShapes[type];
    return true;
}

void enableAutoCursor()
{
    if (g_auto)
        return;
    g_auto = true;
    // A view whose cursor is already enabled keeps its own type; the hand is given only where
    // nothing was chosen before.
    setGestureRecognizerAddedHook([](QWidget* v, UIGestureRecognizer* r) {
        if (shouldEnableCursorForGesture(r) && !isCursorEnabled(v))
            enableMacCursor(v, kCursorHand);
    });
}

bool isAutoCursorEnabled() { return g_auto; }

bool shouldEnableCursorForGesture(const UIGestureRecognizer* r)
{
    // Tables, lists and every other scroll area keep the arrow.
    return qobject_cast<const UITapGestureRecognizer*>(r) && r->view() &&
           !qobject_cast<const QAbstractScrollArea*>(r->view());
}

int cursorType(const QWidget* v) { return v->property(kCursorType).toInt(); }
void setCursorType(QWidget* v, int type) { v->setProperty(kCursorType, type); }
bool isCursorEnabled(const QWidget* v) { return v->property(kCursorEnabled).toBool(); }
void setIsCursorEnabled(QWidget* v, bool enabled) { v->setProperty(kCursorEnabled, enabled); }

// Null when the cursor was never enabled, was disabled, or relies on a hover recogniser the view
// already had.
UIHoverGestureRecognizer* hoverGesture(const QWidget* v)
{
    return qobject_cast<UIHoverGestureRecognizer*>(v->property(kCursorHover).value<QObject*>());
}

void enableMacCursor(QWidget* v, int type)
{
    if (!v)
        return;
    // Enabling twice first takes down the earlier recogniser, so the view does not collect one for
    // each call.
    if (isCursorEnabled(v))
        disableMacCursor(v);
    setCursorType(v, type);
    // In this case just the type and the flag are stored, and handleCursorHover is not connected
    // to the view.
    if (!UIHoverGestureRecognizer::recognizersOf(v).isEmpty()) {
        // The view's own hover recogniser keeps its handler.
        setIsCursorEnabled(v, true);
        return;
    }
    QPointer<QWidget> view(v);
    auto* hover = new UIHoverGestureRecognizer([view](UIHoverGestureRecognizer* r) {
        if (view)
            handleCursorHover(view, r);
    });
    hover->setObjectName("MacCursorHover");
    hover->addToView(v);
    v->setProperty(kCursorHover, QVariant::fromValue<QObject*>(hover));
    setIsCursorEnabled(v, true);
}

void disableMacCursor(QWidget* v)
{
    if (!v)
        return;
    if (UIHoverGestureRecognizer* hover = hoverGesture(v)) {
        hover->removeFromView();
        // Deletion waits for the event loop, so the recogniser outlives a call made from inside
        // its own handler.
        hover->deleteLater();
    }
    v->setProperty(kCursorHover, QVariant());
    // The arrow is applied later, after the flag below is already off; this works because
    // setMacCursor does not look at the flag.
    setMacCursor(v, kCursorArrow);
    setIsCursorEnabled(v, false);
}

// The type is checked when the queued call runs. If the view has gone by then, the recorded shape
// still changes.
void setMacCursor(QWidget* v, int type)
{
    QPointer<QWidget> view(v);
    MainQueue::Async([view, type] {
        Qt::CursorShape shape;
        if (!cursorShapeForType(type, &shape))
            return;
        g_current = shape;
        if (view)
            view->setCursor(shape);
    });
}

Qt::CursorShape currentMacCursor() { return g_current; }
