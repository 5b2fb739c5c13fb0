// The interface between the desktop application and its desktop bridge
// module (DeskBridge.so): the module reaches what a toolkit window does not
// offer on its own (title-bar buttons, placement, window dragging by the
// background, hover tracking, Wi-Fi), and answers the application-level
// requests (quit, reopen, opened addresses) for the main window.
// Header only: the application and the module agree on nothing else.
#pragma once

#include <QtPlugin>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

struct DeskPoint {
    double x = 0;
    double y = 0;
};

struct DeskSize {
    double width = 0;
    double height = 0;
};

class DeskBridge;

// Every callback is optional: the defaults do nothing.
class DeskBridgeDelegate {
public:
    virtual ~DeskBridgeDelegate() = default;
    // The native window of the controller's view is bound.
    virtual void catchNSWindowSuccess() {}
    // The user asked to quit (main window's bridge only).
    virtual void applicationShouldTerminate() {}
    // The desktop opened addresses of the application's scheme (main window's bridge only).
    virtual void deskBridge(DeskBridge* bridge, const std::vector<std::string>& urls)
    {
        (void)bridge;
        (void)urls;
    }
};

// Window buttons as the bridge numbers them.
enum DeskWindowButton : int64_t { kDeskButtonClose = 0, kDeskButtonMinimise = 1, kDeskButtonZoom = 2 };
// Placements: centre of the screen, lower-right corner clear of the panel.
enum DeskLocate : int64_t { kDeskLocateCentre = 0, kDeskLocateLowerRight = 2 };

// One per window controller. The bridge holds its delegate weakly: the
// controller outlives its bridge and clears nothing.
class DeskBridge {
public:
    virtual ~DeskBridge() = default;
    virtual void setDelegate(DeskBridgeDelegate* delegate) = 0;
    // Binds the top-level window of `view` once its size is `size`; later
    // calls and zero sizes change nothing. Then calls catchNSWindowSuccess.
    virtual void setnswindow(DeskSize size, QWidget* view) = 0;
    virtual void setIsMainWindow(bool main) = 0;
    virtual void hiddenWindowButton(int64_t button) = 0;
    virtual void alertLocate(int64_t place) = 0;
    virtual void enableWindowDragAtPoint(DeskPoint point) = 0;
    virtual void makeKeyAndOrderFront() = 0;
    virtual void closeWindow() = 0;
};

class AppKitTrackArea;

class AppKitTrackAreaDelegate {
public:
    virtual ~AppKitTrackAreaDelegate() = default;
    // kind: 0 mouse entered, 1 mouse exited.
    virtual void appKitTrackArea(AppKitTrackArea* area, int64_t kind, DeskPoint location, QWidget* view) = 0;
};

class AppKitTrackArea {
public:
    virtual ~AppKitTrackArea() = default;
    virtual void setDelegate(AppKitTrackAreaDelegate* delegate) = 0;
    virtual void setupTrackingForView(QWidget* view) = 0;
    virtual void removeTrackingForView(QWidget* view) = 0;
    virtual void removeAllTracking() = 0;
};

class RuzMacOSWifiProvider {
public:
    virtual ~RuzMacOSWifiProvider() = default;
    virtual bool wifiEnable() = 0;
    virtual bool loacateEnable() = 0;
    virtual void openLocateSetting() = 0;
    virtual std::string curWifiName() = 0;
    virtual int64_t associateToEnterpriseNetwork(const std::string& ssid, const std::string& username,
                                                 const std::string& password) = 0;
    virtual void disassociate() = 0;
};

// What the desktop asks of the application as a whole: quit, a second start
// (reopen) and opened addresses. The main window's bridge answers it once it
// is bound, and passes them on to its own delegate.
class DeskApplicationDelegate {
public:
    virtual ~DeskApplicationDelegate() = default;
    // The user quits; true lets the program end now (the bridge always answers true).
    virtual bool applicationShouldTerminate() = 0;
    // The program was started again while it runs: the main window comes forward.
    virtual bool applicationShouldHandleReopen() = 0;
    // Addresses of the application's scheme the desktop opened with it.
    virtual void applicationOpenURLs(const std::vector<std::string>& urls) = 0;
};

// What the application lends the module: its logger, its main queue, the
// application delegate's slot and a few facts. Lives as long as the program.
class DeskBridgeHost {
public:
    // Logger levels as the application's logger knows them.
    static constexpr uint64_t kLogInfo = 1;
    static constexpr uint64_t kLogWarning = 2;
    static constexpr uint64_t kLogError = 4;
    static constexpr uint64_t kLogDebug = 8;

    virtual ~DeskBridgeHost() = default;
    virtual void log(uint64_t level, const std::string& message) = 0;
    // Runs `job` on the main queue after `delay_ms`.
    virtual void afterOnMain(int64_t delay_ms, std::function<void()> job) = 0;
    // The application delegate's slot for quit, reopen and opened addresses:
    // the main window's bridge puts itself there; null empties it, and a
    // bridge going away empties it only while it holds it.
    virtual void setApplicationDelegate(DeskApplicationDelegate* delegate) = 0;
    virtual DeskApplicationDelegate* applicationDelegate() = 0;
    // The automatic start's flag file, in this user's private runtime folder.
    virtual std::string flagFilePath() = 0;
    // True when another instance of the program already runs for this user.
    virtual bool otherInstanceRunning() = 0;
    virtual std::optional<std::string> providerSetting(const std::string& key) = 0;
};

// The module's entry: a Qt plug-in instance offering this interface.
class DeskBridgeFactory {
public:
    // Raised whenever a signature above changes; a module of another version is not used.
    static constexpr int kVersion = 1;

    virtual ~DeskBridgeFactory() = default;
    virtual int version() const = 0;
    virtual void setHost(DeskBridgeHost* host) = 0;
    virtual std::unique_ptr<DeskBridge> createDeskBridge() = 0;
    virtual std::unique_ptr<AppKitTrackArea> createTrackArea() = 0;
    virtual std::unique_ptr<RuzMacOSWifiProvider> createWifiProvider() = 0;
};

#define DeskBridgeFactory_iid "com.zovo.teskbox.razeduzo.DeskBridgeFactory/1"
Q_DECLARE_INTERFACE(DeskBridgeFactory, DeskBridgeFactory_iid)
