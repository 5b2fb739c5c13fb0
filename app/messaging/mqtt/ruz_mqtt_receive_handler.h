// The MQTT action dispatcher: every pushed action the session manager hands
// on (its code and normalised payload) gets its effect here: passive and
// security logouts with the VPN taken down first, account refreshes, the
// follow-ups of binds and unbinds, the hand-offs of second-factor requests to
// the main window, the message centre, the member-login notification, and
// the provider's pop-up windows and campaigns with their reach report.
//
// Everything runs on the main queue (the manager calls it there); the
// account manager, the web-page router, the message manager and the
// single-sign-on links are reached through their seams, the VPN facade and
// the alerts through RuzMqttHandlerHost. Log lines carry "[MQTT-Handler]".
#pragma once

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/api/models/account_models.h"
#include "app/shell/neighbours/window_neighbours.h"

// Posted on the main queue for "member-login", the payload as user info.
inline constexpr const char* RuzMqttMemberLoginNotification = "RuzMqttMemberLoginNotification";

class RuzMqttReceiveDispatcher final : public RuzMqttReceiveHandler,
                                       public std::enable_shared_from_this<RuzMqttReceiveDispatcher> {
public:
    // (show, the login-approval record or none). No component installs one.
    using TwinLogonHandler = std::function<void(bool show, const std::optional<RuzAuthVerifyModel>& model)>;

    static constexpr int64_t kImageCampaignWidth = 800;
    static constexpr int64_t kImageCampaignHeight = 600;
    // The auto-dismissal of a window with buttons is armed this long after
    // the window appeared, then waits out the window's delay.
    static constexpr int64_t kDismissArmDelayMs = 50;
    static constexpr const char* kReachReportPath = "/mq/sync/ruz_user_metrics";

    // The process-wide dispatcher, made once.
    static std::shared_ptr<RuzMqttReceiveDispatcher> shared();
    // A dispatcher of its own (tests).
    static std::shared_ptr<RuzMqttReceiveDispatcher> create();

    void setMobileAuthorisationHandler(MobileAuthorisationHandler handler) override { mobileAuthHandler_ = std::move(handler); }
    const MobileAuthorisationHandler& mobileAuthHandler() const { return mobileAuthHandler_; }
    void setTwinLogonHandler(TwinLogonHandler handler) { twinLogonHandler_ = std::move(handler); }
    const TwinLogonHandler& twinLogonHandler() const { return twinLogonHandler_; }

    void receiveMqttActionWithType(int64_t type, const Json::Value& response) override;
    void receiveMqttTerminalOnline(bool online, int64_t terminal) override;

    // The effects, each as the dispatch reaches it.
    void _handleLogoutAction(const Json::Value& response, bool preserveAccountCache);
    void _handleSecurityAction(int64_t type, const Json::Value& response);
    void _handleBindUnbindAction(int64_t type, const Json::Value& response);
    void _handleReloadInfo(int64_t type, const Json::Value& response);
    void _handlePCOnlineRemind(const Json::Value& response);
    void _handleMobileAuthChangeDevice(const Json::Value& response);
    void _handleMobileAuthRandomCode(const Json::Value& response);
    void _handleOnlineOffline(const Json::Value& response);
    void _handleMessage(const Json::Value& response);
    void _handleMemberLogin(const Json::Value& response);
    void _handlePromptMessage(int64_t type, const Json::Value& response);
    void _presentMqttWindowTypeZeroOnMacWithResponse(const Json::Value& response);
    void _presentMqttWindowTypeFourOnMacWithResponse(const Json::Value& response);
    void _handleCampaignMessage(const Json::Value& response);
    void _presentCampaignTextOnMacWithResponse(const Json::Value& response);
    // Only while connecting or connected.
    void _ruz_disconnectVpnForPassiveLogout();

private:
    RuzMqttReceiveDispatcher() = default;
    void refreshPostLogonInfo();
    // The second-factor request to the main window (kind 0 or 1), logged without its codes.
    void handOffSecondFactor(int64_t kind, const char* what, const Json::Value& response);
    void openCampaignLink(const std::string& url, bool internal);

    MobileAuthorisationHandler mobileAuthHandler_;
    TwinLogonHandler twinLogonHandler_;
};
