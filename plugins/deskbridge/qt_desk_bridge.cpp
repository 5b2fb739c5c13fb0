#include "plugins/deskbridge/qt_desk_bridge.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMainWindow>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "plugins/deskbridge/auto_launch_flag.h"
#include "plugins/deskbridge/bridge_host.h"
#include "plugins/deskbridge/desk_title_bar.h"
#include "plugins/deskbridge/placement.h"
#include "plugins/deskbridge/window_list.h"

namespace deskbridge {
namespace {

ActivationPolicy g_policy = ActivationPolicy::kRegular;

std::string SizeText(DeskSize size)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.0fx%.0f", size.width, size.height);
    return text;
}

bool ExactlyOfSize(const QMainWindow* window, DeskSize size)
{
    const QWidget* content = window->centralWidget();
    return content && double(content->width()) == size.width && double(content->height()) == size.height;
}

bool CompositorPlacesWindows()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

}  // namespace

QtDeskBridge::QtDeskBridge() = default;

QtDeskBridge::~QtDeskBridge()
{
    if (QObject* w = filtered_.data())
        w->removeEventFilter(this);
    if (main_ && Host() && Host()->applicationDelegate() == this)
        Host()->setApplicationDelegate(nullptr);
    Log(DeskBridgeHost::kLogDebug, "[DeskBridge] dealloc - 资源已清理");
}

ActivationPolicy QtDeskBridge::activationPolicy()
{
    return g_policy;
}

void QtDeskBridge::setActivationPolicy(ActivationPolicy policy)
{
    g_policy = policy;
}

void QtDeskBridge::setnswindow(DeskSize size, QWidget* view)
{
    (void)view;  // the scene's window is found by its name and size, as the desktop lists it
    if (window_ || (size.width == 0 && size.height == 0))
        return;
    const std::vector<QMainWindow*> windows = MainWindowsInOrder();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        if ((*it)->objectName() == QLatin1String("SceneWindow") && ExactlyOfSize(*it, size)) {
            window_ = *it;
            break;
        }
    }
    if (!window_) {
        Log(DeskBridgeHost::kLogWarning, "[DeskBridge] setnswindow: 未找到匹配的窗口 - size: " + SizeText(size));
        return;
    }
    window_->installEventFilter(this);
    filtered_ = window_.data();
    if (delegate_)
        delegate_->catchNSWindowSuccess();
    Log(DeskBridgeHost::kLogDebug, "[DeskBridge] setnswindow: 成功找到并设置窗口 - size: " + SizeText(size));
}

void QtDeskBridge::setIsMainWindow(bool main)
{
    main_ = main;
    if (!main)
        return;
    if (!window_) {
        Log(DeskBridgeHost::kLogError, "[DeskBridge] setIsMainWindow: curNSWindow is nil");
        return;
    }
    if (Host() && ReadAutoLaunchFlag(Host()->flagFilePath())) {
        // An automatic start leaves only the tray icon.
        QPointer<QtDeskBridge> self(this);
        Host()->afterOnMain(kHideDelayMs, [self] {
            if (!self)
                return;
            if (self->window_)
                self->window_->hide();
            self->setActivationPolicy(ActivationPolicy::kAccessory);
        });
    }
    window_->activateWindow();
    if (Host())
        Host()->setApplicationDelegate(this);
    if (!watchingActive_) {
        watchingActive_ = true;
        connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                applicationDidBecomeActive();
        });
    }
}

void QtDeskBridge::applicationDidBecomeActive()
{
    Log(DeskBridgeHost::kLogDebug, "[DeskBridge] applicationDidBecomeActiveNotification");
    if (main_ && g_policy == ActivationPolicy::kAccessory) {
        Log(DeskBridgeHost::kLogDebug, "[DeskBridge] applicationDidBecomeActiveNotification - 恢复激活策略");
        setActivationPolicy(ActivationPolicy::kRegular);
    }
}

void QtDeskBridge::hiddenWindowButton(int64_t button)
{
    if (!window_) {
        Log(DeskBridgeHost::kLogWarning, "[DeskBridge] hiddenWindowButton: curNSWindow is nil");
        return;
    }
    Qt::WindowType hint;
    switch (button) {
    case kDeskButtonClose: hint = Qt::WindowCloseButtonHint; break;
    case kDeskButtonMinimise: hint = Qt::WindowMinimizeButtonHint; break;
    case kDeskButtonZoom: hint = Qt::WindowMaximizeButtonHint; break;
    default: return;
    }
    hidden_ |= 1u << button;
    Qt::WindowFlags flags = window_->windowFlags();
    // Without the customise hint the toolkit puts every default button back
    // once one is taken away; with it, the remaining ones are spelled out.
    if (!(flags & Qt::CustomizeWindowHint))
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint;
    flags &= ~Qt::WindowFlags(hint);
    // Window managers differ in which of these hints they honour, and some
    // (openbox) draw all three buttons on any title bar they draw: the
    // window manager draws none, and the window's own bar shows the buttons
    // left (none, the title alone, when all three are hidden).
    flags |= Qt::FramelessWindowHint;
    if (!edge_) {
        edge_ = new DeskWindowEdge(window_);
        edge_->show();
    }
    if (flags != window_->windowFlags()) {
        // A shown window is told its new frame in place: changing the flags
        // the ordinary way hides it and shows it again, and the window
        // manager then frames it anew wherever it likes (after a placement, say).
        QWindow* handle = window_->windowHandle();
        if (window_->isVisible() && handle) {
            window_->overrideWindowFlags(flags);
            handle->setFlags(flags);
        } else {
            window_->setWindowFlags(flags);
        }
    }
    // A window's buttons are hidden one call after another: its bar is made
    // once they are through (or before a placement, which needs its size).
    if (!titleBarPending_) {
        titleBarPending_ = true;
        QPointer<QtDeskBridge> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->updateTitleBar();
        });
    }
}

void QtDeskBridge::updateTitleBar()
{
    if (!titleBarPending_ || !window_)
        return;
    titleBarPending_ = false;
    // The bar stays when no button is left: it still moves the window, as a
    // title bar with every button hidden does.
    if (!titleBar_)
        showTitleBar(true);
    titleBar_->setButtons(!(hidden_ & (1u << kDeskButtonMinimise)), !(hidden_ & (1u << kDeskButtonZoom)),
                          !(hidden_ & (1u << kDeskButtonClose)));
}

void QtDeskBridge::showTitleBar(bool shown)
{
    if (shown == bool(titleBar_))
        return;
    // The bar sits above the content, in room the window gains for it, so the
    // content keeps its size (and a placement its corner). The sizes are
    // taken before the margin changes: the window's layout follows that at once.
    const int grow = shown ? DeskTitleBar::kHeight : -DeskTitleBar::kHeight;
    const int min = window_->minimumHeight(), max = window_->maximumHeight(), height = window_->height();
    if (shown) {
        titleBar_ = new DeskTitleBar(window_);
        titleBar_->show();
    } else {
        delete titleBar_.data();
    }
    QMargins margins = window_->contentsMargins();
    margins.setTop(std::max(0, margins.top() + grow));
    window_->setContentsMargins(margins);
    if (max < QWIDGETSIZE_MAX)
        window_->setMaximumHeight(std::max(0, max + grow));
    window_->setMinimumHeight(std::max(0, min + grow));
    window_->resize(window_->width(), std::max(0, height + grow));
    if (titleBar_)
        titleBar_->sync();
    if (edge_)
        edge_->sync();
}

void QtDeskBridge::alertLocate(int64_t place)
{
    if (!window_ || !window_->screen())
        return;
    updateTitleBar();
    if (CompositorPlacesWindows()) {
        static bool told = false;
        if (!told)
            Log(DeskBridgeHost::kLogWarning, "[DeskBridge] alertLocate: the compositor places the windows here");
        told = true;
        return;
    }
    placeWindow(place, true);
}

void QtDeskBridge::placeWindow(int64_t place, bool fresh)
{
    const QScreen* screen = window_->screen();
    const QRect frame = window_->frameGeometry();
    Placement at = PlaceWindow(place, screen->geometry(), screen->availableGeometry(), frame.size());
    switch (at.panel) {
    case PanelSide::kLeft: Log(DeskBridgeHost::kLogDebug, "[DeskBridge] Dock is positioned on the LEFT"); break;
    case PanelSide::kBottom: Log(DeskBridgeHost::kLogDebug, "[DeskBridge] Dock is positioned on the BOTTOM"); break;
    case PanelSide::kRight: Log(DeskBridgeHost::kLogDebug, "[DeskBridge] Dock is positioned on the RIGHT"); break;
    case PanelSide::kNone:
        if (place == 2)
            Log(DeskBridgeHost::kLogDebug, "[DeskBridge] Dock is HIDDEN");
        break;
    }
    // Until the window manager has framed the window its frame is the bare
    // window, and a window manager may draw it again in another size once
    // it settled: the place is taken again whenever the frame's size changes
    // over the next five seconds. (Only then: a window moved meanwhile by
    // the user or the program stays where it was put.)
    placedFrame_ = frame.size();
    pendingPlace_ = place;
    window_->move(at.origin);
    if (!fresh)
        return;
    // The frame can become known without a further move or resize of the
    // window (a busy window manager sends its extents last): look every
    // 50 ms as well, so the place follows the frame at once.
    if (!frameCheck_) {
        frameCheck_ = new QTimer(this);
        frameCheck_->setInterval(kFrameCheckMs);
        connect(frameCheck_, &QTimer::timeout, this, [this] {
            if (++frameChecks_ >= kFrameChecks) {
                frameCheck_->stop();
                pendingPlace_ = -1;
                return;
            }
            replaceOnceFramed();
        });
    }
    frameChecks_ = 0;
    frameCheck_->start();
}

void QtDeskBridge::replaceOnceFramed()
{
    if (pendingPlace_ < 0 || !window_ || !window_->isVisible() || !window_->screen())
        return;
    const QSize frame = window_->frameGeometry().size();
    // A window that asked for no frame may have been placed with the one it
    // had before: when that frame goes, the place is taken for the bare window.
    if (frame == window_->size() && !(window_->windowFlags() & Qt::FramelessWindowHint)) {
        // Not framed yet (or never: a window without a frame keeps its
        // place), or framed anew (hidden and shown again, say):
        // the window manager puts the new frame where it likes, so the place
        // is taken again once it is known, whatever its size.
        placedFrame_ = frame;
        return;
    }
    if (frame != placedFrame_)
        placeWindow(pendingPlace_, false);
}

void QtDeskBridge::enableWindowDragAtPoint(DeskPoint point)
{
    if (!window_) {
        Log(DeskBridgeHost::kLogError, "[DeskBridge] enableWindowDragAtPoint: curNSWindow is nil");
        return;
    }
    // The point is in the scene's root view; one outside it is no press on the window.
    const QWidget* content = window_->centralWidget();
    if (!content || !std::isfinite(point.x) || !std::isfinite(point.y) || point.x < 0 || point.y < 0 ||
        point.x >= content->width() || point.y >= content->height())
        return;
    if (QWindow* handle = window_->windowHandle())
        handle->startSystemMove();
}

void QtDeskBridge::makeKeyAndOrderFront()
{
    if (!window_) {
        Log(DeskBridgeHost::kLogWarning, "[DeskBridge] makeKeyAndOrderFront: curNSWindow is nil");
        return;
    }
    window_->showNormal();
    window_->raise();
    window_->activateWindow();
    if (main_)
        setActivationPolicy(ActivationPolicy::kRegular);
}

void QtDeskBridge::closeWindow()
{
    if (!window_)
        return;
    closing_ = true;
    window_->close();
    closing_ = false;
}

void QtDeskBridge::hideMainLater()
{
    QPointer<QtDeskBridge> self(this);
    if (Host())
        Host()->afterOnMain(kHideDelayMs, [self] {
            if (self)
                self->setActivationPolicy(ActivationPolicy::kAccessory);
        });
}

bool QtDeskBridge::eventFilter(QObject* watched, QEvent* event)
{
    // (The window is only looked at for these events: others come while it is destroyed.)
    if (pendingPlace_ >= 0 &&
        (event->type() == QEvent::Move || event->type() == QEvent::Show || event->type() == QEvent::Resize) &&
        watched == window_) {
        // After the window manager's own handling of the event.
        QPointer<QtDeskBridge> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->replaceOnceFramed();
        });
    }
    // The window's own bar and edge follow its width and title.
    if ((event->type() == QEvent::Resize || event->type() == QEvent::WindowTitleChange) &&
        (titleBar_ || edge_) && watched == window_) {
        if (titleBar_)
            titleBar_->sync();
        if (edge_)
            edge_->sync();
    }
    // The window's close by its title bar, a key or the window manager: the
    // main window only hides (the tray icon or a new start brings it back).
    if (event->type() != QEvent::Close || watched != window_ || closing_ || !main_)
        return false;
    event->ignore();
    window_->hide();
    hideMainLater();
    return true;
}

bool QtDeskBridge::applicationShouldTerminate()
{
    if (delegate_)
        delegate_->applicationShouldTerminate();
    return true;
}

bool QtDeskBridge::applicationShouldHandleReopen()
{
    Log(DeskBridgeHost::kLogDebug, "[DeskBridge] applicationShouldHandleReopen");
    if (window_)
        makeKeyAndOrderFront();
    return true;
}

void QtDeskBridge::applicationOpenURLs(const std::vector<std::string>& urls)
{
    if (urls.empty())
        return;
    Log(DeskBridgeHost::kLogDebug, "[DeskBridge] application:openURLs: 收到 " + std::to_string(urls.size()) + " 个 URL");
    if (main_ && delegate_)
        delegate_->deskBridge(this, urls);
}

void QtDeskBridge::makeSoureVynentUniqueness(const std::function<void(int)>& exit)
{
    DeskBridgeHost* host = Host();
    if (!host || !host->otherInstanceRunning())
        return;
    const std::string id = QGuiApplication::desktopFileName().toStdString();
    Log(DeskBridgeHost::kLogError, "*****The application is running****\n(localizedName :" +
                                       QGuiApplication::applicationDisplayName().toStdString() + " path：" +
                                       QCoreApplication::applicationFilePath().toStdString() +
                                       "，bundleIdentifier：" + id + ")");
    exit(0);
}

}  // namespace deskbridge
