// The status socket of the QR-code login against a WebSocket server on
// loopback: one "heart" a second on the virtual clock, the lifetime, the
// three notifications, and the reconnect delays after failures.
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include "app/foundation/runtime/notification_center.h"
#include "app/foundation/timer/global_timer.h"
#include "app/login/ui/socket_rocket_utility.h"
#include "app/login/ui/tests/login_screen.h"

namespace {

class SocketUtility : public LoginScreen {
protected:
    SocketUtility() : server("qr-status", QWebSocketServer::NonSecureMode)
    {
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server, &QWebSocketServer::newConnection, [this] {
            while (server.hasPendingConnections()) {
                QWebSocket* peer = server.nextPendingConnection();
                peers.push_back(peer);
                QObject::connect(peer, &QWebSocket::textMessageReceived,
                                 [this](const QString& t) { received.push_back(t.toStdString()); });
            }
        });
        for (const char* n : {kWebSocketDidOpenNote, kWebSocketDidCloseNote, kWebSocketdidReceiveMessageNote})
            tokens.push_back(NotificationCenter::Default().AddObserver(n, nullptr, [this](const Notification& note) {
                notes.push_back(note.name);
                if (note.name == kWebSocketdidReceiveMessageNote) messages.push_back(note.userInfo);
            }));
    }
    ~SocketUtility() override
    {
        SocketRocketUtility::resetForTesting();
        GlobalTimer::resetForTesting();
        for (auto& t : tokens) NotificationCenter::Default().RemoveObserver(t);
        for (QWebSocket* p : peers) p->deleteLater();
        server.close();
        drain();
    }
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(server.serverPort()) + "/qr"; }
    // Real events (the sockets) and the main queue until `done`, at most 5 s.
    bool until(const std::function<bool()>& done)
    {
        for (int i = 0; i < 500 && !done(); ++i) {
            QTest::qWait(10);
            scene.drain();
        }
        return done();
    }
    // A short real while for anything that would still follow.
    void settle()
    {
        for (int i = 0; i < 20; ++i) {
            QTest::qWait(10);
            scene.drain();
        }
    }
    size_t hearts() const { return size_t(std::count(received.begin(), received.end(), "heart")); }

    QWebSocketServer server;
    std::vector<QWebSocket*> peers;
    std::vector<std::string> received, notes;
    std::vector<Json::Value> messages;
    std::vector<NotificationToken> tokens;
};

TEST_F(SocketUtility, OneHeartASecondAndTheLifetime)
{
    auto& u = SocketRocketUtility::instance();
    u.SRWebSocketOpenWithURLString(url(), 3);
    ASSERT_TRUE(until([&] { return u.socketReadyState() == 1 && !peers.empty(); }));
    EXPECT_EQ(notes, std::vector<std::string>{kWebSocketDidOpenNote});
    EXPECT_TRUE(u.heartBeating());
    // The shared timer ticks at once when the heartbeat joins it: tick 1.
    ASSERT_TRUE(until([&] { return hearts() >= 1; }));
    for (size_t tick = 2; tick <= 3; ++tick) {
        advance(1000);
        ASSERT_TRUE(until([&] { return hearts() >= tick; })) << tick;
        EXPECT_EQ(hearts(), tick);
        EXPECT_NE(u.socket(), nullptr);
    }
    advance(1000);  // the fourth tick sends, then ends the lifetime
    ASSERT_TRUE(until([&] { return hearts() >= 4; }));
    EXPECT_EQ(u.socket(), nullptr);
    EXPECT_FALSE(u.heartBeating());
    advance(5000);
    EXPECT_EQ(hearts(), 4u);
    EXPECT_EQ(notes, std::vector<std::string>{kWebSocketDidOpenNote}) << "a lifetime's end posts no close";
}

TEST_F(SocketUtility, MessagesAndTheServersClose)
{
    auto& u = SocketRocketUtility::instance();
    u.SRWebSocketOpenWithURLString(url(), 60);
    ASSERT_TRUE(until([&] { return !peers.empty() && u.socketReadyState() == 1; }));
    peers[0]->sendTextMessage(R"({"statuscode":202,"reason":""})");
    peers[0]->sendTextMessage("not json");
    ASSERT_TRUE(until([&] { return messages.size() == 2; }));
    EXPECT_EQ(messages[0]["statuscode"].asInt(), 202);
    EXPECT_TRUE(messages[1].isNull());
    peers[0]->close();
    ASSERT_TRUE(until([&] { return std::count(notes.begin(), notes.end(), kWebSocketDidCloseNote) == 1; }));
    advance(10000);
    settle();
    EXPECT_EQ(server.hasPendingConnections(), false);
    EXPECT_EQ(peers.size(), 1u) << "a server's close does not reconnect";
    EXPECT_EQ(u.socket(), nullptr);
}

TEST_F(SocketUtility, FailuresReconnectAfterDoublingDelaysAndFinishStopsThem)
{
    // A server that takes each connection and drops it at once: every
    // handshake fails, on loopback, without a port another program may take.
    QTcpServer dropper;
    ASSERT_TRUE(dropper.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&dropper, &QTcpServer::newConnection, [&dropper] {
        while (dropper.hasPendingConnections()) dropper.nextPendingConnection()->abort();
    });
    const std::string dead = "ws://127.0.0.1:" + std::to_string(dropper.serverPort()) + "/qr";
    auto& u = SocketRocketUtility::instance();
    u.SRWebSocketOpenWithURLString(dead, 60);
    // Each failure schedules the next attempt: after 0 s, then 2, 4, 8 s.
    std::vector<double> seen;
    double last = u.reConnectTime();
    for (int attempt = 0; attempt < 4; ++attempt) {
        ASSERT_TRUE(until([&] { return u.reConnectTime() != last; })) << attempt;
        last = u.reConnectTime();
        seen.push_back(last);
        const int64_t delay = last == 2 ? 0 : int64_t(last / 2 * 1000);
        advance(delay + 10);
    }
    EXPECT_EQ(seen, (std::vector<double>{2, 4, 8, 16}));
    ASSERT_TRUE(until([&] { return u.reConnectTime() == 32; })) << u.reConnectTime();
    u.SRWebSocketFinish();
    advance(40000);
    settle();
    EXPECT_EQ(u.socket(), nullptr) << "a reconnect scheduled before the finish does not open";
    EXPECT_EQ(u.reConnectTime(), 32);
}

}  // namespace
