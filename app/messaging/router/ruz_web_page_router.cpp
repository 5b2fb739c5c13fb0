/*
 * Turns an address from a message or a screen into a page in the system browser or in an
 * in-application web view. The outside paths meet in openInExternalBrowser, which builds the
 * address and lets it pass only if isOpenable accepts it. Jump links try the top screen first and
 * fall back to that path, while signed-in pages first ask ShellZovoAuthService for an address and
 * then open it there. The router holds no state, and addresses are cut by redactedForLog before
 * they reach the log.
 */
#include "app/messaging/router/ruz_web_page_router.h"

#include <QUrl>

#include "app/api/ruz_short_link.h"
#include "app/foundation/logger/logger_protocol.h"
#include "app/foundation/platform/workspace.h"
#include "app/foundation/settings/ruz_configuration_manager.h"
#include "app/shell/neighbours/window_neighbours.h"
#include "app/shell/web/simple_webview_controller.h"
#include "app/uikit/ui_window.h"

namespace {

// Without an installed logger the line is dropped.
void RouterWarn(const std::string& line)
{
    if (auto l = Logger::logger()) l->logWarning("[RuzWebPageRouter] " + line);
}

constexpr int64_t kZovoAuthEmptyTarget = -1;
constexpr int64_t kZovoAuthNoAddress = 600002;

}  // namespace

bool RuzSystemWebPageRouter::isOpenable(const std::string& url)
{
    const QUrl u(QString::fromStdString(url), QUrl::StrictMode);
    return u.isValid() && u.scheme() == QStringLiteral("https") && !u.host().isEmpty();
}

std::string RuzSystemWebPageRouter::redactedForLog(const std::string& url)
{
    const auto cut = url.find_first_of("?#");
    return cut == std::string::npos ? url : url.substr(0, cut) + "?<redacted>";
}

void RuzSystemWebPageRouter::openInExternalBrowser(const std::optional<std::string>& url)
{
    if (!url || url->empty()) {
        RouterWarn("empty address, nothing opened");
        return;
    }
    const std::string built = RuzURLBuilder::buildURLWithString(*url, true);
    if (built.empty()) {
        RouterWarn("address not built: " + redactedForLog(*url));
        return;
    }
    // Only https pages with a host leave the application: another scheme
    // could start any handler the desktop has for it.
    if (!isOpenable(built)) {
        RouterWarn("not an https address, not opened: " + redactedForLog(built));
        return;
    }
    if (!Workspace::Current()->Open(built)) RouterWarn("the system cannot open " + redactedForLog(built));
}

void RuzSystemWebPageRouter::openMqttJumpURL(const std::string& url, int64_t openType)
{
    if (url.empty()) return;
    // Type 1 asks for the system browser; all other values try the in-application page.
    if (openType == 1) {
        openInExternalBrowser(url);
        return;
    }
    const std::string built = RuzURLBuilder::buildURLWithString(url, true);
    if (built.empty()) {
        RouterWarn("jump address not built, opened outside: " + redactedForLog(url));
        // The address goes on as it was received, because openInExternalBrowser builds and checks
        // it itself. The fallback therefore keeps the same https rule.
        openInExternalBrowser(url);
        return;
    }
    UIViewController* top = UIApplication::sharedApplication()->_topViewController();
    if (!top) {
        RouterWarn("no top screen for the jump address, opened outside: " + redactedForLog(url));
        openInExternalBrowser(url);
        return;
    }
    if (!isOpenable(built)) {
        RouterWarn("not an https jump address, not opened: " + redactedForLog(built));
        return;
    }
    // From here the address is known to be https with a host.
    auto* page = new SimpleWebviewController(QUrl(QString::fromStdString(built)));
    page->setObjectName(QStringLiteral("MqttJumpWebPage"));
    page->modalPresentationStyle = UIViewController::kPresentationOverFullScreen;
    page->hiddenNativeNav = true;
    // Both settings are needed for the screen below to show through where the page paints nothing.
    page->view()->setAttribute(Qt::WA_TranslucentBackground);
    page->view()->setAutoFillBackground(false);
    top->presentViewController(page, false);
}

void RuzSystemWebPageRouter::openZovoAuthInExternalBrowser(const std::string& url, ZovoAuthCompletion completion)
{
    if (url.empty()) {
        if (completion) completion(kZovoAuthEmptyTarget, "目标 URL 为空");
        return;
    }
    // The callback copies the address and the completion and does not hold this router, so an
    // answer may come after the router is gone.
    ShellZovoAuthService::shared()->buildSSOURLWithTargetURL(
        url, [url, completion](const std::optional<std::string>& sso) {
            if (!sso || sso->empty()) {
                if (completion) completion(kZovoAuthNoAddress, "single sign-on address not built");
                return;
            }
            // Both addresses are redacted, since the sign-on address can carry a ticket in its
            // query.
            if (RuzConfigurationManager::isBonusEggEnabled()) {
                if (auto l = Logger::logger())
                    l->logDebug("[RuzWebPageRouter] signed-in page " + redactedForLog(url) + " via " +
                                redactedForLog(*sso));
            }
            // A fresh router will do, because the class has no members to share.
            RuzSystemWebPageRouter().openInExternalBrowser(*sso);
            if (completion) completion(0, "");
        });
}
