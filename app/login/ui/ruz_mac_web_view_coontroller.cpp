/*
 * Shows one web page in a desk window and watches where it navigates. viewDidLoad builds the web
 * view and loads the address; from then on the page passes its navigations to
 * decidePolicyForNavigationAction, which compares the target with the address held in url_. A
 * callback code found there goes, by webtype, to the main window's login or binding, or to a
 * handler set for tests. The window then closes on a later turn of the main queue. The check only
 * observes: it lets navigations through in every case.
 */
#include "app/login/ui/ruz_mac_web_view_coontroller.h"

#include <QWebEngineView>

#include "app/foundation/runtime/dispatch.h"
#include "app/login/ui/wechat_callback_url.h"
#include "app/shell/mainwindow/ruz_mac_maintab_view_controller.h"
#include "app/shell/web/ruz_web_bridge_protocol.h"
#include "app/shell/web/web_log.h"

namespace {

void WebUrlLog(char level, const std::string& text) { WebLog(level, "WebUrl: " + text); }

RuzMacWebViewCoontroller::CodeHandler& WechatCodeHandler()
{
    static RuzMacWebViewCoontroller::CodeHandler handler;
    return handler;
}

// Takes the type as a number or as text: 2, 2.0 and "2" all give 2. Text that stol cannot read,
// such as "abc", and a missing key both give 0.
int32_t WebTypeOf(const Json::Value& v)
{
    if (v.isIntegral())
        return v.asInt();
    if (v.isString()) {
        try {
            return static_cast<int32_t>(std::stol(v.asString()));
        } catch (...) {
            return 0;
        }
    }
    return 0;
}

// Text counts as true only in these exact spellings, so "TRUE" is false, and so is a missing key.
bool BoolOf(const Json::Value& v)
{
    if (v.isBool())
        return v.asBool();
    if (v.isNumeric())
        return v.asDouble() != 0;
    if (v.isString())
        return v.asString() == "1" || v.asString() == "true" || v.asString() == "YES";
    return false;
}

}  // namespace

void RuzMacWebViewCoontroller::setCodeHandlerForTesting(CodeHandler handler)
{
    WechatCodeHandler() = std::move(handler);
}

RuzMacWebViewCoontroller::RuzMacWebViewCoontroller(const Json::Value& userInfo, QObject* parent)
    : RuzNewSceneBaseViewController(userInfo, parent), userinfo_(userInfo)
{
    // On a const value a missing key reads as null. A url that is absent or not text leaves url_
    // empty, and viewDidLoad then loads nothing.
    const Json::Value& u = userInfo["url"];
    url_ = QUrl(QString::fromStdString(u.isString() ? u.asString() : std::string()));
    webtype_ = WebTypeOf(userInfo["webtype"]);
    WebUrlLog('D', "初始化 - URL: " + ruzweb::LoggedAddress(url_.toString().toStdString()) +
                       ", 类型: " + std::to_string(webtype_));
}

RuzMacWebViewCoontroller::~RuzMacWebViewCoontroller()
{
    // The page may already be deleted, in which case the QPointer is null. One that still exists
    // must not keep a check made for this controller.
    if (page_)
        page_->setNavigationCheck(nullptr);
}

QWebEngineView* RuzMacWebViewCoontroller::webView()
{
    // Built once, on first use; later calls return the same view and leave the navigation check as
    // it is.
    if (webView_)
        return webView_;
    QWidget* v = view();
    page_ = new RuzWebPage(v);
    QPointer<RuzMacWebViewCoontroller> self(this);
    page_->setNavigationCheck([self](const QUrl& url, QWebEnginePage::NavigationType, bool isMainFrame) {
        return !self || self->decidePolicyForNavigationAction(url, isMainFrame);
    });
    // Room for the title bar; the view follows the window's size.
    webView_ = ruzweb::MakeWindowWebView(v, page_, "webWindowView");
    return webView_;
}

void RuzMacWebViewCoontroller::viewDidLoad()
{
    RuzNewSceneBaseViewController::viewDidLoad();
    webView();
    if (url_.isValid() && !url_.isEmpty())
        page_->load(url_);
    WebUrlLog('D', "开始加载页面 - " + ruzweb::LoggedAddress(url_.toString().toStdString()));
}

void RuzMacWebViewCoontroller::catchNSWindowSuccess()
{
    RuzNewSceneBaseViewController::catchNSWindowSuccess();
    deskBridge()->hiddenWindowButton(kDeskButtonZoom);
    deskBridge()->hiddenWindowButton(kDeskButtonMinimise);
    WebUrlLog('D', "窗口配置完成 - 类型: " + std::to_string(webtype_));
    if (webtype_ == 3) {
        WebUrlLog('D', "设置弹窗位置为左下角");
        deskBridge()->alertLocate(1);
    } else {
        WebUrlLog('D', "设置弹窗位置为居中");
        deskBridge()->alertLocate(kDeskLocateCentre);
    }
}

bool RuzMacWebViewCoontroller::decidePolicyForNavigationAction(const QUrl& url, bool isMainFrame)
{
    const std::string text = url.toString(QUrl::FullyEncoded).toStdString();
    // The query may hold the code: never logged.
    WebUrlLog('D', "导航请求 - " + ruzweb::LoggedAddress(text));
    // A callback has been dealt with and the close is queued. Redirects that arrive in between
    // pass unexamined, so they do not hand over a second code.
    if (closing_)
        return true;
    // Three outcomes: no value is an ordinary page and the window stays open; an empty value is a
    // callback without a code, which only closes the window; any other value is handed over before
    // the close is queued.
    const auto code = wechaturl::CallbackCode(url_.toString(QUrl::FullyEncoded).toStdString(), text, isMainFrame);
    if (!code)
        return true;
    WebUrlLog('D', std::string("检测到二维码回调 - code: ") + (code->empty() ? "(空)" : "(已隐藏)"));
    if (code->empty())
        WebUrlLog('W', "二维码回调缺少 code，不执行登录或绑定");
    else
        handleQRCodeCallback(*code);
    closing_ = true;
    // Closed on the next turn: the page is still inside its navigation.
    QPointer<RuzMacWebViewCoontroller> self(this);
    MainQueue::Async([self] {
        if (self && self->deskBridge())
            self->deskBridge()->closeWindow();
    });
    return true;
}

std::string RuzMacWebViewCoontroller::getParamByName(const std::string& name, const std::string& urlString) const
{
    std::string value = wechaturl::QueryItem(urlString, name);
    if (value.empty())
        WebUrlLog('D', "未找到参数 - " + name);
    else
        WebUrlLog('D', "提取参数 - " + name + "=(已隐藏)");
    return value;
}

void RuzMacWebViewCoontroller::handleQRCodeCallback(const std::string& code)
{
    WebUrlLog('D', "处理二维码回调 - 类型: " + std::to_string(webtype_) + ", code: (已隐藏)");
    const bool force = BoolOf(userinfo_["isforce"]);
    if (webtype_ == 1) {
        WebUrlLog('D', "执行微信登录");
    } else if (webtype_ == 2) {
        WebUrlLog('D', std::string("执行微信绑定 - force: ") + (force ? "YES" : "NO"));
    } else {
        // The code is dropped here, but the window still closes, because the caller sets closing_
        // whatever this method does.
        WebUrlLog('W', "未知的WebView类型 - " + std::to_string(webtype_));
        return;
    }
    // A set handler takes the place of the main window, so neither of the calls below runs.
    if (WechatCodeHandler()) {
        WechatCodeHandler()(webtype_, code, force);
        return;
    }
    // Only types 1 and 2 get this far, so the else branch is the binding.
    if (webtype_ == 1)
        RuzMacMaintabViewController::main()->loginWithWechatCode(code);
    else
        RuzMacMaintabViewController::main()->bindWithWechatCode(code, force);
}
