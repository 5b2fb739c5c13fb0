// The process-wide HTTP engine: one "http_call" reactor, a cache of open
// connections by server key, connect timers, and the decisions that end a
// request (completion, redirect, loss, time-out, cancel). Callers hand it a
// request object through call3 and either block or get a completion task.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <memory>
#include <string>

#include "base/lock.h"
#include "netlibs/http_call/http_call_item.h"
#include "netlibs/http_call/http_connection.h"
#include "netlibs/http_call/http_object.h"
#include "netlibs/reactor/reactor.h"

namespace http {

// What a new connection is to be made for; the stack factory builds the
// layers under the connection, decorates them and starts the connect.
struct stack_request {
    ihttp_object3* req = nullptr;
    std::string host;    // the URL host: server name for TLS
    std::string target;  // where to connect: the request's fixed address or the host
    int port = 0;
    bool https = false;
    std::string key;
    bool own_connection = false;
};

class http_callmgr;
// Returns the connection (empty when the layers could not be made) and sets
// error: 0 when the connect is under way, -1 when it could not start.
using stack_factory = std::function<CRefObj<connection>(http_callmgr& m, const stack_request& r, int& error)>;

// The socket, passive keep-alive and (for https) TLS stack of the daemon.
CRefObj<connection> make_socket_stack(http_callmgr& m, const stack_request& r, int& error);

class http_callmgr : public connection_events {
public:
    static constexpr int kMaxRedirects = 5;

    http_callmgr();
    ~http_callmgr() override;
    http_callmgr(const http_callmgr&) = delete;
    http_callmgr& operator=(const http_callmgr&) = delete;

    // Names the reactor "http_call" and runs it with one worker (no effect when running).
    void start();
    void stop();

    void post(CRefObj<ihttp_object3> req);
    void send(CRefObj<ihttp_object3> req);
    void do_cancel(CRefObj<ihttp_object3> req);
    void post_cancel(CRefObj<ihttp_object3> req);

    // connection_events, on the reactor thread.
    void on_connected(connection* c) override;
    void on_disconnected(connection* c, unsigned reason) override;
    void on_completed(connection* c, CRefObj<http_call_item> item) override;
    void on_kill_timeout(http_call_item* item) override;

    size_t cached_connections();
    ITimer* timer() { return &reactor_; }
    ITCPTaskTracker* tracker() { return &reactor_; }
    // Tests put their own transport under the engine.
    void set_stack_factory(stack_factory f);

private:
    void call(CRefObj<ihttp_object3> req);
    void call_attempt(CRefObj<ihttp_object3> req, int attempt);
    CRefObj<connection> get_connection(ihttp_object3* req);
    CRefObj<connection> make_connection(ihttp_object3* req);
    void add_timeout(CRefObj<http_call_item> item, CRefObj<connection> c);
    void kill_timeout(http_call_item* item);
    void item_timeout(CRefObj<http_call_item> item, CRefObj<connection> c);
    void do_disconnected(CRefObj<connection> c, unsigned reason);
    void remove_connection(CRefObj<connection> c);
    bool redirect_item(connection* c, http_call_item* item);
    // Ends a request whose results are written: wakes a waiting caller or
    // runs the completion task (never for a cancelled request).
    void finish(http_call_item* item);
    void write_error(ihttp_object3* req, int code, bool with_message);
    // A synchronous request's time-out, on the reactor: ordered there with
    // the connection's own time limits, whose close comes a moment later.
    void expire_wait(CRefObj<ihttp_object3> req);
    void post_task(ITask* task);

    CReactor_T<tcp_select_tracker> reactor_;
    CMutexLock run_lock_{"http run"};
    CMutexLock timer_lock_{"http timer"};
    CMutexLock list_lock_{"http connections"};
    std::list<CRefObj<connection>> cache_;
    std::atomic<bool> stopping_{false};
    std::mutex factory_lock_;
    stack_factory factory_;
};

void initialize();
void uninitialize();
// Performs a request: asynchronous requests return at once and later run the
// task on the "http_call" thread; synchronous ones block until the end or the
// request's time-out and then run the task on the caller's thread.
void call3(ihttp_object3* req, CRefObj<ITask> task);
// post = true queues the cancel on the reactor; false runs it on this thread.
void cancel3(ihttp_object3* req, bool post);
// The engine, once initialize has made it; null before.
http_callmgr* callmgr();

}  // namespace http
