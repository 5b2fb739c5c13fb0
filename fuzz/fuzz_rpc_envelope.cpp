// links: simple_rpc
// Envelope texts as the call port hands them to the dispatcher: whatever the
// text, it is read or refused with the framework's error, the dispatcher
// answers or refuses it, and nothing else escapes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "simple-rpc/rpc_server.h"
#include "simple-rpc/tests/echo_service.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static rpc::testing::EchoService service;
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
