// What the login layer and the main window ask of their neighbours in the
// layers above: the MQTT utility's client ids and logon-verify session
// (messaging), the web-page router that opens a link in the system browser,
// and the upgrade manager's version check (shell). Those layers install their
// managers here, the program before its first window (nothing is installed
// until then); tests get the stand-ins and the recording fakes of
// app/testkit/neighbours/login_neighbour_fakes.h.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// Receives the MQTT actions the utility dispatches (after its own handler).
class RuzMqttActionObserver {
public:
    virtual ~RuzMqttActionObserver() = default;
    // Type 24: a sign-in through an enterprise authentication source failed.
    virtual void receiveMqttActionWithType(int64_t type, const Json::Value& response) = 0;
    // Another terminal of the account went online or offline (its kind).
    virtual void receiveMqttTerminalOnline(bool online, int64_t terminal)
    {
        (void)online;
        (void)terminal;
    }
};

class RuzMqttUtility {
public:
    using ClientIdBlock = std::function<void(const std::optional<std::string>& clientId)>;
    using FailedBlock = std::function<void(int64_t code, const std::string& message, const Json::Value& result)>;

    virtual ~RuzMqttUtility() = default;
    static std::shared_ptr<RuzMqttUtility> shared();
    static std::shared_ptr<RuzMqttUtility> Install(std::shared_ptr<RuzMqttUtility> utility);

    // Asks the web API for the MQTT configuration; exactly one block, on the
    // main queue (the client id may be nothing).
    virtual void initializeClientidSuccess(ClientIdBlock success, FailedBlock failed) = 0;
    // May be empty.
    virtual std::string preferredMqttClientId() = 0;
    virtual std::optional<std::string> mqtt_client_id() = 0;
    virtual bool isLogonVerifySessionConnected() = 0;
    // The logon-verify session's client id; empty without a session.
    virtual std::string logon_session_clintid() = 0;
    virtual void connectLogonVerifySessionWithAnonymous(bool anonymous) = 0;
    virtual void disconnectLogonVerifySession() = 0;
    // Held weakly.
    virtual void addWeakObserver(std::weak_ptr<RuzMqttActionObserver> observer) = 0;
};

class RuzWebPageRouter {
public:
    virtual ~RuzWebPageRouter() = default;
    static std::shared_ptr<RuzWebPageRouter> shared();
    static std::shared_ptr<RuzWebPageRouter> Install(std::shared_ptr<RuzWebPageRouter> router);

    // Opens the link in the system browser; nothing does nothing.
    virtual void openInExternalBrowser(const std::optional<std::string>& url) = 0;
    // Opens the jump link of a pushed image dialog: open type 1 in the system
    // browser, any other in an in-application page over the top screen (the
    // system browser when there is no top screen or the link cannot be
    // built). An empty link does nothing.
    virtual void openMqttJumpURL(const std::string& url, int64_t openType) = 0;
    // Opens the link through the maker account's single sign-on in the
    // system browser (the account's token added by the router); `completion`
    // gets 0 on success, else the error code (600002: the account's tokens
    // were not refreshed) and its text. Without a router nothing opens and
    // nothing answers.
    using ZovoAuthCompletion = std::function<void(int64_t code, const std::string& message)>;
    virtual void openZovoAuthInExternalBrowser(const std::string& url, ZovoAuthCompletion completion)
    {
        (void)url;
        (void)completion;
    }
};

// The upgrade manager's version check as the account manager starts it
// after a logon (the program installs the manager of app/shell/upgrade/).
class RuzUpgradeCheck {
public:
    virtual ~RuzUpgradeCheck() = default;
    static std::shared_ptr<RuzUpgradeCheck> shared();
    static std::shared_ptr<RuzUpgradeCheck> Install(std::shared_ptr<RuzUpgradeCheck> manager);

    // Asks the provider whether a newer version exists (`info` may be null).
    virtual void queryVersionUpgrade(const Json::Value& info) = 0;
};
