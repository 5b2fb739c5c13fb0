// The bridge of one scene window on Qt: binds the window the scene lives in,
// shapes its title-bar buttons, places, drags, raises and closes it, and for
// the main window answers the application's quit, reopen and opened
// addresses and keeps its presence (regular: window shown; accessory: only
// the tray icon). Main thread only.
#pragma once

#include <QMainWindow>
#include <QObject>
#include <QPointer>

#include <functional>

#include <deskbridge/desk_bridge.h>

class QTimer;
class QWidget;

namespace deskbridge {

class DeskTitleBar;
class DeskWindowEdge;

enum class ActivationPolicy { kRegular = 0, kAccessory = 1 };

class QtDeskBridge final : public QObject, public DeskBridge, public DeskApplicationDelegate {
public:
    // The delay of the main window's hide after a close or an automatic start.
    static constexpr int64_t kHideDelayMs = 600;

    QtDeskBridge();
    ~QtDeskBridge() override;

    void setDelegate(DeskBridgeDelegate* delegate) override { delegate_ = delegate; }
    void setnswindow(DeskSize size, QWidget* view) override;
    void setIsMainWindow(bool main) override;
    void hiddenWindowButton(int64_t button) override;
    void alertLocate(int64_t place) override;
    void enableWindowDragAtPoint(DeskPoint point) override;
    void makeKeyAndOrderFront() override;
    void closeWindow() override;

    bool applicationShouldTerminate() override;
    bool applicationShouldHandleReopen() override;
    void applicationOpenURLs(const std::vector<std::string>& urls) override;

    // One program per user: when another instance answers (it was told to
    // come forward), this one logs and ends through `exit` with status 0.
    static void makeSoureVynentUniqueness(const std::function<void(int)>& exit);

    QMainWindow* window() const { return window_; }
    bool isMainWindow() const { return main_; }
    // The application's presence; shared by every bridge, set by the main window's.
    static ActivationPolicy activationPolicy();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setActivationPolicy(ActivationPolicy policy);
    void applicationDidBecomeActive();
    void hideMainLater();
    // Moves the window to `place`'s corner for its frame as now known;
    // `fresh`: asked for now (not taken again for a changed frame).
    void placeWindow(int64_t place, bool fresh);
    // Once the window manager frames a placed window, its frame (title bar
    // and borders) is known: the place is taken again for the framed size.
    void replaceOnceFramed();
    // The window's own title bar, with the buttons it keeps.
    void updateTitleBar();
    void showTitleBar(bool shown);

    DeskBridgeDelegate* delegate_ = nullptr;
    QPointer<QMainWindow> window_;
    // The same window as the object the filter watches: the bridge may go
    // while that window is being destroyed (a root controller the window
    // owns), when it is no longer a QMainWindow to look at.
    QPointer<QObject> filtered_;
    bool main_ = false;
    unsigned hidden_ = 0;  // bit per hidden button (kDeskButton…)
    QPointer<DeskTitleBar> titleBar_;
    bool titleBarPending_ = false;
    QPointer<DeskWindowEdge> edge_;  // the frameless window's own edge
    bool closing_ = false;  // closeWindow's own close passes the filter
    bool watchingActive_ = false;
    // The last place asked for while its frame is watched (-1: none), and
    // the frame size it was taken for.
    int64_t pendingPlace_ = -1;
    QSize placedFrame_;
    // Looks for the frame of a window placed before it had one.
    static constexpr int kFrameCheckMs = 50;
    static constexpr int kFrameChecks = 100;
    QTimer* frameCheck_ = nullptr;
    int frameChecks_ = 0;
};

}  // namespace deskbridge
