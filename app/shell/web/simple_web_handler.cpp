/*
 * Runs one embedded page from first load to close. Building the handler creates container, page,
 * bridge and cover in that order, and only then loads, so the first load event and the first
 * message already find their receivers. Load events drive the cover, the retries and the error
 * page; page messages come through the proxy, are parsed, stamped with the current load number and
 * looked up in the action table. loadCount_ ties the two paths together: delayed work and token
 * replies remember the number they began with and give up once a newer load has started. File
 * requests are checked apart from this, by an interceptor set before each load.
 */
#include "app/shell/web/simple_web_handler.h"

#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
#include <QMouseEvent>
#include <QShortcut>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineCertificateError>
#include <QWebEngineDownloadRequest>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include <mutex>

#include "app/api/ruz_acc_mgr.h"
#include "app/shell/web/web_log.h"
#include "app/foundation/platform/provider_settings.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/shell/base_view_controller.h"
#include "app/shell/neighbours/login_neighbours.h"
#include "app/shell/ruz_new_scence_manager.h"
#include "app/shell/web/ruz_web_page.h"
#include "app/uikit/ui_navigation_controller.h"
#include "app/widgets/view_categories.h"

// A macro, because __LINE__ has to expand where the log call stands; inside a function it would
// give that function's own line.
#define WEB_LINE (std::string(" L") + std::to_string(__LINE__))

namespace {

const std::string kLogTag = SimpleWebHandler::kTag;

std::string Logged(const QUrl& url) { return ruzweb::LoggedAddress(url.toString().toStdString()); }

// Renders a message body for the log on one line, cut to 300 bytes. Strings are written as they
// are, anything else as compact JSON.
std::string BodyText(const Json::Value& body)
{
    if (body.isNull())
        return "(null)";
    if (body.isString())
        return body.asString().substr(0, 300);
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    return Json::writeString(w, body).substr(0, 300);
}

// Read from the settings at each call, so a changed list counts from the next token check on. A
// setting that is not an array gives an empty list, and entries that are not strings are skipped.
std::vector<std::string> TrustedOrigins()
{
    std::vector<std::string> out;
    const Json::Value& list = ProviderSettings::Current()->Value(SimpleWebHandler::kTrustedOriginsSetting);
    if (list.isArray())
        for (const Json::Value& v : list)
            if (v.isString())
                out.push_back(v.asString());
    return out;
}

}  // namespace

// A file page reads only inside the folder it was given (or only its own
// file); every other file request is blocked. Network requests pass.
class SimpleWebFileInterceptor final : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    // `folder` empty: no file is readable; `file` set: that one only.
    void allow(const QString& folder, const QString& file)
    {
        // Folder and file change together under the lock, so a request is judged by both old
        // values or both new ones, never by a mix.
        std::lock_guard<std::mutex> g(mu_);
        // canonicalFilePath resolves links and ".." and returns an empty string for a path that
        // does not exist. A folder that is missing therefore allows nothing.
        folder_ = folder.isEmpty() ? QString() : QFileInfo(folder).canonicalFilePath();
        file_ = file.isEmpty() ? QString() : QFileInfo(file).canonicalFilePath();
    }

    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        const QUrl url = info.requestUrl();
        if (!url.isLocalFile())
            return;
        // Resolved in the same way as the allowed paths. A link inside the folder that points
        // outside it is judged by its target, and a file that does not exist gives an empty path,
        // which is refused below.
        const QString path = QFileInfo(url.toLocalFile()).canonicalFilePath();
        bool ok = false;
        {
            std::lock_guard<std::mutex> g(mu_);
            // The added slash keeps the match to whole folder names: with /a/web allowed,
            // /a/web/js/x.js passes and /a/web2/x.js does not.
            ok = !path.isEmpty() && ((!file_.isEmpty() && path == file_) ||
                                     (!folder_.isEmpty() && path.startsWith(folder_ + QLatin1Char('/'))));
        }
        if (!ok) {
            WebLog('W', kLogTag + " 文件不在允许的目录内, url=" + url.toString().left(200).toStdString());
            info.block(true);
        }
    }

private:
    std::mutex mu_;
    QString folder_, file_;
};

// ---- proxy -----------------------------------------------------------------

void RuzSimpleWebScriptMessageProxy::postMessage(const QString& name, const QString& body, const QString& origin,
                                                 bool isMainFrame)
{
    receive(name.toStdString(), body.toStdString(), origin.toStdString(), isMainFrame);
}

// Text from the page becomes a typed message here or is dropped. Parsing comes first, so a
// malformed message is turned away whether or not a handler is still there.
void RuzSimpleWebScriptMessageProxy::receive(const std::string& name, const std::string& body,
                                             const std::string& origin, bool isMainFrame)
{
    auto message = ruzweb::ParseScriptMessage(name, body, origin, isMainFrame);
    if (!message) {
        WebLog('W', kLogTag + " [H5->Native] 无效消息已丢弃, handler=" + name.substr(0, 64));
        return;
    }
    // Empty once the handler is gone. The proxy belongs to the page, which can stay on screen in
    // its container after that.
    if (!target) {
        WebLog('W', kLogTag + " [H5->Native] script proxy target 为空, handler=" + name);
        return;
    }
    // Stamps the message with the load it came in. pageMayHaveToken compares this number later, so
    // it has to be set before the dispatch.
    message->load = target->loadCount();
    target->didReceiveScriptMessage(*message);
}

// ---- container -------------------------------------------------------------

SimpleWebContainerView::SimpleWebContainerView(QWidget* parent) : UIView(parent)
{
    setBackgroundColor(QColor(Qt::transparent));
    // A parent given at construction is hooked by hand, because this class's event() cannot run
    // while its base is still being built. No size is taken here; it follows with the parent's
    // next resize.
    if (parent) {
        watched_ = parent;
        parent->installEventFilter(this);
    }
}

bool SimpleWebContainerView::event(QEvent* event)
{
    // Moves the filter from the old parent to the new one and takes the new size at once, without
    // waiting for a resize. With no new parent, watched_ becomes null and the container keeps its
    // size.
    if (event->type() == QEvent::ParentChange) {
        if (watched_)
            watched_->removeEventFilter(this);
        watched_ = parentWidget();
        if (watched_) {
            watched_->installEventFilter(this);
            setGeometry(watched_->rect());
        }
    }
    return UIView::event(event);
}

bool SimpleWebContainerView::eventFilter(QObject* watched, QEvent* event)
{
    // Only observed: the event goes on to the base class, so the parent still handles its own
    // resize.
    if (watched == watched_ && event->type() == QEvent::Resize)
        setGeometry(watched_->rect());
    return UIView::eventFilter(watched, event);
}

// Children opt in through the property ruzFillsContainer, which initCommonWebView sets on the web
// view and the cover. The page and the shortcuts are children too, but not widgets, so the cast
// passes over them.
void SimpleWebContainerView::resizeEvent(QResizeEvent* event)
{
    UIView::resizeEvent(event);
    // The web view and the cover fill the container.
    for (QObject* child : children())
        if (auto* w = qobject_cast<QWidget*>(child); w && w->property("ruzFillsContainer").toBool())
            w->setGeometry(rect());
}

// ---- handler ---------------------------------------------------------------

SimpleWebHandler::SimpleWebHandler(const QUrl& url, QObject* parent) : QObject(parent), url_(url)
{
    // Has to come before the load: loadFirst does nothing without page and interceptor, and the
    // load signal must be connected for the start to be counted.
    initCommonWebView();
    loadFirst(url);
}

SimpleWebHandler::SimpleWebHandler(Html, const std::string& html, QObject* parent) : QObject(parent)
{
    // The interceptor starts with no folder and no file, so a page built from text can read no
    // local file. With empty text no load begins, and the cover stays up with the web view hidden.
    initCommonWebView();
    if (!html.empty())
        page_->setHtml(QString::fromStdString(html), QUrl());
}

SimpleWebHandler* SimpleWebHandler::initWithHTMLString(const std::string& html, QObject* parent)
{
    // The parent owns the result; without a parent the caller has to delete it.
    return new SimpleWebHandler(Html{}, html, parent);
}

SimpleWebHandler::~SimpleWebHandler()
{
    // Cut first, so a message that arrives during the teardown finds no target.
    if (scriptMessageProxy_)
        scriptMessageProxy_->target = nullptr;
    // Deleting the container below can delete the page too, from inside this destructor.
    // Disconnecting first keeps a last load signal from reaching a half-destroyed handler.
    if (page_) {
        page_->disconnect(this);
        ruzweb::RemoveScriptBridge(page_);
    }
    registeredJSHandlerNames_.clear();
    // A container that no view holds goes with the handler; one placed in a
    // view stays with that view (its page's messages are then dropped).
    if (containerView_ && !containerView_->parentWidget())
        delete containerView_.data();
}

QWebEnginePage* SimpleWebHandler::page() const { return page_; }
QWebEngineView* SimpleWebHandler::getWebView() const { return webView_; }

// Everything built here hangs on the container: page, web view, cover and shortcuts are its
// children, proxy and interceptor are the page's. Whoever deletes the container deletes them all,
// which is why the members are QPointers and are tested before use.
void SimpleWebHandler::initCommonWebView()
{
    // 1. The container.
    containerView_ = new SimpleWebContainerView;
    // 2. The bridge, 3. the action table.
    page_ = new RuzWebPage(containerView_);
    // The page does not take ownership of an interceptor, so it is made the page's child to live
    // exactly as long as it is needed.
    interceptor_ = new SimpleWebFileInterceptor(page_);
    page_->setUrlRequestInterceptor(interceptor_);
    // The bridge script runs at document creation, so it must be installed before any load; a
    // document already open would not get it.
    registerJSBridge();
    setupJSHandlers();
    // 4. The web view: hidden until the first load ends, clear.
    webView_ = new QWebEngineView(containerView_);
    // The view does not own a page handed to it; the page stays the container's child.
    webView_->setPage(page_);
    webView_->setProperty("ruzFillsContainer", true);
    webView_->setGeometry(containerView_->rect());
    webView_->hide();
    page_->setBackgroundColor(Qt::transparent);
    // The swipes: Alt+Left and Alt+Right, and the mouse's back and forward buttons.
    auto* back = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Left), containerView_);
    // Limits the keys to focus inside this container. With the default window-wide context, two
    // such containers in one window would make the key ambiguous, and neither shortcut would be
    // activated.
    back->setContext(Qt::WidgetWithChildrenShortcut);
    // The connection's context is the page, not the handler. It goes on working when the container
    // outlives the handler, and it ends with the page, so p is not used after that.
    connect(back, &QShortcut::activated, page_, [p = page_] { p->triggerAction(QWebEnginePage::Back); });
    auto* forward = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Right), containerView_);
    forward->setContext(Qt::WidgetWithChildrenShortcut);
    connect(forward, &QShortcut::activated, page_, [p = page_] { p->triggerAction(QWebEnginePage::Forward); });
    // Mouse events reach the drawing widget inside the view rather than the view itself, so the
    // children are watched as well; eventFilter adds those that come later.
    webView_->installEventFilter(this);
    for (QObject* child : webView_->children())
        if (child->isWidgetType())
            child->installEventFilter(this);
    // 5. The cover, visible from the start.
    isPageLoaded_ = false;
    loadingView_ = new UIView(containerView_);
    loadingView_->setBackgroundColor(QColor(Qt::transparent));
    loadingView_->setProperty("ruzFillsContainer", true);
    loadingView_->setGeometry(containerView_->rect());
    loadingView_->raise();
    loadingView_->show();
    // 6. The user agent is the profile's (the build's). 7. Load events.
    connect(page_, &QWebEnginePage::loadingChanged, this, &SimpleWebHandler::onLoadingChanged);
    // This signal is the profile's, so it also reports downloads begun by other pages of that
    // profile. onDownload picks out its own by comparing the page.
    connect(page_->profile(), &QWebEngineProfile::downloadRequested, this, &SimpleWebHandler::onDownload);
}

void SimpleWebHandler::registerJSBridge()
{
    if (!scriptMessageProxy_)
        // The page's: it outlives the handler and drops what comes later.
        scriptMessageProxy_ = new RuzSimpleWebScriptMessageProxy(page_);
    scriptMessageProxy_->target = this;
    ruzweb::InstallScriptBridge(page_, scriptMessageProxy_, ruzweb::RegisteredHandlerNames());
    registeredJSHandlerNames_ = ruzweb::RegisteredHandlerNames();
}

// Builds the table that didReceiveScriptMessage looks names up in. Several names may share a
// method: the three token names go to one, which tells them apart by the message's name.
void SimpleWebHandler::setupJSHandlers()
{
    QPointer<SimpleWebHandler> self(this);
    // Wraps a member function as a table entry that does nothing once the handler is gone.
    auto bind = [self](void (SimpleWebHandler::*method)(const RuzScriptMessage&)) -> JSHandler {
        return [self, method](const RuzScriptMessage& m) {
            if (self)
                (self.data()->*method)(m);
        };
    };
    jsHandlers_ = {
        {"click", bind(&SimpleWebHandler::handleOpenURLMessage)},
        {"link", bind(&SimpleWebHandler::handleOpenURLMessage)},
        // In the table, not registered: no page can send it.
        {"openUrl", bind(&SimpleWebHandler::handleOpenURLMessage)},
        {"closePage", bind(&SimpleWebHandler::handleCloseMessage)},
        {"close", bind(&SimpleWebHandler::handleCloseMessage)},
        {"jumpWeb", bind(&SimpleWebHandler::handleJumpWebMessage)},
        {"getAccountType", bind(&SimpleWebHandler::JS_Handler_getAccountTypeWithMessage)},
        {"pageLoaded", bind(&SimpleWebHandler::JS_Handler_pageLoadedWithMessage)},
        {"onPaintFinish", bind(&SimpleWebHandler::JS_Handler_onPaintFinishWithMessage)},
        {"openWechatAccountStatus", bind(&SimpleWebHandler::JS_Handler_openWechatAccountStatusWithMessage)},
        {"getTokenWithZovo", bind(&SimpleWebHandler::handleGetTokenForHandlerName)},
        {"getTokenWithUid", bind(&SimpleWebHandler::handleGetTokenForHandlerName)},
        {"getToken", bind(&SimpleWebHandler::handleGetTokenForHandlerName)},
    };
}

void SimpleWebHandler::loadFirst(const QUrl& url)
{
    // An empty or invalid address starts nothing, so no load event follows: the cover stays and
    // isPageLoaded_ stays false.
    if (url.isEmpty() || !url.isValid() || !page_ || !interceptor_)
        return;
    networkChangeRetries_ = 0;
    if (url.isLocalFile()) {
        // The whole folder is opened before the load, because the page's own file passes the
        // interceptor as well. For /a/web/index.html everything below /a/web becomes readable, so
        // scripts and images beside the page work.
        interceptor_->allow(QFileInfo(url.toLocalFile()).absolutePath(), QString());
        page_->load(url);
        return;
    }
    // A network page gets no file access, and any earlier permission is withdrawn before it
    // starts.
    interceptor_->allow(QString(), QString());
    page_->load(url);
}

// Narrower than loadFirst: /a/web/index.html loaded here cannot read /a/web/app.js beside it. The
// new address is kept in url_ even when the page is already gone and nothing can load.
void SimpleWebHandler::reloadWebUrl(const QUrl& url)
{
    url_ = url;
    if (!page_ || !interceptor_)
        return;
    networkChangeRetries_ = 0;
    // A file given here is readable by itself only.
    interceptor_->allow(QString(), url.isLocalFile() ? url.toLocalFile() : QString());
    page_->load(url);
}

RuzBaseViewController* SimpleWebHandler::viewController() const
{
    if (!containerView_)
        return nullptr;
    // The leading :: picks the free function; without it the name would mean this method. The cast
    // gives null when the nearest controller is of another kind.
    return qobject_cast<RuzBaseViewController*>(::viewController(containerView_));
}

// Keeps only a weak reference to the delegate's anchor, which dies with the delegate, so a
// delegate may be destroyed without unregistering. Null clears it.
void SimpleWebHandler::setDelegate(SimpleWebHandlerDelegate* delegate)
{
    delegate_ = delegate ? std::weak_ptr<SimpleWebHandlerDelegate*>(delegate->anchor_)
                         : std::weak_ptr<SimpleWebHandlerDelegate*>();
}

SimpleWebHandlerDelegate* SimpleWebHandler::delegate() const
{
    // Locking holds the anchor, not the delegate itself, so the returned pointer is for use at
    // once and not for keeping.
    auto d = delegate_.lock();
    return d ? *d : nullptr;
}

// ---- cover -----------------------------------------------------------------

void SimpleWebHandler::showLoading()
{
    if (loadingView_) {
        loadingView_->raise();
        loadingView_->show();
    }
}

void SimpleWebHandler::hideLoading()
{
    if (loadingView_)
        loadingView_->hide();
}

// isPageLoaded_ turns true here, 300 ms after the success event, so it is still false when
// loadEventHandled reports that success. The web view, hidden since construction, is shown in the
// same step as the cover goes.
void SimpleWebHandler::hideLoadingWithDelay()
{
    QTimer::singleShot(300, this, [this] {
        isPageLoaded_ = true;
        hideLoading();
        if (webView_)
            webView_->show();
    });
}

// ---- loads -----------------------------------------------------------------

void SimpleWebHandler::onLoadingChanged(const QWebEngineLoadingInfo& info)
{
    const std::string address = Logged(info.url());
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
        // Gives the load its number, counting from 1. Delayed work keeps a copy and compares it
        // later to see whether it is still about the current load.
        ++loadCount_;
        ++openLoads_;
        // A new load ends the wait for a download that might explain an earlier abort.
        abortedLoad_ = 0;
        isPageLoaded_ = false;
        // setHtml loads its text through a data: address, so flag and scheme together mark the
        // built-in error page. If something else starts while the flag is set, the flag is cleared
        // below and the load is treated as an ordinary one.
        if (errorPageLoading_ && info.url().scheme() == QLatin1String("data")) {
            // The error page replaces a failed page: no cover.
            break;
        }
        errorPageLoading_ = false;
        WebLog('I', "[WebView] didStartProvisionalNavigation 开始加载, url=" + address);
        showLoading();
        break;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        openLoads_ = std::max(0, openLoads_ - 1);
        // A load can end as succeeded and still carry an HTTP error. A 404 or 503 goes to failed()
        // as committed, so the built-in page replaces what the server sent.
        if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain && info.errorCode() >= 400) {
            failed(info, true);
            break;
        }
        networkChangeRetries_ = 0;
        WebLog('I', kLogTag + WEB_LINE + " [WebView] didFinishNavigation 加载完成 url=" + address);
        hideLoadingWithDelay();
        // The error page ends its load here too. Clearing the flag lets a later data: page count
        // as ordinary, and leaving early skips the log line for a normal page.
        if (errorPageLoading_) {
            errorPageLoading_ = false;
            break;
        }
        WebLog('I', "[WebView] 页面正常加载完成, url=" + address);
        break;
    case QWebEngineLoadingInfo::LoadStoppedStatus:
    case QWebEngineLoadingInfo::LoadFailedStatus:
        // Loads can overlap: A starts (1), B starts (2), A stops (1). One is still open, so A's
        // end shows no error page, and B's end, which brings the count to 0, decides. The lower
        // bound absorbs an end that had no counted start.
        openLoads_ = std::max(0, openLoads_ - 1);
        if (openLoads_ > 0) {
            // Stopped because a newer load began: that one decides.
            WebLog('I', "[WebView] 加载被新的导航取代, url=" + address);
            break;
        }
        failed(info, info.status() == QWebEngineLoadingInfo::LoadFailedStatus &&
                         info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain);
        break;
    }
    // The cases above leave by break and not by return, so that this signal follows each of them.
    emit loadEventHandled(static_cast<int>(info.status()));
}

// Decides what a failed load leads to. The order matters: a failing error page stops here, a
// network change is tried again, an abort waits for a possible download, and what remains shows
// the error page.
void SimpleWebHandler::failed(const QWebEngineLoadingInfo& info, bool committed)
{
    const std::string line = ", url=" + Logged(info.url()) + ", errorCode=" + std::to_string(info.errorCode()) +
                             ", error=" + info.errorString().left(200).toStdString();
    if (committed)
        WebLog('E', kLogTag + " didFailNavigation 跳转失败" + line);
    else
        WebLog('E', kLogTag + " didFailProvisionalNavigation 加载失败" + line);
    if (info.url().scheme() == QLatin1String("data") && errorPageLoading_) {
        // The error page itself failed: never load it again in a loop.
        errorPageLoading_ = false;
        return;
    }
    // Two retries in a row: the first failure raises the counter to 1, the second to 2, and the
    // third finds 2 < 2 false and goes on to the error page. A finished load or a newly requested
    // address sets the counter back to 0. HTTP codes are left out because they are numbers of
    // another domain.
    if (!committed && info.errorCode() == kNetworkChanged &&
        info.errorDomain() != QWebEngineLoadingInfo::HttpStatusCodeDomain &&
        networkChangeRetries_ < kNetworkChangeRetries && page_ && !info.url().isEmpty()) {
        ++networkChangeRetries_;
        WebLog('I', "[WebView] the network changed during the load, loading again, url=" + Logged(info.url()));
        // If this load is number 5 and another starts during the wait, the count is 6 and the
        // retry is dropped, so it cannot replace the newer page.
        const uint64_t load = loadCount_;
        const QUrl url = info.url();
        QTimer::singleShot(kNetworkChangeWaitMs, this, [this, load, url] {
            // A load begun since then decides for itself.
            if (page_ && loadCount_ == load)
                page_->load(url);
        });
        return;
    }
    if (info.errorCode() == kAborted && info.errorDomain() != QWebEngineLoadingInfo::HttpStatusCodeDomain) {
        // An aborted load may be one that became a download, which is told
        // just after: the error page waits a moment for that.
        const uint64_t load = loadCount_;
        // Marks this load as one a download may claim; 0 means none. onDownload sets it back to 0,
        // and the timer below then finds a different number and shows nothing.
        abortedLoad_ = load;
        const QUrl url = info.url();
        QTimer::singleShot(kDownloadWaitMs, this, [this, load, url] {
            if (abortedLoad_ != load || loadCount_ != load)
                return;
            abortedLoad_ = 0;
            handle404Error(url);
        });
        return;
    }
    handle404Error(info.url());
}

void SimpleWebHandler::onDownload(QWebEngineDownloadRequest* download)
{
    // Other pages' downloads are left to their own handlers.
    if (!download || download->page() != page_)
        return;
    WebLog('I', "[WebView] 下载不在页面中进行, url=" + Logged(download->url()));
    download->cancel();
    // Without an aborted load waiting for it, the download changes nothing on screen: the page
    // shown stays as it is.
    if (abortedLoad_ == 0 || abortedLoad_ != loadCount_)
        return;
    // The load became a download: the page shows as loaded.
    abortedLoad_ = 0;
    WebLog('I', kLogTag + " 忽略 204 错误（插件处理媒体），不显示 404 页面");
    isPageLoaded_ = true;
    hideLoading();
    if (webView_)
        webView_->show();
}

void SimpleWebHandler::handle404Error(const QUrl& failedUrl)
{
    const QUrl url = failedUrl.isEmpty() && page_ ? page_->url() : failedUrl;
    WebLog('I', "[WebView] handle404Error 处理404错误, url=" + Logged(url));
    // The error page has a transparent background and light text, so this dark colour behind it is
    // what makes the text readable.
    if (containerView_)
        containerView_->setBackgroundColor(QColor(19, 19, 19));
    // The error page is set in a later turn of the main queue and not from inside the page's own
    // load signal. The load number is taken now, so that a load started in between is noticed.
    const uint64_t load = loadCount_;
    QPointer<SimpleWebHandler> self(this);
    MainQueue::Async([self, load] {
        // A load begun since then decides for itself.
        if (!self || !self->page_ || self->loadCount_ != load)
            return;
        WebLog('I', "[WebView] handle404Error 显示404错误页面");
        self->isPageLoaded_ = true;
        self->hideLoading();
        if (self->webView_)
            self->webView_->show();
        // Has to be set before setHtml, since the start event checks it to leave the cover down.
        // That same start sets isPageLoaded_ back to false until the error page itself has loaded.
        self->errorPageLoading_ = true;
        self->page_->setHtml(QString::fromStdString(errorPageHtml()), QUrl());
    });
}

// Style and icon are inline, so the page needs neither network nor files. Its button posts
// closePage over the same bridge as any other page and so depends on the bridge being installed;
// handleCloseMessage does not read the body '404_error'.
std::string SimpleWebHandler::errorPageHtml()
{
    return "<!DOCTYPE html><html><head><meta charset='utf-8'>"
           "<meta name='viewport' content='width=device-width,initial-scale=1'><style>"
           "html,body{margin:0;height:100%;overflow:hidden;background:transparent;"
           "font-family:-apple-system,'PingFang SC','WenQuanYi Micro Hei',sans-serif;}"
           "body{display:flex;align-items:center;justify-content:center;}"
           ".box{max-width:300px;width:100%;display:flex;flex-direction:column;align-items:center;"
           "transform:translateY(-20px);text-align:center;}"
           ".icon{width:32px;height:32px;margin-bottom:12px;}"
           "h1{font-size:16px;font-weight:500;color:rgba(255,255,255,0.6);margin:0 0 8px;}"
           "p{font-size:13px;color:rgba(255,255,255,0.4);margin:0 0 20px;}"
           "button{width:100px;height:32px;border:0;border-radius:6px;background:#007AFF;color:#fff;"
           "font-size:13px;cursor:pointer;}"
           "</style></head><body><div class='box'>"
           "<svg class='icon' viewBox='0 0 32 32' fill='none' stroke='rgba(255,255,255,0.4)' stroke-width='2'>"
           "<circle cx='16' cy='16' r='13'/><line x1='16' y1='9' x2='16' y2='18' stroke-linecap='round'/>"
           "<circle cx='16' cy='22.5' r='1.2' fill='rgba(255,255,255,0.4)' stroke='none'/></svg>"
           "<h1>页面暂时无法访问</h1><p>请稍后再试</p>"
           "<button onclick=\"window.webkit.messageHandlers.closePage.postMessage('404_error')\">关闭页面</button>"
           "</div></body></html>";
}

// ---- messages --------------------------------------------------------------

void SimpleWebHandler::didReceiveScriptMessage(const RuzScriptMessage& message)
{
    WebLog('I', kLogTag + " [H5->Native] handler=" + message.name);
    auto it = jsHandlers_.find(message.name);
    // A name without an entry is only logged, with its body shortened, and the page gets no
    // answer.
    if (it == jsHandlers_.end() || !it->second) {
        WebLog('W', kLogTag + WEB_LINE + " [H5->Native] 未分发 handler=" + message.name +
                               " body=" + BodyText(message.body));
        return;
    }
    it->second(message);
}

// The common last step of openURL and jumpWeb: the address goes to the external browser and is not
// loaded in this view. What ExternalHttpsUrl does not accept is logged under the name given in
// `what`.
void SimpleWebHandler::openOutside(const std::string& text, const char* what, const Json::Value& body)
{
    auto url = ruzweb::ExternalHttpsUrl(text);
    if (!url) {
        WebLog('W', std::string("[JS] ") + what + " 只打开 https 地址, body=" + BodyText(body));
        return;
    }
    RuzWebPageRouter::shared()->openInExternalBrowser(*url);
}

void SimpleWebHandler::handleOpenURLMessage(const RuzScriptMessage& m)
{
    auto url = ruzweb::OpenUrlFromBody(m.body);
    if (!url) {
        WebLog('W', "[JS] openURL 参数无效, body=" + BodyText(m.body));
        return;
    }
    openOutside(*url, "openURL", m.body);
}

void SimpleWebHandler::handleJumpWebMessage(const RuzScriptMessage& m)
{
    bool jsonFailed = false;
    auto url = ruzweb::JumpUrlFromBody(m.body, &jsonFailed);
    // A failed JSON parse is logged but does not end the call by itself; only a missing address
    // does.
    if (jsonFailed)
        WebLog('W', "[JS] jumpWeb JSON解析失败, body=" + BodyText(m.body));
    if (!url) {
        WebLog('W', "[JS] jumpWeb 参数无效, body=" + BodyText(m.body));
        return;
    }
    openOutside(*url, "jumpWeb", m.body);
}

// Written as scheme, lower-case host and explicit port, so that it can be compared as plain text:
// host Pages.Test without a port gives pages.test:443 after the scheme. A page that is not https
// gives an empty string, which matches no https origin.
std::string SimpleWebHandler::pageOrigin() const
{
    if (!page_)
        return "";
    const QUrl u = page_->url();
    if (u.scheme() != QLatin1String("https") || u.host().isEmpty())
        return "";
    return "https://" + u.host().toLower().toStdString() + ":" + std::to_string(u.port(443));
}

bool SimpleWebHandler::pageMayHaveToken(const RuzScriptMessage& m, const char* when) const
{
    const auto origin = ruzweb::NormalizedHttpsOrigin(m.frameOrigin);
    // The origin is tested for presence before it is read. The load number catches what the
    // origins cannot: a message from load 7 is refused once load 8 has begun, even if both pages
    // have the same origin.
    const bool ok = m.isMainFrame && origin && ruzweb::IsTrustedOrigin(*origin, TrustedOrigins()) &&
                    *origin == pageOrigin() && m.load == loadCount_;
    if (!ok)
        WebLog('W', kLogTag + " getToken 页面不可信，不回复 (" + when + ") handler=" + m.name +
                               " origin=" + m.frameOrigin.substr(0, 200) + " top=" + (m.isMainFrame ? "1" : "0"));
    return ok;
}

// Checks the page, has the account manager refresh the tokens, then checks again before answering,
// because the page may have changed while the refresh ran.
void SimpleWebHandler::handleGetTokenForHandlerName(const RuzScriptMessage& m)
{
    if (!pageMayHaveToken(m, "arrival"))
        return;
    QPointer<SimpleWebHandler> self(this);
    // Copied, because m is only a reference from the dispatch and the callbacks can run after it
    // has returned.
    const RuzScriptMessage message = m;
    RuzAccMgr::shared()->refreshLogonTokens(
        [self, message](RuzAccLogonModelPtr model) {
            if (!self || !self->pageMayHaveToken(message, "reply"))
                return;
            std::string value, event, type;
            if (message.name == "getTokenWithZovo") {
                // A missing model or token becomes an empty string, so the page still gets its
                // event and is not left waiting.
                value = model && model->zovo_token ? model->zovo_token->access_token : "";
                event = "setZovoToken";
                type = "ZovoToken";
            } else if (message.name == "getTokenWithUid") {
                value = model && model->token ? model->token->access_token : "";
                event = "setUidToken";
                type = "UidToken";
            } else {
                value = model ? model->tokenString() : "";
                event = "setToken";
                type = "Token";
            }
            self->reply(ruzweb::ReplyScript(event, value));
            WebLog('I', kLogTag + WEB_LINE + " getToken 成功 handler=" + message.name + " type=" + type);
        },
        [self, message](int64_t code, const std::string& text, const Json::Value&) {
            // A failed refresh is only logged; no event is sent to the page.
            WebLog('E', kLogTag + WEB_LINE + " getToken 失败 handler=" + message.name +
                                 " error=" + std::to_string(code) + " " + text);
        });
}

void SimpleWebHandler::JS_Handler_getAccountTypeWithMessage(const RuzScriptMessage&)
{
    const std::string type = RuzAccMgr::shared()->isZovoAccount() ? "zovo" : "uid";
    WebLog('I', kLogTag + WEB_LINE + " getAccountType 账户类型=" + type);
    reply(ruzweb::ReplyScript("setAccountType", type));
}

// Only logged. The cover follows the load events and not the page's own report; the same holds for
// onPaintFinish.
void SimpleWebHandler::JS_Handler_pageLoadedWithMessage(const RuzScriptMessage& m)
{
    WebLog('I', kLogTag + " [H5->Native] pageLoaded body=" + (m.body.isNull() ? "(empty)" : BodyText(m.body)));
}

void SimpleWebHandler::JS_Handler_onPaintFinishWithMessage(const RuzScriptMessage& m)
{
    WebLog('I', kLogTag + " [H5->Native] onPaintFinish body=" + (m.body.isNull() ? "(empty)" : BodyText(m.body)));
}

void SimpleWebHandler::JS_Handler_openWechatAccountStatusWithMessage(const RuzScriptMessage&)
{
    RuzNewScenceManager::openWechatAccountStatus();
}

void SimpleWebHandler::reply(const std::string& script)
{
    if (!page_)
        return;
    // Runs in the main world, because triggerClientEvent is a global of the page and an isolated
    // world would not see it. The call does not wait for the script, so replied means handed over,
    // not finished.
    page_->runJavaScript(QString::fromStdString(script), QWebEngineScript::MainWorld);
    emit replied(QString::fromStdString(script));
}

// ---- closing ---------------------------------------------------------------

void SimpleWebHandler::handleCloseMessage(const RuzScriptMessage& m)
{
    WebLog('I', "[JS] handleCloseMessage, name=" + m.name + ", isJumping=" + (isJumping ? "1" : "0"));
    _closeCurrentPage();
}

void SimpleWebHandler::_closeCurrentPage()
{
    if (isJumping) {
        _checkJumpingStatusAndCloseWithRetryCount(0);
        return;
    }
    _performClose();
}

// Looks at isJumping every 200 ms and closes as soon as it is false. Count 0 is checked at once
// and count 24 after 24 waits, about 4.8 s, when the close goes ahead regardless.
void SimpleWebHandler::_checkJumpingStatusAndCloseWithRetryCount(int count)
{
    if (!isJumping) {
        WebLog('I', "[JS] closePage 等待跳转完成后执行关闭,等待次数=" + std::to_string(count + 1));
        _performClose();
        return;
    }
    if (count >= 24) {
        WebLog('W', "[JS] closePage 等待跳转超时(5.0秒),强制关闭");
        // Cleared so that a later close request does not wait for the same jump again.
        isJumping = false;
        _performClose();
        return;
    }
    QPointer<SimpleWebHandler> self(this);
    MainQueue::After(200, [self, count] {
        if (self)
            self->_checkJumpingStatusAndCloseWithRetryCount(count + 1);
    });
}

// Queued, so the close runs after the message that asked for it has been handled; by then the
// handler may be gone, hence the check. The first way that applies is used: delegate, navigation
// stack, then dismissal.
void SimpleWebHandler::_performClose()
{
    QPointer<SimpleWebHandler> self(this);
    MainQueue::Async([self] {
        if (!self)
            return;
        WebLog('I', "[JS] _performClose 执行关闭操作");
        // A delegate takes over the closing completely. It may delete the handler in this call, so
        // nothing of the handler is touched afterwards.
        if (SimpleWebHandlerDelegate* d = self->delegate()) {
            d->simpleWebHandlerDidReceiveClosePage(self);
            return;
        }
        RuzBaseViewController* vc = self->viewController();
        if (!vc) {
            WebLog('W', "[JS] _performClose viewController为空，无法关闭");
            return;
        }
        UINavigationController* navi = vc->navigationController();
        // The stack's last remaining controller is not popped; with a single one the code goes on
        // to dismissing a presented controller.
        if (navi && navi->viewControllers().size() > 1) {
            navi->popViewController(true);
            return;
        }
        if (vc->presentingViewController()) {
            vc->dismissViewController(true);
            return;
        }
        WebLog('W', "[JS] _performClose 无法关闭，无可用关闭方式");
    });
}

bool SimpleWebHandler::eventFilter(QObject* watched, QEvent* event)
{
    // The page's drawing widget comes and goes inside the view: each one is watched.
    if (event->type() == QEvent::ChildAdded && watched == webView_) {
        if (QObject* child = static_cast<QChildEvent*>(event)->child(); child && child->isWidgetType())
            child->installEventFilter(this);
        // Not consumed, so the view still learns of its new child.
        return false;
    }
    if (event->type() == QEvent::MouseButtonRelease && page_) {
        const Qt::MouseButton button = static_cast<QMouseEvent*>(event)->button();
        if (button == Qt::BackButton || button == Qt::ForwardButton) {
            // Returning true consumes the release, so the page does not get the same button as
            // well.
            page_->triggerAction(button == Qt::BackButton ? QWebEnginePage::Back : QWebEnginePage::Forward);
            return true;
        }
    }
    return false;
}
