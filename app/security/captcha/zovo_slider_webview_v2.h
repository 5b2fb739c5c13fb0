// The captcha's view: loads the provider's captcha page (https on the
// personal SD-WAN web host, path "/AliyunCaptcha"), reads its two script
// messages and tells its delegate whether the check passed, failed or timed
// out. ZovoSliderCaptchaView holds the whole logic over three inputs (a
// message, a finished load, a failed load); ZovoSliderWebviewV2 feeds them
// from a real web view, a test's view feeds them by script. Main thread only.
#pragma once

#include <json/value.h>

#include <QPointer>
#include <QUrl>
#include <QWebEngineView>

#include <memory>
#include <string>

#include "app/shell/web/ruz_web_page.h"
#include "app/uikit/ruz_weak_delegate.h"
#include "app/uikit/ui_view.h"

class Timer;

class ZovoSliderVerificationV2Delegate : public RuzWeakDelegate {
public:
    virtual void aliyunCaptchaVerificationDidSuccess(const std::string& token) { (void)token; }
    virtual void aliyunCaptchaVerificationDidFail() {}
    virtual void aliyunCaptchaVerificationDidTimeout() {}
};

class ZovoSliderCaptchaView : public UIView {
    Q_OBJECT
public:
    static constexpr int64_t kTimeoutMs = 10000;
    static constexpr const char* kHostSetting = "personal_sdwan_web_host";
    static constexpr const char* kPath = "/AliyunCaptcha";

    explicit ZovoSliderCaptchaView(QWidget* parent = nullptr);
    ~ZovoSliderCaptchaView() override;

    void setDelegate(ZovoSliderVerificationV2Delegate* delegate);
    ZovoSliderVerificationV2Delegate* delegate() const;
    const std::string& valToken() const { return valToken_; }

    // Clears the token and any timer and loads the page.
    void startVerification();
    // The page's inputs.
    void didReceiveScriptMessage(const std::string& name, const Json::Value& body);
    void didFinishNavigation();
    void didFailProvisionalNavigation(const std::string& error);
    void didFailNavigation(const std::string& error);

    void startTimeoutTimer();
    void clearTimeoutTimer();
    bool hasTimeoutTimer() const { return timer_ != nullptr; }

    // The page's address (the host setting may carry its scheme; only https).
    static QUrl captchaPageUrl();

protected:
    virtual void loadCaptchaPage(const QUrl& url) = 0;

private:
    void timedOut();
    RuzWeakDelegateRef<ZovoSliderVerificationV2Delegate> delegate_;
    std::string valToken_;
    std::unique_ptr<Timer> timer_;
};

// The bridge's channel object: a message counts only from the page's own
// origin and its top frame.
class ZovoSliderCaptchaScriptProxy : public QObject {
    Q_OBJECT
public:
    ZovoSliderCaptchaScriptProxy(ZovoSliderCaptchaView* view, std::string origin, QObject* parent)
        : QObject(parent), view_(view), origin_(std::move(origin))
    {
    }
    Q_INVOKABLE void postMessage(const QString& name, const QString& body, const QString& origin, bool isMainFrame);

private:
    QPointer<ZovoSliderCaptchaView> view_;
    std::string origin_;
};

class ZovoSliderWebviewV2 : public ZovoSliderCaptchaView {
    Q_OBJECT
public:
    explicit ZovoSliderWebviewV2(QWidget* parent = nullptr);
    ~ZovoSliderWebviewV2() override;

    QWebEngineView* webView() const { return webView_; }
    // "<app agent> (<machine>) <engine's name> Language/<first language>".
    static std::string customUserAgent(const std::string& engineName);
    const std::string& userAgent() const { return userAgent_; }

protected:
    void loadCaptchaPage(const QUrl& url) override;

private:
    bool mayNavigate(const QUrl& url, bool isMainFrame);
    QPointer<QWebEngineView> webView_;
    QPointer<RuzWebPage> page_;
    QPointer<QObject> proxy_;
    QPointer<QObject> interceptor_;
    std::string origin_;
    std::string userAgent_;
};
