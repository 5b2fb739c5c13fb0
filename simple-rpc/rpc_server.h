// The local RPC server: a call listener and an event-queue listener on one
// private reactor, a handler per accepted connection that frames, parses and
// answers, the dispatcher that routes requests to services by id and handles
// subscriptions, and the queue registry. It knows nothing of the VPN.
//
// Threads: the reactor's one worker accepts, reads, dispatches and runs every
// service's process (one request at a time, replies in order per connection).
// Events are written by idispatch::invoke on whatever thread fires them;
// stream writes are queued under the stream's own lock.
//
// Who may do what: the user behind each connection is looked up when it is
// accepted. A request naming a queue (subscribe, unsubscribe) reaches only a
// queue of the caller's own user (root: any). Browsers are kept out by the
// Host and Origin checks, hostile or broken peers by the limits below.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "base/lock.h"
#include "netlibs/httpparser/httpparser.h"
#include "netlibs/kwstream/sockacceptor.h"
#include "netlibs/kwstream/streamdecorator.h"
#include "netlibs/reactor/reactor.h"
#include "simple-rpc/rpc_protocol.h"
#include "simple-rpc/rpc_services.h"

namespace rpc {

// Past any of these a connection is closed (an idle one stays open).
struct server_limits {
    size_t max_body = 1024 * 1024;
    size_t max_header_block = 16 * 1024;
    size_t max_call_per_uid = 32;
    size_t max_queue_per_uid = 32;
    size_t max_connections = 256;
    // Bytes written to a connection and not yet taken by the kernel; a queue
    // whose client never reads is closed here rather than growing without end.
    uint64_t max_unsent = 32ull * 1024 * 1024;
};

// The user behind an accepted connection's socket, kUnknownUid when unknown
// (by default the process layer's look-up of the connection's other end).
using peer_uid_fn = std::function<int64_t(int socket)>;
// The number a new queue key is written from.
using queue_key_fn = std::function<uint64_t()>;

class server {
public:
    virtual ~server() = default;

    // Services are registered before the server can dispatch; not owned.
    void register_service(int id, services::iservice* service);
    size_t service_count() const;

    // Fills the reply for one envelope; throws rpc::exception for an
    // event-control message it cannot accept.
    void handle_message(protocol::message__& req, protocol::message__& rsp, CRefObj<services::session> s);
    void handle_request_message(protocol::message__& req, protocol::message__& rsp, CRefObj<services::session> s);
    void handle_event_message(protocol::message__& req, protocol::message__& rsp, CRefObj<services::session> s);
    Json::Value dump_services_info();
    void unregister_all();
    // A queue closed: every service forgets its subscriptions.
    void remove_queue_everywhere(idispatch* queue);

protected:
    services::iservice* find(int id) const;

private:
    mutable std::mutex mu_;
    std::map<int, services::iservice*> services_;
};

class server_default;

// The top layer of one connection's stream: frames and writes messages and
// turns the stream's notifications into on_connect / on_disconnect.
class message_handler : public CDecoratorBase {
public:
    explicit message_handler(IBaseStream& inner) : CDecoratorBase(inner) {}

    virtual void on_connect() {}
    virtual void on_disconnect() {}
    virtual void on_message(const std::string& text) { (void)text; }

    // Frames and writes one message; false when it could not be queued.
    bool write_message(protocol::message__& m);
    bool write_bytes(const std::string& bytes);
    void close();
    bool closed() const { return closed_.load(); }
    uint64_t unsent() const { return unsent_.load(); }
    void set_max_unsent(uint64_t n) { max_unsent_ = n; }

    using IBaseStream::IBaseHandler::Handle;
    bool Handle(IBaseStream* stream, NotifyType type, IBuffer* buf, unsigned long number) override;

protected:
    virtual void on_data(const char* data, size_t len) { (void)data, (void)len; }
    void read_next(uint64_t size);

    std::string host_;  // empty on the server side

private:
    std::atomic<uint64_t> unsent_{0};
    uint64_t max_unsent_ = ~uint64_t{0};
    std::atomic<bool> closed_{false};
    std::atomic<bool> disconnected_{false};
    std::mutex write_mu_;
};

// A server-side connection that reads HTTP requests and hands each message's
// decoded text to on_message.
class http_request_handler : public message_handler {
public:
    explicit http_request_handler(IBaseStream& inner);

    // The port the connection came in on (for the Host check).
    void set_local_port(int port) { local_port_ = port; }
    void set_limits(const server_limits& limits);

    // Whether a Host value names this machine's loopback as a local program does.
    static bool host_allowed(const std::string& host, int port);

protected:
    void on_data(const char* data, size_t len) override;

private:
    bool dispatch_complete();
    void refuse();

    CRequestHandler request_;
    CHttpParser parser_;
    int local_port_ = 0;
};

class callee_server : public CSockAcceptor {
public:
    class callee_handler : public http_request_handler, public services::session {
    public:
        explicit callee_handler(IBaseStream& inner) : http_request_handler(inner) {}
        void set_owner(server_default* owner, int64_t uid)
        {
            owner_ = owner;
            uid_ = uid;
        }
        void on_connect() override;
        void on_disconnect() override;
        void on_message(const std::string& text) override;
        CRefObj<idispatch> get_dispatch(std::string key) override;
        int64_t peer_uid() const override { return uid_; }

    private:
        server_default* owner_ = nullptr;
        int64_t uid_ = kUnknownUid;
    };

    explicit callee_server(server_default* owner) : owner_(owner) {}
    bool OnAccept(CRefObj<CSockStream> stream) override;
    void stop();

private:
    server_default* owner_;
};

class queue_server : public CSockAcceptor {
public:
    class queue_handler : public http_request_handler, public idispatch {
    public:
        explicit queue_handler(IBaseStream& inner) : http_request_handler(inner) {}
        void set_owner(server_default* owner, std::string key, int64_t uid)
        {
            owner_ = owner;
            key_ = std::move(key);
            uid_ = uid;
        }
        const std::string& key() const { return key_; }
        void on_connect() override;
        void on_disconnect() override;
        void on_message(const std::string& text) override { (void)text; }
        void invoke(int id, const Json::Value& parameters, int cookie) override;
        int64_t owner_uid() const override { return uid_; }

    private:
        server_default* owner_ = nullptr;
        std::string key_;
        int64_t uid_ = kUnknownUid;
    };

    explicit queue_server(server_default* owner) : owner_(owner) {}
    bool OnAccept(CRefObj<CSockStream> stream) override;
    CRefObj<queue_handler> get(const std::string& key);
    void remove(queue_handler* handler);
    // Writes the stop notice to every open queue and closes the listener.
    void stop();
    size_t open_count();

private:
    server_default* owner_;
    CMutexLock lock_{"rpc queues"};
    std::map<std::string, CRefObj<queue_handler>> queues_;
};

class server_default : public server {
public:
    server_default();
    ~server_default() override;

    // Before start.
    void set_limits(const server_limits& limits) { limits_ = limits; }
    const server_limits& limits() const { return limits_; }
    void set_peer_uid_lookup(peer_uid_fn fn) { peer_uid_ = std::move(fn); }
    void set_queue_key_source(queue_key_fn fn) { key_source_ = std::move(fn); }

    // Port 0 takes a free port (see call_port / queue_port); a negative queue port opens none.
    bool start(const std::string& host, int call_port, int queue_port);
    void stop();
    bool running() const { return running_.load(); }
    int call_port() const { return callee_.GetPort(); }
    int queue_port() const { return queue_.GetPort(); }

    CRefObj<idispatch> get_dispatch(const std::string& key);
    void add_remove_client_task(queue_server::queue_handler* handler);
    CReactor& reactor() { return reactor_; }

    // Connection accounting of the handlers (per user and in all).
    enum class kind { call, queue };
    bool admit(kind k, int64_t uid);
    void release(kind k, int64_t uid);
    int64_t lookup_uid(int socket);
    std::string new_queue_key();
    // Every live connection, so stop can close them.
    void track(message_handler* h);
    void untrack(message_handler* h);

private:
    void remove_client(queue_server::queue_handler* handler);

    CReactor reactor_;
    callee_server callee_{this};
    queue_server queue_{this};
    server_limits limits_;
    peer_uid_fn peer_uid_;
    queue_key_fn key_source_;
    std::atomic<bool> running_{false};

    std::mutex count_mu_;
    std::map<int64_t, size_t> calls_by_uid_;
    std::map<int64_t, size_t> queues_by_uid_;
    size_t total_ = 0;
    std::set<message_handler*> live_;
};

// A decoded text fit for a log line: texts that may hold a credential are withheld.
std::string loggable_request(const std::string& text);

}  // namespace rpc
