// A recording MQTT client for the manager's tests: every session made while
// the factory is installed gets one; the test sees what each was asked
// (connects with their options, subscriptions, publishes, disconnects) and
// drives what the broker would answer. Completions and events arrive as the
// real client's do: later, on the main queue.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/foundation/runtime/dispatch.h"
#include "app/messaging/mqtt/mqtt_client.h"

class FakeMqttClient;

// The clients made while it is installed, in order of making.
class FakeMqttClients {
public:
    FakeMqttClients();
    ~FakeMqttClients();
    FakeMqttClients(const FakeMqttClients&) = delete;
    FakeMqttClients& operator=(const FakeMqttClients&) = delete;

    size_t size() const { return made_.size(); }
    // The n-th client made (nullptr once its session is gone).
    FakeMqttClient* at(size_t n) const;
    FakeMqttClient* last() const { return made_.empty() ? nullptr : at(made_.size() - 1); }
    // Disconnects asked of the n-th client, also once it is gone.
    int disconnectsOf(size_t n) const { return n < disconnects_.size() ? disconnects_[n] : 0; }

private:
    friend class FakeMqttClient;
    std::vector<FakeMqttClient*> made_;
    std::vector<int> disconnects_;
    MqttClient::Factory previous_;
};

class FakeMqttClient final : public MqttClient {
public:
    struct Published {
        std::string topic;
        std::string payload;
        bool retain = false;
        uint8_t qos = 0;
    };

    FakeMqttClient(FakeMqttClients* registry, size_t index) : registry_(registry), index_(index) {}
    ~FakeMqttClient() override
    {
        if (!registry_) return;
        for (auto& m : registry_->made_)
            if (m == this) m = nullptr;
    }

    MqttSessionStatus status() const override { return status_; }
    void connect(const MqttConnectOptions& options, Completion done) override
    {
        connects.push_back(options);
        status_ = MqttSessionStatus::kConnecting;
        connect_done_ = std::move(done);
    }
    void disconnect() override
    {
        ++disconnects;
        if (registry_) ++registry_->disconnects_[index_];
        if (status_ != MqttSessionStatus::kConnected && status_ != MqttSessionStatus::kConnecting) return;
        status_ = MqttSessionStatus::kDisconnecting;
        MainQueue::Async([l = listenerWeak()] {
            if (auto s = l.lock()) s->clientEvent(MqttSessionEvent::kConnectionClosed, std::nullopt);
        });
        status_ = MqttSessionStatus::kClosed;
        failPending("disconnected");
    }
    void subscribe(const std::string& topic, uint8_t, Completion done) override
    {
        subscriptions.push_back(topic);
        MainQueue::Async([done] {
            if (done) done(std::nullopt);
        });
    }
    void publish(const std::string& topic, const std::string& payload, bool retain, uint8_t qos, Completion done) override
    {
        if (status_ != MqttSessionStatus::kConnected) {
            MainQueue::Async([done] {
                if (done) done(MqttError{4, "not connected"});
            });
            return;
        }
        published.push_back({topic, payload, retain, qos});
        if (hold_publishes) {
            held_.push_back(std::move(done));
            return;
        }
        MainQueue::Async([done] {
            if (done) done(std::nullopt);
        });
    }

    // What the broker answers.
    void accept()
    {
        status_ = MqttSessionStatus::kConnected;
        auto done = std::move(connect_done_);
        connect_done_ = nullptr;
        if (done) done(std::nullopt);
        if (auto l = listener()) l->clientEvent(MqttSessionEvent::kConnected, std::nullopt);
    }
    // A failed connect or a lost connection: the error event, then closed.
    void fail(const std::string& text = "connection refused by the test")
    {
        status_ = MqttSessionStatus::kClosed;
        const MqttError e{7, text};
        auto done = std::move(connect_done_);
        connect_done_ = nullptr;
        failPending(text);
        if (done) done(e);
        if (auto l = listener()) l->clientEvent(MqttSessionEvent::kConnectionError, e);
        if (auto l = listener()) l->clientEvent(MqttSessionEvent::kConnectionClosed, std::nullopt);
    }
    void deliver(const std::string& payload, const std::string& topic, bool retained = false)
    {
        if (auto l = listener()) l->clientMessage(payload, topic, 0, retained, 1);
    }
    std::vector<Published> publishedOn(const std::string& topic) const
    {
        std::vector<Published> out;
        for (const auto& p : published)
            if (p.topic == topic) out.push_back(p);
        return out;
    }

    std::vector<MqttConnectOptions> connects;
    std::vector<std::string> subscriptions;
    std::vector<Published> published;
    int disconnects = 0;
    bool hold_publishes = false;

private:
    std::weak_ptr<MqttClientListener> listenerWeak() const { return listener(); }
public:
    // Completes the held publishes as sent.
    void releasePublishes()
    {
        auto held = std::move(held_);
        held_.clear();
        for (auto& d : held)
            if (d) d(std::nullopt);
    }
    // Ends what is pending with an error (so no completion keeps its session).
    void failPending(const std::string& text)
    {
        if (connect_done_) {
            auto done = std::move(connect_done_);
            connect_done_ = nullptr;
            MainQueue::Async([done, text] { done(MqttError{4, text}); });
        }
        auto held = std::move(held_);
        held_.clear();
        for (auto& d : held)
            if (d) d(MqttError{4, text});
    }

private:
    friend class FakeMqttClients;
    FakeMqttClients* registry_;
    size_t index_;
    MqttSessionStatus status_ = MqttSessionStatus::kCreated;
    Completion connect_done_;
    std::vector<Completion> held_;
};

inline FakeMqttClients::FakeMqttClients()
{
    previous_ = MqttClient::setFactory([this] {
        auto c = std::make_unique<FakeMqttClient>(this, made_.size());
        made_.push_back(c.get());
        disconnects_.push_back(0);
        return c;
    });
}

inline FakeMqttClients::~FakeMqttClients()
{
    for (size_t i = 0; i < made_.size(); ++i)
        if (FakeMqttClient* c = made_[i]) c->failPending("the test ended");
    for (FakeMqttClient* c : made_)
        if (c) c->registry_ = nullptr;
    MqttClient::setFactory(std::move(previous_));
}

inline FakeMqttClient* FakeMqttClients::at(size_t n) const { return n < made_.size() ? made_[n] : nullptr; }
