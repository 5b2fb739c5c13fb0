// The fast-login consent window: when a provider page signs its user on
// through the daemon's local authorization service, the daemon asks (event
// 151) and this 440 x 580 window shows the provider's consent page. The
// page answers with "fast_login_confirm" or "fast_login_cancel"; the window
// passes the answer to the daemon (SetAuthLocalServerAuthConfrim {"res"})
// once and closes when the call returns. Closing the window oneself answers
// no; a window replaced by a newer request answers nothing (the daemon's
// pending request is then the newer one).
#pragma once

#include <json/json.h>

#include <QPointer>
#include <QUrl>

#include <functional>
#include <string>

#include "app/service/rpc/ruz_oc_rpc_acceptor.h"
#include "app/shell/ruz_new_scene_base_view_controller.h"
#include "app/shell/web/ruz_web_bridge_protocol.h"
#include "app/shell/web/ruz_web_page.h"

class QWebEngineView;
class RuzAuthServerViewController;

// The channel's object of the consent page's bridge.
class RuzAuthServerScriptProxy : public QObject {
    Q_OBJECT
public:
    explicit RuzAuthServerScriptProxy(QObject* parent = nullptr) : QObject(parent) {}
    QPointer<RuzAuthServerViewController> target;
    Q_INVOKABLE void postMessage(const QString& name, const QString& body, const QString& origin, bool isMainFrame);
    // The same, for tests.
    void receive(const std::string& name, const std::string& body, const std::string& origin, bool isMainFrame);
};

class RuzAuthServerViewController : public RuzNewSceneBaseViewController {
    Q_OBJECT
public:
    // The provider setting of the consent page's host ("host" or "host:port").
    static constexpr const char* kPassportHostSetting = "passport_web_host";
    // The RPC call the answer goes through (tests record it).
    using RpcCall = std::function<void(const std::string& method, const RpcParams& parameters, RpcCompletion complete)>;
    static void setRpcCallForTesting(RpcCall call);

    explicit RuzAuthServerViewController(const Json::Value& userInfo = Json::Value(Json::objectValue),
                                         QObject* parent = nullptr);
    ~RuzAuthServerViewController() override;

    static std::vector<std::string> scriptMessageNames();
    // https://<passport_web_host>/fast_login_auth.html?brand=ruz
    static QUrl pageUrl();

    QWebEngineView* webView();
    RuzWebPage* page() const { return page_; }
    RuzAuthServerScriptProxy* scriptProxy() const { return proxy_; }

    void viewDidLoad() override;
    void catchNSWindowSuccess() override;

    // The navigation check: only the consent page's own https origin.
    bool decidePolicyForNavigationAction(const QUrl& url, bool isMainFrame);
    void didReceiveScriptMessage(const RuzScriptMessage& message);
    void handleConfirm();
    void handleCancel();
    void callAuthConfirmRPC(bool confirm);

    // True once the answer went out (or the window was replaced).
    bool answered() const { return answered_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWebEngineView> webView_;
    QPointer<RuzWebPage> page_;
    QPointer<RuzAuthServerScriptProxy> proxy_;
    QPointer<QWidget> window_;
    std::string origin_;
    bool answered_ = false;
    bool closing_ = false;
};
