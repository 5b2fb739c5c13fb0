// The application's one WebSocket connection (the QR-code login follows its
// code's state on it): open with a lifetime in seconds, a "heart" text every
// second on its own one-second timer (GlobalTimer_mqtt), the lifetime counted
// down by it (its end also drops a pending reconnect),
// each message parsed as JSON and posted, a reconnect after a failure with
// the delays 0, 2, 4 ... 64 s on the runtime's clock. TLS follows the request
// layer's trust (its provider CA and private root, its certificate switch).
// Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWebSocket>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

inline constexpr const char* kWebSocketDidOpenNote = "kWebSocketDidOpenNote";
inline constexpr const char* kWebSocketDidCloseNote = "kWebSocketDidCloseNote";
// User info: the message parsed as JSON (null when it is no JSON).
inline constexpr const char* kWebSocketdidReceiveMessageNote = "kWebSocketdidReceiveMessageNote";

class SocketRocketUtility : public QObject {
    Q_OBJECT
public:
    static constexpr double kMaxReconnectSeconds = 64;

    static SocketRocketUtility& instance();
    // Tests: a new utility for the next instance() (the old one closed).
    static void resetForTesting();

    // `timeout` = seconds, then open.
    void SRWebSocketOpenWithURLString(const std::string& url, int64_t timeout);
    // Only without a connection and for a non-empty URL.
    void SRWebSocketOpenWithURLString(const std::string& url);
    // Closes without a notification; the heartbeat stops.
    void SRWebSocketClose();
    // No sends and no reconnects (a pending one included) until the next open.
    void SRWebSocketFinish();
    void sendData(const std::string& text);
    void reConnect();
    void globalTimerPassed();
    void ping();
    // 0 connecting, 1 open, 2 closing, 3 closed (0 without a connection).
    int socketReadyState() const;

    QWebSocket* socket() const { return socket_; }
    const std::string& urlString() const { return urlString_; }
    bool finish() const { return finish_; }
    int64_t timeout() const { return timeout_; }
    double reConnectTime() const { return reConnectTime_; }
    bool heartBeating() const { return bool(heart_); }

    // Tests: what starts a connection's handshake (by default QWebSocket::open);
    // an empty function restores it.
    static void setOpenerForTesting(std::function<void(QWebSocket*, const QUrl&)> opener);

private:
    class HeartBeat;
    SocketRocketUtility() = default;
    void initHeartBeat();
    void destoryHeartBeat();
    void webSocketDidOpen(QWebSocket* s);
    void didFail(QWebSocket* s);
    void didClose(QWebSocket* s);
    void didReceive(QWebSocket* s, const QByteArray& bytes);
    void drop(QWebSocket* s);

    QPointer<QWebSocket> socket_;
    std::string urlString_;
    bool finish_ = false;
    int64_t timeout_ = 0;
    double reConnectTime_ = 0;
    uint64_t generation_ = 0;
    std::shared_ptr<HeartBeat> heart_;
};
