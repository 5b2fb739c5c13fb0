/*
 * Carries script messages from a page to a window's proxy object through two JavaScript worlds.
 * The page-world handler turns a post into text and dispatches it as an event on the document; the
 * isolated-world relay catches it, adds what it reads from its own window and calls the proxy over
 * the channel. Both scripts must use the same kPageBridgeEvent, and the relay must look up the
 * name under which the proxy was registered.
 */
#include "app/shell/web/ruz_web_page.h"

#include <QFile>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <QWebChannel>
#include <QWebEngineCertificateError>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include "app/shell/web/ruz_web_bridge_protocol.h"
#include "app/shell/web/ruz_web_profile.h"
#include "app/shell/web/web_log.h"

namespace {

// The bridge's own event between the page's world and the application's.
const char* kPageBridgeEvent = "__ruz_bridge_post";

std::string PageLogged(const QUrl& url) { return ruzweb::LoggedAddress(url.toString().toStdString()); }

}  // namespace

RuzWebPage::RuzWebPage(QObject* parent) : QWebEnginePage(RuzWebProfile::shared(), parent)
{
    // The request is not given to another page through openIn(), so no second window appears; the
    // address replaces what this page shows.
    connect(this, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest& request) {
        WebLog('I', "[WebView] 新窗口请求在当前页面打开, url=" + PageLogged(request.requestedUrl()));
        load(request.requestedUrl());
    });
    connect(this, &QWebEnginePage::certificateError, this, [](QWebEngineCertificateError error) {
        WebLog('W', "[WebView] 证书无效，拒绝加载, url=" + PageLogged(error.url()) +
                               ", error=" + error.description().toStdString());
        error.rejectCertificate();
    });
}

// The window's check can only narrow the answer: false ends it, true still leaves the decision to
// the base class. Without a check the base class decides alone. Subframe navigations come here
// too, marked by `isMainFrame`.
bool RuzWebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    if (check_ && !check_(url, type, isMainFrame))
        return false;
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}

// The base class is not called, as it would show a dialog.
void RuzWebPage::javaScriptAlert(const QUrl& securityOrigin, const QString& msg)
{
    WebLog('I', "[WebView] alert origin=" + PageLogged(securityOrigin) + " text=" + msg.left(200).toStdString());
}

namespace ruzweb {

// Call this before loading the page that needs the bridge: the scripts run when a document is
// created, so one already loaded does not get them. The channel belongs to the page, but `proxy`
// stays with its owner.
void InstallScriptBridge(QWebEnginePage* page, QObject* proxy, const std::vector<std::string>& names)
{
    auto* channel = new QWebChannel(page);
    channel->registerObject(QStringLiteral("ruzBridge"), proxy);
    // The transport object exists only in the world named here, so it must be the relay's world;
    // page script does not see it.
    page->setWebChannel(channel, QWebEngineScript::ApplicationWorld);

    QWebEngineScript handlers;
    handlers.setName(QString::fromLatin1(kBridgeScriptPrefix) + QStringLiteral("handlers"));
    handlers.setInjectionPoint(QWebEngineScript::DocumentCreation);
    handlers.setWorldId(QWebEngineScript::MainWorld);
    handlers.setRunsOnSubFrames(false);
    handlers.setSourceCode(QString::fromStdString(simpleweb::PageWorldScript(names)));
    QWebEngineScript relay;
    relay.setName(QString::fromLatin1(kBridgeScriptPrefix) + QStringLiteral("relay"));
    relay.setInjectionPoint(QWebEngineScript::DocumentCreation);
    relay.setWorldId(QWebEngineScript::ApplicationWorld);
    relay.setRunsOnSubFrames(false);
    relay.setSourceCode(QString::fromStdString(simpleweb::IsolatedWorldScript()));
    page->scripts().insert(relay);
    page->scripts().insert(handlers);
}

// `view` must not have a layout yet, as Qt refuses to install a second one. The page keeps its
// parent as owner; setPage() does not take it over.
QWebEngineView* MakeWindowWebView(QWidget* view, RuzWebPage* page, const char* objectName)
{
    auto* webView = new QWebEngineView(view);
    webView->setObjectName(QString::fromLatin1(objectName));
    webView->setPage(page);
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 28, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(webView);
    view->setAutoFillBackground(true);
    QPalette p = view->palette();
    p.setColor(QPalette::Window, Qt::white);
    view->setPalette(p);
    view->setStyleSheet("background: white;");
    return webView;
}

void RemoveScriptBridge(QWebEnginePage* page)
{
    QWebEngineScriptCollection& scripts = page->scripts();
    // toList() returns a copy, so removing from the collection does not disturb the loop. The
    // prefix test leaves other scripts in place.
    for (const QWebEngineScript& s : scripts.toList())
        if (s.name().startsWith(QLatin1String(kBridgeScriptPrefix)))
            scripts.remove(s);
}

}  // namespace ruzweb

namespace simpleweb {

std::string PageWorldScript() { return PageWorldScript(ruzweb::RegisteredHandlerNames()); }

// The names are put between single quotes unescaped, so they must hold no quote or backslash. The
// list ['a','b'] becomes 'a','b' in the script.
std::string PageWorldScript(const std::vector<std::string>& list)
{
    std::string names;
    for (const std::string& n : list)
        names += (names.empty() ? "'" : ",'") + n + "'";
    // The body is encoded twice: {x:1} becomes the text {"x":1}, which is then a string inside the
    // array [name, text], so the event's detail is one string. A body that cannot be serialised,
    // such as a cyclic object or a function, is sent as null. The functions used for sending are
    // saved before page scripts run, so replacing them later does not change the bridge.
    return "(function(){\n"
           "if (window.top !== window) return;\n"
           "var CE = window.CustomEvent, doc = document, send = EventTarget.prototype.dispatchEvent;\n"
           "var str = JSON.stringify;\n"
           "var names = [" + names + "];\n"
           "var handlers = {};\n"
           "names.forEach(function(n){\n"
           "  var h = {};\n"
           "  Object.defineProperty(h, 'postMessage', {value: function(body){\n"
           "    var text;\n"
           "    try { text = body === undefined ? 'undefined' : str(body); } catch (e) { text = 'null'; }\n"
           "    if (typeof text !== 'string') text = 'null';\n"
           "    send.call(doc, new CE('" + kPageBridgeEvent + "', {detail: str([n, text])}));\n"
           "  }});\n"
           "  handlers[n] = Object.freeze(h);\n"
           "});\n"
           "var webkit = window.webkit || {};\n"
           "Object.defineProperty(webkit, 'messageHandlers', {value: Object.freeze(handlers), enumerable: true});\n"
           "window.webkit = webkit;\n"
           "})();\n";
}

// The channel library is put in front because this world does not share the page's globals. If it
// cannot be read, `bridge` stays null and no message gets through.
std::string IsolatedWorldScript()
{
    QFile channel(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    std::string library;
    if (channel.open(QIODevice::ReadOnly))
        library = channel.readAll().toStdString();
    else
        WebLog('E', "[WebView] qwebchannel.js 缺失，脚本桥不可用");
    // The channel connects asynchronously, so early messages wait in the queue, up to 64, and
    // further ones are dropped; once `bridge` is set, flush() empties it in order. Origin and top
    // flag are read here, not taken from the event.
    return library +
           "\n(function(){\n"
           "var queue = [], bridge = null;\n"
           "function flush(){ while (bridge && queue.length) { var m = queue.shift(); "
           "bridge.postMessage(m[0], m[1], m[2], m[3]); } }\n"
           "document.addEventListener('" + kPageBridgeEvent + "', function(e){\n"
           "  var d; try { d = JSON.parse(e.detail); } catch (x) { return; }\n"
           "  if (!Array.isArray(d) || typeof d[0] !== 'string' || typeof d[1] !== 'string') return;\n"
           "  if (queue.length >= 64) return;\n"
           "  queue.push([d[0], d[1], String(window.location.origin), window === window.top]);\n"
           "  flush();\n"
           "}, true);\n"
           "if (typeof qt !== 'undefined' && qt.webChannelTransport)\n"
           "  new QWebChannel(qt.webChannelTransport, function(ch){ bridge = ch.objects.ruzBridge; flush(); });\n"
           "})();\n";
}

}  // namespace simpleweb

