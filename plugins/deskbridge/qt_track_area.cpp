/*
 * Follows the pointer over chosen views by putting an event filter on each one and telling the
 * delegate of entering and leaving. Setup finds a scene window, drops an earlier area of the view,
 * checks the view's rectangle, and only then installs the filter and records the view in `areas_`.
 * The filter looks each view up in that map, so one that is missing there is ignored. Removal
 * takes back the filter, the `destroyed` connection and the map entry together.
 */
#include "plugins/deskbridge/qt_track_area.h"

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QMainWindow>
#include <QWidget>

#include "plugins/deskbridge/bridge_host.h"
#include "plugins/deskbridge/window_list.h"

namespace deskbridge {

QtTrackArea::QtTrackArea() = default;

QtTrackArea::~QtTrackArea()
{
    removeAllTracking();
}

bool QtTrackArea::ensureWindowAvailable()
{
    // The guarded pointer turns null when the window is destroyed, so a later setup searches the
    // list again.
    if (window_)
        return true;
    for (QMainWindow* w : MainWindowsInOrder())
        if (w->objectName() == QLatin1String("SceneWindow")) {
            window_ = w;
            return true;
        }
    SystemLog("AppKitTrackArea: 未找到 identifier 为 'SceneWindow' 的窗口");
    return false;
}

QRect QtTrackArea::frameInWindow(QWidget* view)
{
    if (!view || !window_)
        return {};
    // A view with no parent is no view of a window yet.
    QRect frame;
    if (!view->isWindow() && !view->rect().isEmpty())
        frame = QRect(view->mapTo(view->window(), QPoint(0, 0)), view->size());
    if (frame.isEmpty()) {
        SystemLog("AppKitTrackArea: 警告 - 视图坐标为空");
        return {};
    }
    if (frame.width() > kMaxTrackedExtent || frame.height() > kMaxTrackedExtent) {
        SystemLog("AppKitTrackArea: 警告 - 屏幕坐标异常，可能计算错误");
        return {};
    }
    return frame;
}

void QtTrackArea::setupTrackingForView(QWidget* view)
{
    if (!view)
        return;
    if (!ensureWindowAvailable()) {
        SystemLog("AppKitTrackArea: 无法获取 NSWindow，跳过跟踪设置");
        return;
    }
    removeTrackingForView(view);
    if (frameInWindow(view).isEmpty()) {
        SystemLog("AppKitTrackArea: 视图坐标转换失败，跳过跟踪设置");
        return;
    }
    view->setAttribute(Qt::WA_Hover, true);
    view->installEventFilter(this);
    areas_.emplace(view, QPointer<QWidget>(view));
    // Without this the map would keep an entry under a dead address, which a new view at that
    // address could match.
    connect(view, &QObject::destroyed, this, [this](QObject* gone) { areas_.erase(static_cast<QWidget*>(gone)); });
}

void QtTrackArea::removeTrackingForView(QWidget* view)
{
    auto it = areas_.find(view);
    if (it == areas_.end())
        return;
    if (it->second) {
        it->second->removeEventFilter(this);
        disconnect(it->second, &QObject::destroyed, this, nullptr);
    }
    areas_.erase(it);
}

void QtTrackArea::removeAllTracking()
{
    // Each removal erases its entry, so the loop takes the first one afresh instead of holding an
    // iterator.
    while (!areas_.empty())
        removeTrackingForView(areas_.begin()->first);
}

void QtTrackArea::updateTrackingForView(QWidget* view)
{
    removeTrackingForView(view);
    setupTrackingForView(view);
}

bool QtTrackArea::eventFilter(QObject* watched, QEvent* event)
{
    const bool entered = event->type() == QEvent::Enter;
    if (!entered && event->type() != QEvent::Leave)
        return false;
    auto it = areas_.find(static_cast<QWidget*>(watched));
    if (it == areas_.end() || !it->second || !delegate_)
        return false;
    QWidget* view = it->second;
    // Areas are live in the active window only.
    if (!view->window()->isActiveWindow())
        return false;
    // A leave event carries no position, so the cursor's global place is mapped into the view and
    // may lie outside it.
    QPointF at = entered ? static_cast<QEnterEvent*>(event)->position() : QPointF(view->mapFromGlobal(QCursor::pos()));
    delegate_->appKitTrackArea(this, entered ? 0 : 1, DeskPoint{at.x(), at.y()}, view);
    return false;
}

}  // namespace deskbridge
