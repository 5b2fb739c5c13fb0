// The status socket of the QR-code login against a WebSocket server on
// loopback: one "heart" a second on the virtual clock, the lifetime, the
// three notifications, and the reconnect delays after failures.
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include "netlibs/kwstream/tests/test_pki.h"
#include "testing/webapi/webapi_server.h"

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
        SocketRocketUtility::setOpenerForTesting({});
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
    // Every handshake the utility starts goes where `route` says (by the
    // attempt's number from 0); the addresses asked for are kept.
    void routeOpens(std::function<QUrl(size_t)> route)
    {
        SocketRocketUtility::setOpenerForTesting([this, route](QWebSocket* s, const QUrl& asked) {
            opened.push_back(asked.toString().toStdString());
            openedAt.push_back(scene.rt().NowMs());
            s->open(route(opened.size() - 1));
        });
    }
    // A TCP server that takes each connection and drops it at once: every
    // handshake there fails, on loopback.
    void startDropper()
    {
        ASSERT_TRUE(dropper.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&dropper, &QTcpServer::newConnection, [this] {
            while (dropper.hasPendingConnections()) dropper.nextPendingConnection()->abort();
        });
    }
    QUrl dead() const { return QUrl(QString("ws://127.0.0.1:%1/qr").arg(dropper.serverPort())); }

    QWebSocketServer server;
    std::vector<QWebSocket*> peers;
    std::vector<std::string> received, notes;
    std::vector<Json::Value> messages;
    std::vector<NotificationToken> tokens;
    std::vector<std::string> opened;
    std::vector<int64_t> openedAt;
    QTcpServer dropper;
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

TEST_F(SocketUtility, AnOpenAfterTwoFailuresStartsTheDelaysAgain)
{
    startDropper();
    const QUrl live(QString::fromStdString(url()));
    routeOpens([&](size_t n) { return n < 2 ? dead() : live; });
    auto& u = SocketRocketUtility::instance();
    u.SRWebSocketOpenWithURLString(url(), 60);
    ASSERT_TRUE(until([&] { return u.reConnectTime() == 2; }));  // failure 1: again after 0 s
    ASSERT_TRUE(until([&] { return u.reConnectTime() == 4; }));  // failure 2: again after 2 s
    advance(2000);
    ASSERT_TRUE(until([&] { return u.socketReadyState() == 1; }));
    EXPECT_EQ(u.reConnectTime(), 0) << "an open restarts the delays";
    EXPECT_EQ(opened, std::vector<std::string>(3, url())) << "every attempt asks for the same address";
    EXPECT_EQ(std::count(notes.begin(), notes.end(), kWebSocketDidOpenNote), 1);
    // The next failure is retried at once again, then after 2 s.
    const int64_t failedAt = scene.rt().NowMs();
    routeOpens([&](size_t) { return dead(); });
    Q_EMIT u.socket()->error(QAbstractSocket::RemoteHostClosedError);
    ASSERT_TRUE(until([&] { return opened.size() == 4 && u.reConnectTime() == 4 && !u.socket(); }));
    EXPECT_EQ(openedAt[3], failedAt);
}

TEST_F(SocketUtility, EightFailuresAreRetriedSevenTimesWithDoublingDelays)
{
    startDropper();
    routeOpens([&](size_t) { return dead(); });
    auto& u = SocketRocketUtility::instance();
    const int64_t start = scene.rt().NowMs();
    u.SRWebSocketOpenWithURLString(url(), 600);
    // Each attempt fails on loopback at once; the clock then jumps to the
    // moment the next one is due.
    for (int round = 0; round < 16 && opened.size() < 8; ++round) {
        const size_t n = opened.size();
        ASSERT_TRUE(until([&] { return opened.size() > n || (!u.socket() && u.reConnectTime() > 0); })) << n;
        if (opened.size() > n) continue;  // the retry after 0 s is made already
        advance(int64_t(u.reConnectTime() / 2 * 1000));
    }
    ASSERT_EQ(opened.size(), 8u);
    ASSERT_TRUE(until([&] { return u.reConnectTime() == 128 && !u.socket(); })) << u.reConnectTime();
    advance(600000);
    settle();
    EXPECT_EQ(opened.size(), 8u) << "the eighth failure is not retried";
    std::vector<int64_t> gaps;
    for (size_t i = 1; i < openedAt.size(); ++i) gaps.push_back((openedAt[i] - openedAt[i - 1]) / 1000);
    EXPECT_EQ(gaps, (std::vector<int64_t>{0, 2, 4, 8, 16, 32, 64}));
    EXPECT_EQ(openedAt[0], start);
    EXPECT_TRUE(notes.empty());
}

TEST_F(SocketUtility, AHeartbeatOnAClosedConnectionReconnectsToTheSameAddressButNotAfterTheFinish)
{
    const QUrl live(QString::fromStdString(url()));
    routeOpens([&](size_t) { return live; });
    auto& u = SocketRocketUtility::instance();
    u.SRWebSocketOpenWithURLString(url(), 60);
    ASSERT_TRUE(until([&] { return u.socketReadyState() == 1 && hearts() >= 1; }));
    // The connection goes away without a word to the utility.
    QWebSocket* s = u.socket();
    s->blockSignals(true);
    s->abort();
    s->blockSignals(false);
    ASSERT_EQ(u.socketReadyState(), 3);
    advance(1000);  // the heartbeat finds it closed
    ASSERT_TRUE(until([&] { return peers.size() == 2 && u.socketReadyState() == 1; }));
    EXPECT_EQ(opened, std::vector<std::string>(2, url()));
    EXPECT_EQ(peers[1]->requestUrl().path(), "/qr");
    // After the finish a send does nothing, a closed connection included.
    u.SRWebSocketFinish();
    u.sendData("heart");
    advance(5000);
    settle();
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_EQ(u.socket(), nullptr);
}

TEST_F(SocketUtility, AReplacedConnectionsCallbacksPostNothing)
{
    auto& u = SocketRocketUtility::instance();
    u.SRWebSocketOpenWithURLString(url(), 60);
    ASSERT_TRUE(until([&] { return u.socketReadyState() == 1 && peers.size() == 1; }));
    // The QR screen's way with a new code: finish the old one, open the new.
    u.SRWebSocketFinish();
    u.SRWebSocketOpenWithURLString(url(), 60);
    ASSERT_TRUE(until([&] { return u.socketReadyState() == 1 && peers.size() == 2; }));
    notes.clear();
    peers[0]->sendTextMessage(R"({"statuscode":200})");
    peers[0]->close();
    peers[1]->sendTextMessage(R"({"statuscode":202})");
    ASSERT_TRUE(until([&] { return messages.size() == 1; }));
    settle();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["statuscode"].asInt(), 202);
    EXPECT_EQ(notes, std::vector<std::string>{kWebSocketdidReceiveMessageNote}) << "no close from the old one";
    EXPECT_NE(u.socket(), nullptr);
}

TEST_F(SocketUtility, ALifetimeEndingWhileAReconnectWaitsOpensNothingMore)
{
    startDropper();
    const QUrl live(QString::fromStdString(url()));
    routeOpens([&](size_t n) { return n == 0 ? live : dead(); });
    auto& u = SocketRocketUtility::instance();
    u.SRWebSocketOpenWithURLString(url(), 3);
    ASSERT_TRUE(until([&] { return u.socketReadyState() == 1 && hearts() == 1; }));  // tick 1 at the open
    // The connection fails; the retry at once fails too, the next waits 2 s.
    Q_EMIT u.socket()->error(QAbstractSocket::RemoteHostClosedError);
    ASSERT_TRUE(until([&] { return opened.size() == 2 && u.reConnectTime() == 4 && !u.socket(); }));
    EXPECT_TRUE(u.heartBeating()) << "the heartbeat stays through a failure";
    advance(1000);  // tick 2
    advance(1000);  // tick 3, and the retry after 2 s fails: the next waits 4 s
    ASSERT_TRUE(until([&] { return opened.size() == 3 && u.reConnectTime() == 8 && !u.socket(); }));
    settle();
    advance(1000);  // tick 4: the lifetime is over with the reconnect pending
    EXPECT_FALSE(u.heartBeating());
    EXPECT_EQ(GlobalTimer_mqtt::defaultObj().observerCount(), 0u);
    EXPECT_TRUE(u.urlString().empty());
    advance(60000);
    settle();
    EXPECT_EQ(opened.size(), 3u) << "nothing opens after the code's lifetime";
    EXPECT_EQ(u.socket(), nullptr);
    EXPECT_EQ(hearts(), 1u);
}

TEST_F(SocketUtility, AServerCertificateOfAnotherCaOpensNothing)
{
    zvtest::TestCA ca("made for this test");
    zvtest::KeyAndCert leaf = ca.Issue("127.0.0.1", "IP:127.0.0.1");
    QWebSocketServer secure("qr-status-tls", QWebSocketServer::SecureMode);
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setLocalCertificate(QSslCertificate(QByteArray::fromStdString(leaf.CertPem()), QSsl::Pem));
    conf.setPrivateKey(
        QSslKey(QByteArray::fromStdString(zv_test::PrivateKeyPem(leaf.key.get())), QSsl::Ec, QSsl::Pem));
    conf.setPeerVerifyMode(QSslSocket::VerifyNone);
    secure.setSslConfiguration(conf);
    ASSERT_TRUE(secure.listen(QHostAddress::LocalHost, 0));
    int accepted = 0;
    QObject::connect(&secure, &QWebSocketServer::newConnection, [&] {
        while (secure.hasPendingConnections()) {
            ++accepted;
            secure.nextPendingConnection()->deleteLater();
        }
    });
    const std::string wss = "wss://127.0.0.1:" + std::to_string(secure.serverPort()) + "/qr";
    // The server works for a client that trusts the test's CA.
    QWebSocket control;
    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    trusting.setCaCertificates({QSslCertificate(QByteArray::fromStdString(ca.ca().CertPem()), QSsl::Pem)});
    control.setSslConfiguration(trusting);
    control.open(QUrl(QString::fromStdString(wss)));
    ASSERT_TRUE(until([&] { return accepted == 1; })) << "the control client never got through";
    control.close();
    auto& u = SocketRocketUtility::instance();
    u.SRWebSocketOpenWithURLString(wss, 60);
    ASSERT_TRUE(until([&] { return u.reConnectTime() == 2; })) << "the handshake fails";
    settle();
    EXPECT_EQ(accepted, 1) << "the utility's handshake never reached the server's upgrade";
    EXPECT_TRUE(notes.empty());
    EXPECT_FALSE(u.heartBeating());
    u.SRWebSocketFinish();
    secure.close();
}

}  // namespace
