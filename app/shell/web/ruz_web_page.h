// The page every web window of the program shows its pages in, and the
// script bridge such a window installs on it. The page runs in the
// program's profile, refuses an invalid certificate, logs script alerts
// instead of showing them, opens a new window's address in itself, and asks
// its window (when one set a check) whether a navigation may go on.
//
// The bridge: a script at document creation defines
// window.webkit.messageHandlers.<name>.postMessage(body) for the window's
// names in the page's own world (top frame only) and hands each message to
// a script of the application's isolated world, which adds the frame's
// origin and whether it is the top frame and passes it over a QWebChannel
// to the window's proxy object ("ruzBridge", a QObject with the invokable
// postMessage(name, body, origin, isMainFrame)).
#pragma once

#include <QWebEnginePage>

#include <functional>
#include <string>
#include <vector>

class QWebEngineView;
class QWidget;

class RuzWebPage : public QWebEnginePage {
public:
    // True lets the navigation go on. Called on the main thread.
    using NavigationCheck = std::function<bool(const QUrl& url, NavigationType type, bool isMainFrame)>;

    explicit RuzWebPage(QObject* parent);
    void setNavigationCheck(NavigationCheck check) { check_ = std::move(check); }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    void javaScriptAlert(const QUrl& securityOrigin, const QString& msg) override;

private:
    NavigationCheck check_;
};

namespace ruzweb {

// The bridge's scripts' names start with this (a window removes them by it).
constexpr const char* kBridgeScriptPrefix = "ruz-bridge-";
// Installs the channel with `proxy` and the two scripts for `names`.
void InstallScriptBridge(QWebEnginePage* page, QObject* proxy, const std::vector<std::string>& names);
// A window's web view on `page`, named `objectName`: 28 points below the top
// of `view` (the title bar's room), following its size, on white.
QWebEngineView* MakeWindowWebView(QWidget* view, RuzWebPage* page, const char* objectName);
// Removes the bridge's scripts (the page then defines no handler on its next load).
void RemoveScriptBridge(QWebEnginePage* page);

}  // namespace ruzweb

namespace simpleweb {
// The page world's script (the handlers for `names`) and the isolated world's (the channel).
std::string PageWorldScript(const std::vector<std::string>& names);
std::string PageWorldScript();
std::string IsolatedWorldScript();
}  // namespace simpleweb
