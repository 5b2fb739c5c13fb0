/*
 * Routes one advert click either to the browser or through single sign-on to the inset page. The
 * host check comes first and turns an unfit internal link into an external one, so the sign-on
 * service is asked only for addresses that passed it.
 */
#include "app/messaging/advert/ruz_advert_link.h"


#include "app/messaging/advert/advert_log.h"
#include "app/api/ruz_api_mgr.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/messaging/router/ruz_web_page_router.h"
#include "app/shell/neighbours/login_neighbours.h"
#include "app/shell/neighbours/window_neighbours.h"

bool RuzAdvertLinkMaySignOn(const std::string& url) { return RuzApiMgr::isTrustedServiceUrl(url); }

void RuzOpenAdvertLink(const std::string& tag, const std::string& url, bool internal,
                       RuzAdvertInsetPresenter present)
{
    if (internal && !RuzAdvertLinkMaySignOn(url)) {
        AdvertLogWarning(tag + " 广告链接不是服务商的 https 地址: 不带登录态, 在浏览器中打开");
        internal = false;
    }
    // A link demoted above leaves here too, with its address unchanged and no session added.
    if (!internal) {
        AdvertLogInfo(tag + " 广告链接交给浏览器打开: " + RuzSystemWebPageRouter::redactedForLog(url));
        RuzWebPageRouter::shared()->openInExternalBrowser(url);
        return;
    }
    // The callback keeps its own tag and presenter, because the answer may arrive after this
    // function has returned.
    ShellZovoAuthService::shared()->buildSSOURLWithTargetURL(
        url, [tag, present = std::move(present)](const std::optional<std::string>& sso) {
            if (!sso || sso->empty()) {
                AdvertLogInfo(tag + " 单点登录地址获取失败: 不打开");
                return;
            }
            Json::Value args(Json::objectValue);
            args["url"] = *sso;
            args["needback"] = "1";
            // The sign-on answer may come on another thread.
            MainQueue::Async([present, args] {
                if (present) present(args);
            });
        });
}
