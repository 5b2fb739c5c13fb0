// links: simple_rpc
// A call connection on an in-memory stream fed whole requests cut at places
// the input chooses, with bodies the input writes: every request gets exactly
// one reply, in order, however the bytes arrive.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/urlcode.h"
#include "netlibs/kwstream/tests/mem_stream.h"
#include "simple-rpc/rpc_wire.h"
#include "simple-rpc/rpc_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static rpc::server_default* owner = new rpc::server_default();  // not started: dispatch only
    if (size < 2) return 0;
    size_t cuts_len = data[0] % 32;
    if (cuts_len + 1 > size) return 0;
    const uint8_t* cuts = data + 1;
    std::string rest(reinterpret_cast<const char*>(data + 1 + cuts_len), size - 1 - cuts_len);
    // Bodies are separated by 0xFF bytes; at most 16 requests.
    std::vector<std::string> bodies;
    size_t start = 0;
    for (size_t i = 0; i <= rest.size() && bodies.size() < 16; ++i) {
        if (i == rest.size() || static_cast<uint8_t>(rest[i]) == 0xFF) {
            bodies.push_back(rest.substr(start, i - start));
            start = i + 1;
        }
    }
    std::string bytes;
    for (const std::string& b : bodies) {
        std::string enc = url_encode(b);
        bytes += "POST /rpccall HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(enc.size()) +
                 "\r\n\r\n" + enc;
    }
    CRefObj<MemStream> stream(new MemStream(true));
    auto* h = StreamDecorator<rpc::callee_server::callee_handler>(stream.get());
    if (!h) return 0;
    h->set_owner(owner, 0);
    h->Handle(stream.get(), IBaseStream::NotifyType_Connected, nullptr, 0);
    size_t off = 0;
    for (size_t i = 0; off < bytes.size(); ++i) {
        size_t n = i < cuts_len ? 1 + cuts[i] * 4 : bytes.size() - off;
        if (n > bytes.size() - off) n = bytes.size() - off;
        stream->Feed(bytes.substr(off, n));
        off += n;
    }
    rpc::wire::message_reader reader;
    std::string sent = stream->Sent();
    if (!reader.feed(sent.data(), sent.size())) std::abort();
    size_t replies = 0;
    rpc::wire::message_reader::item it;
    while (reader.next(it)) {
        if (!it.ok || it.status != 200) std::abort();
        ++replies;
    }
    if (replies != bodies.size()) std::abort();
    stream->Disconnect(0);
    return 0;
}
