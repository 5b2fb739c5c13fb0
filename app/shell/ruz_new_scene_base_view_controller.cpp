/*
 * Ties a window's root controller to the native window beneath it through one desktop bridge.
 * viewDidLoad makes the bridge, later layout passes hand it the view and its current size, and the
 * bridge's catchNSWindowSuccess callback then installs a pan gesture on the view. When that pan
 * begins on plain background, the bridge is asked to drag the whole window from the touched point.
 */
#include "app/shell/ruz_new_scene_base_view_controller.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include "app/uikit/desk_bridge_loader.h"

// Anything but a JSON object becomes an empty object, because looking up a key in a string or
// number would fail in jsoncpp.
RuzNewSceneBaseViewController::RuzNewSceneBaseViewController(const Json::Value& userInfo, QObject* parent)
    : RuzBaseViewController(parent), userInfo_(userInfo.isObject() ? userInfo : Json::Value(Json::objectValue))
{
}

RuzNewSceneBaseViewController::~RuzNewSceneBaseViewController()
{
    // The QPointer is null if the recognizer has already gone, which prevents a second delete. Its
    // callback captures a raw this, so it must not outlive the controller.
    if (windowDragGesture_)
        delete windowDragGesture_.data();
    if (deskBridge_)
        deskBridge_->setDelegate(nullptr);
}

void RuzNewSceneBaseViewController::viewDidLoad()
{
    RuzBaseViewController::viewDidLoad();
    deskBridge_ = DeskBridgeLoader::createDeskBridge();
    deskBridge_->setDelegate(this);
}

void RuzNewSceneBaseViewController::viewDidLayoutSubviews()
{
    RuzBaseViewController::viewDidLayoutSubviews();
    QWidget* v = view();
    // Layout can run before the view has a window; the binding then waits for a later pass.
    if (deskBridge_ && window())
        deskBridge_->setnswindow(DeskSize{double(v->width()), double(v->height())}, v);
}

void RuzNewSceneBaseViewController::catchNSWindowSuccess()
{
    setupWindowDragGesture();
}

void RuzNewSceneBaseViewController::setupWindowDragGesture()
{
    // A repeated bridge callback keeps the existing recognizer instead of stacking a second one.
    if (windowDragGesture_)
        return;
    auto* pan = new UIPanGestureRecognizer([this](UIGestureRecognizer* r) { handleWindowDrag(r); });
    pan->delegate = this;
    pan->addToView(view());
    windowDragGesture_ = pan;
}

void RuzNewSceneBaseViewController::handleWindowDrag(UIGestureRecognizer* recognizer)
{
    // Only the start of a pan asks for a drag, so one gesture makes one request.
    if (!recognizer || recognizer->state() != UIGestureRecognizer::kBegan || !deskBridge_)
        return;
    QPoint at = recognizer->locationInView();
    deskBridge_->enableWindowDragAtPoint(DeskPoint{double(at.x()), double(at.y())});
}

bool RuzNewSceneBaseViewController::gestureRecognizer(UIGestureRecognizer* recognizer, QWidget* touched)
{
    if (recognizer != windowDragGesture_)
        return true;
    // Controls, text and item views keep their own presses.
    for (QWidget* w = touched; w && w != view(); w = w->parentWidget()) {
        if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QTextEdit*>(w) ||
            qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QAbstractItemView*>(w) ||
            qobject_cast<QAbstractSlider*>(w) || qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QComboBox*>(w))
            return false;
    }
    // A recognizer attached to the touched widget itself also wins over window dragging.
    for (UIGestureRecognizer* r : UIGestureRecognizer::recognizersOf(touched))
        if (r != recognizer)
            return false;
    return true;
}
