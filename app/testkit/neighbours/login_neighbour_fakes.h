// Recording fakes of the messaging and shell neighbours that need no widgets
// (analytics, message table, MQTT utility, web-page router, upgrade manager):
// each call is written to one journal as "<manager> <call>", so a test reads
// the order across them. The shell's own fakes (neighbour_fakes.h) add the
// start-up managers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/neighbours/login_neighbours.h"
#include "app/shell/neighbours/messaging_neighbours.h"

using NeighbourJournal = std::vector<std::string>;

class RecordingAnalyticsManager final : public RUZAnalyticsManager {
public:
    explicit RecordingAnalyticsManager(std::shared_ptr<NeighbourJournal> journal) : journal_(std::move(journal)) {}
    void appLaunchConfig() override;
    // "RUZAnalyticsManager click <page>|<element>|<content>"
    void sensorsClickScreen(const std::string& page, const std::string& eleName, const std::string& eleContent) override;

private:
    std::shared_ptr<NeighbourJournal> journal_;
};

class RecordingMessageDB final : public RuzMessageDB {
public:
    explicit RecordingMessageDB(std::shared_ptr<NeighbourJournal> journal) : journal_(std::move(journal)) {}
    void createMessageTable() override;

private:
    std::shared_ptr<NeighbourJournal> journal_;
};

// Answers with the scripted client id (or failure) at once on the main queue.
class RecordingMqttUtility final : public RuzMqttUtility {
public:
    explicit RecordingMqttUtility(std::shared_ptr<NeighbourJournal> journal) : journal_(std::move(journal)) {}

    // "RuzMqttUtility initializeClientid"
    void initializeClientidSuccess(ClientIdBlock success, FailedBlock failed) override;
    std::string preferredMqttClientId() override { return preferred; }
    std::optional<std::string> mqtt_client_id() override { return current; }
    bool isLogonVerifySessionConnected() override { return sessionConnected; }
    std::string logon_session_clintid() override { return sessionClientId; }
    // "RuzMqttUtility connectLogonVerifySession anonymous=<0|1>"
    void connectLogonVerifySessionWithAnonymous(bool anonymous) override;
    // "RuzMqttUtility disconnectLogonVerifySession"
    void disconnectLogonVerifySession() override;
    void addWeakObserver(std::weak_ptr<RuzMqttActionObserver> observer) override;
    // Hands an action to every living observer.
    void dispatch(int64_t type, const Json::Value& response);

    std::optional<std::string> clientId = std::string("mqtt-test-client");
    std::optional<int64_t> failCode;  // set: initializeClientid fails with it
    std::string preferred;
    std::optional<std::string> current;
    bool sessionConnected = false;
    std::string sessionClientId;

private:
    std::shared_ptr<NeighbourJournal> journal_;
    std::vector<std::weak_ptr<RuzMqttActionObserver>> observers_;
};

class RecordingWebPageRouter final : public RuzWebPageRouter {
public:
    explicit RecordingWebPageRouter(std::shared_ptr<NeighbourJournal> journal) : journal_(std::move(journal)) {}
    // "RuzWebPageRouter open <url>" (nothing: "RuzWebPageRouter open -")
    void openInExternalBrowser(const std::optional<std::string>& url) override;
    // "RuzWebPageRouter openMqttJump <openType> <url>"
    void openMqttJumpURL(const std::string& url, int64_t openType) override
    {
        journal_->push_back("RuzWebPageRouter openMqttJump " + std::to_string(openType) + " " + url);
    }
    // "RuzWebPageRouter openZovoAuth <url>"; answers `zovoAuthCode` / `zovoAuthMessage`.
    void openZovoAuthInExternalBrowser(const std::string& url, ZovoAuthCompletion completion) override
    {
        journal_->push_back("RuzWebPageRouter openZovoAuth " + url);
        if (completion) completion(zovoAuthCode, zovoAuthMessage);
    }
    int64_t zovoAuthCode = 0;
    std::string zovoAuthMessage;

private:
    std::shared_ptr<NeighbourJournal> journal_;
};

class RecordingUpgradeManager final : public RuzUpgradeCheck {
public:
    explicit RecordingUpgradeManager(std::shared_ptr<NeighbourJournal> journal) : journal_(std::move(journal)) {}
    // "RuzUpgradeManager queryVersionUpgrade"
    void queryVersionUpgrade(const Json::Value& info) override;

private:
    std::shared_ptr<NeighbourJournal> journal_;
};
