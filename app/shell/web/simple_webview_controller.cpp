/*
 * Wraps one web page in a view controller and offers it to the main window's registry by name.
 * When the view loads, the source is chosen, a handler is built for it, and the handler's
 * container is fitted into the view. An address handed over before that moment waits in the url
 * field. The registry entries read their arguments from JSON and produce either the whole screen
 * or just the handler's container as a plain widget.
 */
#include "app/shell/web/simple_webview_controller.h"

#include "app/shell/mainwindow/main_screen_registry.h"
#include "app/shell/web/simple_web_handler.h"

SimpleWebviewController::SimpleWebviewController(const QUrl& u, QObject* parent) : RuzBaseViewController(parent), url(u)
{
}

void SimpleWebviewController::viewDidLoad()
{
    RuzBaseViewController::viewDidLoad();
    // A non-empty test text wins over the URL. The choice is made here once, so testHTMLString has
    // to be assigned before the view loads.
    if (!testHTMLString.empty())
        configTestWebView();
    else
        configWebView();
}

void SimpleWebviewController::configWebView()
{
    web_hanler_ = new SimpleWebHandler(url, this);
    place();
}

void SimpleWebviewController::configTestWebView()
{
    web_hanler_ = SimpleWebHandler::initWithHTMLString(testHTMLString, this);
    place();
}

void SimpleWebviewController::place()
{
    UIView* container = web_hanler_->getContainerView();
    container->setParent(view());
    // rect() starts at 0,0, which is what a child's geometry needs; geometry() would add the
    // view's own offset within its parent.
    container->setGeometry(view()->rect());
    // In Qt, setParent hides the widget it moves, so the container has to be shown after the move.
    container->show();
}

void SimpleWebviewController::reloadWebWith(const QUrl& u)
{
    url = u;
    // Before viewDidLoad the handler is null and storing the address is enough, because
    // configWebView reads it later.
    if (web_hanler_)
        web_hanler_->reloadWebUrl(u);
}

SimpleWebviewController* SimpleWebviewController::createTestViewController()
{
    // Made without a parent, so the caller owns the result. The text is set before anything asks
    // for the view, as viewDidLoad requires.
    auto* controller = new SimpleWebviewController;
    controller->testHTMLString = testPageHtml();
    return controller;
}

// The page posts pageLoaded by itself once its DOM is ready. Its buttons send a plain string, a
// JSON text and a name without a handler; the last ends in an alert. It defines triggerClientEvent
// only when none exists yet, so one put there earlier is kept.
std::string SimpleWebviewController::testPageHtml()
{
    return R"HTML(<!DOCTYPE html><html><head><meta charset="utf-8"><title>Bridge test</title><style>
body{margin:0;padding:24px;background:#f4f6fa;color:#222;font:14px -apple-system,'WenQuanYi Micro Hei',sans-serif}
h2{margin:0 0 16px;font-size:18px}
button{display:block;margin:0 0 12px;width:240px;height:36px;border:0;border-radius:6px;background:#3773f5;
color:#fff;font:inherit;cursor:pointer}
button.other{background:#8a94a6}
#result{margin-top:16px;padding:10px;min-height:20px;background:#fff;border:1px solid #dde2ea;border-radius:6px;
word-break:break-all}
</style></head><body>
<h2>JS Bridge Test</h2>
<button id="close" onclick="post('closePage','test_close')">closePage</button>
<button id="ping" onclick="post('jsMethod', JSON.stringify({method:'bridgePing',data:{msg:'Hello from H5 '+new Date().toLocaleTimeString()}}))">jsMethod bridgePing</button>
<button id="other" class="other" onclick="post('notRegistered','x')">unregistered handler</button>
<div id="result">result: -</div>
<script>
function post(name, body){
  var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers[name];
  if (!h) { alert('handler not registered: ' + name); return; }
  h.postMessage(body);
  document.getElementById('result').textContent = 'posted: ' + name;
}
if (typeof window.triggerClientEvent !== 'function') {
  window.triggerClientEvent = function(action, args){
    document.getElementById('result').textContent = 'action: ' + action + ' args: ' + JSON.stringify(args);
  };
}
document.addEventListener('DOMContentLoaded', function(){ post('pageLoaded', 'test_page_loaded'); });
</script></body></html>)HTML";
}

void RegisterWebPagesWithMainWindow()
{
    MainScreenRegistry& screens = MainScreenRegistry::shared();
    screens.addController("SimpleWebviewController", [](const Json::Value& args) -> UIViewController* {
        auto* c = new SimpleWebviewController(
            QUrl(QString::fromStdString(args.isObject() ? args.get("url", "").asString() : std::string())));
        // A missing key reads as false. Both settings are made before the controller is handed
        // out, so they hold when it is presented.
        if (args.isObject() && args.get("hiddenNativeNav", false).asBool()) {
            c->hiddenNativeNav = true;
            c->modalPresentationStyle = UIViewController::kPresentationOverFullScreen;
        }
        return c;
    });
    screens.addCall("SimpleWebviewController", "reloadWebWith", [](QObject* screen, const Json::Value& args) {
        // qobject_cast gives null for a null screen or one of another class, so such a call does
        // nothing. An object without "url" still loads, with an empty address.
        if (auto* c = qobject_cast<SimpleWebviewController*>(screen); c && args.isObject())
            c->reloadWebWith(QUrl(QString::fromStdString(args.get("url", "").asString())));
    });
    screens.addView("SimpleWebHandler",
                    [](const Json::Value& args, const MainScreenRegistry::Callbacks&, QWidget* parent) -> QWidget* {
                        const QUrl url(QString::fromStdString(args.isObject() ? args.get("url", "").asString() : ""));
                        auto* handler = new SimpleWebHandler(url);
                        UIView* container = handler->getContainerView();
                        // The handler lives as long as its container.
                        handler->setParent(container);
                        // Without a parent the container is returned unowned, and the caller has
                        // to place or delete it.
                        if (parent)
                            container->setParent(parent);
                        return container;
                    });
}
