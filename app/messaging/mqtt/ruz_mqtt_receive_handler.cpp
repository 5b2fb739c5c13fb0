/*
 * Maps each action code to its effect: it logs the action, reads the payload through the ruzmqtt
 * helpers, then calls the account manager, the alert host, the web router or an installed handler.
 * Prompts branch furthest, first into windows and campaigns, then by window type or by whether the
 * campaign has an image. Methods that present alerts either move themselves to the main queue or
 * are called from one that has. The lasting state is the two installed handlers, which are tested
 * before use because either may be unset. Delayed work holds the dispatcher weakly where it may
 * outlive it, and strongly where a call is merely moved to the main queue.
 */
#include "app/messaging/mqtt/ruz_mqtt_receive_handler.h"

#include "app/api/api_log.h"
#include "app/api/ruz_acc_mgr.h"
#include "app/api/ruz_api_mgr.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/runtime/notification_center.h"
#include "app/foundation/utils/utf8_text.h"
#include "app/messaging/mqtt/ruz_mqtt_handler_host.h"
#include "app/messaging/mqtt/ruz_mqtt_push_fields.h"
#include "app/messaging/mqtt/ruz_mqtt_session.h"
#include "app/shell/neighbours/login_neighbours.h"

namespace {

constexpr const char* kHandlerTag = "[MQTT-Handler] ";

void HandlerInfo(const std::string& line) { ApiLog(LogLevel::Info, kHandlerTag + line); }
void HandlerWarn(const std::string& line) { ApiLog(LogLevel::Warning, kHandlerTag + line); }
void HandlerDebug(const std::string& line) { ApiLog(LogLevel::Debug, kHandlerTag + line); }

std::string ActionName(int64_t type) { return RuzMqttSession::nameForActionType(type) + "(" + std::to_string(type) + ")"; }

std::shared_ptr<RuzAccMgr> HandlerAcc() { return RuzAccMgr::shared(); }

}  // namespace

std::shared_ptr<RuzMqttReceiveDispatcher> RuzMqttReceiveDispatcher::shared()
{
    static std::shared_ptr<RuzMqttReceiveDispatcher> dispatcher = create();
    return dispatcher;
}

std::shared_ptr<RuzMqttReceiveDispatcher> RuzMqttReceiveDispatcher::create()
{
    return std::shared_ptr<RuzMqttReceiveDispatcher>(new RuzMqttReceiveDispatcher());
}

void RuzMqttReceiveDispatcher::receiveMqttActionWithType(int64_t type, const Json::Value& response)
{
    HandlerInfo("receive action " + ActionName(type));
    switch (type) {
    // Codes 2 and 905 share one handler; the flag selects which kind of logout the account manager
    // performs.
    case 2: _handleLogoutAction(response, true); return;
    case 905: _handleLogoutAction(response, false); return;
    case 3:
    case 4:
    case 5:
    case 29: _handleSecurityAction(type, response); return;
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 901:
    case 902:
    case 903:
    case 904: _handleBindUnbindAction(type, response); return;
    case 12: _handlePCOnlineRemind(response); return;
    case 14: _handleMobileAuthChangeDevice(response); return;
    case 22: _handleMobileAuthRandomCode(response); return;
    case 15:
    case 26:
    case 28:
    case 906:
    case 907:
    case 908:
    case 909:
        // For this group the payload's "action" outranks the code: "online-offline" goes to the
        // presence handler under any of the seven codes, and other texts just refresh the account.
        if (ruzmqtt::Text(response, "action") == "online-offline")
            _handleOnlineOffline(response);
        else
            _handleReloadInfo(type, response);
        return;
    // Code 20 has no effect beyond its log line; the login state only selects the wording.
    case 20:
        HandlerInfo("action " + ruzmqtt::Text(response, "action") +
             (HandlerAcc()->isLogon() ? ": the request is not for this platform" : ": no account is logged in"));
        return;
    case 25: _handleMessage(response); return;
    case 27: _handleMemberLogin(response); return;
    case 31:
    case 910: _handlePromptMessage(type, response); return;
    case 32:
    case 33: HandlerInfo("Wi-Fi notice " + ActionName(type) + " recorded"); return;
    default: HandlerDebug("type " + ActionName(type) + " needs no handling here or is handled by another module"); return;
    }
}

void RuzMqttReceiveDispatcher::receiveMqttTerminalOnline(bool online, int64_t terminal)
{
    HandlerInfo("terminal " + std::to_string(terminal) + (online ? " online" : " offline"));
}

// The two forced-logout handlers call this before touching the account, the unbind handler after
// its logout. With a status other than 1 or 2 it returns without asking the host for anything.
void RuzMqttReceiveDispatcher::_ruz_disconnectVpnForPassiveLogout()
{
    auto host = RuzMqttHandlerHost::shared();
    const int32_t status = host->getVpnConnectStatus();
    if (status != 1 && status != 2) return;
    HandlerInfo("passive logout: disconnecting the VPN (status " + std::to_string(status) + ")");
    host->disconnectVpnWithReasons();
}

void RuzMqttReceiveDispatcher::_handleLogoutAction(const Json::Value& response, bool preserveAccountCache)
{
    const std::string from = ruzmqtt::Text(response, "from");
    HandlerInfo("passive logout from " + (from.empty() ? std::string("unknown") : from) +
         (preserveAccountCache ? ", keeping the account" : ", keeping the cache"));
    std::string message = ruzmqtt::TrimmedText(response, "message");
    // The text was trimmed first, so a message of nothing but spaces also falls back to the
    // localized default.
    if (message.empty()) message = LocalizedString("LOGOUT_MESSAGE_DEVICE_CHANGED");
    // The tunnel is taken down while the account session still stands; both logout calls below end
    // that session.
    _ruz_disconnectVpnForPassiveLogout();
    if (preserveAccountCache)
        HandlerAcc()->logoutSessionPreservingAccountWithMessage(message);
    else
        HandlerAcc()->logoutWithCleanCache(false, message);
}

void RuzMqttReceiveDispatcher::_handleSecurityAction(int64_t type, const Json::Value& response)
{
    (void)response;
    HandlerInfo("security logout " + ActionName(type));
    _ruz_disconnectVpnForPassiveLogout();
    auto acc = HandlerAcc();
    // The codes differ in what survives: 4 keeps the account, 3 logs out with the clean flag
    // false, and 5 and 29 pass true because the account itself is gone. A new code needs a case
    // here as well as in the dispatch switch, or it would disconnect the VPN without logging out.
    switch (type) {
    case 3: acc->logoutWithCleanCache(false, "您的密码已被修改，请重新登录"); break;
    case 4: acc->logoutSessionPreservingAccountWithMessage("您的 UID 已被重置，请重新登录"); break;
    case 5: acc->logoutWithCleanCache(true, "您的 UID 已被删除"); break;
    case 29: acc->logoutWithCleanCache(true, "您的账号已被注销"); break;
    default: break;
    }
}

// Both callbacks are null, so callers learn nothing of the outcome. The online event runs the same
// query with a completion of its own instead.
void RuzMqttReceiveDispatcher::refreshPostLogonInfo() { HandlerAcc()->queryPostLogonInfo(nullptr, nullptr); }

void RuzMqttReceiveDispatcher::_handleBindUnbindAction(int64_t type, const Json::Value& response)
{
    (void)response;
    HandlerInfo("bind change " + ActionName(type));
    // -1 means no credential was removed. Codes 6, 8, 10, 901 and 903 leave it so and end in a
    // plain refresh.
    int64_t kind = -1;
    bool maker = false;
    switch (type) {
    case 7: kind = 0; break;
    // `maker` tells apart codes that share a kind: 7 gives kind 0 without it, 904 gives kind 0
    // with it, and 9 and 902 do the same for kind 1.
    case 904: kind = 0, maker = true; break;
    case 9: kind = 1; break;
    case 902: kind = 1, maker = true; break;
    case 11: kind = 2; break;
    default: break;  // the bind codes
    }
    if (kind < 0) {
        refreshPostLogonInfo();
        return;
    }
    // The account manager decides whether the removed credential was the one used to log in, and
    // has already logged out when it returns true. The cast cannot wrap, as negative kinds
    // returned above.
    if (HandlerAcc()->logoutIfNeededAfterThirdPartyUnbind(uint64_t(kind), maker)) {
        HandlerInfo("the unbound credential was the login's: logged out");
        // The VPN follows the logout here, because only the return value tells that a logout took
        // place. No refresh follows, since there is no session left to refresh.
        _ruz_disconnectVpnForPassiveLogout();
        return;
    }
    refreshPostLogonInfo();
}

void RuzMqttReceiveDispatcher::_handleReloadInfo(int64_t type, const Json::Value& response)
{
    HandlerInfo("account change " + ActionName(type) + " (" + ruzmqtt::Text(response, "action") + "): refreshing the account");
    refreshPostLogonInfo();
}

void RuzMqttReceiveDispatcher::_handlePCOnlineRemind(const Json::Value& response)
{
    HandlerInfo("online reminder " + ruzmqtt::CompactText(ruzmqtt::RedactedForLog(response)));
    // A payload that is no object is replaced by an empty one, so fromJson is given an object
    // whatever was pushed.
    RuzAuthVerifyModel model = RuzAuthVerifyModel::fromJson(response.isObject() ? response : Json::Value(Json::objectValue));
    if (!twinLogonHandler_) {
        HandlerWarn("twinLogonHandler is not set");
        return;
    }
    twinLogonHandler_(true, model);
}

void RuzMqttReceiveDispatcher::_handleMobileAuthChangeDevice(const Json::Value& response)
{
    handOffSecondFactor(0, "change of device", response);
}

void RuzMqttReceiveDispatcher::_handleMobileAuthRandomCode(const Json::Value& response)
{
    handOffSecondFactor(1, "random code", response);
}

// Serves both second-factor actions, with kind 0 for a change of device and 1 for a random code.
// Only the log line gets the masked copy; the handler receives the payload unchanged, as it needs
// the real codes.
void RuzMqttReceiveDispatcher::handOffSecondFactor(int64_t kind, const char* what, const Json::Value& response)
{
    HandlerInfo(std::string("second factor, ") + what + " " + ruzmqtt::CompactText(ruzmqtt::RedactedForLog(response)));
    if (!mobileAuthHandler_) {
        HandlerWarn("mobileAuthHandler is not set");
        return;
    }
    mobileAuthHandler_(kind, response);
}

// Filters the event by login, member and platform, in that order, before acting on it. An event
// text other than "online" or "offline" passes the filters and then does nothing.
void RuzMqttReceiveDispatcher::_handleOnlineOffline(const Json::Value& response)
{
    auto acc = HandlerAcc();
    if (!acc->isLogon()) {
        HandlerInfo("online-offline ignored: no account is logged in");
        return;
    }
    const std::string member = ruzmqtt::Text(response, "member");
    const std::string own = acc->vpnid();
    // The event is rejected only when both ids are known and differ. If either is empty the
    // comparison is impossible and the event is let through.
    if (!member.empty() && !own.empty() && member != own) {
        HandlerInfo("online-offline ignored: for member " + member + ", not this one");
        return;
    }
    const int64_t platform = ruzmqtt::Integer(response, "platform");
    if (platform != 1 && platform != 4) {
        HandlerInfo("online-offline ignored: platform " + std::to_string(platform));
        return;
    }
    const std::string event = ruzmqtt::Text(response, "event");
    std::weak_ptr<RuzMqttReceiveDispatcher> weak = weak_from_this();
    if (event == "offline") {
        HandlerInfo("member offline on platform " + std::to_string(platform));
        // The stored record is cleared before the handler test, so it is gone even when no handler
        // is installed to be told.
        acc->clearOathVerifyModel();
        if (!twinLogonHandler_) {
            HandlerWarn("twinLogonHandler is not set");
            return;
        }
        // The handler runs in a later turn of the queue, so both the dispatcher and the handler
        // are tested again there; either may have gone since the test above.
        MainQueue::Async([weak] {
            auto self = weak.lock();
            if (self && self->twinLogonHandler_) self->twinLogonHandler_(false, std::nullopt);
        });
    } else if (event == "online") {
        HandlerInfo("member online on platform " + std::to_string(platform) + ": refreshing the account");
        // The record to show is not in the push. It is read from the account data after this query
        // completes, so a failed query shows nothing.
        acc->queryPostLogonInfo(
            [weak] {
                auto self = weak.lock();
                if (!self) return;
                RuzAccApiDataPtr data = HandlerAcc()->apiData();
                if (!data || !data->oathVerifyModel || !self->twinLogonHandler_) return;
                // The copy keeps the shown record independent of later changes to the account
                // data, such as an offline event clearing it before the block below runs.
                const RuzAuthVerifyModel model = *data->oathVerifyModel;
                MainQueue::Async([weak, model] {
                    auto s = weak.lock();
                    if (s && s->twinLogonHandler_) s->twinLogonHandler_(true, model);
                });
            },
            nullptr);
    }
}

void RuzMqttReceiveDispatcher::_handleMessage(const Json::Value& response)
{
    HandlerInfo("message " + ruzmqtt::Text(response, "id"));
    // Checked after the log line, which is harmless for any kind because Text gives "" when the
    // payload is no object.
    if (!response.isObject()) return;
    RuzMessageManager::shared()->insertMessageAndNotify(response);
}

void RuzMqttReceiveDispatcher::_handleMemberLogin(const Json::Value& response)
{
    HandlerInfo("member login");
    NotificationCenter::Default().Post(RuzMqttMemberLoginNotification, nullptr, response);
}

void RuzMqttReceiveDispatcher::_handlePromptMessage(int64_t type, const Json::Value& response)
{
    HandlerInfo(type == 31 ? "prompt: window" : "prompt: campaign");
    // Campaigns branch off before the platform gate, so "receive_platform" has no bearing on them.
    if (type == 910) {
        _handleCampaignMessage(response);
        return;
    }
    if (!ruzmqtt::PassesWindowPlatformGate(response)) {
        // Indexing by key is valid in JsonCpp only for an object or null, hence the test; other
        // kinds are logged as null.
        const Json::Value platforms = response.isObject() ? response["receive_platform"] : Json::Value();
        HandlerInfo("window dropped: receive_platform " + ruzmqtt::CompactText(platforms) + " names no Mac");
        return;
    }
    const int64_t windowType = ruzmqtt::WindowType(response);
    if (windowType == 4) {
        _presentMqttWindowTypeFourOnMacWithResponse(response);
        return;
    }
    // Type 0 is also what a payload without "window_type" and "type" gives, so an untyped window
    // is shown as a plain notice.
    if (windowType == 0) {
        _presentMqttWindowTypeZeroOnMacWithResponse(response);
        return;
    }
    auto handler = HandlerAcc()->promptMessageHandler();
    if (!handler) {
        HandlerWarn("window type " + std::to_string(windowType) + " dropped: promptMessageHandler is not set");
        return;
    }
    // Types 0 and 4 never get here from a pushed window, so a handler called with 4 has been given
    // an image campaign.
    handler(windowType, ruzmqtt::PromptArguments(response));
}

void RuzMqttReceiveDispatcher::_presentMqttWindowTypeZeroOnMacWithResponse(const Json::Value& response)
{
    // Off the main queue the method posts itself and returns. The block copies the payload and
    // holds the dispatcher strongly, because the caller's reference may be gone by the time it
    // runs.
    if (!MainQueue::IsCurrent()) {
        MainQueue::Async([self = shared_from_this(), response] { self->_presentMqttWindowTypeZeroOnMacWithResponse(response); });
        return;
    }
    const Json::Value args = ruzmqtt::ObjectMember(response, "args");
    RuzMqttAlertRequest r;
    r.title = ruzmqtt::Text(args, "title");
    r.message = ruzmqtt::Text(args, "content");
    r.confirmTitle = LocalizedString("ALERT_SURE");
    if (!RuzMqttHandlerHost::shared()->presentAlert(r)) HandlerWarn("notice window dropped: no top view controller");
}

void RuzMqttReceiveDispatcher::_presentMqttWindowTypeFourOnMacWithResponse(const Json::Value& response)
{
    if (!MainQueue::IsCurrent()) {
        MainQueue::Async([self = shared_from_this(), response] { self->_presentMqttWindowTypeFourOnMacWithResponse(response); });
        return;
    }
    const Json::Value args = ruzmqtt::ObjectMember(response, "args");
    const std::string jumpUrl = ruzmqtt::Text(args, "jump_url");
    const int64_t openType = ruzmqtt::Integer(args, "open_type");
    std::string confirm = ruzmqtt::TrimmedText(ruzmqtt::ObjectMember(args, "confirm"), "text");
    const std::string cancel = ruzmqtt::TrimmedText(ruzmqtt::ObjectMember(args, "cancel"), "text");
    // The delay is read from the top level of the payload, while the texts and the link come from
    // "args".
    const int64_t delayMs = ruzmqtt::DismissDelayMs(response);

    // Shared by both button blocks and the dismissal timer, so that the timer can tell an answered
    // window from an open one after this method has returned.
    auto answered = std::make_shared<bool>(false);
    RuzMqttAlertRequest r;
    r.title = ruzmqtt::Text(args, "title");
    r.message = ruzmqtt::Text(args, "content");
    r.confirmTitle = confirm.empty() ? LocalizedString("ALERT_SURE") : confirm;
    // The cancel title is set only when the payload has a text for it; otherwise the request keeps
    // its default.
    if (!cancel.empty()) r.cancelTitle = cancel;
    r.confirm = [answered, jumpUrl, openType] {
        *answered = true;
        RuzWebPageRouter::shared()->openMqttJumpURL(jumpUrl, openType);
    };
    r.cancel = [answered] { *answered = true; };
    std::shared_ptr<RuzMqttAlertHandle> alert = RuzMqttHandlerHost::shared()->presentAlert(r);
    if (!alert) {
        HandlerWarn("window with buttons dropped: no top view controller");
        return;
    }
    // 0 stands for no usable delay: the window then stays until it is answered.
    if (delayMs <= 0) return;
    // The timers hold the alert weakly, so a pending dismissal does not keep a closed window
    // alive.
    std::weak_ptr<RuzMqttAlertHandle> weakAlert = alert;
    // The two waits add up: a "delay" of 5 gives 5000 ms, so the dismissal comes about 5050 ms
    // after the alert was presented.
    MainQueue::After(kDismissArmDelayMs, [weakAlert, answered, delayMs] {
        MainQueue::After(delayMs, [weakAlert, answered, delayMs] {
            // Tested when the timer fires, not when it is armed, since the user may answer at any
            // moment in between.
            if (*answered) return;
            auto a = weakAlert.lock();
            if (!a) return;
            HandlerInfo("window with buttons dismissed after " + std::to_string(delayMs) + " ms");
            a->dismiss();
        });
    });
}

void RuzMqttReceiveDispatcher::_handleCampaignMessage(const Json::Value& response)
{
    if (!response.isObject()) {
        HandlerInfo("campaign dropped: the payload is no object");
        return;
    }
    if (!MainQueue::IsCurrent()) {
        MainQueue::Async([self = shared_from_this(), response] { self->_handleCampaignMessage(response); });
        return;
    }
    const ruzmqtt::CampaignFields c = ruzmqtt::ReadCampaign(response);
    // The report goes out before the login test and before anything is shown, so it records that
    // the campaign arrived, not that it was seen. Its result is only logged and does not hold up
    // the display. Without an id there is nothing to report, yet the campaign can still be shown.
    if (!c.pushConfigId.empty()) {
        Json::Value body(Json::objectValue);
        body["push_config_id"] = c.pushConfigId;
        const std::string id = c.pushConfigId;
        HandlerInfo("campaign reach report asked for " + id);
        RuzApiMgr::requestWithUrl(
            kReachReportPath, 1, std::nullopt, body, true,
            [id](int64_t, const Json::Value&) { HandlerInfo("campaign reach report sent for " + id); },
            [id](int64_t code, const std::string& message, const Json::Value&) {
                HandlerWarn("campaign reach report failed for " + id + ": code " + std::to_string(code) + ", " + message);
            });
    }
    const std::string trigger = std::to_string(c.triggerTypeId);
    if (!HandlerAcc()->isLogon()) {
        HandlerInfo("campaign (trigger " + trigger + ") not shown: no account is logged in");
        return;
    }
    // The image alone selects the route: with one the campaign goes to the prompt handler, without
    // one to a native alert.
    if (!c.image.empty()) {
        bool internal = c.internal;
        // A link that isTrustedServiceUrl rejects loses its internal flag before the handler sees
        // it. An empty link is left out of this test, as it has no address to judge.
        if (internal && !c.url.empty() && !RuzApiMgr::isTrustedServiceUrl(c.url)) {
            HandlerWarn("campaign (trigger " + trigger + ") link is no provider address: it opens without sign-on");
            internal = false;
        }
        auto handler = HandlerAcc()->promptMessageHandler();
        if (!handler) {
            HandlerWarn("image campaign (trigger " + trigger + ") dropped: promptMessageHandler is not set");
            return;
        }
        Json::Value args(Json::objectValue);
        // "url" is the picture to display; the link to open on a click travels separately as
        // "jumpUrl" inside "id".
        args["url"] = c.image;
        args["width"] = Json::Int64(kImageCampaignWidth);
        args["height"] = Json::Int64(kImageCampaignHeight);
        args["id"]["jumpUrl"] = c.url;
        args["id"]["internal"] = internal;
        args["id"]["campaign"] = true;
        HandlerInfo("image campaign (trigger " + trigger + ") to the dialog queue");
        handler(4, args);
        return;
    }
    HandlerInfo("text campaign (trigger " + trigger + ")");
    _presentCampaignTextOnMacWithResponse(response);
}

// Has no queue check of its own, so it must be called on the main queue, as _handleCampaignMessage
// does.
void RuzMqttReceiveDispatcher::_presentCampaignTextOnMacWithResponse(const Json::Value& response)
{
    const ruzmqtt::CampaignFields c = ruzmqtt::ReadCampaign(response);
    RuzMqttAlertRequest r;
    r.title = c.title;
    r.message = c.content;
    r.cancelTitle = LocalizedString("ALERT_CANCEL");
    r.confirmTitle = LocalizedString("MQTT_CAMPAIGN_GO");
    std::weak_ptr<RuzMqttReceiveDispatcher> weak = weak_from_this();
    // The link and flag are copied because the alert is answered after this method has returned.
    // With an empty link, confirming does nothing.
    r.confirm = [weak, url = c.url, internal = c.internal] {
        if (url.empty()) return;
        if (auto self = weak.lock()) self->openCampaignLink(url, internal);
    };
    if (!RuzMqttHandlerHost::shared()->presentAlert(r)) HandlerWarn("campaign dropped: no top view controller");
}

// Takes one of three routes: straight to the browser for an external link, to the browser as well
// for an internal one that fails the host test, and through single sign-on for the rest. The host
// test is repeated here because the text campaign passes its flag on unfiltered.
void RuzMqttReceiveDispatcher::openCampaignLink(const std::string& url, bool internal)
{
    if (!internal) {
        RuzWebPageRouter::shared()->openInExternalBrowser(url);
        return;
    }
    // A signed-in address carries the account's token: only for the
    // provider's own hosts.
    if (!RuzApiMgr::isTrustedServiceUrl(url)) {
        HandlerWarn("campaign link is no provider address: opened in the browser without sign-on");
        RuzWebPageRouter::shared()->openInExternalBrowser(url);
        return;
    }
    // The block captures only the address, so the link still opens if the dispatcher is gone when
    // the sign-on address arrives.
    ShellZovoAuthService::shared()->buildSSOURLWithTargetURL(url, [url](const std::optional<std::string>& sso) {
        // Without a sign-on address the original link opens in the browser, so the click is not
        // lost.
        if (!sso || sso->empty()) {
            HandlerWarn("campaign link: no sign-on address, opened in the browser");
            RuzWebPageRouter::shared()->openInExternalBrowser(url);
            return;
        }
        auto handler = HandlerAcc()->promptMessageHandler();
        // The handler is fetched once the answer is in, so the one installed at that moment is
        // used; with none, the router opens the same signed-in address.
        if (handler) {
            Json::Value args(Json::objectValue);
            args["url"] = *sso;
            args["needback"] = "1";
            handler(2, args);
        } else {
            RuzWebPageRouter::shared()->openMqttJumpURL(*sso, 0);
        }
    });
}
