/*
 * Keeps one WebSocket alive for a limited time and reports its events through the notification
 * center. Opening creates a socket whose signals lead to the private handlers; each handler
 * compares its socket with socket_, so late signals of a replaced connection start no reconnect
 * and post nothing. A successful open starts the heartbeat, whose ticks send a text and count
 * timeout_ down until the connection is closed. A failure schedules a reopen with growing delays,
 * while a close by the peer ends the connection without one. generation_ ties a scheduled reopen
 * to the state it was made in: once the number changes, the reopen does nothing.
 */
#include "app/login/ui/socket_rocket_utility.h"

#include <json/json.h>

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>

#include "app/api/base_http_request_mgr.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/provider_settings.h"
#include "app/foundation/platform/system_log.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/runtime/notification_center.h"
#include "app/foundation/timer/global_timer.h"

namespace {
void Log(const std::string& line) { WriteSystemLog(line); }

std::function<void(QWebSocket*, const QUrl&)>& Opener()
{
    static std::function<void(QWebSocket*, const QUrl&)> o;
    return o;
}

std::unique_ptr<SocketRocketUtility>& UtilitySlot()
{
    static std::unique_ptr<SocketRocketUtility> s;
    return s;
}

// The request layer's trust for the socket's TLS.
QSslConfiguration Trust()
{
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    // The extra certificates are added to the default authorities and do not replace them. Without
    // provider settings, a ca_file or the bundled resource, that source is simply left out.
    QList<QSslCertificate> cas = conf.caCertificates();
    if (auto s = ProviderSettings::Current()) {
        const std::string ca = s->String("ca_file");
        if (!ca.empty()) cas += QSslCertificate::fromPath(QString::fromStdString(ca), QSsl::Pem);
    }
    if (auto b = Bundle::Current())
        if (auto der = b->ReadResource("ZovoPrivateRoot", "cer"))
            cas += QSslCertificate::fromData(QByteArray::fromStdString(*der), QSsl::Der);
    conf.setCaCertificates(cas);
    if (BaseHttpRequestMgr::defaultMgr().isIgnoreAuth()) conf.setPeerVerifyMode(QSslSocket::VerifyNone);
    return conf;
}
}  // namespace

// The timer is given this small shared object because the utility itself is held by a unique_ptr.
// The QPointer turns a tick into a no-op once the owner is gone.
class SocketRocketUtility::HeartBeat : public GlobalTimerDelegate_mqtt {
public:
    explicit HeartBeat(SocketRocketUtility* owner) : owner_(owner) {}
    void globalTimerPassed() override
    {
        if (owner_) owner_->globalTimerPassed();
    }

private:
    QPointer<SocketRocketUtility> owner_;
};

SocketRocketUtility& SocketRocketUtility::instance()
{
    auto& s = UtilitySlot();
    if (!s) s.reset(new SocketRocketUtility());
    return *s;
}

void SocketRocketUtility::resetForTesting()
{
    auto& s = UtilitySlot();
    if (s) {
        s->SRWebSocketFinish();
        // Closing returns early when there is no socket, yet the heartbeat may still run while a
        // reconnect is pending, so it is stopped here as well.
        s->destoryHeartBeat();
    }
    s.reset();
}

void SocketRocketUtility::SRWebSocketOpenWithURLString(const std::string& url, int64_t timeout)
{
    // Stored even when the open below is ignored because a connection already exists; that
    // connection then counts down from the new value.
    timeout_ = timeout;
    SRWebSocketOpenWithURLString(url);
}

void SocketRocketUtility::SRWebSocketOpenWithURLString(const std::string& url)
{
    // An existing connection is not replaced: to follow another address, close first.
    if (socket_ || url.empty()) return;
    finish_ = false;
    urlString_ = url;
    // Cancels a reconnect still waiting for its delay, which would otherwise open the older
    // address later.
    ++generation_;
    auto* s = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    s->setSslConfiguration(Trust());
    socket_ = s;
    // The address carries the code's key: only its origin goes to the log.
    const QUrl u(QString::fromStdString(url));
    Log("请求的websocket地址：" + u.adjusted(QUrl::RemoveQuery | QUrl::RemovePath).toString().toStdString());
    connect(s, &QWebSocket::connected, this, [this, s] { webSocketDidOpen(s); });
    connect(s, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, [this, s](QAbstractSocket::SocketError) { didFail(s); });
    connect(s, &QWebSocket::disconnected, this, [this, s] { didClose(s); });
    connect(s, &QWebSocket::textMessageReceived, this, [this, s](const QString& t) { didReceive(s, t.toUtf8()); });
    connect(s, &QWebSocket::binaryMessageReceived, this, [this, s](const QByteArray& b) { didReceive(s, b); });
    connect(s, &QWebSocket::pong, this, [](quint64, const QByteArray& payload) {
        Log("reply===" + payload.toStdString());
    });
    if (Opener())
        Opener()(s, u);
    else
        s->open(u);
}

void SocketRocketUtility::setOpenerForTesting(std::function<void(QWebSocket*, const QUrl&)> opener)
{
    Opener() = std::move(opener);
}

void SocketRocketUtility::drop(QWebSocket* s)
{
    if (!s) return;
    // Disconnected before abort(), so that the abort does not come back as didClose. Deletion is
    // deferred because didFail calls this from within the socket's own signal.
    s->disconnect(this);
    s->abort();
    s->deleteLater();
}

void SocketRocketUtility::SRWebSocketClose()
{
    if (!socket_) return;
    QWebSocket* s = socket_;
    // Cleared and disconnected before close(), so closing from this side does not reach didClose
    // and posts no notification.
    socket_ = nullptr;
    s->disconnect(this);
    s->close();
    s->deleteLater();
    urlString_.clear();
    destoryHeartBeat();
}

void SocketRocketUtility::SRWebSocketFinish()
{
    finish_ = true;
    ++generation_;  // a reconnect already scheduled does not open any more
    SRWebSocketClose();
}

// Text is sent only on an open connection and is not queued. While connecting it is dropped; on a
// closing or closed socket it is dropped too, but a reconnect is started.
void SocketRocketUtility::sendData(const std::string& text)
{
    if (!socket_ || finish_) return;
    switch (socketReadyState()) {
    case 1:
        socket_->sendTextMessage(QString::fromStdString(text));
        break;
    case 0:
        Log("正在连接中，重连后其他方法会去自动同步数据");
        break;
    default:
        if (!finish_) reConnect();
        break;
    }
}

void SocketRocketUtility::reConnect()
{
    if (socket_) {
        QWebSocket* s = socket_;
        socket_ = nullptr;
        drop(s);
        destoryHeartBeat();
    }
    // The delays run 0, 2, 4, 8, 16, 32 and 64 seconds; the next value, 128, is over the limit and
    // nothing more is scheduled. Only a connection that opens sets the delay back to 0.
    if (reConnectTime_ > kMaxReconnectSeconds) return;
    const uint64_t generation = generation_;
    // Copied, because urlString_ may be cleared or changed before the delay ends.
    const std::string url = urlString_;
    QPointer<SocketRocketUtility> self(this);
    MainQueue::After(int64_t(reConnectTime_ * 1000), [self, generation, url] {
        if (!self || self->finish_ || self->generation_ != generation) return;
        self->socket_ = nullptr;
        Log("重连");
        self->SRWebSocketOpenWithURLString(url);
    });
    reConnectTime_ = reConnectTime_ == 0 ? 2 : reConnectTime_ * 2;
}

void SocketRocketUtility::initHeartBeat()
{
    // After a failure the old heartbeat is still running when the socket reopens. A second one
    // would count the lifetime down twice as fast.
    if (heart_) return;
    heart_ = std::make_shared<HeartBeat>(this);
    GlobalTimer_mqtt::addObserver(heart_);
}

void SocketRocketUtility::destoryHeartBeat()
{
    if (!heart_) return;
    GlobalTimer_mqtt::removeObserver(heart_);
    heart_.reset();
}

void SocketRocketUtility::globalTimerPassed()
{
    // The text goes out before the count is checked, so the closing tick sends one too. With
    // timeout_ at 3, three ticks bring it to 0 and the fourth closes. Counting begins with the
    // first successful open, since only that starts the heartbeat.
    sendData("heart");
    if (timeout_ >= 1) {
        --timeout_;
        return;
    }
    // The lifetime is over. While a reconnect is pending there is no
    // connection to close: its end drops the pending reopen and the heartbeat
    // too, or the code would be followed after it expired.
    if (!socket_) {
        ++generation_;
        urlString_.clear();
        destoryHeartBeat();
        return;
    }
    SRWebSocketClose();
}

void SocketRocketUtility::ping()
{
    // State 1 implies a socket, so no separate null check is needed.
    if (socketReadyState() == 1) socket_->ping();
}

int SocketRocketUtility::socketReadyState() const
{
    // No connection reads the same as connecting, so callers that must tell them apart have to
    // look at socket_ too.
    if (!socket_) return 0;
    switch (socket_->state()) {
    case QAbstractSocket::ConnectedState: return 1;
    case QAbstractSocket::ClosingState: return 2;
    case QAbstractSocket::UnconnectedState: return 3;
    default: return 0;
    }
}

void SocketRocketUtility::webSocketDidOpen(QWebSocket* s)
{
    reConnectTime_ = 0;
    initHeartBeat();
    if (s != socket_) return;
    Log("************************** socket 连接成功************************** ");
    NotificationCenter::Default().Post(kWebSocketDidOpenNote);
}

void SocketRocketUtility::didFail(QWebSocket* s)
{
    if (s != socket_) return;
    Log("************************** socket 连接失败************************** ");
    // Cleared before reConnect, which therefore skips its own cleanup and leaves the heartbeat
    // running: the lifetime goes on counting while the reopen waits.
    socket_ = nullptr;
    drop(s);
    reConnect();
}

void SocketRocketUtility::didClose(QWebSocket* s)
{
    if (s != socket_) return;
    Log("************************** socket连接断开************************** ");
    Log("被关闭连接，code:" + std::to_string(int(s->closeCode())) + ",reason:" + s->closeReason().toStdString() +
        ",wasClean:" + std::to_string(s->closeCode() == QWebSocketProtocol::CloseCodeNormal ? 1 : 0));
    // Closed before the notification goes out, so that an observer can open a new connection at
    // once; with socket_ still set, that open would be ignored.
    SRWebSocketClose();
    NotificationCenter::Default().Post(kWebSocketDidCloseNote);
}

void SocketRocketUtility::didReceive(QWebSocket* s, const QByteArray& bytes)
{
    if (s != socket_) return;
    Log("************************** socket收到数据了************************** ");
    Json::Value parsed;
    Json::CharReaderBuilder b;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    // Only objects and arrays count as messages. Broken JSON and bare values such as 5 are still
    // posted, but as null, so observers must expect null.
    if (!reader->parse(bytes.constData(), bytes.constData() + bytes.size(), &parsed, &errors) ||
        !(parsed.isObject() || parsed.isArray()))
        parsed = Json::Value();
    // The confirmation carries tokens: the log names the status only.
    const Json::Value code = parsed.isObject() ? parsed.get("statuscode", Json::Value()) : Json::Value();
    // A status code that is missing or given as text is logged as "-"; the posted message is not
    // affected.
    Log("message:statuscode=" + (code.isIntegral() ? std::to_string(code.asInt64()) : std::string("-")));
    NotificationCenter::Default().Post(kWebSocketdidReceiveMessageNote, nullptr, parsed);
}
