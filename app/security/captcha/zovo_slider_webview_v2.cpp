/*
 * Runs a captcha check in a web page and reports its outcome to the delegate. startVerification
 * clears the old token and timer, works out the address and loads it; page messages then arrive
 * through the proxy, load results through the loadingChanged signal. Each outcome drops the timer
 * before the delegate hears of it, and a run with no outcome ends in the timeout. The page's
 * origin, fixed when ZovoSliderWebviewV2 is constructed, limits both the addresses it may open and
 * the messages that count.
 */
#include "app/security/captcha/zovo_slider_webview_v2.h"

#include <sys/utsname.h>

#include <QLocale>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include "app/foundation/build_info/ruz_app_build_info.h"
#include "app/foundation/logger/logger_protocol.h"
#include "app/foundation/platform/provider_settings.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/runtime/timer.h"
#include "app/security/captcha/captcha_message.h"
#include "app/shell/web/ruz_web_bridge_protocol.h"
#include "app/shell/web/ruz_web_page.h"

namespace {

void CaptchaLog(const std::string& text)
{
    if (auto log = Logger::logger()) log->logDebug(text);
}

// Sets the captcha's own user agent on the page's requests; the program's
// shared profile keeps its own.
class CaptchaAgentInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    CaptchaAgentInterceptor(QByteArray agent, QObject* parent)
        : QWebEngineUrlRequestInterceptor(parent), agent_(std::move(agent))
    {
    }
    void interceptRequest(QWebEngineUrlRequestInfo& info) override { info.setHttpHeader("User-Agent", agent_); }

private:
    QByteArray agent_;
};

}  // namespace

// Passes a message on only if ParseScriptMessage accepts it, it comes from the top frame and its
// origin equals origin_. An origin that cannot be normalized is an empty optional, which differs
// even from an empty origin_, so such a message is dropped as well.
void ZovoSliderCaptchaScriptProxy::postMessage(const QString& name, const QString& body, const QString& origin,
                                                bool isMainFrame)
{
    auto m = ruzweb::ParseScriptMessage(captcha::MessageNames(), name.toStdString(), body.toStdString(),
                                        origin.toStdString(), isMainFrame);
    if (!m || !m->isMainFrame || ruzweb::NormalizedHttpsOrigin(m->frameOrigin) != origin_) {
        // The page chooses the name, so at most 64 characters of it are logged, and the body is
        // left out.
        CaptchaLog("阿里云验证消息已丢弃: " + name.left(64).toStdString());
        return;
    }
    if (view_) view_->didReceiveScriptMessage(m->name, m->body);
}

ZovoSliderCaptchaView::ZovoSliderCaptchaView(QWidget* parent) : UIView(parent)
{
    setObjectName("sliderCaptchaView");
}

ZovoSliderCaptchaView::~ZovoSliderCaptchaView() { clearTimeoutTimer(); }

void ZovoSliderCaptchaView::setDelegate(ZovoSliderVerificationV2Delegate* delegate)
{
    delegate_.set(delegate);
}

ZovoSliderVerificationV2Delegate* ZovoSliderCaptchaView::delegate() const { return delegate_.get(); }

// A bare host gets the https scheme in front. A setting with another scheme, or without a host,
// gives an empty QUrl, which startVerification reports as a failure. Path, query and fragment of
// the setting are replaced; a port stays.
QUrl ZovoSliderCaptchaView::captchaPageUrl()
{
    std::string host = ProviderSettings::Current()->String(kHostSetting, "https://sdwan.zovo.example");
    if (host.find("://") == std::string::npos) host = "https://" + host;
    QUrl base(QString::fromStdString(host));
    if (base.scheme() != "https" || base.host().isEmpty()) return QUrl();
    base.setPath(kPath);
    base.setQuery(QString());
    base.setFragment(QString());
    return base;
}

void ZovoSliderCaptchaView::startVerification()
{
    valToken_.clear();
    clearTimeoutTimer();
    const QUrl url = captchaPageUrl();
    CaptchaLog("阿里云验证地址：" + ruzweb::LoggedAddress(url.toString().toStdString()));
    if (!url.isValid() || url.isEmpty()) {
        // The delegate is called before startVerification returns here, so a caller must have its
        // own state ready first.
        didFailProvisionalNavigation("no https captcha address");
        return;
    }
    // A load that never finishes ends as the timeout too.
    startTimeoutTimer();
    loadCaptchaPage(url);
}

void ZovoSliderCaptchaView::startTimeoutTimer()
{
    clearTimeoutTimer();
    char line[96];
    std::snprintf(line, sizeof line, "启动阿里云验证超时定时器，时长: %.1f秒", kTimeoutMs / 1000.0);
    CaptchaLog(line);
    // The handler may still be reached after the view is gone; the QPointer is null then.
    QPointer<ZovoSliderCaptchaView> self(this);
    timer_ = std::make_unique<Timer>(MainQueue::Get(), kTimeoutMs, false, [self] {
        if (self) self->timedOut();
    });
    timer_->Start();
}

// Does nothing without a timer, so the paths that end a run may each call it. release() empties
// timer_ at once, which makes hasTimeoutTimer() false even while the old object waits for its
// deletion.
void ZovoSliderCaptchaView::clearTimeoutTimer()
{
    if (!timer_) return;
    CaptchaLog("清除阿里云验证超时定时器");
    timer_->Invalidate();
    // Dropped later: this may run inside the timer's own handler.
    std::shared_ptr<Timer> gone(timer_.release());
    MainQueue::Async([gone] {});
}

void ZovoSliderCaptchaView::timedOut()
{
    // Cleared before the delegate is told: the delegate may start a new run, whose timer a later
    // clear would stop.
    clearTimeoutTimer();
    CaptchaLog("阿里云验证超时");
    if (auto* d = delegate()) d->aliyunCaptchaVerificationDidTimeout();
}

void ZovoSliderCaptchaView::didReceiveScriptMessage(const std::string& name, const Json::Value& body)
{
    std::vector<std::string> log;
    const captcha::Reading r = captcha::Read(name, body, log);
    for (const std::string& line : log) CaptchaLog(line);
    switch (r.kind) {
    // The timer keeps running, so a message that is not understood cannot leave the run without an
    // end.
    case captcha::Reading::kIgnored: return;
    case captcha::Reading::kPassed:
        clearTimeoutTimer();
        // Stored before the delegate call, so valToken() already gives the new token inside it.
        valToken_ = r.token;
        if (auto* d = delegate()) d->aliyunCaptchaVerificationDidSuccess(r.token);
        return;
    // A success message without a usable token is a failure to the delegate; only the log tells
    // them apart.
    case captcha::Reading::kBadToken:
    case captcha::Reading::kFailed:
        clearTimeoutTimer();
        if (auto* d = delegate()) d->aliyunCaptchaVerificationDidFail();
        return;
    }
}

void ZovoSliderCaptchaView::didFinishNavigation()
{
    CaptchaLog("阿里云验证页面加载完成");
    // Restarts the count, so the user gets the full time after the load: a page that finishes at 4
    // s times out at 14 s.
    startTimeoutTimer();
}

// Acts like didFailNavigation and differs only in its log text; startVerification also uses it
// when there is no usable address.
void ZovoSliderCaptchaView::didFailProvisionalNavigation(const std::string& error)
{
    CaptchaLog("阿里云验证页面加载失败: " + error);
    clearTimeoutTimer();
    if (auto* d = delegate()) d->aliyunCaptchaVerificationDidFail();
}

void ZovoSliderCaptchaView::didFailNavigation(const std::string& error)
{
    CaptchaLog("阿里云验证页面导航失败: " + error);
    clearTimeoutTimer();
    if (auto* d = delegate()) d->aliyunCaptchaVerificationDidFail();
}

ZovoSliderWebviewV2::ZovoSliderWebviewV2(QWidget* parent) : ZovoSliderCaptchaView(parent)
{
    setObjectName("sliderWebviewV2");
    // Taken once, while startVerification reads the host setting anew each time. After a change of
    // host a new view is needed, since mayNavigate accepts only this origin. Without a usable
    // address it is empty and mayNavigate refuses everything.
    origin_ = ruzweb::NormalizedHttpsOrigin(
                  captchaPageUrl().adjusted(QUrl::RemovePath | QUrl::RemoveQuery).toString().toStdString())
                  .value_or(std::string());
    page_ = new RuzWebPage(this);
    page_->setBackgroundColor(Qt::transparent);
    userAgent_ = customUserAgent(page_->profile()->httpUserAgent().toStdString());
    // The page is the parent, so the interceptor lives until the page goes.
    interceptor_ = new CaptchaAgentInterceptor(QByteArray::fromStdString(userAgent_), page_);
    page_->setUrlRequestInterceptor(static_cast<CaptchaAgentInterceptor*>(interceptor_.data()));
    proxy_ = new ZovoSliderCaptchaScriptProxy(this, origin_, page_);
    ruzweb::InstallScriptBridge(page_, proxy_, captcha::MessageNames());
    QPointer<ZovoSliderWebviewV2> self(this);
    page_->setNavigationCheck([self](const QUrl& url, QWebEnginePage::NavigationType, bool isMainFrame) {
        // Once the view is gone, navigation is refused.
        return self && self->mayNavigate(url, isMainFrame);
    });
    webView_ = new QWebEngineView(this);
    webView_->setObjectName("sliderCaptchaWebView");
    webView_->setPage(page_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(webView_);
    // The signal also reports loads that start or are stopped; only success and failure are acted
    // on.
    connect(page_, &QWebEnginePage::loadingChanged, this, [self](const QWebEngineLoadingInfo& info) {
        if (!self) return;
        if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) {
            self->didFinishNavigation();
        } else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
            const std::string error = info.errorString().toStdString() + " (" + std::to_string(info.errorCode()) + ")";
            // An HTTP status means that a server answered; other errors, such as a failed
            // connection, count as provisional.
            if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain)
                self->didFailNavigation(error);
            else
                self->didFailProvisionalNavigation(error);
        }
    });
}

ZovoSliderWebviewV2::~ZovoSliderWebviewV2()
{
    clearTimeoutTimer();
    if (page_) {
        // The page is a child and is destroyed only after this destructor's body and members, so
        // the check and the bridge that lead back here are taken off first.
        page_->setNavigationCheck(nullptr);
        ruzweb::RemoveScriptBridge(page_);
    }
}

std::string ZovoSliderWebviewV2::customUserAgent(const std::string& engineName)
{
    struct utsname u {};
    // A failed uname gives "unknown", and an empty language list below gives "en", so each part of
    // the agent is filled.
    const std::string machine = ::uname(&u) == 0 ? u.machine : "unknown";
    const QStringList languages = QLocale::system().uiLanguages();
    const std::string language = languages.isEmpty() ? "en" : languages.front().toStdString();
    return std::string(RuzAppBuildInfo::userAgentCString()) + " (" + machine + ") " + engineName + " Language/" +
           language;
}

bool ZovoSliderWebviewV2::mayNavigate(const QUrl& url, bool isMainFrame)
{
    // Path and query are cut before comparing, so the page may move freely within its origin.
    const auto origin =
        ruzweb::NormalizedHttpsOrigin(url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery).toString().toStdString());
    if (!origin_.empty() && origin == origin_) return true;
    const std::string shown = ruzweb::LoggedAddress(url.toString().toStdString());
    // A refused main frame ends the run as a failed navigation; a refused subframe is only logged,
    // and the check goes on.
    if (isMainFrame) {
        // Refused after this check returns: the page's own navigation is over.
        QPointer<ZovoSliderWebviewV2> self(this);
        MainQueue::Async([self, shown] {
            if (self) self->didFailNavigation("refused address " + shown);
        });
    } else {
        CaptchaLog("阿里云验证页面子框架导航已拒绝: " + shown);
    }
    return false;
}

void ZovoSliderWebviewV2::loadCaptchaPage(const QUrl& url) { page_->load(url); }

