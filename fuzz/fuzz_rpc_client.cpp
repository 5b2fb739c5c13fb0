// links: simple_rpc
// The application's RPC client reading what a daemon (or anything squatting
// on its ports) writes: the bytes, cut at places the input chooses, go through
// the reply reader with the directory and cookie reading of the call side, and
// through the event connection's handler with the queue client's message
// reading and listener dispatch. Nothing may crash or hang.
#include <cstdint>
#include <string>

#include "netlibs/kwstream/streamdecorator.h"
#include "netlibs/kwstream/tests/mem_stream.h"
#include "simple-rpc/rpcclient_default.h"

namespace {

class CountingListener : public rpc::client::ievent {
public:
    long AddRef() override { return 1; }
    long Release() override { return 0; }
    void invoke(int id, const Json::Value& parameters) override
    {
        calls += static_cast<size_t>(id & 1) + (parameters.isObject() ? 1 : 0);
    }
    size_t calls = 0;
};

// The queue handler's reading without a reactor: each whole message is read
// as the queue client reads it and dispatched to the listeners.
class FuzzQueueHandler : public rpc::http_response_handler {
public:
    explicit FuzzQueueHandler(IBaseStream& inner) : rpc::http_response_handler(inner) {}
    rpc::queue_map_impl* map = nullptr;
    bool first = true;

protected:
    void on_item(const rpc::wire::message_reader::item& item) override
    {
        rpc::queue_message m = rpc::read_queue_message(item, first);
        first = false;
        if (m.what == rpc::queue_message::event) map->dispatch(m.cookie, m.id, *m.parameters);
        if (m.what == rpc::queue_message::stop) close();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    size_t cuts_len = data[0] % 16;
    if (cuts_len + 1 > size) return 0;
    const uint8_t* cuts = data + 1;
    std::string bytes(reinterpret_cast<const char*>(data + 1 + cuts_len), size - 1 - cuts_len);

    // Call side: the reply reader, then what the client takes from a reply.
    rpc::wire::message_reader reader;
    size_t off = 0;
    for (size_t i = 0; off < bytes.size(); ++i) {
        size_t n = i < cuts_len ? 1 + cuts[i] * 8 : bytes.size() - off;
        if (n > bytes.size() - off) n = bytes.size() - off;
        if (!reader.feed(bytes.data() + off, n)) break;
        off += n;
    }
    rpc::wire::message_reader::item it;
    static rpc::queue_client* queue = new rpc::queue_client();  // never initialized: no threads
    while (reader.next(it)) {
        if (!it.ok) continue;
        rpc::rpcclient_default c(queue);
        c.load_directory(it.message.body);
        if (const auto* svc = c.find_service("VPNClientRpcService")) (void)svc->method_id("GetRunningStatus");
        const Json::Value& body = it.message.body;
        if (body.isObject() && (body["cookie"].isInt64() || body["cookie"].isUInt64())) {
            volatile uint64_t cookie = body["cookie"].isInt64() ? static_cast<uint64_t>(body["cookie"].asInt64())
                                                                 : body["cookie"].asUInt64();
            (void)cookie;
        }
    }

    // Event side: the handler on an in-memory stream.
    CRefObj<MemStream> stream(new MemStream(true));
    auto* h = StreamDecorator<FuzzQueueHandler>(stream.get());
    if (!h) return 0;
    rpc::queue_map_impl map;
    CountingListener listener;
    for (uint32_t cookie = 0; cookie < 4; ++cookie) map.add_listener(cookie, &listener);
    h->map = &map;
    h->Handle(stream.get(), IBaseStream::NotifyType_Connected, nullptr, 0);
    off = 0;
    for (size_t i = 0; off < bytes.size() && !h->closed(); ++i) {
        size_t n = i < cuts_len ? 1 + cuts[i] * 8 : bytes.size() - off;
        if (n > bytes.size() - off) n = bytes.size() - off;
        stream->Feed(bytes.substr(off, n));
        off += n;
    }
    stream->Disconnect(0);
    map.clear_listeners();
    return 0;
}
