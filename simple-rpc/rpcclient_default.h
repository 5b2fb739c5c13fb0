// The application's side of the local RPC: the call client (one blocking
// connection to the daemon's call port, the service directory loaded from the
// service dump, calls by service and method name, subscriptions) and the
// event-queue client (one connection to the queue port on a reactor with one
// worker, the queue key as its first message, then pushed events handed to
// the subscribed listeners, and the end of the link reported as a stop reason).
// Both run on the wire of rpc_wire.h: one framing and one reader with vynvpn-cli.
//
// Trust: the daemon runs as root, so a connection whose listening end is
// owned by anybody else (another local user squatting on the port) is closed
// before a byte goes either way.
#pragma once

#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/event.h"
#include "base/lock.h"
#include "base/reference.h"
#include "netlibs/kwstream/sockstream.h"
#include "netlibs/reactor/reactor.h"
#include "simple-rpc/rpc_protocol.h"
#include "simple-rpc/rpc_server.h"
#include "simple-rpc/rpc_wire.h"

namespace rpc {

// Whether the other end of a connected socket may be talked to; `why` says
// what was found when it may not (for the log line).
using peer_trust_fn = std::function<bool(int socket, std::string& why)>;
// The default: the socket's other end belongs to root (process layer look-up).
bool peer_is_root(int socket, std::string& why);
// A check that accepts the uid a look-up returns only when it is `trusted`.
peer_trust_fn peer_uid_check(std::function<int64_t(int socket)> lookup, int64_t trusted = 0);

class client {
public:
    class iservice_proxy {
    public:
        virtual ~iservice_proxy() = default;
        virtual int id() const = 0;
        virtual const std::string& name() const = 0;
        // -1 when the service has no such method.
        virtual int method_id(const std::string& method) const = 0;
    };

    class service_proxy : public iservice_proxy {
    public:
        service_proxy(int id, std::string name, std::map<std::string, int> methods)
            : id_(id), name_(std::move(name)), methods_(std::move(methods))
        {
        }
        int id() const override { return id_; }
        const std::string& name() const override { return name_; }
        int method_id(const std::string& method) const override
        {
            auto it = methods_.find(method);
            return it == methods_.end() ? -1 : it->second;
        }
        const std::map<std::string, int>& methods() const { return methods_; }

    private:
        int id_;
        std::string name_;
        std::map<std::string, int> methods_;
    };

    // A listener of one service's events. invoke runs on the queue client's
    // worker with the listener map locked: it returns promptly and never
    // subscribes or unsubscribes from there.
    class ievent : public virtual IReference {
    public:
        ~ievent() override = default;
        virtual void invoke(int id, const Json::Value& parameters) = 0;
    };

    client() = default;
    virtual ~client() = default;
    client(const client&) = delete;
    client& operator=(const client&) = delete;

    virtual void send_request(const protocol::message__& m, int timeout_ms) = 0;
    virtual void recv_response(protocol::message__& m, int timeout_ms) = 0;
    virtual std::string queue_key() { return std::string(); }

    // Null when the directory has no such service.
    const iservice_proxy* find_service(const std::string& name) const;
    size_t service_count() const { return services_.size(); }

protected:
    std::map<std::string, std::unique_ptr<iservice_proxy>> services_;
};

class queue_client;

// One call connection. Every operation raises rpc::exception on failure and
// none may run on two threads at once. A failure of the transport (time-out,
// a broken or closed connection, bytes that are no reply) also closes the
// connection, so no later call can read the reply meant for this one; the
// owner makes a new client to go on.
class rpcclient_default : public client {
public:
    // `queue` gives the queue key of subscriptions; null: the process-wide one.
    explicit rpcclient_default(queue_client* queue = nullptr);
    ~rpcclient_default() override;

    void set_peer_trust(peer_trust_fn fn) { trust_ = std::move(fn); }

    void connect(const std::string& host, int port, int timeout_ms);
    void call(const std::string& service, const std::string& method, const Json::Value& parameters,
              Json::Value& result, int timeout_ms);
    void add_listener(const std::string& service, ievent* listener, unsigned& cookie);
    void remove_listener(const std::string& service, unsigned cookie);

    void send_request(const protocol::message__& m, int timeout_ms) override;
    void recv_response(protocol::message__& m, int timeout_ms) override;
    std::string queue_key() override;

    // Fills the directory from a service dump's body (what connect does with
    // the reply); elements of the wrong shape are skipped.
    void load_directory(const Json::Value& dump_body);

    // Whether the call connection is open (false after a transport failure).
    bool is_open() const { return conn_.fd() >= 0; }
    static constexpr int kListenerTimeoutMs = 30000;

private:
    void exchange(const protocol::message__& req, protocol::message__& rsp, int timeout_ms);
    [[noreturn]] void transport_failure(const std::string& text);

    wire::blocking_connection conn_;
    bool ever_connected_ = false;
    std::string host_;
    queue_client* queue_;
    peer_trust_fn trust_;
};

// The listener registry of the event side, by subscription cookie.
class queue_map_impl {
public:
    queue_map_impl() = default;
    virtual ~queue_map_impl();
    queue_map_impl(const queue_map_impl&) = delete;
    queue_map_impl& operator=(const queue_map_impl&) = delete;

    // A reference to the listener is taken; an entry of the same cookie is replaced.
    void add_listener(uint32_t cookie, client::ievent* listener);
    void remove_listener(uint32_t cookie);
    void clear_listeners();
    size_t listener_count();
    // Invokes the cookie's listener (under the lock); false when there is none.
    bool dispatch(uint32_t cookie, int id, const Json::Value& parameters);

protected:
    CMutexLock lock_{"rpc queue map"};
    std::map<uint32_t, CRefObj<client::ievent>> listeners_;
};

// A connection's bytes read as a sequence of HTTP replies, each handed on as
// one message (several in one read, a partial one kept for the next).
class http_response_handler : public message_handler {
public:
    explicit http_response_handler(IBaseStream& inner) : message_handler(inner) {}

protected:
    void on_data(const char* data, size_t len) override;
    // One whole message; the default hands its decoded text to on_message.
    virtual void on_item(const wire::message_reader::item& item) { on_message(item.text); }

private:
    wire::message_reader reader_;
};

// What one message of the event connection is to the queue client.
struct queue_message {
    enum kind { key, event, stop, dropped } what = dropped;
    std::string key_text;
    uint32_t cookie = 0;
    int id = 0;
    const Json::Value* parameters = nullptr;  // into the item's body
    std::string why;                          // for a dropped one
};
// The first message of a connection is its key; later ones are events.
queue_message read_queue_message(const wire::message_reader::item& item, bool first);

class queue_client : public queue_map_impl {
public:
    using stop_callback = void (*)(const char* reason, unsigned long context);

    class queue_handler : public http_response_handler {
    public:
        explicit queue_handler(IBaseStream& inner) : http_response_handler(inner) {}
        void set_owner(queue_client* owner, std::string name)
        {
            owner_.store(owner);
            name_ = std::move(name);
        }
        void detach() { owner_.store(nullptr); }
        const std::string& name() const { return name_; }
        bool key_received() const { return key_received_; }

        void on_connect() override;
        void on_disconnect() override;
        void on_message(const std::string& text) override;

    protected:
        void on_item(const wire::message_reader::item& item) override;

    private:
        friend class queue_client;
        std::atomic<queue_client*> owner_{nullptr};
        std::string name_;
        bool key_received_ = false;
    };

    // The one instance of the program (built at load, destroyed at exit);
    // tests make their own.
    static queue_client& instance();

    queue_client();
    ~queue_client() override;

    void set_peer_trust(peer_trust_fn fn);
    // Opens the event connection and waits for its key; raises
    // "message queue server is invalid" when none came in time (the attempt
    // is then abandoned). Returns at once when the connection is up.
    void initialize(const std::string& host, int port, int timeout_ms, const std::string& name);
    void uninitialize();
    // For the owner's end: an initialize waiting for its key (from any
    // thread) gives up now, and every later one fails at once, with the
    // error of a key that did not come.
    void cancel();
    void set_stop_callback(stop_callback fn, unsigned long context);

    std::string key() const;
    // Why the last connection was refused by the trust check (empty: it was not).
    std::string last_refusal() const;
    bool connected() const { return connected_.load(); }
    bool stopped() const { return stopped_.load(); }

private:
    void handler_connected(queue_handler* h);
    void handler_disconnected(queue_handler* h);
    void handler_message(queue_handler* h, const wire::message_reader::item& item);
    void service_stop(queue_handler* h);
    void report_stop(const char* reason);
    bool is_current(queue_handler* h);

    std::mutex state_mu_;  // the current stream and handler, the trust check
    CRefObj<queue_handler> handler_;
    CRefObj<CSockStream> stream_;
    CReactor reactor_;
    zovo::event_t* key_event_;
    mutable std::mutex key_mu_;
    std::string key_;
    std::string refusal_;
    std::mutex stop_mu_;
    stop_callback stop_ = nullptr;
    unsigned long stop_context_ = 0;
    std::atomic<bool> stopped_{false};
    std::atomic<bool> connected_{false};
    std::atomic<bool> cancelled_{false};
    peer_trust_fn trust_;
};

}  // namespace rpc
