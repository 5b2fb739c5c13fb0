// Opens, finds, raises, replaces and closes the application's secondary
// windows by the identifier of their root controller. Main thread only.
#pragma once

#include <json/value.h>

#include <QPointer>

#include <functional>
#include <map>
#include <string>

#include "app/uikit/ui_window.h"

class RuzNewScenceManager {
public:
    RuzNewScenceManager() = delete;

    static constexpr const char* kActivityType = "macCatalystRuz";

    static void openWechatAccountStatus();
    static void openWechatLogin();
    static void openBindWechat(bool force);
    static void openWeb(const std::string& url);
    static void openAuthServer();
    static void openDump();
    static void openDnsGuid();
    static void openAbout();
    static void openUpdrage(const std::string& downloadUrl, const std::string& md5);
    static void openSaveAlertType(const std::string& threatType, const std::string& threatPath);
    static void alertAdvImageUrl(const std::string& imageUrl, const std::string& jumpUrl, bool internal,
                                 int64_t adKeyType);

    static void closeSaveAlert();
    static void closeAutoUpdrage();
    static void closeAllWindows();
    static void closeWindowsExceptMain();
    static void closeWindow(UIWindow* window);
    static void orderFrontWindow(UIWindow* window);

    static void _openScene(const std::string& identifier, const Json::Value& userInfo, bool clean);
    static UIWindowScene* _findWindowSceneByIdentifier(const std::string& identifier);
    static void _registerWindowScene(UIWindowScene* scene, const std::string& identifier);
    static void _unregisterWindowSceneForIdentifier(const std::string& identifier);
    static void _closeWindow(const std::string& identifier);
    static std::map<std::string, QPointer<UIWindowScene>>& _windowSceneCache();

    // The web-API host's base address ("https://host") for the WeChat links;
    // the program sets where it comes from.
    static void setApiBaseSource(std::function<std::string()> source);
    static std::string wechatAuthorizeUrl();
};
