// A plain MQTT client for tests and the test peer: connects as a broker
// user (over TLS with a CA file when given), subscribes, publishes and keeps
// every message it receives. libmosquitto's own thread runs the connection;
// every wait is bounded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace zv_test {

struct MqttTestMessage {
    std::string topic;
    std::string payload;
    int qos = 0;
    bool retain = false;
};

class MqttTestClient {
public:
    MqttTestClient();
    ~MqttTestClient();
    MqttTestClient(const MqttTestClient&) = delete;
    MqttTestClient& operator=(const MqttTestClient&) = delete;

    // Connects and waits for the broker's answer (at most `limit`).
    bool Connect(const std::string& host, uint16_t port, const std::string& user, const std::string& password,
                 const std::string& client_id, const std::string& ca_file, std::string& error,
                 std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Subscribes and waits for the broker's answer; a reconnect of the
    // library's (after the broker restarted) subscribes again.
    bool Subscribe(const std::string& filter, int qos, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Publishes and waits until it went out.
    bool Publish(const std::string& topic, const std::string& payload, bool retain, int qos = 0,
                 std::chrono::milliseconds limit = std::chrono::seconds(10));
    void Disconnect();

    std::vector<MqttTestMessage> Messages() const;
    // Waits until some message satisfies `match`; returns it in `out`.
    bool WaitFor(const std::function<bool(const MqttTestMessage&)>& match, MqttTestMessage* out,
                 std::chrono::milliseconds limit);
    // Calls `each` for every message as it arrives (on libmosquitto's thread).
    void OnMessage(std::function<void(const MqttTestMessage&)> each);

private:
    static void ConnectCb(mosquitto*, void*, int);
    static void SubscribeCb(mosquitto*, void*, int, int, const int*);
    static void PublishCb(mosquitto*, void*, int);
    static void MessageCb(mosquitto*, void*, const mosquitto_message*);

    mosquitto* mosq_ = nullptr;
    bool loop_ = false;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    int connack_ = -1;
    std::vector<int> acked_;
    std::vector<std::pair<std::string, int>> filters_;
    int connacks_ = 0;
    std::vector<MqttTestMessage> messages_;
    std::function<void(const MqttTestMessage&)> each_;
};

}  // namespace zv_test
