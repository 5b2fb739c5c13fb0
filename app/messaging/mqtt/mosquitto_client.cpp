/*
 * Splits each connection into a Link, held by the worker, and a State, touched on the main queue
 * alone. The public calls change State and either set the link's stop flag or call the library
 * under the link's mutex. The library's callbacks run on the worker inside mosquitto_loop and hand
 * their results over through PostToState, which checks a generation number so that a replaced
 * connection cannot disturb its successor. Completions wait in State, keyed by message id, until
 * an answer or the end of the connection settles them.
 */
#include "app/messaging/mqtt/mosquitto_client.h"

#include <arpa/inet.h>
#include <mosquitto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "app/api/api_log.h"
#include "app/foundation/runtime/dispatch.h"

namespace {

constexpr const char* kMosqTag = "[MQTT Session] ";
// How long one step of the worker's loop waits for traffic: also how soon it
// sees a disconnect asked for.
constexpr int kLoopStepMs = 100;
// How long a disconnect may take to reach the broker before the socket closes.
constexpr int64_t kDisconnectFlushMs = 2000;

std::mutex g_mosq_threads_mu;
std::condition_variable g_mosq_threads_cv;
// Guarded by g_mosq_threads_mu; the condition variable is signalled after each decrement, which is
// what WaitForThreads sleeps on.
int g_mosq_threads = 0;

void MosqLibraryInit()
{
    // Workers of several clients can get here at the same moment, and the library's global set-up
    // must run once and be finished before any of them goes on.
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

struct SslCtxFree {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;

// The context of one TLS connection: the system's roots and the given PEM
// certificates trusted, the peer checked, its name matched to `host`.
SslCtxPtr MakeTlsContext(const MqttTransport& t, std::string& error, int& added)
{
    added = 0;
    SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx) {
        error = "cannot make a TLS context";
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_verify_paths(ctx.get());
    if (!t.ca_pem.empty()) {
        X509_STORE* store = SSL_CTX_get_cert_store(ctx.get());
        // The BIO reads straight from ca_pem without copying it, so the string must stay unchanged
        // until BIO_free.
        BIO* bio = BIO_new_mem_buf(t.ca_pem.data(), static_cast<int>(t.ca_pem.size()));
        while (bio) {
            X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
            // A null result means the end of the text or a block that cannot be read; either way
            // reading stops, and the certificates added so far stay.
            if (!cert) break;
            if (X509_STORE_add_cert(store, cert) == 1) ++added;
            // The store holds its own reference to a certificate it took, so ours is given back
            // whether or not the add worked.
            X509_free(cert);
        }
        BIO_free(bio);
        // The PEM loop ends on a failed read, which leaves an entry in this thread's OpenSSL error
        // queue; left there, it could be mistaken for the cause of a later TLS error.
        ERR_clear_error();
    }
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx.get());
    in6_addr a6{};
    in_addr a4{};
    const bool literal = inet_pton(AF_INET, t.host.c_str(), &a4) == 1 || inet_pton(AF_INET6, t.host.c_str(), &a6) == 1;
    const int ok = literal ? X509_VERIFY_PARAM_set1_ip_asc(param, t.host.c_str())
                           : X509_VERIFY_PARAM_set1_host(param, t.host.c_str(), t.host.size());
    if (ok != 1) {
        error = "cannot check the broker's name";
        return nullptr;
    }
    return ctx;
}

std::string Redact(std::string text, const std::string& secret)
{
    if (secret.empty()) return text;
    // The search goes on after the three stars just written. With the secret "*", "a*b" becomes
    // "a***b" and the next search starts at index 4; starting at index 1 again would find the new
    // stars for ever.
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
        text.replace(at, secret.size(), "***");
    return text;
}

}  // namespace

// One connection, shared by its worker thread and the main-queue client.
struct MosquittoClient::Link {
    // Guards mosq: the main queue holds it while calling the library, so the worker cannot destroy
    // the object in the middle of a subscribe or publish.
    std::mutex mu;
    mosquitto* mosq = nullptr;  // null before the connect and after the end
    // Set on the main queue and polled by the worker; it is never cleared, as each connect makes a
    // new Link.
    std::atomic<bool> stop{false};
    uint64_t generation = 0;
    std::weak_ptr<State> state;
    std::string password;
    // Worker thread only.
    std::string last_error;
    bool connacked = false;
    // The broker's own CONNACK code, kept by OnConnect until the loop fails and RunLink reports
    // it; 0 means no refusal.
    int refused_rc = 0;
};

// The main-queue side of a client, reached by weak references from the worker.
struct MosquittoClient::State {
    MqttSessionStatus status = MqttSessionStatus::kCreated;
    std::shared_ptr<Link> link;
    // Goes up with every connect and with the client's destruction; a Link keeps the value it was
    // made with.
    uint64_t generation = 0;
    Completion connect_done;
    std::map<int, Completion> publishes;
    std::map<int, Completion> subscribes;
    // Cleared by the destructor, because a callback already running can keep State alive longer
    // than the client.
    MosquittoClient* owner = nullptr;

    std::shared_ptr<MqttClientListener> listener() const { return owner ? owner->listener() : nullptr; }
};

namespace {

using Link = MosquittoClient::Link;
using State = MosquittoClient::State;

// Runs `work` on the main queue with the client's state, unless the client
// is gone or has moved on to another connection.
void PostToState(const Link& link, std::function<void(State&)> work)
{
    // Both values are copied out here, so the queued work does not depend on the Link still
    // existing when it runs.
    std::weak_ptr<State> weak = link.state;
    const uint64_t generation = link.generation;
    MainQueue::Async([weak, generation, work = std::move(work)] {
        auto state = weak.lock();
        // If connection 1 posts a message and connect() then starts connection 2, the post carries
        // 1, the state holds 2, and the message is dropped.
        if (!state || state->generation != generation) return;
        work(*state);
    });
}

void CompleteAllLater(std::map<int, MqttClient::Completion>& pending, const MqttError& error)
{
    if (pending.empty()) return;
    // The callbacks move to a holder of their own and run in a later main-queue turn, so none of
    // them can call back into connect() while it is half done.
    auto copy = std::make_shared<std::map<int, MqttClient::Completion>>(std::move(pending));
    pending.clear();
    MainQueue::Async([copy, error] {
        for (auto& [mid, done] : *copy)
            if (done) done(error);
    });
}

void CompleteAll(std::map<int, MqttClient::Completion>& pending, const MqttError& error)
{
    // The map is emptied before the first callback runs, so a callback that subscribes or
    // publishes adds to a fresh map and not to the one being walked.
    auto copy = std::move(pending);
    pending.clear();
    for (auto& [mid, done] : copy)
        if (done) done(error);
}

void OnConnect(mosquitto*, void* obj, int rc)
{
    auto* link = static_cast<Link*>(obj);
    if (rc != 0) {
        // A refusal is only noted here; RunLink turns it into the event and the error once the
        // loop returns a failure.
        link->refused_rc = rc;
        link->last_error = std::string("the broker refused the connection: ") + mosquitto_connack_string(rc);
        return;
    }
    link->connacked = true;
    PostToState(*link, [](State& s) {
        s.status = MqttSessionStatus::kConnected;
        // Taken out of the state before it is called, so it runs once and may itself start another
        // connect. The explicit null is needed because a moved-from function need not be empty.
        auto done = std::move(s.connect_done);
        s.connect_done = nullptr;
        if (done) done(std::nullopt);
        // The listener is looked up after the completion has run: if that destroyed the client,
        // owner is null and no event is sent.
        if (auto l = s.listener()) l->clientEvent(MqttSessionEvent::kConnected, std::nullopt);
    });
}

void OnPublish(mosquitto*, void* obj, int mid)
{
    PostToState(*static_cast<Link*>(obj), [mid](State& s) {
        auto it = s.publishes.find(mid);
        // No entry means the message was already settled, so there is nobody left to tell.
        if (it == s.publishes.end()) return;
        auto done = std::move(it->second);
        s.publishes.erase(it);
        if (done) done(std::nullopt);
    });
}

void OnSubscribe(mosquitto*, void* obj, int mid, int count, const int* granted)
{
    // Each subscribe asks for one topic, so the first code decides. 0 to 2 is the QoS granted,
    // even if lower than the one asked for; 128 is the broker's failure code and counts as
    // refused.
    const bool refused = count < 1 || !granted || granted[0] > 2;
    PostToState(*static_cast<Link*>(obj), [mid, refused](State& s) {
        auto it = s.subscribes.find(mid);
        if (it == s.subscribes.end()) return;
        auto done = std::move(it->second);
        s.subscribes.erase(it);
        if (!done) return;
        if (refused)
            done(MqttError{MOSQ_ERR_ACL_DENIED, "the broker refused the subscription"});
        else
            done(std::nullopt);
    });
}

void OnMessage(mosquitto*, void* obj, const mosquitto_message* m)
{
    if (!m) return;
    // The library frees the message after this callback, so payload and topic are copied before
    // the post. An empty message may have a null payload, which gives an empty string.
    std::string payload(static_cast<const char*>(m->payload), m->payload ? static_cast<size_t>(m->payloadlen) : 0);
    std::string topic = m->topic ? m->topic : "";
    const uint8_t qos = static_cast<uint8_t>(m->qos);
    const bool retained = m->retain;
    const uint16_t mid = static_cast<uint16_t>(m->mid);
    PostToState(*static_cast<Link*>(obj), [payload = std::move(payload), topic = std::move(topic), qos, retained,
                                           mid](State& s) {
        if (auto l = s.listener()) l->clientMessage(payload, topic, qos, retained, mid);
    });
}

void OnLog(mosquitto*, void* obj, int level, const char* text)
{
    if (level != MOSQ_LOG_ERR || !text) return;
    auto* link = static_cast<Link*>(obj);
    const std::string line = Redact(text, link->password);
    // Kept because the log line often says more than the return code; RunLink prefers it as the
    // error text.
    link->last_error = line;
    ApiLogError(std::string(kMosqTag) + "mosquitto: " + line);
}

std::string MosqErrorText(int rc)
{
    // errno belongs to the calling thread and is overwritten by later calls, so this has to run on
    // the thread that failed and soon after the failure.
    if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
    return mosquitto_strerror(rc);
}

// The worker of one connection: connect, loop until the end (or a
// disconnect asked for), free the library's object, tell the main queue.
void RunLink(const std::shared_ptr<Link>& link, const MqttConnectOptions& o)
{
    MosqLibraryInit();
    // With no client id the library makes one up, which it allows only with the clean session
    // asked for here. The callbacks get the Link as a raw pointer; the worker's shared pointer
    // keeps it alive past mosquitto_destroy.
    mosquitto* mosq = mosquitto_new(o.client_id.empty() ? nullptr : o.client_id.c_str(), true, link.get());
    std::string error;
    MqttSessionEvent kind = MqttSessionEvent::kConnectionError;
    int64_t code = 0;
    SslCtxPtr ctx;
    const MqttTransport* t = o.transport.get();
    if (!mosq) {
        error = "cannot make an MQTT client";
    } else if (!t || t->host.empty() || t->port == 0 || t->port > 65535) {
        error = "no broker address (host " + (t ? t->host : std::string()) + ", port " +
                std::to_string(t ? t->port : 0) + ")";
    } else {
        // Tells the library that other threads will call it while this one drives the loop, as
        // subscribe and publish do from the main queue.
        mosquitto_threaded_set(mosq, true);
        mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        mosquitto_connect_callback_set(mosq, OnConnect);
        mosquitto_publish_callback_set(mosq, OnPublish);
        mosquitto_subscribe_callback_set(mosq, OnSubscribe);
        mosquitto_message_callback_set(mosq, OnMessage);
        mosquitto_log_callback_set(mosq, OnLog);
        if (!o.user_name.empty())
            mosquitto_username_pw_set(mosq, o.user_name.c_str(), o.password.empty() ? nullptr : o.password.c_str());
        if (o.will_flag && !o.will_topic.empty()) {
            const int rc = mosquitto_will_set(mosq, o.will_topic.c_str(), static_cast<int>(o.will_payload.size()),
                                              o.will_payload.data(), o.will_qos, o.will_retain);
            // The will travels in the CONNECT packet, so it is set before connecting; a non-empty
            // error from here on skips both the connect and the loop.
            if (rc != MOSQ_ERR_SUCCESS) error = "the will was not accepted: " + MosqErrorText(rc);
        }
        if (error.empty() && t->tls()) {
            int added = 0;
            ctx = MakeTlsContext(*t, error, added);
            if (ctx) {
                if (!t->ca_pem.empty() && added == 0)
                    ApiLogWarning(std::string(kMosqTag) + "ca_crt holds no readable certificate: the system's roots alone are trusted");
                // Keeps the library from applying its own TLS defaults to the context prepared
                // above.
                mosquitto_int_option(mosq, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
                mosquitto_void_option(mosq, MOSQ_OPT_SSL_CTX, ctx.get());
            }
        }
        {
            std::lock_guard<std::mutex> g(link->mu);
            link->mosq = mosq;
        }
        // A client dropped or disconnected during the set-up does not reach for the network at
        // all.
        if (error.empty() && !link->stop.load()) {
            const int rc = mosquitto_connect(mosq, t->host.c_str(), static_cast<int>(t->port), o.keep_alive_s);
            if (rc != MOSQ_ERR_SUCCESS) {
                error = link->last_error.empty() ? MosqErrorText(rc) : link->last_error;
                code = rc;
            }
        }
        if (error.empty()) {
            while (true) {
                if (link->stop.load()) {
                    mosquitto_disconnect(mosq);
                    // The loop has to keep turning for the DISCONNECT packet to go out. It stops
                    // at the first result other than success, or once 2000 ms have passed, checked
                    // between steps of up to 100 ms.
                    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDisconnectFlushMs);
                    while (std::chrono::steady_clock::now() < until &&
                           mosquitto_loop(mosq, kLoopStepMs, 1) == MOSQ_ERR_SUCCESS) {
                    }
                    break;
                }
                const int rc = mosquitto_loop(mosq, kLoopStepMs, 1);
                if (rc == MOSQ_ERR_SUCCESS) continue;
                // A failure that comes after a disconnect was asked for is the expected end, so
                // error stays empty and no error event follows.
                if (link->stop.load()) break;
                code = rc;
                // The broker's code replaces the loop's: a CONNACK of 5 is reported as
                // kConnectionRefused with code 5, whatever mosquitto_loop returned.
                if (link->refused_rc != 0) {
                    kind = MqttSessionEvent::kConnectionRefused;
                    code = link->refused_rc;
                } else if (rc == MOSQ_ERR_PROTOCOL) {
                    kind = MqttSessionEvent::kProtocolError;
                }
                error = link->last_error.empty() ? MosqErrorText(rc) : link->last_error;
                if (link->connacked && kind == MqttSessionEvent::kConnectionError &&
                    (rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_NO_CONN))
                    error = "the connection to the broker was lost";
                break;
            }
        }
    }
    if (mosq) {
        std::lock_guard<std::mutex> g(link->mu);
        // Cleared and destroyed under one lock, so a main-queue call either finishes with a live
        // object or finds null and reports no connection.
        link->mosq = nullptr;
        mosquitto_destroy(mosq);
    }
    // Released only now, after the library's object that was using the context is gone.
    ctx.reset();
    const bool asked = link->stop.load() && error.empty();
    PostToState(*link, [error, kind, code, asked](State& s) {
        // Status and link are settled before any callback runs, so code called from here sees a
        // closed client and can connect again.
        s.status = MqttSessionStatus::kClosed;
        s.link = nullptr;
        const MqttError ended{code, error.empty() ? "the connection ended" : error};
        CompleteAll(s.publishes, MqttError{code, "the connection ended before the message went out"});
        CompleteAll(s.subscribes, MqttError{code, "the connection ended before the broker answered"});
        auto done = std::move(s.connect_done);
        s.connect_done = nullptr;
        // Still set only if the connection never came up, since OnConnect takes it on success. A
        // disconnect asked for early therefore ends it with code 0 and "the connection ended".
        if (done) done(ended);
        if (!asked) {
            if (auto l = s.listener()) l->clientEvent(kind, ended);
        }
        if (auto l = s.listener()) l->clientEvent(MqttSessionEvent::kConnectionClosed, std::nullopt);
    });
}

}  // namespace

MosquittoClient::MosquittoClient() : state_(std::make_shared<State>()) { state_->owner = this; }

MosquittoClient::~MosquittoClient()
{
    // With owner null and the generation raised, work already queued finds no listener or is
    // dropped, even if something still holds State.
    state_->owner = nullptr;
    if (state_->link) state_->link->stop.store(true);
    state_->generation++;
}

MqttSessionStatus MosquittoClient::status() const { return state_->status; }

void MosquittoClient::connect(const MqttConnectOptions& options, Completion done)
{
    State& s = *state_;
    // The old worker ends by itself, but its posts will no longer match the generation, so
    // everything still waiting on it has to be answered here.
    if (s.link) s.link->stop.store(true);
    const MqttError moved{0, "the connection was replaced"};
    CompleteAllLater(s.publishes, moved);
    CompleteAllLater(s.subscribes, moved);
    if (s.connect_done) {
        auto previous = std::move(s.connect_done);
        MainQueue::Async([previous, moved] { previous(moved); });
    }
    auto link = std::make_shared<Link>();
    link->generation = ++s.generation;
    link->state = state_;
    link->password = options.password;
    s.link = link;
    s.connect_done = std::move(done);
    s.status = MqttSessionStatus::kConnecting;
    {
        std::lock_guard<std::mutex> g(g_mosq_threads_mu);
        // Counted before the thread starts, so a WaitForThreads call right after connect() already
        // waits for it.
        ++g_mosq_threads;
    }
    std::thread([link, options] {
        RunLink(link, options);
        std::lock_guard<std::mutex> g(g_mosq_threads_mu);
        --g_mosq_threads;
        g_mosq_threads_cv.notify_all();
    }).detach();
}

void MosquittoClient::disconnect()
{
    State& s = *state_;
    if (!s.link) return;
    // Only raises the flag. The link stays in place until the worker's last post sets kClosed, and
    // a worker blocked in mosquitto_connect sees the flag only when that call returns.
    s.link->stop.store(true);
    s.status = MqttSessionStatus::kDisconnecting;
}

void MosquittoClient::subscribe(const std::string& topic, uint8_t qos, Completion done)
{
    State& s = *state_;
    int mid = 0;
    int rc = MOSQ_ERR_NO_CONN;
    // Before the CONNACK has been handled the status is not kConnected, so the call fails with
    // MOSQ_ERR_NO_CONN and nothing is queued for later.
    if (s.link && s.status == MqttSessionStatus::kConnected) {
        std::lock_guard<std::mutex> g(s.link->mu);
        if (s.link->mosq) rc = mosquitto_subscribe(s.link->mosq, &mid, topic.c_str(), qos);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        const MqttError e{rc, MosqErrorText(rc)};
        // Failures are posted too, so the completion never runs inside this call.
        if (done) MainQueue::Async([done, e] { done(e); });
        return;
    }
    // Storing after the library call is early enough: the answer arrives as a main-queue post,
    // which cannot run until this call has returned.
    s.subscribes[mid] = std::move(done);
}

void MosquittoClient::publish(const std::string& topic, const std::string& payload, bool retain, uint8_t qos,
                              Completion done)
{
    State& s = *state_;
    int mid = 0;
    int rc = MOSQ_ERR_NO_CONN;
    if (s.link && s.status == MqttSessionStatus::kConnected) {
        std::lock_guard<std::mutex> g(s.link->mu);
        if (s.link->mosq)
            rc = mosquitto_publish(s.link->mosq, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(),
                                   qos, retain);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        const MqttError e{rc, MosqErrorText(rc)};
        if (done) MainQueue::Async([done, e] { done(e); });
        return;
    }
    // When this completes depends on the QoS: at 0 once the message is written out, at 1 or 2 once
    // the broker's acknowledgement is complete.
    s.publishes[mid] = std::move(done);
}

int MosquittoClient::RunningThreads()
{
    std::lock_guard<std::mutex> g(g_mosq_threads_mu);
    return g_mosq_threads;
}

bool MosquittoClient::WaitForThreads(int64_t timeout_ms)
{
    std::unique_lock<std::mutex> g(g_mosq_threads_mu);
    // A worker posts its closing events before it lowers the count, so true means the threads are
    // done, while those posts may still be waiting on the main queue.
    return g_mosq_threads_cv.wait_for(g, std::chrono::milliseconds(timeout_ms), [] { return g_mosq_threads == 0; });
}
