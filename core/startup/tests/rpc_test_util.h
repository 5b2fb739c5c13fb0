// What the RPC service's tests share: an event queue that records what it is
// sent (owned by a user of the test's choice), a calling session of a given
// user, requests through `process`, and a rendering of JSON values that
// shows each member's JSON type beside its value.
#pragma once

#include <json/json.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/reference.h"
#include "core/startup/vpn_client_rpc_service.h"
#include "simple-rpc/rpc_services.h"

namespace rpc_test {

class RecordingQueue : public rpc::idispatch, public CReference {
public:
    ZV_IMPLEMENT_REFERENCE
    explicit RecordingQueue(int64_t owner = rpc::kUnknownUid) : owner_(owner) {}
    struct Event {
        int id;
        Json::Value parameters;
        int cookie;
    };
    void invoke(int id, const Json::Value& parameters, int cookie) override
    {
        if (on_invoke) on_invoke(id);
        std::lock_guard<std::mutex> l(mu);
        events.push_back({id, parameters, cookie});
    }
    int64_t owner_uid() const override { return owner_; }
    std::vector<Event> Taken()
    {
        std::lock_guard<std::mutex> l(mu);
        return events;
    }
    std::vector<int> Ids()
    {
        std::vector<int> ids;
        for (const Event& e : Taken()) ids.push_back(e.id);
        return ids;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> l(mu);
        events.clear();
    }
    // Runs as an event arrives, before it is recorded.
    std::function<void(int)> on_invoke;
    std::mutex mu;
    std::vector<Event> events;

private:
    int64_t owner_;
};

class FakeSession : public rpc::services::session, public CReference {
public:
    ZV_IMPLEMENT_REFERENCE
    explicit FakeSession(int64_t uid) : uid_(uid) {}
    CRefObj<rpc::idispatch> get_dispatch(std::string) override { return nullptr; }
    int64_t peer_uid() const override { return uid_; }

private:
    int64_t uid_;
};

inline Json::Value Process(VPNClientRpcService& svc, const Json::Value& body, int64_t uid)
{
    rpc::protocol::request req(body);
    rpc::protocol::response rsp;
    svc.process(req, rsp, CRefObj<rpc::services::session>(new FakeSession(uid)));
    return rsp.json();
}

inline Json::Value Action(int action, Json::Value params = Json::Value(Json::objectValue))
{
    Json::Value b(Json::objectValue);
    b["action"] = action;
    b["parameters"] = params;
    return b;
}

inline Json::Value Parse(const std::string& text)
{
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

// Members in name order, each value prefixed by its JSON type: i (int),
// u (uint), d (real), s (text), b (bool), null; objects and arrays nested.
inline std::string Typed(const Json::Value& v)
{
    switch (v.type()) {
    case Json::nullValue: return "null";
    case Json::intValue: return "i" + std::to_string(v.asLargestInt());
    case Json::uintValue: return "u" + std::to_string(v.asLargestUInt());
    case Json::realValue: return "d" + std::to_string(v.asDouble());
    case Json::stringValue: return "s\"" + v.asString() + "\"";
    case Json::booleanValue: return v.asBool() ? "btrue" : "bfalse";
    case Json::arrayValue: {
        std::string out = "[";
        for (Json::ArrayIndex i = 0; i < v.size(); ++i) out += (i ? "," : "") + Typed(v[i]);
        return out + "]";
    }
    case Json::objectValue: {
        std::string out = "{";
        bool first = true;
        for (const std::string& k : v.getMemberNames()) {
            out += (first ? "" : ",") + k + ":" + Typed(v[k]);
            first = false;
        }
        return out + "}";
    }
    }
    return "?";
}

// An event's parameters without "rpc_check".
inline std::string TypedWithoutCheck(Json::Value v)
{
    if (v.isObject()) v.removeMember("rpc_check");
    return Typed(v);
}

}  // namespace rpc_test
