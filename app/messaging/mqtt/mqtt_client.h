// The MQTT client a session drives: one connection at a time to the broker
// of its transport, MQTT 3.1.1 with a clean session. Every call is made on
// the main queue and every completion and listener call arrives there.
// The program's client is libmosquitto's (mosquitto_client.h); tests of the
// session manager install a factory of recording fakes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

enum class MqttSessionStatus { kCreated, kConnecting, kConnected, kDisconnecting, kClosed, kError };

// What a connection reports. The wire cannot tell a broker's close from a
// lost connection in MQTT 3.1.1, so kConnectionClosedByBroker is never
// raised; it stays for the handling that names it.
enum class MqttSessionEvent {
    kConnected,
    kConnectionRefused,
    kConnectionClosed,
    kConnectionError,
    kProtocolError,
    kConnectionClosedByBroker,
};

const char* MqttSessionEventName(MqttSessionEvent event);
const char* MqttSessionStatusName(MqttSessionStatus status);

struct MqttError {
    int64_t code = 0;
    std::string text;
};
using MqttOptionalError = std::optional<MqttError>;

// Where a session connects and how: plain TCP, or TLS 1.2 and later with the
// broker's certificate checked against the system's roots and the extra CA
// certificates, and against the host name.
struct MqttTransport {
    enum class Kind { kTcp, kTls };
    Kind kind = Kind::kTcp;
    std::string host;
    uint32_t port = 0;
    std::string ca_pem;  // TLS: PEM certificates trusted besides the system's

    bool tls() const { return kind == Kind::kTls; }
};

struct MqttConnectOptions {
    std::string client_id;
    std::string user_name;
    std::string password;
    bool will_flag = false;
    std::string will_topic;
    uint8_t will_qos = 0;
    bool will_retain = false;
    std::string will_payload;
    int keep_alive_s = 60;
    std::shared_ptr<const MqttTransport> transport;
};

class MqttClientListener {
public:
    virtual ~MqttClientListener() = default;
    // A failed or lost connection gives its event with an error, then one
    // kConnectionClosed without one; a disconnect asked for gives the
    // closed event alone.
    virtual void clientEvent(MqttSessionEvent event, const MqttOptionalError& error) = 0;
    virtual void clientMessage(const std::string& payload, const std::string& topic, uint8_t qos, bool retained,
                               uint16_t mid) = 0;
};

class MqttClient {
public:
    using Completion = std::function<void(const MqttOptionalError& error)>;
    using Factory = std::function<std::unique_ptr<MqttClient>()>;

    virtual ~MqttClient() = default;

    virtual MqttSessionStatus status() const = 0;
    // `done` once: no error when the broker accepted, else the reason.
    virtual void connect(const MqttConnectOptions& options, Completion done) = 0;
    virtual void disconnect() = 0;
    // `done` once, when the broker answered or the connection ended.
    virtual void subscribe(const std::string& topic, uint8_t qos, Completion done) = 0;
    // `done` once: when the message went out (QoS 0) or was acknowledged,
    // or with an error when the connection ended first.
    virtual void publish(const std::string& topic, const std::string& payload, bool retain, uint8_t qos,
                         Completion done) = 0;

    void setListener(std::weak_ptr<MqttClientListener> listener) { listener_ = std::move(listener); }

    // A client of the installed factory, else libmosquitto's.
    static std::unique_ptr<MqttClient> make();
    // Returns the previous factory; an empty one restores libmosquitto's.
    static Factory setFactory(Factory factory);

protected:
    std::shared_ptr<MqttClientListener> listener() const { return listener_.lock(); }

private:
    std::weak_ptr<MqttClientListener> listener_;
};
