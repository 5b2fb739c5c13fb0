// The embedded page host of the service's web pages: a web view under a
// transparent loading cover in a container the owner places, the built-in
// error page for failed loads, and the script bridge. The page posts named
// messages through window.webkit.messageHandlers.<name>.postMessage(body)
// (13 names); the host answers some by calling the page's global
// triggerClientEvent(action, {content: text}).
//
// The bridge: a script at document creation defines the handlers in the
// page's own world (main frame only) and hands each message to a script of
// the application's isolated world, which adds its frame's origin and
// whether it is the top frame and passes it over a QWebChannel to the
// message proxy. The proxy holds the handler weakly, so the page never keeps
// the handler alive. The three token messages are answered only for a top
// frame whose origin (https, host, port) is on the trusted list (provider
// setting "trusted_web_origins"), checked on arrival and again before the
// reply (same origin, same load).
#pragma once

#include <json/json.h>

#include <QPointer>
#include <QUrl>
#include <QWebEngineLoadingInfo>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/web/ruz_web_bridge_protocol.h"
#include "app/shell/web/ruz_web_page.h"
#include "app/uikit/ui_view.h"

class QWebEngineView;
class QWebEnginePage;
class QWebChannel;
class QWebEngineDownloadRequest;
class RuzBaseViewController;
class SimpleWebHandler;
class RuzWebPage;
class SimpleWebFileInterceptor;

// Told when the page asks to be closed. Held weakly by the handler.
class SimpleWebHandlerDelegate {
public:
    SimpleWebHandlerDelegate() : anchor_(std::make_shared<SimpleWebHandlerDelegate*>(this)) {}
    virtual ~SimpleWebHandlerDelegate() = default;
    SimpleWebHandlerDelegate(const SimpleWebHandlerDelegate&) = delete;
    SimpleWebHandlerDelegate& operator=(const SimpleWebHandlerDelegate&) = delete;

    virtual void simpleWebHandlerDidReceiveClosePage(SimpleWebHandler* handler) = 0;

private:
    friend class SimpleWebHandler;
    std::shared_ptr<SimpleWebHandlerDelegate*> anchor_;
};

// The channel's object: the isolated world's script calls postMessage; the
// message goes to the target while it lives, else it is dropped.
class RuzSimpleWebScriptMessageProxy : public QObject {
    Q_OBJECT
public:
    explicit RuzSimpleWebScriptMessageProxy(QObject* parent = nullptr) : QObject(parent) {}
    QPointer<SimpleWebHandler> target;

    // From the bridge script: the name, the body as JSON text, the frame's
    // origin and whether it is the top frame.
    Q_INVOKABLE void postMessage(const QString& name, const QString& body, const QString& origin, bool isMainFrame);
    // The same, for tests and the fuzz target's parsing.
    void receive(const std::string& name, const std::string& body, const std::string& origin, bool isMainFrame);
};

// The container: clear, and it follows its superview's size.
class SimpleWebContainerView : public UIView {
    Q_OBJECT
public:
    explicit SimpleWebContainerView(QWidget* parent = nullptr);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<QWidget> watched_;
};

class SimpleWebHandler : public QObject {
    Q_OBJECT
public:
    using JSHandler = std::function<void(const RuzScriptMessage&)>;
    // The provider setting of the token messages' trusted origins.
    static constexpr const char* kTrustedOriginsSetting = "trusted_web_origins";
    static constexpr const char* kTag = "[SimpleWebHandler]";

    // Builds the web view and loads at once: a file URL with read access to
    // its folder, any other by a plain request, no URL nothing.
    explicit SimpleWebHandler(const QUrl& url, QObject* parent = nullptr);
    // Builds the web view and loads the text (when there is one) with no base URL.
    static SimpleWebHandler* initWithHTMLString(const std::string& html, QObject* parent = nullptr);
    ~SimpleWebHandler() override;

    void reloadWebUrl(const QUrl& url);
    QWebEngineView* getWebView() const;
    UIView* getContainerView() const { return containerView_; }
    QWebEnginePage* page() const;
    bool isPageLoaded() const { return isPageLoaded_; }
    // The nearest controller up from the container; null when none.
    RuzBaseViewController* viewController() const;
    void setDelegate(SimpleWebHandlerDelegate* delegate);
    SimpleWebHandlerDelegate* delegate() const;
    std::shared_ptr<void> tempSource;
    const QUrl& url() const { return url_; }
    const std::vector<std::string>& registeredJSHandlerNames() const { return registeredJSHandlerNames_; }
    RuzSimpleWebScriptMessageProxy* scriptMessageProxy() const { return scriptMessageProxy_; }
    UIView* loadingView() const { return loadingView_; }
    // The wait flag of the close path; nothing here sets it.
    bool isJumping = false;

    void showLoading();
    void hideLoading();
    void hideLoadingWithDelay();
    void handle404Error(const QUrl& failedUrl = QUrl());

    // A message from the proxy: logged and dispatched on the action table.
    void didReceiveScriptMessage(const RuzScriptMessage& message);
    // The main frame's loads begun so far (a message carries the count it came in).
    uint64_t loadCount() const { return loadCount_; }

    // The built-in error page.
    static std::string errorPageHtml();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    // Each load event after the handler acted on it (tests wait on these).
    void loadEventHandled(int status);
    // Each reply evaluated in the page.
    void replied(const QString& script);

private:
    struct Html {};
    SimpleWebHandler(Html, const std::string& html, QObject* parent);
    void initCommonWebView();
    void registerJSBridge();
    void setupJSHandlers();
    void loadFirst(const QUrl& url);
    void onLoadingChanged(const QWebEngineLoadingInfo& info);
    void onDownload(QWebEngineDownloadRequest* download);
    void failed(const QWebEngineLoadingInfo& info, bool committed);
    void reply(const std::string& script);

    void handleOpenURLMessage(const RuzScriptMessage& m);
    void handleJumpWebMessage(const RuzScriptMessage& m);
    void handleCloseMessage(const RuzScriptMessage& m);
    void handleGetTokenForHandlerName(const RuzScriptMessage& m);
    void JS_Handler_getAccountTypeWithMessage(const RuzScriptMessage& m);
    void JS_Handler_pageLoadedWithMessage(const RuzScriptMessage& m);
    void JS_Handler_onPaintFinishWithMessage(const RuzScriptMessage& m);
    void JS_Handler_openWechatAccountStatusWithMessage(const RuzScriptMessage& m);
    void openOutside(const std::string& text, const char* what, const Json::Value& body);
    // The token messages' page check: top frame, trusted origin, the page's
    // origin now and the load the message came in.
    bool pageMayHaveToken(const RuzScriptMessage& m, const char* when) const;
    std::string pageOrigin() const;

    void _closeCurrentPage();
    void _checkJumpingStatusAndCloseWithRetryCount(int count);
    void _performClose();

    QPointer<UIView> containerView_;
    QPointer<QWebEngineView> webView_;
    QPointer<UIView> loadingView_;
    QPointer<RuzWebPage> page_;
    QPointer<RuzSimpleWebScriptMessageProxy> scriptMessageProxy_;
    QPointer<SimpleWebFileInterceptor> interceptor_;
    std::weak_ptr<SimpleWebHandlerDelegate*> delegate_;
    QUrl url_;
    std::map<std::string, JSHandler> jsHandlers_;
    std::vector<std::string> registeredJSHandlerNames_;
    bool isPageLoaded_ = false;
    uint64_t loadCount_ = 0;
    int openLoads_ = 0;        // started main-frame loads not yet ended
    uint64_t abortedLoad_ = 0;  // the load that was aborted, while a download may still claim it
    static constexpr int kAborted = -3;
    static constexpr int kDownloadWaitMs = 250;
    // The page engine drops a load when the machine's addresses change (the
    // VPN's interface coming up right after sign-in): such a load goes again
    // a moment later, twice at the most in a row, before the error page.
    static constexpr int kNetworkChanged = -21;
    static constexpr int kNetworkChangeRetries = 2;
    static constexpr int kNetworkChangeWaitMs = 500;
    int networkChangeRetries_ = 0;
    bool errorPageLoading_ = false;
};

// The bridge's scripts (simpleweb::PageWorldScript…) are in ruz_web_page.h.
