/*
 * Finds the plugin module that ties windows to the desktop, loads it once and makes bridges from
 * it. The create methods go through factory(), which prefers a factory set for testing and
 * otherwise loads the module after checking its owner and version. Without a usable module
 * createDeskBridge gives a FallbackDeskBridge, which works on the Qt window alone, while the other
 * two give null. The module calls back through the host it receives on loading, so setHost has to
 * come before the first use of factory(). The recording bridge notes calls for tests and passes
 * window requests to an inner bridge.
 */
#include "app/uikit/desk_bridge_loader.h"

#include <sys/stat.h>

#include <QPluginLoader>
#include <QWidget>

#include <filesystem>

#include "app/foundation/logger/log_level.h"
#include "app/foundation/logger/logger_protocol.h"
#include "app/foundation/platform/paths.h"
#include "app/foundation/platform/provider_settings.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/uikit/ui_window.h"

#include "zv_install_paths.h"

// Test builds name the module of their own tree; others the installed one.
#ifndef ZV_DESKBRIDGE_PATH
#define ZV_DESKBRIDGE_PATH ZV_INSTALLED_DESKBRIDGE
#endif
#ifndef ZV_DESKBRIDGE_CHECK_OWNER
// Any value but 0 makes LoadModule check the owner; a definition given by the build comes first.
#define ZV_DESKBRIDGE_CHECK_OWNER 1
#endif

// The module passes its levels straight to the application's logger.
static_assert(DeskBridgeHost::kLogInfo == Raw(LogLevel::Info));
static_assert(DeskBridgeHost::kLogWarning == Raw(LogLevel::Warning));
static_assert(DeskBridgeHost::kLogError == Raw(LogLevel::Error));
static_assert(DeskBridgeHost::kLogDebug == Raw(LogLevel::Debug));

namespace {

// Not owned. While it is set, factory() returns it and does not try to load the module; null
// brings the module back.
DeskBridgeFactory* g_testFactory = nullptr;
bool g_hideMainOnClose = false;
DeskBridgeHost* g_host = nullptr;

void Warn(const std::string& text)
{
    if (auto log = Logger::logger())
        log->logWarning(text);
}

// Gives the reason for a refusal, or an empty string when the path passes. A root-owned file of
// mode 0755 passes, one of 0775 is refused because its group may write.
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
    // A module that is not installed is an ordinary case and leaves no warning; a module that is
    // there but cannot be used does.
    if (path.empty() || !std::filesystem::exists(path))
        return nullptr;
    std::string why;
    DeskBridgeFactory* factory = DeskBridgeLoader::loadModule(path, ZV_DESKBRIDGE_CHECK_OWNER != 0, &why);
    if (!factory)
        Warn("[DeskBridge] " + why);
    else if (auto log = Logger::logger())
        log->logInfo("[DeskBridge] module loaded - " + path);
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
    // The directory is held to the same rule, since whoever may write there could put another file
    // in the module's place.
    return OwnerRefusal(std::filesystem::path(path).parent_path().string());
}

// Returns null on failure and puts the reason into `why`, which may be null. The owner check must
// come first because loading a library already runs its initialisers.
DeskBridgeFactory* DeskBridgeLoader::loadModule(const std::string& path, bool checkOwner, std::string* why)
{
    std::string refused = refusal(path, checkOwner);
    if (!refused.empty()) {
        if (why)
            *why = "module refused - " + refused;
        return nullptr;
    }
    // Kept for the whole run: bridges made from it live until the windows go.
    auto* loader = new QPluginLoader(QString::fromStdString(path));
    auto* factory = qobject_cast<DeskBridgeFactory*>(loader->instance());
    // Covers both a library that did not load and one whose root object is not a
    // DeskBridgeFactory. The error text is read before the loader is deleted.
    if (!factory) {
        if (why)
            *why = "module not loaded - " + loader->errorString().toStdString();
        delete loader;
        return nullptr;
    }
    // Compared before the host is handed over, so a module built for another version is never
    // given it.
    if (factory->version() != DeskBridgeFactory::kVersion) {
        if (why)
            *why = "module of another version - " + std::to_string(factory->version());
        return nullptr;
    }
    // Hands over the host in force at this moment; nothing here passes a later change on to the
    // module.
    factory->setHost(host());
    return factory;
}

DeskBridgeFactory* DeskBridgeLoader::factory()
{
    if (g_testFactory)
        return g_testFactory;
    // The static makes this a single attempt for the whole run. A null result is kept as well, so
    // a module that failed or was missing is not looked for again.
    static DeskBridgeFactory* module = LoadModule();
    return module;
}

void DeskBridgeLoader::setHost(DeskBridgeHost* host)
{
    g_host = host;
}

DeskBridgeHost* DeskBridgeLoader::host()
{
    // Never null: without a host of its own the program's shared one answers.
    return g_host ? g_host : &ProgramDeskBridgeHost::shared();
}

ProgramDeskBridgeHost& ProgramDeskBridgeHost::shared()
{
    // Never deleted, so it can still answer calls made while other statics are being destroyed at
    // exit.
    static ProgramDeskBridgeHost* host = new ProgramDeskBridgeHost;
    return *host;
}

void ProgramDeskBridgeHost::log(uint64_t level, const std::string& message)
{
    if (auto log = Logger::logger())
        log->logMessage(message, level);
}

void ProgramDeskBridgeHost::afterOnMain(int64_t delay_ms, std::function<void()> job)
{
    MainQueue::After(delay_ms, std::move(job));
}

void ProgramDeskBridgeHost::setApplicationDelegate(DeskApplicationDelegate* delegate)
{
    UIApplication::sharedApplication()->setApplicationDelegate(delegate);
}

DeskApplicationDelegate* ProgramDeskBridgeHost::applicationDelegate()
{
    return UIApplication::sharedApplication()->applicationDelegate();
}

std::string ProgramDeskBridgeHost::flagFilePath()
{
    std::string dir = Paths::Current()->Temporary();
    // Without a temporary directory the result is empty, not a path at the root of the file
    // system.
    return dir.empty() ? std::string() : dir + "/vynent_temp.conf";
}

std::optional<std::string> ProgramDeskBridgeHost::providerSetting(const std::string& key)
{
    auto settings = ProviderSettings::Current();
    if (!settings)
        return std::nullopt;
    std::string value = settings->String(key);
    // An empty value counts as not set, so the caller cannot tell the two apart.
    if (value.empty())
        return std::nullopt;
    return value;
}

void DeskBridgeLoader::setFactoryForTesting(DeskBridgeFactory* factory)
{
    g_testFactory = factory;
}

// Never returns null: the fallback steps in when there is no factory and also when the factory
// gives no bridge.
std::unique_ptr<DeskBridge> DeskBridgeLoader::createDeskBridge()
{
    if (DeskBridgeFactory* f = factory())
        if (auto bridge = f->createDeskBridge())
            return bridge;
    return std::make_unique<FallbackDeskBridge>();
}

// Null without a module, as there is no fallback for this one; the caller has to test the result.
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

// Binds the bridge to the window that holds `view`. Calls with an empty size or no view are
// ignored, and once a window is bound further calls do nothing.
void FallbackDeskBridge::setnswindow(DeskSize size, QWidget* view)
{
    if (window_ || size.width <= 0 || size.height <= 0 || !view || !view->window())
        return;
    window_ = view->window();
    // setIsMainWindow may have been called before there was a window; it is repeated now so that
    // its effects reach the window. The delegate is told last, when the bridge is ready for use.
    if (main_)
        setIsMainWindow(true);
    if (delegate_)
        delegate_->catchNSWindowSuccess();
}

FallbackDeskBridge::~FallbackDeskBridge()
{
    // Takes back the registration only if it is still this bridge's own. Otherwise the application
    // would keep a dangling pointer, or another bridge would lose its place.
    if (UIApplication::sharedApplication()->applicationDelegate() == this)
        UIApplication::sharedApplication()->setApplicationDelegate(nullptr);
}

void FallbackDeskBridge::setIsMainWindow(bool main)
{
    main_ = main;
    // Closing the main window by its title bar hides it; quit is the menu's.
    if (auto* w = qobject_cast<UIWindow*>(window_))
        w->hidesOnClose = main && g_hideMainOnClose;
    // The bound main window's bridge answers for the application.
    if (main && window_)
        UIApplication::sharedApplication()->setApplicationDelegate(this);
}

// The delegate is told of the request, but the answer is yes either way.
bool FallbackDeskBridge::applicationShouldTerminate()
{
    if (delegate_)
        delegate_->applicationShouldTerminate();
    return true;
}

bool FallbackDeskBridge::applicationShouldHandleReopen()
{
    makeKeyAndOrderFront();
    return true;
}

void FallbackDeskBridge::applicationOpenURLs(const std::vector<std::string>& urls)
{
    if (urls.empty())
        return;
    if (auto log = Logger::logger())
        log->logDebug("[DeskBridge] application:openURLs: 收到 " + std::to_string(urls.size()) + " 个 URL");
    // Only the main window's bridge hands the addresses on; any other bridge just logs their
    // number.
    if (main_ && delegate_)
        delegate_->deskBridge(this, urls);
}

void FallbackDeskBridge::setHideMainOnClose(bool hide)
{
    // Only stored here. A window picks it up the next time setIsMainWindow runs on its bridge, so
    // it is best set before the main window is bound.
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
        // Put back after the close, so that the title bar still hides the window if it is shown
        // again later.
        w->hidesOnClose = hides;
        return;
    }
    window_->close();
}

void RecordingDeskBridge::setDelegate(DeskBridgeDelegate* delegate)
{
    delegate_ = delegate;
    log_->calls.push_back("setDelegate");
    // Before the binding the delegate is only kept; setnswindow hands it to the inner bridge
    // afterwards.
    if (bound_)
        window_.setDelegate(delegate);
}

void RecordingDeskBridge::setnswindow(DeskSize size, QWidget* view)
{
    // Being bound depends on the size alone, so a test can bind without a view and still get the
    // announcement.
    if (bound_ || size.width <= 0 || size.height <= 0)
        return;
    bound_ = true;
    log_->calls.push_back("setnswindow " + std::to_string(int(size.width)) + "x" + std::to_string(int(size.height)));
    // The inner bridge has no delegate during this call. If it had one, catchNSWindowSuccess would
    // arrive twice, once from it and once from below.
    window_.setnswindow(size, view);
    // The inner bridge passes the application's requests on; the binding was announced once, here.
    window_.setDelegate(delegate_);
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
    // Recorded only; nothing is passed to the inner bridge.
    log_->calls.push_back("hiddenWindowButton " + std::to_string(button));
}

void RecordingDeskBridge::alertLocate(int64_t place)
{
    log_->calls.push_back("alertLocate " + std::to_string(place));
}

void RecordingDeskBridge::enableWindowDragAtPoint(DeskPoint point)
{
    log_->calls.push_back("enableWindowDragAtPoint");
    // The point is kept in a list of its own because the line in `calls` does not hold it.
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
    // The log is shared between the factory and the bridge, so a test can still read the calls
    // after the bridge is destroyed. The logs stand in the order in which the bridges were made.
    logs.push_back(log);
    return std::make_unique<RecordingDeskBridge>(log);
}
