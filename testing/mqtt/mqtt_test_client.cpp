/*
 * Wraps one libmosquitto connection so that a test can make blocking calls on it. The library's
 * thread runs the static callbacks, which store results under `mu_` and notify `cv_`; Connect,
 * Subscribe, Publish and WaitFor sleep on that same condition until their result shows up or the
 * limit passes. Connect has to come first, as it creates the handle that Subscribe and Publish
 * need. Received messages are kept for the object's whole life.
 */
#include "testing/mqtt/mqtt_test_client.h"

#include <mosquitto.h>

#include <algorithm>

namespace zv_test {

MqttTestClient::MqttTestClient()
{
    // A function-local static, so the library is set up once per process however many clients are
    // made, even from several threads.
    static const int init = mosquitto_lib_init();
    (void)init;
}

MqttTestClient::~MqttTestClient()
{
    // The network thread must have ended before the handle and this object go, because the
    // callbacks use both.
    Disconnect();
    if (mosq_) mosquitto_destroy(mosq_);
}

// Runs for each answer to a connect, including those after the library's own reconnects.
void MqttTestClient::ConnectCb(mosquitto* mosq, void* obj, int rc)
{
    auto* self = static_cast<MqttTestClient*>(obj);
    std::vector<std::pair<std::string, int>> again;
    {
        std::lock_guard<std::mutex> g(self->mu_);
        self->connack_ = rc;
        // The session is a clean one, so the broker forgets the filters when the connection drops.
        // The first connect has nothing to restore; from the second on they are copied here and
        // sent again after the lock is released.
        if (rc == 0 && ++self->connacks_ > 1) again = self->filters_;
        self->cv_.notify_all();
    }
    for (const auto& [filter, qos] : again) mosquitto_subscribe(mosq, nullptr, filter.c_str(), qos);
}

void MqttTestClient::SubscribeCb(mosquitto*, void* obj, int mid, int, const int*)
{
    auto* self = static_cast<MqttTestClient*>(obj);
    std::lock_guard<std::mutex> g(self->mu_);
    // Ids are kept rather than just signalled, so an answer that arrives before the caller starts
    // to wait is still found.
    self->acked_.push_back(mid);
    self->cv_.notify_all();
}

// Publish ids go into the same list, where Subscribe and Publish each look for their own.
void MqttTestClient::PublishCb(mosquitto*, void* obj, int mid) { SubscribeCb(nullptr, obj, mid, 0, nullptr); }

void MqttTestClient::MessageCb(mosquitto*, void* obj, const mosquitto_message* m)
{
    auto* self = static_cast<MqttTestClient*>(obj);
    // Copied because the library frees the message after the callback. An empty payload may come
    // as a null pointer, hence the length of 0.
    MqttTestMessage msg{m->topic ? m->topic : "",
                        std::string(static_cast<const char*>(m->payload), m->payload ? static_cast<size_t>(m->payloadlen) : 0),
                        m->qos, m->retain};
    std::function<void(const MqttTestMessage&)> each;
    {
        std::lock_guard<std::mutex> g(self->mu_);
        self->messages_.push_back(msg);
        each = self->each_;
        self->cv_.notify_all();
    }
    // Called without the lock, so it may use Messages() or OnMessage(). It should not call
    // Subscribe or Publish: they wait for an answer that only this thread can deliver.
    if (each) each(msg);
}

bool MqttTestClient::Connect(const std::string& host, uint16_t port, const std::string& user,
                             const std::string& password, const std::string& client_id, const std::string& ca_file,
                             std::string& error, std::chrono::milliseconds limit)
{
    // An empty id is passed as null and the library makes one up, which it allows only with a
    // clean session (the `true`).
    mosq_ = mosquitto_new(client_id.empty() ? nullptr : client_id.c_str(), true, this);
    if (!mosq_) {
        error = "mosquitto_new failed";
        return false;
    }
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // A broker restarted under a watch is met again within a second.
    mosquitto_reconnect_delay_set(mosq_, 1, 2, false);
    // Set before connecting, so that no answer can arrive without a callback to take it.
    mosquitto_connect_callback_set(mosq_, ConnectCb);
    mosquitto_subscribe_callback_set(mosq_, SubscribeCb);
    mosquitto_publish_callback_set(mosq_, PublishCb);
    mosquitto_message_callback_set(mosq_, MessageCb);
    if (!user.empty()) mosquitto_username_pw_set(mosq_, user.c_str(), password.c_str());
    if (!ca_file.empty() && mosquitto_tls_set(mosq_, ca_file.c_str(), nullptr, nullptr, nullptr, nullptr) != MOSQ_ERR_SUCCESS) {
        error = "the CA file was not taken";
        return false;
    }
    // This only opens the connection and sends the request; the broker's answer is read by the
    // thread started below.
    int rc = mosquitto_connect(mosq_, host.c_str(), port, 30);
    if (rc != MOSQ_ERR_SUCCESS) {
        error = std::string("connect: ") + mosquitto_strerror(rc);
        return false;
    }
    if (mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) {
        error = "loop_start failed";
        return false;
    }
    // Set before the wait, so Disconnect also stops the thread when the broker refuses or does not
    // answer.
    loop_ = true;
    std::unique_lock<std::mutex> g(mu_);
    // -1 means no answer yet; 0 is accepted and above 0 is the broker's reason for refusing.
    if (!cv_.wait_for(g, limit, [this] { return connack_ >= 0; })) {
        error = "no answer from the broker";
        return false;
    }
    if (connack_ != 0) {
        error = std::string("refused: ") + mosquitto_connack_string(connack_);
        return false;
    }
    return true;
}

bool MqttTestClient::Subscribe(const std::string& filter, int qos, std::chrono::milliseconds limit)
{
    if (!mosq_) return false;
    int mid = 0;
    {
        std::lock_guard<std::mutex> g(mu_);
        // Recorded before the request goes out, so a reconnect in between already includes it.
        filters_.emplace_back(filter, qos);
    }
    if (mosquitto_subscribe(mosq_, &mid, filter.c_str(), qos) != MOSQ_ERR_SUCCESS) return false;
    std::unique_lock<std::mutex> g(mu_);
    // True means the broker answered. SubscribeCb does not look at the granted QoS, so a filter
    // the ACL refuses counts as answered too.
    return cv_.wait_for(g, limit, [&] { return std::find(acked_.begin(), acked_.end(), mid) != acked_.end(); });
}

bool MqttTestClient::Publish(const std::string& topic, const std::string& payload, bool retain, int qos,
                             std::chrono::milliseconds limit)
{
    if (!mosq_) return false;
    int mid = 0;
    if (mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos, retain) !=
        MOSQ_ERR_SUCCESS)
        return false;
    std::unique_lock<std::mutex> g(mu_);
    // With QoS 0 the id arrives once the message is written out, with QoS 1 or 2 once the broker
    // has confirmed it.
    return cv_.wait_for(g, limit, [&] { return std::find(acked_.begin(), acked_.end(), mid) != acked_.end(); });
}

void MqttTestClient::Disconnect()
{
    if (!mosq_ || !loop_) return;
    // The order matters: the stop below is not forced and waits for the thread to finish, which it
    // does only after a disconnect.
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    loop_ = false;
}

std::vector<MqttTestMessage> MqttTestClient::Messages() const
{
    std::lock_guard<std::mutex> g(mu_);
    return messages_;
}

// Searches from the first message ever received, so an old one can satisfy it at once and the
// earliest match wins. `match` runs with `mu_` held and must not call back into this client. On a
// timeout `out` is left alone.
bool MqttTestClient::WaitFor(const std::function<bool(const MqttTestMessage&)>& match, MqttTestMessage* out,
                             std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> g(mu_);
    return cv_.wait_for(g, limit, [&] {
        for (const auto& m : messages_)
            if (match(m)) {
                if (out) *out = m;
                return true;
            }
        return false;
    });
}

// Messages that came earlier are not replayed; those are in Messages(). An empty function turns
// the calls off.
void MqttTestClient::OnMessage(std::function<void(const MqttTestMessage&)> each)
{
    std::lock_guard<std::mutex> g(mu_);
    each_ = std::move(each);
}

}  // namespace zv_test
