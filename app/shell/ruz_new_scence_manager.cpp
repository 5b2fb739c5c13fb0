/*
 * Opens, finds, raises and closes windows by identifier. The open functions pack a size and their
 * arguments into a JSON object for _openScene, which raises or replaces a window that is already
 * there and otherwise asks UIApplication for a new scene. Lookups go through a cache of weak scene
 * pointers, which is checked against the open sessions before use and refilled from them on a
 * miss. Raising and closing work through the desk bridge of the window's root controller, so
 * windows with another kind of root are passed over.
 */
#include "app/shell/ruz_new_scence_manager.h"

#include <sstream>

#include "app/foundation/logger/logger_protocol.h"
#include "app/shell/ruz_new_scene_base_view_controller.h"

namespace {

// Returned by reference so that setApiBaseSource can assign to it; the local static exists from
// the first call on, whatever the order of start-up.
std::function<std::string()>& ApiBase()
{
    static std::function<std::string()> source;
    return source;
}

void Info(const std::string& text)
{
    if (auto log = Logger::logger())
        log->logInfo("[RuzNewScenceManager] " + text);
}
void Error(const std::string& text)
{
    if (auto log = Logger::logger())
        log->logError("[RuzNewScenceManager] " + text);
}
void Warning(const std::string& text)
{
    if (auto log = Logger::logger())
        log->logWarning("[RuzNewScenceManager] " + text);
}

// Gives one "width,height" text, such as "320,352", as both max and min, which asks for a fixed
// size.
Json::Value Sized(const char* size)
{
    Json::Value info(Json::objectValue);
    info["max"] = size;
    info["min"] = size;
    return info;
}

RuzNewSceneBaseViewController* SceneRoot(UIWindow* window)
{
    // qobject_cast gives null for a missing root as well as for one of another class, so callers
    // need a single check.
    return window ? qobject_cast<RuzNewSceneBaseViewController*>(window->rootViewController()) : nullptr;
}

UIWindow* FirstWindow(UIWindowScene* scene)
{
    if (!scene)
        return nullptr;
    auto windows = scene->windows();
    return windows.empty() ? nullptr : windows.front();
}

std::string Describe(const UIWindowScene* scene)
{
    std::ostringstream out;
    out << static_cast<const void*>(scene);
    return scene ? out.str() : "(null)";
}

}  // namespace

void RuzNewScenceManager::setApiBaseSource(std::function<std::string()> source)
{
    ApiBase() = std::move(source);
}

std::string RuzNewScenceManager::wechatAuthorizeUrl()
{
    // The base is read anew on each call, so a changed source takes effect at once. Trailing
    // slashes go before the path is added: "base//" gives
    // "base/client/v2/authorize/link?type=wechatweb". Without a source only the path is left.
    std::string base = ApiBase() ? ApiBase()() : std::string();
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + "/client/v2/authorize/link?type=wechatweb";
}

std::map<std::string, QPointer<UIWindowScene>>& RuzNewScenceManager::_windowSceneCache()
{
    // Main thread only; a function-local static is made once even so.
    static std::map<std::string, QPointer<UIWindowScene>> cache;
    return cache;
}

void RuzNewScenceManager::openWechatAccountStatus()
{
    _openScene("RuzWechatAccountBindViewController", Sized("320,352"), true);
}

void RuzNewScenceManager::openWechatLogin()
{
    Json::Value info = Sized("488,488");
    // Login ("1"), binding ("2") and plain pages ("0") share one identifier and differ by webtype.
    // As they are opened with clean set, opening one replaces whichever is showing.
    info["webtype"] = "1";
    info["url"] = wechatAuthorizeUrl();
    _openScene("RuzMacWebViewCoontroller", info, true);
}

void RuzNewScenceManager::openBindWechat(bool force)
{
    Json::Value info = Sized("488,488");
    info["isforce"] = force ? 1 : 0;
    info["webtype"] = "2";
    info["url"] = wechatAuthorizeUrl();
    _openScene("RuzMacWebViewCoontroller", info, true);
}

void RuzNewScenceManager::openWeb(const std::string& url)
{
    Json::Value info = Sized("488,648");
    info["webtype"] = "0";
    info["url"] = url;
    _openScene("RuzMacWebViewCoontroller", info, true);
}

void RuzNewScenceManager::openAuthServer()
{
    _openScene("RuzAuthServerViewController", Sized("440,580"), true);
}

void RuzNewScenceManager::openDump()
{
    _openScene("RuzDumpViewController", Sized("600,425"), false);
}

void RuzNewScenceManager::openDnsGuid()
{
    _openScene("RuzMacatalystDNSController", Sized("330,396"), false);
}

void RuzNewScenceManager::openAbout()
{
    _openScene("RuzMacatalystAboutController", Sized("330,396"), false);
}

void RuzNewScenceManager::openUpdrage(const std::string& downloadUrl, const std::string& md5)
{
    Json::Value info = Sized("400,192");
    info["downloadurl"] = downloadUrl;
    info["md5"] = md5;
    _openScene("RuzMacatalystUpdrageController", info, true);
}

void RuzNewScenceManager::openSaveAlertType(const std::string& threatType, const std::string& threatPath)
{
    Json::Value info = Sized("400,220");
    info["strThreatType"] = threatType;
    info["strThreatPath"] = threatPath;
    // With clean false, an alert that is already open is raised as it stands and the new type and
    // path are not handed to it.
    _openScene("RuzZovoSafeAlertViewController", info, false);
}

void RuzNewScenceManager::alertAdvImageUrl(const std::string& imageUrl, const std::string& jumpUrl, bool internal,
                                           int64_t adKeyType)
{
    Json::Value info = Sized("400,260");
    info["url"] = imageUrl;
    info["internal"] = internal ? 1 : 0;
    info["jumpUrl"] = jumpUrl;
    // A negative value means no key type, and the field is then left out; 0 is a real value and is
    // passed on.
    if (adKeyType >= 0)
        info["adKeyType"] = Json::Int64(adKeyType);
    _openScene("RuzMacAccountAdvViewController", info, true);
}

void RuzNewScenceManager::closeSaveAlert()
{
    _closeWindow("RuzZovoSafeAlertViewController");
}

void RuzNewScenceManager::closeAutoUpdrage()
{
    _closeWindow("RuzMacatalystAutoUpdrageController");
}

void RuzNewScenceManager::closeAllWindows()
{
    // This includes the main window, whose root has the same base class; closeWindowsExceptMain
    // spares it.
    for (UIWindow* w : UIApplication::sharedApplication()->windows())
        if (SceneRoot(w))
            closeWindow(w);
}

void RuzNewScenceManager::closeWindowsExceptMain()
{
    for (UIWindow* w : UIApplication::sharedApplication()->windows()) {
        RuzNewSceneBaseViewController* root = SceneRoot(w);
        // inherits compares class names as text and also accepts subclasses. If the main
        // controller's class is renamed, this string has to follow, and the compiler will not
        // point it out.
        if (root && !root->inherits("RuzMacMaintabViewController"))
            closeWindow(w);
    }
}

void RuzNewScenceManager::closeWindow(UIWindow* window)
{
    if (RuzNewSceneBaseViewController* root = SceneRoot(window))
        if (root->deskBridge())
            root->deskBridge()->closeWindow();
}

void RuzNewScenceManager::orderFrontWindow(UIWindow* window)
{
    if (RuzNewSceneBaseViewController* root = SceneRoot(window))
        if (root->deskBridge())
            root->deskBridge()->makeKeyAndOrderFront();
}

// clean decides what happens to an open window: true closes it and requests a new one, so the new
// userInfo takes effect; false only raises it and userInfo goes unused. A scene that is found but
// has no windows counts as not open.
void RuzNewScenceManager::_openScene(const std::string& identifier, const Json::Value& userInfo, bool clean)
{
    if (identifier.empty()) {
        Error("打开窗口失败 - identifier 为空");
        return;
    }
    UIWindowScene* existing = _findWindowSceneByIdentifier(identifier);
    if (UIWindow* window = FirstWindow(existing)) {
        if (!clean) {
            orderFrontWindow(window);
            Info("激活现有窗口 - identifier: " + identifier);
            return;
        }
        // The old window learns it was replaced, not closed by its user.
        if (RuzNewSceneBaseViewController* root = SceneRoot(window))
            root->setProperty("ruzReplaced", true);
        closeWindow(window);
        // Takes the closing scene out of the cache, so the next lookup does not get it as a cache
        // hit.
        _unregisterWindowSceneForIdentifier(identifier);
        Info("关闭旧窗口准备创建新窗口 - identifier: " + identifier);
    }
    NSUserActivity activity;
    activity.activityType = kActivityType;
    // This is the field _findWindowSceneByIdentifier compares when the cache has no answer, so a
    // scene can be found without having been registered.
    activity.targetContentIdentifier = identifier;
    activity.userInfo = userInfo;
    // The identifier is captured by value, since the error callback may run after this function
    // has returned.
    UIApplication::sharedApplication()->requestSceneSessionActivation(activity, [identifier](const std::string& e) {
        Error("创建窗口失败 - identifier: " + identifier + ", error: " + e);
    });
    Info("请求创建新窗口 - identifier: " + identifier);
}

UIWindowScene* RuzNewScenceManager::_findWindowSceneByIdentifier(const std::string& identifier)
{
    if (identifier.empty())
        return nullptr;
    auto& cache = _windowSceneCache();
    auto sessions = UIApplication::sharedApplication()->openSessions();
    auto it = cache.find(identifier);
    if (it != cache.end()) {
        // A cached scene counts only while it belongs to an open session. The QPointer is tested
        // first because it is null once the scene is destroyed, and a session without a scene
        // would otherwise match it.
        for (UISceneSession* s : sessions)
            if (it->second && s->scene() == it->second) {
                Info("缓存命中 - identifier: " + identifier);
                return it->second;
            }
        // Reached only when no session matched, so the entry is stale; the search below may put a
        // new one in its place.
        cache.erase(it);
        Info("缓存失效已清除 - identifier: " + identifier);
    }
    for (UISceneSession* s : sessions) {
        UIWindowScene* scene = s->scene();
        // A scene may have no user activity, so that is checked before its identifier is read.
        if (scene && scene->userActivity && scene->userActivity->targetContentIdentifier == identifier) {
            cache[identifier] = scene;
            Info("找到窗口并更新缓存 - identifier: " + identifier);
            return scene;
        }
    }
    Info("未找到窗口 - identifier: " + identifier);
    return nullptr;
}

void RuzNewScenceManager::_registerWindowScene(UIWindowScene* scene, const std::string& identifier)
{
    if (!scene || identifier.empty()) {
        Error("注册窗口失败 - scene: " + Describe(scene) + ", identifier: " + identifier);
        return;
    }
    // A second registration under the same identifier replaces the first, so the cache points to
    // the latest scene.
    _windowSceneCache()[identifier] = scene;
    Info("注册窗口 - identifier: " + identifier);
}

void RuzNewScenceManager::_unregisterWindowSceneForIdentifier(const std::string& identifier)
{
    if (identifier.empty())
        return;
    // erase returns the number of entries removed, so the log line appears only if there was one.
    if (_windowSceneCache().erase(identifier))
        Info("注销窗口 - identifier: " + identifier);
}

void RuzNewScenceManager::_closeWindow(const std::string& identifier)
{
    if (identifier.empty()) {
        Error("关闭窗口失败 - identifier 为空");
        return;
    }
    // The cache entry is left in place here; the next lookup checks it against the open sessions
    // and drops it if the scene is gone.
    if (UIWindow* window = FirstWindow(_findWindowSceneByIdentifier(identifier))) {
        closeWindow(window);
        Info("关闭窗口成功 - identifier: " + identifier);
    } else {
        Warning("未找到要关闭的窗口 - identifier: " + identifier);
    }
}
