// The base of every window's root controller: one desktop bridge each, bound
// to the native window on layout, and dragging the window by its background.
#pragma once

#include <json/value.h>

#include <memory>

#include <deskbridge/desk_bridge.h>

#include "app/shell/base_view_controller.h"
#include "app/uikit/ui_gesture_recognizer.h"

class RuzNewSceneBaseViewController : public RuzBaseViewController,
                                      public UIGestureRecognizerDelegate,
                                      public DeskBridgeDelegate {
    Q_OBJECT
public:
    explicit RuzNewSceneBaseViewController(const Json::Value& userInfo = Json::Value(Json::objectValue),
                                           QObject* parent = nullptr);
    ~RuzNewSceneBaseViewController() override;

    const Json::Value& userInfo() const { return userInfo_; }
    DeskBridge* deskBridge() const { return deskBridge_.get(); }
    using DeskBridgeDelegate::deskBridge;  // the bridge's URL callback stays in view
    UIPanGestureRecognizer* windowDragGesture() const { return windowDragGesture_; }

    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    // Bridge callback: the native window is bound. Overrides set buttons and
    // placement; all but windows that must not move call this first.
    void catchNSWindowSuccess() override;

    void setupWindowDragGesture();
    void handleWindowDrag(UIGestureRecognizer* recognizer);
    bool gestureRecognizer(UIGestureRecognizer* recognizer, QWidget* touched) override;

protected:
    Json::Value userInfo_;

private:
    std::unique_ptr<DeskBridge> deskBridge_;
    QPointer<UIPanGestureRecognizer> windowDragGesture_;
};
