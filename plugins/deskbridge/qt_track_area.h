// Hover tracking for the application's views: the pointer entering and
// leaving each tracked view is told to the delegate, only while the view's
// window is the active one. One area per view; all go with the object.
// Main thread only.
#pragma once

#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QRect>

#include <map>

#include <deskbridge/desk_bridge.h>

class QWidget;

namespace deskbridge {

class QtTrackArea final : public QObject, public AppKitTrackArea {
public:
    // Wider or taller than this, a view's rectangle is taken for a miscalculation.
    static constexpr int kMaxTrackedExtent = 10000;

    QtTrackArea();
    ~QtTrackArea() override;

    void setDelegate(AppKitTrackAreaDelegate* delegate) override { delegate_ = delegate; }
    void setupTrackingForView(QWidget* view) override;
    void removeTrackingForView(QWidget* view) override;
    void removeAllTracking() override;
    void updateTrackingForView(QWidget* view);

    bool isTracking(const QWidget* view) const { return areas_.count(const_cast<QWidget*>(view)) != 0; }
    size_t trackedCount() const { return areas_.size(); }
    QMainWindow* currentWindow() const { return window_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool ensureWindowAvailable();
    // The view's rectangle in its window (origin top left), or an empty one
    // when it cannot be tracked (the reason is logged).
    QRect frameInWindow(QWidget* view);

    AppKitTrackAreaDelegate* delegate_ = nullptr;
    QPointer<QMainWindow> window_;
    std::map<QWidget*, QPointer<QWidget>> areas_;
};

}  // namespace deskbridge
