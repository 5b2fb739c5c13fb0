// A small service for the RPC library's tests, fuzz targets and benchmarks:
// action 1 echoes its parameters, 2 throws, 3 reports the caller's uid, 4
// answers "return" false; Fire sends an event to every subscriber.
#pragma once

#include <atomic>
#include <stdexcept>

#include "base/lock.h"
#include "simple-rpc/rpc_services.h"

namespace rpc::testing {

// Answers a small table of numbered actions and pushes events, so that tests can provoke different
// kinds of reply. process searches the table from methods for the request's action and calls that
// row's thunk, which leads back to a member such as Echo. Subscribers are held by the
// connection_point base, to which the listener calls forward, and Fire walks them directly without
// passing through process.
class EchoService : public rpc::services::iservice, public rpc::connection_point<EchoService> {
public:
    unsigned addListener(rpc::idispatch* q) override { return append(q); }
    void removeListener(rpc::idispatch* q, unsigned cookie) override { remove(q, cookie); }
    void removeListeners(rpc::idispatch* q) override { remove_all(q); }
    const char* name() override { return "EchoService"; }
    const rpc::services::method_entry* methods() override;
    bool preprocess(rpc::protocol::request&, rpc::protocol::response&, CRefObj<rpc::services::session>) override
    {
        return true;
    }
    void process(rpc::protocol::request& req, rpc::protocol::response& rsp,
                 CRefObj<rpc::services::session> s) override
    {
        // Set before the search, so an action with no row, such as 43, still answers result_code
        // 0.
        rsp.put_result_code(0);
        int action = req.action();
        for (const rpc::services::method_entry* m = methods(); m->id > 0; ++m)
            if (m->id == action) return m->fn(*this, req, rsp, s);
    }
    void install() override {}
    void uninstall() override { uninstalled = true; }
    void lock() override { lock_.Lock(); }
    void unlock() override { lock_.Unlock(); }

    void Echo(rpc::protocol::request& req, rpc::protocol::response& rsp, CRefObj<rpc::services::session>)
    {
        rsp["return"] = true;
        rsp["echo"] = req.parameters();
    }
    void Throw(rpc::protocol::request&, rpc::protocol::response&, CRefObj<rpc::services::session>)
    {
        throw std::runtime_error("thrown by the action");
    }
    void WhoAmI(rpc::protocol::request&, rpc::protocol::response& rsp, CRefObj<rpc::services::session> s)
    {
        // A call that comes without a session answers -2.
        rsp["uid"] = static_cast<Json::Int64>(s ? s->peer_uid() : -2);
    }

    void Refuse(rpc::protocol::request&, rpc::protocol::response& rsp, CRefObj<rpc::services::session>)
    {
        // result_code stays 0 from process; only the service's own "return" value tells of the
        // refusal.
        rsp["return"] = false;
        rsp["message"] = "refused";
    }

    // Fires one event to every subscriber as the VPN service does.
    void Fire(int id, Json::Value parameters)
    {
        // Runs once per subscription, not per queue: a queue subscribed under cookies 1 and 2 gets
        // the event twice.
        for_each([&](const rpc::c_& c) { c.dispatch->invoke(id, parameters, static_cast<int>(c.cookie)); });
    }

    std::atomic<bool> uninstalled{false};

private:
    CMutexLock lock_{"echo service"};
};

inline const rpc::services::method_entry* EchoService::methods()
{
    using namespace rpc::services;
    // Static, because callers get only a pointer to the rows. The row with id 0 ends the loop in
    // process, so real ids must be above 0 and new rows go before it.
    static const method_entry rows[] = {
        {1, "Echo", &method_thunk<EchoService, &EchoService::Echo>},
        {2, "Throw", &method_thunk<EchoService, &EchoService::Throw>},
        {3, "WhoAmI", &method_thunk<EchoService, &EchoService::WhoAmI>},
        {4, "Refuse", &method_thunk<EchoService, &EchoService::Refuse>},
        {0, nullptr, nullptr},
    };
    return rows;
}

}  // namespace rpc::testing
