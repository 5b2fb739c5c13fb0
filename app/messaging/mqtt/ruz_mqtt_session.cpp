/*
 * Drives one MQTT client for one configuration: it translates the broker settings into connect
 * options, subscribes the readable topics, publishes presence and spaces out reconnects. Setup
 * must come before connecting, since connecting just hands the stored options to the client, and a
 * later update takes effect with the next connect. Reconnects back off through a counter that only
 * a success clears, and once the counter reaches its limit the configuration is fetched anew.
 * Client events and messages pass straight to a weakly held delegate. Pending publishes and
 * connects keep the session alive, while timers and reloads do not.
 */
#include "app/messaging/mqtt/ruz_mqtt_session.h"

#include "app/api/api_log.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/storage/ruz_shared_storage.h"
#include "app/messaging/mqtt/ruz_mqtt_api.h"
#include "app/service/watch/ruz_mac_notify_utility.h"

namespace {

constexpr const char* kSessionTag = "[MQTT Session] ";

void SessionLog(LogLevel level, const std::string& line) { ApiLog(level, kSessionTag + line); }

std::string YesNo(bool b) { return b ? "YES" : "NO"; }

std::string ErrorText(const MqttOptionalError& e) { return e ? e->text : std::string("(none)"); }

}  // namespace

RuzMqttSession::RuzMqttSession() : client_(MqttClient::make()) {}

RuzMqttSession::~RuzMqttSession() = default;

// Creation has two steps because setup uses weak_from_this, which yields an empty pointer until a
// shared_ptr owns the object; the constructor could not register the listener.
std::shared_ptr<RuzMqttSession> RuzMqttSession::initWithDictionary(const RuzMqttConfig& config,
                                                                   std::weak_ptr<RuzMqttSessionDelegate> delegate)
{
    std::shared_ptr<RuzMqttSession> s(new RuzMqttSession());
    s->setup(config, std::move(delegate));
    return s;
}

void RuzMqttSession::setup(const RuzMqttConfig& config, std::weak_ptr<RuzMqttSessionDelegate> delegate)
{
    delegate_ = std::move(delegate);
    client_->setListener(weak_from_this());
    reconnectCount_ = 0;
    reconnectTimeout_ = kFirstReconnectDelayS;
    _setupTransportWithBroker(config.mqtt_broker, true);
    _setupSessionPropertiesWithDictionary(config);
}

// Leaves the live connection and the reconnect counters untouched; only the stored options and
// topics change.
void RuzMqttSession::updateSessionWithDictionary(const RuzMqttConfig& config)
{
    _setupTransportWithBroker(config.mqtt_broker, false);
    _setupSessionPropertiesWithDictionary(config);
}

void RuzMqttSession::_setupTransportWithBroker(const RuzMqttBroker& broker, bool forceCreate)
{
    // A TLS port is always taken when the broker offers one, whatever else
    // the settings say; plain TCP only when it offers none.
    MqttTransport want;
    // With ssl_port 8883 and port 1883 this gives TLS on 8883; with ssl_port 0 it gives TCP on
    // 1883.
    want.kind = broker.ssl_port != 0 ? MqttTransport::Kind::kTls : MqttTransport::Kind::kTcp;
    want.host = broker.domain;
    want.port = want.tls() ? broker.ssl_port : broker.port;
    // Set for TLS only, so a changed certificate does not count as a new transport while the
    // connection is plain TCP.
    if (want.tls()) want.ca_pem = broker.ca_crt;
    // Without forceCreate an equal transport keeps the existing object. All four fields must
    // match, so a new certificate alone is enough to replace it.
    if (!forceCreate && transport_ && transport_->kind == want.kind && transport_->host == want.host &&
        transport_->port == want.port && transport_->ca_pem == want.ca_pem) {
        SessionLog(LogLevel::Info, "transport kept: " + want.host + ":" + std::to_string(want.port));
        return;
    }
    SessionLog(LogLevel::Info, std::string("transport ") + (want.tls() ? "TLS" : "TCP") + " " + want.host + ":" +
                                   std::to_string(want.port) +
                                   (want.tls() ? (want.ca_pem.empty() ? ", system roots" : ", system roots and ca_crt")
                                               : ""));
    // The object is const and replaced as a whole, so whoever still holds the previous pointer
    // sees no change. `want` is empty after the move and must not be used below.
    transport_ = std::make_shared<const MqttTransport>(std::move(want));
    options_.transport = transport_;
}

void RuzMqttSession::_setupSessionPropertiesWithDictionary(const RuzMqttConfig& config)
{
    const RuzMqttBroker& b = config.mqtt_broker;
    options_.will_flag = true;
    options_.will_topic = b.will_topic;
    uint8_t qos = 0;
    // The range is tested before narrowing to eight bits: 258 would otherwise turn into 2 and pass
    // for a valid QoS.
    if (b.will_qos >= 0 && b.will_qos <= 2)
        qos = static_cast<uint8_t>(b.will_qos);
    else
        SessionLog(LogLevel::Warning, "will_qos " + std::to_string(b.will_qos) + " is no MQTT QoS: the will goes at QoS 0");
    options_.will_qos = qos;
    options_.will_retain = b.will_retain;
    options_.will_payload = b.will_payload;
    // Presence goes to the will's own topic with the will's retain flag. The record the broker
    // publishes after a lost connection therefore lands where the online record was, and replaces
    // it when retained.
    push_topic_ = b.will_topic;
    push_retainFlag_ = b.will_retain;
    // Presence is sent at QoS 0 whatever QoS the will has.
    push_qosLevel_ = 0;
    options_.client_id = config.client_id;
    options_.user_name = config.user_name;
    options_.password = config.token;
    // Relies on _setupTransportWithBroker having run first; in the other order this would store
    // the previous transport.
    options_.transport = transport_;
    topics_ = config.topics;
    extend_topics_ = config.extend_topics;
}

// Gathers both topic groups into one list, skipping an absent group and topics that are not
// readable, then asks for each at QoS 0. An empty list is logged and sends nothing.
void RuzMqttSession::subscribeTopics()
{
    std::vector<std::string> list;
    for (const auto* group : {&topics_, &extend_topics_})
        if (*group)
            for (const RuzMqttTopic& t : **group)
                if (t.readable()) list.push_back(t.topic);
    std::string joined;
    for (const auto& t : list) joined += (joined.empty() ? "" : ", ") + t;
    SessionLog(LogLevel::Info, "subscribing " + std::to_string(list.size()) + " topics: " + (list.empty() ? "(空)" : joined));
    const size_t n = list.size();
    for (size_t i = 0; i < n; ++i) {
        const std::string topic = list[i];
        // Each request stands alone, so one failure does not stop the rest. The number logged is
        // the topic's place in the list, not a count of successes.
        client_->subscribe(topic, 0, [i, n, topic](const MqttOptionalError& e) {
            if (e)
                SessionLog(LogLevel::Error, "subscribe " + topic + " failed: " + e->text);
            else
                SessionLog(LogLevel::Info, "subscribed " + std::to_string(i + 1) + "/" + std::to_string(n) + ": " + topic);
        });
    }
}

// Shared by the presence methods here and in RuzMqttSession_main. The completion runs on failure
// as well as success, so callers must look at the error.
void RuzMqttSession::publishPresence(bool online, std::function<void(const MqttOptionalError&)> completion)
{
    const RuzMqttOnlineMessage message{ruz_client_id(), online, terminalType()};
    SessionLog(LogLevel::Info, "presence online " + YesNo(online) + ", client id " + message.client_id + ", topic " + push_topic_);
    const std::string text = message.jsonText();
    SessionLog(LogLevel::Debug, "presence record " + text);
    publishData(text, push_topic_, push_retainFlag_, push_qosLevel_,
                [online, completion = std::move(completion)](const MqttOptionalError& e) {
                    if (e)
                        SessionLog(LogLevel::Error, "presence online " + YesNo(online) + " not published: " + e->text);
                    else
                        SessionLog(LogLevel::Info, "presence online " + YesNo(online) + " published");
                    if (completion) completion(e);
                });
}

void RuzMqttSession::pushOnlineMessage(bool online, ErrorHandler publishHandler)
{
    publishPresence(online, std::move(publishHandler));
}

void RuzMqttSession::pushOnlineMessage(bool online)
{
    // The block keeps the session until the publish is done, so a session
    // its manager dropped still says offline and then disconnects.
    std::shared_ptr<RuzMqttSession> self = shared_from_this();
    pushOnlineMessage(online, [self, online](const MqttOptionalError& e) {
        // Disconnecting waits for the publish result, since doing it at once could cut the
        // connection before the offline record is out.
        if (!e && !online) self->disconnect();
    });
}

void RuzMqttSession::connectWithConnectHandler(ErrorHandler handler)
{
    // The pointer serves only the log lines and may be null; the client takes its transport from
    // options_.
    const MqttTransport* t = transport_.get();
    const std::string where = t ? t->host + ":" + std::to_string(t->port) : std::string("(none)");
    if (t && !t->tls() && !t->host.empty())
        SessionLog(LogLevel::Warning, "connecting over plain TCP to " + where +
                                          ": the broker offers no TLS port, nothing of this session is encrypted");
    SessionLog(LogLevel::Info, "connecting to " + where + (t && t->tls() ? " over TLS" : "") + " as client id " +
                                   ruz_client_id());
    // The block holds the session until the connect attempt reports back, even if its owner lets
    // go meanwhile.
    std::shared_ptr<RuzMqttSession> self = shared_from_this();
    client_->connect(options_, [self, handler = std::move(handler)](const MqttOptionalError& e) {
        if (handler) handler(e);
    });
}

void RuzMqttSession::disconnect()
{
    SessionLog(LogLevel::Info, "disconnecting client id " + ruz_client_id());
    client_->disconnect();
}

void RuzMqttSession::publishData(const std::string& data, const std::string& topic, bool retain, uint8_t qos,
                                 ErrorHandler handler)
{
    std::shared_ptr<RuzMqttSession> self = shared_from_this();
    client_->publish(topic, data, retain, qos, [self, handler = std::move(handler)](const MqttOptionalError& e) {
        if (handler) handler(e);
    });
}

// Makes one attempt per call, so further retries need further calls. The handler hears of success
// only: it is not called when already connected or when the attempt fails.
void RuzMqttSession::reconnectWithConnectHandler(ErrorHandler handler)
{
    if (connected()) {
        SessionLog(LogLevel::Info, "connected: reconnect skipped");
        return;
    }
    if (reconnectCount_ < kReconnectsBeforeReload) {
        scheduleReconnect(std::move(handler));
        return;
    }
    SessionLog(LogLevel::Warning, "more than five reconnects failed: reloading the configuration");
    std::weak_ptr<RuzMqttSession> weak = weak_from_this();
    // Held weakly, so a session dropped during the request is not brought back by the answer.
    reloadSessionToken([weak, handler](bool ok) {
        auto self = weak.lock();
        if (!self) return;
        if (!ok) {
            SessionLog(LogLevel::Error, "configuration reload failed");
            // The counter is not reset here, so the next call after this attempt goes for the
            // configuration again instead of returning to short delays.
            self->scheduleReconnect(handler);
            return;
        }
        // A fresh configuration starts the back-off over, and the connect below is made at once
        // without a delay.
        self->reconnectCount_ = 0;
        self->reconnectTimeout_ = kFirstReconnectDelayS;
        // Another attempt may have succeeded while the configuration was being fetched.
        if (self->connected()) return;
        self->connectWithConnectHandler([handler](const MqttOptionalError& e) {
            if (e) {
                SessionLog(LogLevel::Error, "connect after the reload failed: " + e->text);
                return;
            }
            if (handler) handler(std::nullopt);
        });
    });
}

void RuzMqttSession::scheduleReconnect(ErrorHandler handler)
{
    // The first delay doubles with each attempt: counts 0, 1, 2 and 3 give 1, 2, 4 and 8 times it,
    // and higher counts take the longest delay. The test on the count also bounds the shift.
    const int64_t delay = reconnectCount_ <= 3 ? kFirstReconnectDelayS << reconnectCount_ : kLongestReconnectDelayS;
    reconnectTimeout_ = delay;
    // Counts attempts when they are scheduled, not when they fail, so several calls in a row
    // lengthen the delay even before the first timer fires.
    ++reconnectCount_;
    SessionLog(LogLevel::Info, "reconnect " + std::to_string(reconnectCount_) + " in " + std::to_string(delay) + " s");
    ++scheduled_;
    // The timer compares this copy with the session's current value. If they differ it is stale
    // and returns, leaving scheduled_ alone.
    const uint64_t generation = schedule_generation_;
    std::weak_ptr<RuzMqttSession> weak = weak_from_this();
    // The delay is kept in seconds, the queue takes milliseconds.
    MainQueue::After(delay * 1000, [weak, generation, handler] {
        auto self = weak.lock();
        if (!self || generation != self->schedule_generation_) return;
        --self->scheduled_;
        if (self->connected()) {
            SessionLog(LogLevel::Info, "connected by now: scheduled reconnect dropped");
            return;
        }
        std::weak_ptr<RuzMqttSession> again = self;
        self->connectWithConnectHandler([again, handler](const MqttOptionalError& e) {
            if (e) {
                SessionLog(LogLevel::Error, "reconnect failed: " + e->text);
                return;
            }
            if (auto s = again.lock()) {
                // Only a working connection clears the back-off; a failed one leaves the counter
                // raised for the next call.
                s->reconnectCount_ = 0;
                s->reconnectTimeout_ = kFirstReconnectDelayS;
            }
            if (handler) handler(std::nullopt);
        });
    });
}

void RuzMqttSession::reloadSessionToken(ReloadHandler handler)
{
    SessionLog(LogLevel::Info, "reloading the configuration");
    std::weak_ptr<RuzMqttSession> weak = weak_from_this();
    RuzMqttApi::queryMqttInfoWithAnonymous(
        false,
        [weak, handler](const RuzMqttConfig& config) {
            auto self = weak.lock();
            SessionLog(LogLevel::Info, "configuration received");
            // Runs before the handler is told of success, so a connect made from the handler
            // already uses the new options.
            if (self) self->updateSessionWithDictionary(config);
            // The client id is stored even when the session is gone, and an empty one never
            // overwrites the stored id.
            if (!config.client_id.empty()) {
                // Read before the store below, or the comparison would find no change.
                const std::string old = RuzSharedStorage::mqttClientId().value_or("");
                RuzSharedStorage::setMqttClientId(config.client_id);
                if (old != config.client_id)
                    SessionLog(LogLevel::Info, "client id changed from " + (old.empty() ? std::string("(空)") : old) +
                                                   " to " + config.client_id);
            }
            SessionLog(LogLevel::Info, "configuration reloaded");
            if (handler) handler(true);
        },
        [handler](int64_t code, const std::string& message, const Json::Value&) {
            SessionLog(LogLevel::Error, "configuration reload failed: code " + std::to_string(code) + ", message " +
                                            (message.empty() ? std::string("(无)") : message));
            if (handler) handler(false);
        });
}

void RuzMqttSession::clientEvent(MqttSessionEvent event, const MqttOptionalError& error)
{
    if (error) SessionLog(LogLevel::Error, std::string(MqttSessionEventName(event)) + ": " + ErrorText(error));
    // Keeps the session alive through the delegate call, which receives *this and might release
    // the last other reference. It also means the session must be owned by a shared_ptr here.
    std::shared_ptr<RuzMqttSession> self = shared_from_this();
    if (auto d = delegate_.lock()) d->handleEvent(*this, event, error);
}

void RuzMqttSession::clientMessage(const std::string& payload, const std::string& topic, uint8_t qos, bool retained,
                                   uint16_t mid)
{
    std::shared_ptr<RuzMqttSession> self = shared_from_this();
    if (auto d = delegate_.lock()) d->newMessage(*this, payload, topic, qos, retained, mid);
}

// Repeats the base factory because that one constructs a plain RuzMqttSession; the order of
// construction and setup matters here too.
std::shared_ptr<RuzMqttSession_main> RuzMqttSession_main::initWithDictionary(
    const RuzMqttConfig& config, std::weak_ptr<RuzMqttSessionDelegate> delegate)
{
    std::shared_ptr<RuzMqttSession_main> s(new RuzMqttSession_main());
    s->setup(config, std::move(delegate));
    return s;
}

// Adds a notice to the mobile side once the presence publish has reported back. It depends on
// `online` and on is_alive() at that moment, not on the publish result, and its own outcome is
// ignored.
void RuzMqttSession_main::pushOnlineMessage(bool online, ErrorHandler publishHandler)
{
    std::shared_ptr<RuzMqttSession> self = shared_from_this();
    publishPresence(online, [self, online, publishHandler = std::move(publishHandler)](const MqttOptionalError& e) {
        if (online && RuzMacNotifyUtility::share()->is_alive())
            RuzMqttApi::sendOnlineMessageToMobileWithClientId(self->ruz_client_id(), nullptr, nullptr);
        // The caller's handler comes last and gets the publish result unchanged, whether or not
        // the notice was sent.
        if (publishHandler) publishHandler(e);
    });
}
