#include "app/uikit/desk_bridge_loader.h"

#include <sys/stat.h>

#include <QPluginLoader>
#include <QWidget>

#include <filesystem>

#include "app/foundation/logger/logger_protocol.h"
#include "app/uikit/ui_window.h"

#ifndef ZV_DESKBRIDGE_PATH
#define ZV_DESKBRIDGE_PATH ""
#endif
#ifndef ZV_DESKBRIDGE_CHECK_OWNER
#define ZV_DESKBRIDGE_CHECK_OWNER 1
#endif

namespace {

DeskBridgeFactory* g_testFactory = nullptr;
bool g_hideMainOnClose = false;
DeskBridgeHost* g_host = nullptr;

void Warn(const std::string& text)
{
    if (auto log = Logger::logger())
        log->logWarning(text);
}

std::string OwnerRefusal(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return "missing: " + path;
    if (st.st_uid != 0)
        return "not owned by root: " + path;
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return "writable by others: " + path;
    return {};
}

DeskBridgeFactory* LoadModule()
{
    std::string path = DeskBridgeLoader::modulePath();
    if (path.empty() || !std::filesystem::exists(path))
        return nullptr;
    std::string refused = DeskBridgeLoader::refusal(path, ZV_DESKBRIDGE_CHECK_OWNER != 0);
    if (!refused.empty()) {
        Warn("[DeskBridge] module refused - " + refused);
        return nullptr;
    }
    // Kept for the whole run: bridges made from it live until the windows go.
    static QPluginLoader* loader = new QPluginLoader(QString::fromStdString(path));
    QObject* instance = loader->instance();
    auto* factory = qobject_cast<DeskBridgeFactory*>(instance);
    if (!factory) {
        Warn("[DeskBridge] module not loaded - " + loader->errorString().toStdString());
        return nullptr;
    }
    if (factory->version() != DeskBridgeFactory::kVersion) {
        Warn("[DeskBridge] module of another version - " + std::to_string(factory->version()));
        return nullptr;
    }
    factory->setHost(g_host);
    return factory;
}

}  // namespace

const char* DeskBridgeLoader::modulePath()
{
    return ZV_DESKBRIDGE_PATH;
}

std::string DeskBridgeLoader::refusal(const std::string& path, bool checkOwner)
{
    if (!checkOwner)
        return {};
    std::string file = OwnerRefusal(path);
    if (!file.empty())
        return file;
    return OwnerRefusal(std::filesystem::path(path).parent_path().string());
}

DeskBridgeFactory* DeskBridgeLoader::factory()
{
    if (g_testFactory)
        return g_testFactory;
    static DeskBridgeFactory* module = LoadModule();
    return module;
}

void DeskBridgeLoader::setHost(DeskBridgeHost* host)
{
    g_host = host;
}

void DeskBridgeLoader::setFactoryForTesting(DeskBridgeFactory* factory)
{
    g_testFactory = factory;
}

std::unique_ptr<DeskBridge> DeskBridgeLoader::createDeskBridge()
{
    if (DeskBridgeFactory* f = factory())
        if (auto bridge = f->createDeskBridge())
            return bridge;
    return std::make_unique<FallbackDeskBridge>();
}

std::unique_ptr<AppKitTrackArea> DeskBridgeLoader::createTrackArea()
{
    DeskBridgeFactory* f = factory();
    return f ? f->createTrackArea() : nullptr;
}

std::unique_ptr<RuzMacOSWifiProvider> DeskBridgeLoader::createWifiProvider()
{
    DeskBridgeFactory* f = factory();
    return f ? f->createWifiProvider() : nullptr;
}

void FallbackDeskBridge::setnswindow(DeskSize size, QWidget* view)
{
    if (window_ || size.width <= 0 || size.height <= 0 || !view || !view->window())
        return;
    window_ = view->window();
    if (main_)
        setIsMainWindow(true);
    if (delegate_)
        delegate_->catchNSWindowSuccess();
}

void FallbackDeskBridge::setIsMainWindow(bool main)
{
    main_ = main;
    // Closing the main window by its title bar hides it; quit is the menu's.
    if (auto* w = qobject_cast<UIWindow*>(window_))
        w->hidesOnClose = main && g_hideMainOnClose;
}

void FallbackDeskBridge::setHideMainOnClose(bool hide)
{
    g_hideMainOnClose = hide;
}

void FallbackDeskBridge::makeKeyAndOrderFront()
{
    if (!window_)
        return;
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void FallbackDeskBridge::closeWindow()
{
    if (!window_)
        return;
    if (auto* w = qobject_cast<UIWindow*>(window_)) {
        // A close asked for by the application really closes, the main window too.
        bool hides = w->hidesOnClose;
        w->hidesOnClose = false;
        w->close();
        w->hidesOnClose = hides;
        return;
    }
    window_->close();
}

void RecordingDeskBridge::setDelegate(DeskBridgeDelegate* delegate)
{
    delegate_ = delegate;
    log_->calls.push_back("setDelegate");
}

void RecordingDeskBridge::setnswindow(DeskSize size, QWidget* view)
{
    if (bound_ || size.width <= 0 || size.height <= 0)
        return;
    bound_ = true;
    log_->calls.push_back("setnswindow " + std::to_string(int(size.width)) + "x" + std::to_string(int(size.height)));
    window_.setnswindow(size, view);
    if (delegate_)
        delegate_->catchNSWindowSuccess();
}

void RecordingDeskBridge::setIsMainWindow(bool main)
{
    log_->calls.push_back(std::string("setIsMainWindow ") + (main ? "1" : "0"));
    window_.setIsMainWindow(main);
}

void RecordingDeskBridge::hiddenWindowButton(int64_t button)
{
    log_->calls.push_back("hiddenWindowButton " + std::to_string(button));
}

void RecordingDeskBridge::alertLocate(int64_t place)
{
    log_->calls.push_back("alertLocate " + std::to_string(place));
}

void RecordingDeskBridge::enableWindowDragAtPoint(DeskPoint point)
{
    log_->calls.push_back("enableWindowDragAtPoint");
    log_->dragPoints.push_back(point);
}

void RecordingDeskBridge::makeKeyAndOrderFront()
{
    log_->calls.push_back("makeKeyAndOrderFront");
    window_.makeKeyAndOrderFront();
}

void RecordingDeskBridge::closeWindow()
{
    log_->calls.push_back("closeWindow");
    window_.closeWindow();
}

std::unique_ptr<DeskBridge> RecordingDeskBridgeFactory::createDeskBridge()
{
    auto log = std::make_shared<RecordingDeskBridge::Log>();
    logs.push_back(log);
    return std::make_unique<RecordingDeskBridge>(log);
}
