// The secondary web window: one page in a web view under the title bar.
// Opened on the WeChat authorisation link it catches the web API's QR-code
// callback, hands the code to the main window (type 1 signs in, type 2
// binds WeChat to the signed-in account) and closes; opened on any other
// page (type 0, or 3 at the screen's bottom-left corner) it only shows it.
// The page gets no script bridge.
#pragma once

#include <json/json.h>

#include <QPointer>
#include <QUrl>

#include <functional>
#include <string>

#include "app/shell/ruz_new_scene_base_view_controller.h"
#include "app/shell/web/ruz_web_page.h"

class QWebEngineView;

class RuzMacWebViewCoontroller : public RuzNewSceneBaseViewController {
    Q_OBJECT
public:
    // Where a callback's code goes (the main window's loginWithWechatCode and
    // bindWithWechatCode:force:); tests record it.
    using CodeHandler = std::function<void(int webtype, const std::string& code, bool force)>;
    static void setCodeHandlerForTesting(CodeHandler handler);

    explicit RuzMacWebViewCoontroller(const Json::Value& userInfo = Json::Value(Json::objectValue),
                                      QObject* parent = nullptr);
    ~RuzMacWebViewCoontroller() override;

    const QUrl& url() const { return url_; }
    void setUrl(const QUrl& url) { url_ = url; }
    int32_t webtype() const { return webtype_; }
    void setWebtype(int32_t type) { webtype_ = type; }
    const Json::Value& userinfo() const { return userinfo_; }
    void setUserinfo(const Json::Value& info) { userinfo_ = info; }
    QWebEngineView* webView();
    RuzWebPage* page() const { return page_; }

    void viewDidLoad() override;
    void catchNSWindowSuccess() override;

    // Every navigation goes on; a QR-code callback also hands its code over
    // and closes the window.
    bool decidePolicyForNavigationAction(const QUrl& url, bool isMainFrame);
    // The first query item `name` (any case, percent-decoded) of `urlString`.
    std::string getParamByName(const std::string& name, const std::string& urlString) const;
    void handleQRCodeCallback(const std::string& code);

private:
    QUrl url_;
    int32_t webtype_ = 0;
    Json::Value userinfo_;
    QPointer<QWebEngineView> webView_;
    QPointer<RuzWebPage> page_;
    bool closing_ = false;
};
