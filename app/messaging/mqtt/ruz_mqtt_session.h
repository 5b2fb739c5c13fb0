// The application's MQTT session: built from the configuration the web API
// hands out, it picks the transport, sets the will and the credentials,
// subscribes the readable topics, publishes this computer's presence and
// reconnects on a back-off that turns into a configuration reload after five
// tries. RuzMqttSession_main, the class the manager makes for both of its
// sessions, also tells the web API when it announces this computer online.
// The action codes of incoming messages are class operations here too.
//
// Everything runs on the main queue. Connection events and messages go to
// the delegate, the session manager.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/messaging/mqtt/mqtt_client.h"
#include "app/messaging/mqtt/ruz_mqtt_config.h"

class RuzMqttSession;

class RuzMqttSessionDelegate {
public:
    virtual ~RuzMqttSessionDelegate() = default;
    virtual void handleEvent(RuzMqttSession& session, MqttSessionEvent event, const MqttOptionalError& error) = 0;
    virtual void newMessage(RuzMqttSession& session, const std::string& data, const std::string& topic, uint8_t qos,
                            bool retained, uint16_t mid) = 0;
};

class RuzMqttSession : public MqttClientListener, public std::enable_shared_from_this<RuzMqttSession> {
public:
    using ErrorHandler = std::function<void(const MqttOptionalError& error)>;
    using ReloadHandler = std::function<void(bool ok)>;

    static constexpr int64_t kTerminalType = 4;
    static constexpr int64_t kFirstReconnectDelayS = 5;
    static constexpr int64_t kLongestReconnectDelayS = 80;
    // Scheduled tries before a configuration reload comes first.
    static constexpr int64_t kReconnectsBeforeReload = 5;

    static std::shared_ptr<RuzMqttSession> initWithDictionary(const RuzMqttConfig& config,
                                                              std::weak_ptr<RuzMqttSessionDelegate> delegate);
    ~RuzMqttSession() override;

    void updateSessionWithDictionary(const RuzMqttConfig& config);
    void _setupTransportWithBroker(const RuzMqttBroker& broker, bool forceCreate);
    void _setupSessionPropertiesWithDictionary(const RuzMqttConfig& config);
    void subscribeTopics();
    virtual void pushOnlineMessage(bool online, ErrorHandler publishHandler);
    // Offline and published: disconnects.
    void pushOnlineMessage(bool online);
    void reconnectWithConnectHandler(ErrorHandler handler);
    void reloadSessionToken(ReloadHandler handler);

    // The client's session operations.
    void connectWithConnectHandler(ErrorHandler handler);
    void disconnect();
    void publishData(const std::string& data, const std::string& topic, bool retain, uint8_t qos, ErrorHandler handler);
    MqttSessionStatus status() const { return client_->status(); }
    bool connected() const { return status() == MqttSessionStatus::kConnected; }
    // A reconnect scheduled by reconnectWithConnectHandler is still to run.
    bool hasScheduledReconnect() const { return scheduled_ != 0; }
    // Forgets the scheduled reconnect (a session the manager replaces).
    void cancelScheduledReconnect() { scheduled_ = 0; ++schedule_generation_; }

    const std::shared_ptr<const MqttTransport>& transport() const { return transport_; }
    const MqttConnectOptions& options() const { return options_; }
    const std::optional<std::vector<RuzMqttTopic>>& topics() const { return topics_; }
    const std::optional<std::vector<RuzMqttTopic>>& extend_topics() const { return extend_topics_; }
    const std::string& push_topic() const { return push_topic_; }
    bool push_retainFlag() const { return push_retainFlag_; }
    uint8_t push_qosLevel() const { return push_qosLevel_; }
    int64_t reconnectCount() const { return reconnectCount_; }
    int64_t reconnectTimeout() const { return reconnectTimeout_; }
    int64_t terminalType() const { return kTerminalType; }
    const std::string& ruz_client_id() const { return options_.client_id; }

    // The action code of a payload (its top-level "action").
    static int64_t _handleMqttMsgWithData(const std::string& data);
    static int64_t actionTypeForPayload(const Json::Value& payload);
    // "Unknown" for a code outside the table.
    static std::string nameForActionType(int64_t type);

    // MqttClientListener.
    void clientEvent(MqttSessionEvent event, const MqttOptionalError& error) override;
    void clientMessage(const std::string& payload, const std::string& topic, uint8_t qos, bool retained,
                       uint16_t mid) override;

protected:
    RuzMqttSession();
    void setup(const RuzMqttConfig& config, std::weak_ptr<RuzMqttSessionDelegate> delegate);
    // Publishes the presence record; `completion` gets the publish result.
    void publishPresence(bool online, std::function<void(const MqttOptionalError&)> completion);

private:
    void scheduleReconnect(ErrorHandler handler);

    std::unique_ptr<MqttClient> client_;
    std::weak_ptr<RuzMqttSessionDelegate> delegate_;
    std::shared_ptr<const MqttTransport> transport_;
    MqttConnectOptions options_;
    std::optional<std::vector<RuzMqttTopic>> topics_;
    std::optional<std::vector<RuzMqttTopic>> extend_topics_;
    std::string push_topic_;
    bool push_retainFlag_ = false;
    uint8_t push_qosLevel_ = 0;
    int64_t reconnectCount_ = 0;
    int64_t reconnectTimeout_ = kFirstReconnectDelayS;
    int scheduled_ = 0;
    uint64_t schedule_generation_ = 0;
};

// The session class the manager makes: an online presence also sends the
// online notice to the web API while the machine is awake and online.
class RuzMqttSession_main final : public RuzMqttSession {
public:
    static std::shared_ptr<RuzMqttSession_main> initWithDictionary(const RuzMqttConfig& config,
                                                                   std::weak_ptr<RuzMqttSessionDelegate> delegate);
    using RuzMqttSession::pushOnlineMessage;
    void pushOnlineMessage(bool online, ErrorHandler publishHandler) override;

private:
    RuzMqttSession_main() = default;
};
