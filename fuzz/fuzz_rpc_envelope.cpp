// links: simple_rpc
// Envelope texts as the call port hands them to the dispatcher: whatever the
// text, it is read or refused with the framework's error, the dispatcher
// answers or refuses it, and nothing else escapes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/lock.h"
#include "simple-rpc/rpc_server.h"

namespace {

class Service : public rpc::services::iservice, public rpc::connection_point<Service> {
public:
    unsigned addListener(rpc::idispatch* q) override { return append(q); }
    void removeListener(rpc::idispatch* q, unsigned c) override { remove(q, c); }
    void removeListeners(rpc::idispatch* q) override { remove_all(q); }
    const char* name() override { return "FuzzService"; }
    const rpc::services::method_entry* methods() override
    {
        static const rpc::services::method_entry rows[] = {{1, "Echo", &rpc::services::method_thunk<Service, &Service::Echo>},
                                                           {0, nullptr, nullptr}};
        return rows;
    }
    bool preprocess(rpc::protocol::request&, rpc::protocol::response&, CRefObj<rpc::services::session>) override
    {
        return true;
    }
    void process(rpc::protocol::request& req, rpc::protocol::response& rsp, CRefObj<rpc::services::session> s) override
    {
        rsp.put_result_code(0);
        int a = req.action();
        for (auto* m = methods(); m->id > 0; ++m)
            if (m->id == a) return m->fn(*this, req, rsp, s);
    }
    void Echo(rpc::protocol::request& req, rpc::protocol::response& rsp, CRefObj<rpc::services::session>)
    {
        try {
            rsp["echo"] = req.parameters()["text"].asString();
            rsp["return"] = true;
        } catch (const std::exception&) {
            rsp["return"] = false;
        }
    }
    void install() override {}
    void uninstall() override {}
    void lock() override { lock_.Lock(); }
    void unlock() override { lock_.Unlock(); }

private:
    CMutexLock lock_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Service service;
    static rpc::server server;
    static bool once = [] {
        server.register_service(0, &service);
        return true;
    }();
    (void)once;
    std::string text(reinterpret_cast<const char*>(data), size);
    rpc::protocol::message__ req, rsp;
    try {
        rpc::json_iarchiver(text) >> req;
        server.handle_message(req, rsp, nullptr);
    } catch (const rpc::exception&) {
        return 0;  // the framework's error reply
    }
    // A handled message always has a reply of type 1 on the request's channel.
    if (rsp.type != 1 || rsp.channel != req.channel) std::abort();
    // Its text reads back as an envelope.
    rpc::protocol::message__ back;
    rpc::json_oarchiver o;
    o << rsp;
    rpc::json_iarchiver(o.str()) >> back;
    return 0;
}
