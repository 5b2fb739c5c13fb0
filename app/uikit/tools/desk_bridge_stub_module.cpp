// A small desktop bridge module for the application's tests: a real Qt
// plug-in offering the bridge interface, so that the loader, the version
// check and the application-level requests run as they do with the module.
// It binds, raises, places and closes windows with plain Qt; hover tracking
// and Wi-Fi it does not offer. Links Qt Widgets only, as the module does.
#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <deskbridge/desk_bridge.h>

namespace {

// Closing the main window by the title bar (or the window manager) hides it;
// the bridge's own closeWindow really closes it.
class HideOnClose final : public QObject {
public:
    // Raised by closeWindow for the length of one close call, which lets that close event through
    // to the window.
    bool pass = false;
    // Returning true keeps the event from the window, and ignoring it makes the close request
    // fail, so the window survives hidden and can be shown again.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Close || pass)
            return false;
        event->ignore();
        static_cast<QWidget*>(watched)->hide();
        return true;
    }
};

// Serves both sides: window commands come in through the bridge interface, while application
// requests arrive from the host once this object is its application delegate.
class StubBridge final : public DeskBridge, public DeskApplicationDelegate {
public:
    explicit StubBridge(DeskBridgeHost* host) : host_(host) {}
    ~StubBridge() override
    {
        // The window may outlive the bridge, so the filter is detached before it is destroyed. The
        // host's delegate is cleared just when it is still this bridge, which leaves another one's
        // registration in place.
        if (window_)
            window_->removeEventFilter(&hideOnClose_);
        if (host_ && host_->applicationDelegate() == this)
            host_->setApplicationDelegate(nullptr);
    }
    void setDelegate(DeskBridgeDelegate* delegate) override { delegate_ = delegate; }
    void setnswindow(DeskSize size, QWidget* view) override
    {
        // The first accepted window stays bound while it exists, and later calls are ignored. Both
        // sides must be positive, so 0 x 600 is refused.
        if (window_ || size.width <= 0 || size.height <= 0 || !view)
            return;
        // The view may be a child at any depth, since it is the top-level window that is checked
        // by object name and kept.
        QWidget* top = view->window();
        if (!top || top->objectName() != "SceneWindow")
            return;
        window_ = top;
        log(DeskBridgeHost::kLogDebug, "[DeskBridge] setnswindow: 成功找到并设置窗口 - size: " +
                                           std::to_string(int(size.width)) + "x" + std::to_string(int(size.height)));
        // Reaches the delegate just when setDelegate was called before the window was bound.
        if (delegate_)
            delegate_->catchNSWindowSuccess();
    }
    // Call after setnswindow: without a window this records the flag but installs no filter and
    // registers no delegate. Passing false clears the flag alone and leaves both in place.
    void setIsMainWindow(bool main) override
    {
        main_ = main;
        if (main && window_) {
            window_->installEventFilter(&hideOnClose_);
            if (host_)
                host_->setApplicationDelegate(this);
        }
    }
    void hiddenWindowButton(int64_t button) override
    {
        if (!window_)
            return;
        // Values other than close and minimise select the maximise button.
        Qt::WindowType hint = button == kDeskButtonClose      ? Qt::WindowCloseButtonHint
                              : button == kDeskButtonMinimise ? Qt::WindowMinimizeButtonHint
                                                              : Qt::WindowMaximizeButtonHint;
        // Changing window flags hides a visible window in Qt, so its visibility is noted first and
        // restored afterwards.
        bool shown = window_->isVisible();
        window_->setWindowFlag(hint, false);
        if (shown)
            window_->show();
    }
    void alertLocate(int64_t place) override
    {
        if (!window_ || !window_->screen())
            return;
        // Centre and lower right use the area left free by panels, and the frame size includes the
        // title bar. Other values move the window to the corner of the full screen. QRect's right
        // edge is left + width - 1, hence the + 1: on a 1920 wide area a 400 wide window goes to
        // 1919 + 1 - 400 = 1520.
        QRect area = window_->screen()->availableGeometry();
        QSize size = window_->frameGeometry().size();
        if (place == kDeskLocateCentre)
            window_->move(area.center() - QPoint(size.width() / 2, size.height() / 2));
        else if (place == kDeskLocateLowerRight)
            window_->move(area.right() + 1 - size.width(), area.bottom() + 1 - size.height());
        else
            window_->move(window_->screen()->geometry().topLeft());
    }
    void enableWindowDragAtPoint(DeskPoint point) override
    {
        (void)point;
        // The native handle is missing until the window has been created. The system follows the
        // pointer itself, so the point is not needed.
        if (window_ && window_->windowHandle())
            window_->windowHandle()->startSystemMove();
    }
    void makeKeyAndOrderFront() override
    {
        if (!window_)
            return;
        window_->show();
        window_->raise();
        window_->activateWindow();
    }
    void closeWindow() override
    {
        if (!window_)
            return;
        // The close event is delivered inside close(), so the flag can be lowered as soon as the
        // call returns.
        hideOnClose_.pass = true;
        window_->close();
        hideOnClose_.pass = false;
    }
    bool applicationShouldTerminate() override
    {
        if (delegate_)
            delegate_->applicationShouldTerminate();
        return true;
    }
    bool applicationShouldHandleReopen() override
    {
        log(DeskBridgeHost::kLogDebug, "[DeskBridge] applicationShouldHandleReopen");
        // Brings back a main window that the close filter has hidden.
        makeKeyAndOrderFront();
        return true;
    }
    void applicationOpenURLs(const std::vector<std::string>& urls) override
    {
        if (urls.empty())
            return;
        log(DeskBridgeHost::kLogDebug, "[DeskBridge] application:openURLs: 收到 " + std::to_string(urls.size()) + " 个 URL");
        // URLs are passed on by the main window's bridge alone; others just log the count.
        if (main_ && delegate_)
            delegate_->deskBridge(this, urls);
    }

private:
    void log(uint64_t level, const std::string& line)
    {
        if (host_)
            host_->log(level, line);
    }
    DeskBridgeHost* host_;
    DeskBridgeDelegate* delegate_ = nullptr;
    // Turns null when the window is destroyed elsewhere, which the null checks in the methods rely
    // on.
    QPointer<QWidget> window_;
    bool main_ = false;
    HideOnClose hideOnClose_;
};

}  // namespace

class DeskBridgeStubFactory final : public QObject, public DeskBridgeFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID DeskBridgeFactory_iid)
    Q_INTERFACES(DeskBridgeFactory)
public:
    int version() const override { return kVersion; }
    // Must come before createDeskBridge, because a bridge takes the host pointer when it is
    // constructed and does not see a later change.
    void setHost(DeskBridgeHost* host) override { host_ = host; }
    std::unique_ptr<DeskBridge> createDeskBridge() override { return std::make_unique<StubBridge>(host_); }
    std::unique_ptr<AppKitTrackArea> createTrackArea() override { return nullptr; }
    std::unique_ptr<RuzMacOSWifiProvider> createWifiProvider() override { return nullptr; }

private:
    DeskBridgeHost* host_ = nullptr;
};

#include "desk_bridge_stub_module.moc"
