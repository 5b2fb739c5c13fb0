// The MQTT client on libmosquitto. Each connection runs on a worker thread
// of its own, which does everything that can block (the name lookup, the
// TCP connect, the TLS handshake, the loop and its end) and posts what
// happens to the main queue, where it reaches the client through a weak
// reference: a client dropped meanwhile gets nothing. The library's own
// reconnect is never used (its loop is driven one step at a time and the
// thread ends with the connection). TLS goes through an OpenSSL context of
// ours: TLS 1.2 or later, the system's roots plus the transport's CA
// certificates, the peer's certificate checked and its name matched to
// the broker host. The library's log reaches ours at error level, with the
// password, should it ever appear, replaced.
//
// Threads: main queue for every public call; one worker per connection,
// detached, counted so that tests and the program's end can wait for them.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "app/messaging/mqtt/mqtt_client.h"

class MosquittoClient final : public MqttClient {
public:
    MosquittoClient();
    ~MosquittoClient() override;
    MosquittoClient(const MosquittoClient&) = delete;
    MosquittoClient& operator=(const MosquittoClient&) = delete;

    MqttSessionStatus status() const override;
    void connect(const MqttConnectOptions& options, Completion done) override;
    void disconnect() override;
    void subscribe(const std::string& topic, uint8_t qos, Completion done) override;
    void publish(const std::string& topic, const std::string& payload, bool retain, uint8_t qos,
                 Completion done) override;

    // Connection threads still running (they end soon after their client
    // disconnected or was dropped).
    static int RunningThreads();
    // Waits up to `timeout_ms` for every connection thread to end; true when none is left.
    static bool WaitForThreads(int64_t timeout_ms);

    struct Link;
    struct State;

private:
    std::shared_ptr<State> state_;
};
