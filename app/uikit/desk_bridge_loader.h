// Loads the desktop bridge module once, from the one place the build fixed,
// and makes bridges: the module's when it is there and fit, else the built-in
// fallback, which raises, closes and hides windows with the toolkit alone
// (default buttons and place, no dragging by the background).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <deskbridge/desk_bridge.h>

class DeskBridgeLoader {
public:
    // The module's factory, or null without a usable module (looked up once).
    static DeskBridgeFactory* factory();
    // A bridge for one window controller: never null.
    static std::unique_ptr<DeskBridge> createDeskBridge();
    // Hover tracking and Wi-Fi exist only with the module.
    static std::unique_ptr<AppKitTrackArea> createTrackArea();
    static std::unique_ptr<RuzMacOSWifiProvider> createWifiProvider();
    // The host handed to the module: the program's (below) unless a test sets another.
    static void setHost(DeskBridgeHost* host);
    static DeskBridgeHost* host();

    // Why a module at `path` may not be loaded (empty: it may): in installed
    // builds the file and its folder are root's and nobody else may write them.
    static std::string refusal(const std::string& path, bool checkOwner);
    static const char* modulePath();
    // Loads the module at `path` and hands it the host: its factory, or null
    // (and the reason in `why`) for a refused, unloadable or other-version file.
    static DeskBridgeFactory* loadModule(const std::string& path, bool checkOwner, std::string* why);

    // Tests put their factory in place of the module's (null: the module's again).
    static void setFactoryForTesting(DeskBridgeFactory* factory);
};

// The program's side of the host: the application logger, the main queue,
// the application delegate's slot of UIApplication, the private runtime
// folder and the provider settings.
class ProgramDeskBridgeHost final : public DeskBridgeHost {
public:
    static ProgramDeskBridgeHost& shared();
    void log(uint64_t level, const std::string& message) override;
    void afterOnMain(int64_t delay_ms, std::function<void()> job) override;
    void setApplicationDelegate(DeskApplicationDelegate* delegate) override;
    DeskApplicationDelegate* applicationDelegate() override;
    std::string flagFilePath() override;
    bool otherInstanceRunning() override { return instanceCheck && instanceCheck(); }
    std::optional<std::string> providerSetting(const std::string& key) override;
    // The single-instance guard's answer; the program sets it.
    std::function<bool()> instanceCheck;
};

// The bridge without the module. The main window's one still answers the
// application's quit, reopen and opened addresses.
class FallbackDeskBridge final : public DeskBridge, public DeskApplicationDelegate {
public:
    ~FallbackDeskBridge() override;
    void setDelegate(DeskBridgeDelegate* delegate) override { delegate_ = delegate; }
    void setnswindow(DeskSize size, QWidget* view) override;
    void setIsMainWindow(bool main) override;
    void hiddenWindowButton(int64_t) override {}
    void alertLocate(int64_t) override {}
    void enableWindowDragAtPoint(DeskPoint) override {}
    void makeKeyAndOrderFront() override;
    void closeWindow() override;
    bool applicationShouldTerminate() override;
    bool applicationShouldHandleReopen() override;
    void applicationOpenURLs(const std::vector<std::string>& urls) override;
    // Whether closing the main window by its title bar only hides it: on once
    // something else (the tray item) can bring it back.
    static void setHideMainOnClose(bool hide);

private:
    DeskBridgeDelegate* delegate_ = nullptr;
    QWidget* window_ = nullptr;
    bool main_ = false;
};

// A bridge that records every message, for tests; binds like the fallback.
class RecordingDeskBridge final : public DeskBridge {
public:
    struct Log {
        std::vector<std::string> calls;  // "setIsMainWindow 1", "hiddenWindowButton 2", ...
        std::vector<DeskPoint> dragPoints;
    };
    explicit RecordingDeskBridge(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    void setDelegate(DeskBridgeDelegate* delegate) override;
    void setnswindow(DeskSize size, QWidget* view) override;
    void setIsMainWindow(bool main) override;
    void hiddenWindowButton(int64_t button) override;
    void alertLocate(int64_t place) override;
    void enableWindowDragAtPoint(DeskPoint point) override;
    void makeKeyAndOrderFront() override;
    void closeWindow() override;
    DeskBridgeDelegate* delegate() const { return delegate_; }
    const Log* logForTesting() const { return log_.get(); }

private:
    std::shared_ptr<Log> log_;
    DeskBridgeDelegate* delegate_ = nullptr;
    FallbackDeskBridge window_;
    bool bound_ = false;
};

// A factory of recording bridges; all of them write into one log per bridge, newest last.
class RecordingDeskBridgeFactory final : public DeskBridgeFactory {
public:
    int version() const override { return kVersion; }
    void setHost(DeskBridgeHost* host) override { host_ = host; }
    std::unique_ptr<DeskBridge> createDeskBridge() override;
    std::unique_ptr<AppKitTrackArea> createTrackArea() override { return nullptr; }
    std::unique_ptr<RuzMacOSWifiProvider> createWifiProvider() override { return nullptr; }
    std::vector<std::shared_ptr<RecordingDeskBridge::Log>> logs;
    DeskBridgeHost* host_ = nullptr;
};

// A factory that offers nothing, for tests of the program without the module
// (the build tree's module would be loaded otherwise): the fallback bridge, no
// hover tracking, no Wi-Fi.
class NoDeskBridgeModuleFactory final : public DeskBridgeFactory {
public:
    int version() const override { return kVersion; }
    void setHost(DeskBridgeHost*) override {}
    std::unique_ptr<DeskBridge> createDeskBridge() override { return nullptr; }
    std::unique_ptr<AppKitTrackArea> createTrackArea() override { return nullptr; }
    std::unique_ptr<RuzMacOSWifiProvider> createWifiProvider() override { return nullptr; }
};
