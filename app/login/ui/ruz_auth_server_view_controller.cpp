/*
 * Shows the consent page in a web view and turns what the user does there into one yes or no for
 * the daemon. viewDidLoad has webView() build the page, its bridge and the navigation check, then
 * loads pageUrl(). Page messages enter at the proxy, are parsed there, checked against origin_ in
 * didReceiveScriptMessage and end in callAuthConfirmRPC, which a close by the user reaches through
 * eventFilter. answered_ lets one answer through; closing_ keeps the user's close and the close
 * after the reply from setting each other off.
 */
#include "app/login/ui/ruz_auth_server_view_controller.h"

#include <QEvent>
#include <QWebEngineView>

#include "app/foundation/platform/provider_settings.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/shell/web/ruz_web_bridge_protocol.h"
#include "app/shell/web/web_log.h"
#include "app/shell/web/ruz_web_page.h"

namespace {

void AuthLog(char level, const std::string& text) { WebLog(level, "[AuthServer] " + text); }

std::string AuthJsonText(const Json::Value& v)
{
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    w["emitUTF8"] = true;
    return Json::writeString(w, v);
}

// Empty unless a test sets it; callAuthConfirmRPC then takes the real RPC acceptor.
RuzAuthServerViewController::RpcCall& AuthRpcCall()
{
    static RuzAuthServerViewController::RpcCall call;
    return call;
}

}  // namespace

void RuzAuthServerScriptProxy::postMessage(const QString& name, const QString& body, const QString& origin,
                                           bool isMainFrame)
{
    receive(name.toStdString(), body.toStdString(), origin.toStdString(), isMainFrame);
}

void RuzAuthServerScriptProxy::receive(const std::string& name, const std::string& body, const std::string& origin,
                                       bool isMainFrame)
{
    auto message =
        ruzweb::ParseScriptMessage(RuzAuthServerViewController::scriptMessageNames(), name, body, origin, isMainFrame);
    if (!message) {
        AuthLog('W', "无效 JS 消息已丢弃 - name: " + name.substr(0, 64));
        return;
    }
    // The proxy is the page's child and can outlive the controller, whose destructor clears
    // target; late messages end here.
    if (target)
        target->didReceiveScriptMessage(*message);
}

void RuzAuthServerViewController::setRpcCallForTesting(RpcCall call) { AuthRpcCall() = std::move(call); }

RuzAuthServerViewController::RuzAuthServerViewController(const Json::Value& userInfo, QObject* parent)
    : RuzNewSceneBaseViewController(userInfo, parent)
{
    origin_ = ruzweb::NormalizedHttpsOrigin(pageUrl().adjusted(QUrl::RemovePath | QUrl::RemoveQuery).toString().toStdString())
                  .value_or(std::string());
}

RuzAuthServerViewController::~RuzAuthServerViewController()
{
    if (window_)
        window_->removeEventFilter(this);
    // proxy_ and page_ hang below the view, so they may be gone already; as QPointers they then
    // read null and their cleanup is skipped.
    if (proxy_)
        proxy_->target = nullptr;
    // The page may outlive this controller for a moment: its handlers go now.
    if (page_) {
        page_->setNavigationCheck(nullptr);
        ruzweb::RemoveScriptBridge(page_);
    }
}

std::vector<std::string> RuzAuthServerViewController::scriptMessageNames()
{
    // The bridge is installed with these names and the parser checks against them. A name added
    // here also needs a branch in didReceiveScriptMessage, or it is only logged.
    return {"fast_login_confirm", "fast_login_cancel", "onPaintFinish"};
}

QUrl RuzAuthServerViewController::pageUrl()
{
    const std::string host = ProviderSettings::Current()->Value(kPassportHostSetting).asString();
    return QUrl(QString::fromStdString("https://" + host + "/fast_login_auth.html?brand=ruz"));
}

QWebEngineView* RuzAuthServerViewController::webView()
{
    // Built once, on the first call. Bridge and navigation check are in place before viewDidLoad
    // starts the load, so the first request and message already pass through them.
    if (webView_)
        return webView_;
    QWidget* v = view();
    page_ = new RuzWebPage(v);
    proxy_ = new RuzAuthServerScriptProxy(page_);
    proxy_->target = this;
    ruzweb::InstallScriptBridge(page_, proxy_, scriptMessageNames());
    QPointer<RuzAuthServerViewController> self(this);
    page_->setNavigationCheck([self](const QUrl& url, QWebEnginePage::NavigationType, bool isMainFrame) {
        // Once the controller is gone, navigation is refused.
        return self && self->decidePolicyForNavigationAction(url, isMainFrame);
    });
    // Room for the title bar; the view follows the window's size.
    webView_ = ruzweb::MakeWindowWebView(v, page_, "fastLoginWebView");
    return webView_;
}

void RuzAuthServerViewController::viewDidLoad()
{
    RuzNewSceneBaseViewController::viewDidLoad();
    webView();
    const QUrl url = pageUrl();
    page_->load(url);
    AuthLog('D', "开始加载认证页面 - " + ruzweb::LoggedAddress(url.toString().toStdString()));
}

void RuzAuthServerViewController::catchNSWindowSuccess()
{
    RuzNewSceneBaseViewController::catchNSWindowSuccess();
    deskBridge()->hiddenWindowButton(kDeskButtonZoom);
    deskBridge()->hiddenWindowButton(kDeskButtonMinimise);
    deskBridge()->alertLocate(kDeskLocateCentre);
    deskBridge()->makeKeyAndOrderFront();
    // The user's own close answers no.
    if (QWidget* w = view()->window(); w && w != window_) {
        // If the view has moved to another window, the filter moves along, so closing the old one
        // no longer counts as an answer.
        if (window_)
            window_->removeEventFilter(this);
        window_ = w;
        w->installEventFilter(this);
    }
    AuthLog('D', "窗口配置完成并已置顶");
}

bool RuzAuthServerViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_ && event->type() == QEvent::Close && !closing_) {
        // Set before the answer goes out, so the RPC completion finds the window closing and
        // doesn't close it again. The event itself still goes on to the base class.
        closing_ = true;
        if (property("ruzReplaced").toBool()) {
            // A newer request took this window's place: the daemon waits for that one.
            AuthLog('I', "窗口被新的认证请求替换，不发送应答");
            // Nothing is sent, but the flag also stops a late confirm or cancel from the page.
            answered_ = true;
        } else if (!answered_) {
            AuthLog('I', "用户关闭窗口，视为取消");
            callAuthConfirmRPC(false);
        }
    }
    return RuzNewSceneBaseViewController::eventFilter(watched, event);
}

bool RuzAuthServerViewController::decidePolicyForNavigationAction(const QUrl& url, bool isMainFrame)
{
    const std::string logged = ruzweb::LoggedAddress(url.toString().toStdString());
    AuthLog('D', "导航请求 - " + logged);
    const auto origin = ruzweb::NormalizedHttpsOrigin(
        url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).toString().toStdString());
    if (!origin_.empty() && origin && *origin == origin_)
        return true;
    AuthLog('W', std::string("拒绝离开认证页面的导航 - ") + (isMainFrame ? "main frame " : "sub frame ") + logged);
    return false;
}

void RuzAuthServerViewController::didReceiveScriptMessage(const RuzScriptMessage& message)
{
    // The body is the page's: only its kind is logged.
    AuthLog('D', "收到 JS 消息 - name: " + message.name + ", body: (" + std::to_string(message.body.size()) +
                     (message.body.isObject() ? " keys)" : " items)"));
    const auto frame = ruzweb::NormalizedHttpsOrigin(message.frameOrigin);
    const QUrl current = page_ ? page_->url() : QUrl();
    const auto pageOrigin = ruzweb::NormalizedHttpsOrigin(
        current.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).toString().toStdString());
    // Both the sending frame and the address the page shows now must match origin_, so a message
    // that arrives after the page has moved elsewhere is dropped.
    if (!message.isMainFrame || !frame || *frame != origin_ || !pageOrigin || *pageOrigin != origin_) {
        AuthLog('W', "忽略非认证页面的 JS 消息 - name: " + message.name);
        return;
    }
    if (message.name == "fast_login_confirm")
        handleConfirm();
    else if (message.name == "fast_login_cancel")
        handleCancel();
    else
        AuthLog('W', "未知的 JS 消息 - " + message.name);
}

void RuzAuthServerViewController::handleConfirm()
{
    AuthLog('D', "处理确认操作");
    callAuthConfirmRPC(true);
}

void RuzAuthServerViewController::handleCancel()
{
    AuthLog('D', "处理取消操作");
    callAuthConfirmRPC(false);
}

void RuzAuthServerViewController::callAuthConfirmRPC(bool confirm)
{
    if (answered_) {
        AuthLog('W', "已应答，忽略重复的应答");
        return;
    }
    // Set before the call, not on its reply, so a second click during the call sends nothing. A
    // failed call is not repeated either.
    answered_ = true;
    RpcParams params;
    params.boolean("res", confirm);
    const std::string sent = AuthJsonText(params.ToJson());
    QPointer<RuzAuthServerViewController> self(this);
    RpcCompletion done = [self, sent](const Json::Value& reply) {
        AuthLog('D', "RPC 调用完成 - confirm: " + sent + ", response: " + AuthJsonText(reply));
        // Failure is an "error" member or a false "return"; a reply with neither passes. It is
        // only logged, and the window closes in both cases.
        if (reply.isObject() && (reply.isMember("error") || (reply.isMember("return") && !reply["return"].asBool())))
            AuthLog('E', "RPC 调用失败 - response: " + AuthJsonText(reply));
        // The controller is touched only on the main queue, and may be gone by then.
        MainQueue::Async([self] {
            if (!self || self->closing_)
                return;
            // Set before closeWindow(), so that eventFilter doesn't take this close for the
            // user's.
            self->closing_ = true;
            self->deskBridge()->closeWindow();
        });
    };
    if (AuthRpcCall())
        AuthRpcCall()("SetAuthLocalServerAuthConfrim", params, std::move(done));
    else
        RuzOcRpcAcceptor::call_rpc_method("SetAuthLocalServerAuthConfrim", params, std::move(done));
}
