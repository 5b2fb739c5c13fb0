// Services and acceptors on the in-memory network for the engine's tests:
// each node owns the socket server its stack runs on, made before the stack
// and gone after it; the stacks run their own threads.
#pragma once

#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "minivpn/p2p/udp_service.h"
#include "netbase/memorysocketserver.h"

namespace p2ptest {

// Polls done every 2 ms on the calling thread. The limit adds up the sleeps instead of reading a
// clock, so time spent inside done is not counted and the real wait can exceed limit_ms.
template <class F>
bool WaitFor(F done, int limit_ms = 10000)
{
    for (int waited = 0; waited < limit_ms; waited += 2) {
        if (done()) return true;
        usleep(2000);
    }
    // One more look after the last sleep, so a condition that came true during it still counts;
    // with a limit of 0 this is the only check.
    return done();
}

// Events written down in order from any thread; each has a `kind`.
template <class E>
class EventLog {
public:
    using Event = E;

    void add(Event e)
    {
        std::lock_guard<std::mutex> g(mu_);
        events_.push_back(std::move(e));
    }
    // Gives back a copy taken under the lock, so a caller can walk it while other threads go on
    // adding.
    std::vector<Event> events()
    {
        std::lock_guard<std::mutex> g(mu_);
        return events_;
    }
    size_t count(const std::string& kind)
    {
        std::lock_guard<std::mutex> g(mu_);
        size_t n = 0;
        for (const auto& e : events_) n += e.kind == kind;
        return n;
    }
    // Searches from the newest event backwards; out keeps its old value when no event of the kind
    // is found.
    bool last(const std::string& kind, Event& out)
    {
        std::lock_guard<std::mutex> g(mu_);
        for (auto it = events_.rbegin(); it != events_.rend(); ++it)
            if (it->kind == kind) {
                out = *it;
                return true;
            }
        return false;
    }
    std::vector<std::string> kinds()
    {
        std::lock_guard<std::mutex> g(mu_);
        std::vector<std::string> k;
        for (const auto& e : events_) k.push_back(e.kind);
        return k;
    }

private:
    std::mutex mu_;
    std::vector<Event> events_;
};

struct ListenerEvent {
    std::string kind;
    uint32_t sid;
    uint32_t value;  // as_client, reason or user value
    std::string data;
};

// What a service's listener heard, in order.
class RecordingListener : public udp_service_listener, public EventLog<ListenerEvent> {
public:
    void on_connect(uint32_t sid, bool as_client) override { add({"connect", sid, as_client ? 1u : 0u, {}}); }
    void on_disconnect(uint32_t sid, uint32_t reason) override { add({"disconnect", sid, reason, {}}); }
    void on_receive(uint32_t sid, const char* data, uint32_t length) override
    {
        add({"receive", sid, 0, std::string(data, length)});
    }
    void on_receive_straight(uint32_t sid, const char* data, uint32_t length, uintptr_t user) override
    {
        add({"straight", sid, static_cast<uint32_t>(user), std::string(data, length)});
    }
    void on_receive_stranger(const std::string& ip, uint16_t port, const char* data, uint32_t length) override
    {
        add({"stranger", port, 0, ip + "|" + std::string(data, length)});
    }
    void on_sys_error() override { add({"sys_error", 0, 0, {}}); }
};

struct ServiceNode {
    ServiceNode(talk_base::MemoryNetwork* net, std::shared_ptr<session_mgr> table)
        : server(std::make_unique<talk_base::MemorySocketServer>(net)),
          service(std::make_shared<udp_service>(std::move(table), server.get())),
          listener(std::make_shared<RecordingListener>())
    {
        service->set_listener(listener);
    }
    // Closes the service while its socket server and listener still exist; the members are
    // destroyed only after this body.
    ~ServiceNode() { service->close(); }
    // Built first and destroyed last, because the service is given a raw pointer to it.
    std::unique_ptr<talk_base::MemorySocketServer> server;
    std::shared_ptr<udp_service> service;
    std::shared_ptr<RecordingListener> listener;
};

// Ids run from 1 to n-1, so the default table has room for 63 sessions, counted across the
// services that share it.
inline std::shared_ptr<session_mgr> NewTable(uint32_t n = 64)
{
    auto t = std::make_shared<session_mgr>();
    t->init(n);
    return t;
}

}  // namespace p2ptest
