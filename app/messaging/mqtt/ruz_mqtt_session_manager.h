// The application's MQTT session manager: at most two sessions, the business
// session while the account is signed in and the logon-verify session while
// a login waits for another device (or the enterprise authentication page
// is open). It follows the account state and the login flow's phase,
// connects and disconnects the sessions with presence records, reconnects
// them after a drop, normalises and filters incoming messages, clears the
// account's retained campaigns and hands every action to the dispatcher and
// then to the observers.
//
// Everything runs on the main queue.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/foundation/runtime/notification_center.h"
#include "app/foundation/utils/weak_reference_array.h"
#include "app/messaging/mqtt/ruz_mqtt_session.h"
#include "app/service/watch/ruz_mac_notify_utility.h"
#include "app/shell/neighbours/login_neighbours.h"

class RuzMqttSessionManager final : public RuzMqttUtility,
                                    public RuzMqttSessionDelegate,
                                    public RuzMacNotifyUtilityDelegate,
                                    public std::enable_shared_from_this<RuzMqttSessionManager> {
public:
    using ConnectCompletion = std::function<void(const MqttOptionalError& error)>;

    // A failed configuration request of the business session is asked again
    // after 5, 10, 20, 40 and then every 80 s while the account is signed in.
    static constexpr int64_t kConfigRetryFirstS = 5;
    static constexpr int64_t kConfigRetryLongestS = 80;

    // The program's manager, made (and following the notifications) on the first call.
    static std::shared_ptr<RuzMqttSessionManager> defaultManager();
    // A manager of its own (tests): it follows the notifications from now on.
    static std::shared_ptr<RuzMqttSessionManager> create();
    ~RuzMqttSessionManager() override;

    // The program's end: both sessions disconnect (no presence), nothing reconnects.
    void disconnectAll();

    void connectMqtt();
    void disconnectMqtt();
    void connectMqttserver(ConnectCompletion completion);
    void _mqttConnectVerifyAccountWithAnonymous(bool anonymous);
    void _destroyLogonSession();
    std::string _effectiveIncomingMqttClientId();
    void _onAccountStateDidChange(const Notification& n);
    void _onLoginFlowPhaseDidChange(const Notification& n);
    static bool _shouldConnectLogonSessionForOtpCheckResult(int64_t result) { return result >= 3 && result <= 7; }
    void _handleMqttTopic(const std::string& topic, const Json::Value& response);
    void _handleMqttMsgWithData(const std::string& data, const std::optional<Json::Value>& normalizedResponse);
    void _dispatchMqttActionWithType(int64_t type, const Json::Value& response);
    void _handleMqttTerminalOnlineResponse(const Json::Value& response);

    const std::shared_ptr<RuzMqttSession>& session() const { return session_; }
    const std::shared_ptr<RuzMqttSession>& logonSession() const { return logonSession_; }
    WeakReferenceArray<RuzMqttActionObserver>& observerArray() { return observers_; }

    // RuzMqttUtility.
    void initializeClientidSuccess(ClientIdBlock success, FailedBlock failed) override;
    std::string preferredMqttClientId() override { return _effectiveIncomingMqttClientId(); }
    std::optional<std::string> mqtt_client_id() override;
    bool isLogonVerifySessionConnected() override;
    std::string logon_session_clintid() override;
    void connectLogonVerifySessionWithAnonymous(bool anonymous) override
    {
        _mqttConnectVerifyAccountWithAnonymous(anonymous);
    }
    void disconnectLogonVerifySession() override { _destroyLogonSession(); }
    void addWeakObserver(std::weak_ptr<RuzMqttActionObserver> observer) override;

    // RuzMqttSessionDelegate.
    void handleEvent(RuzMqttSession& session, MqttSessionEvent event, const MqttOptionalError& error) override;
    void newMessage(RuzMqttSession& session, const std::string& data, const std::string& topic, uint8_t qos,
                    bool retained, uint16_t mid) override;

    // RuzMacNotifyUtilityDelegate: a signed-in manager whose business
    // session went down while the machine slept or was offline reconnects.
    void receivedSystemAlive() override;

private:
    RuzMqttSessionManager() = default;
    void start();
    void reconnectStep(const std::shared_ptr<RuzMqttSession>& session);
    void retryConfigurationLater();
    void clearRetainedCampaign(RuzMqttSession& session, const std::string& topic, const Json::Value& payload);
    std::shared_ptr<RuzMqttSession> makeSession(const RuzMqttConfig& config);

    std::shared_ptr<RuzMqttSession> session_;
    std::shared_ptr<RuzMqttSession> logonSession_;
    bool logonSessionAnonymous_ = false;
    WeakReferenceArray<RuzMqttActionObserver> observers_;
    std::vector<NotificationToken> tokens_;
    int64_t configRetryCount_ = 0;
    uint64_t configRetryGeneration_ = 0;
    bool configRetryPending_ = false;
};
