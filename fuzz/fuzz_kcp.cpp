// links: udplib3 kcp
// The stream engine and its carriage: arbitrary output packets of a peer go
// into a bare engine (input, then everything it lets the reader take) and, as
// UDP_KCP datagrams, into a connected stack, where the received stream is cut
// into messages at its length prefixes.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/udp_fuzz_world.h"
#include "kcp/ikcp.h"

namespace {

int Discard(const char*, int len, ikcpcb*, void*)
{
    return len;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static udpfuzz::World* world = new udpfuzz::World(true, 0);
    ikcpcb* k = ikcp_create(nullptr);
    ikcp_setoutput(k, Discard);
    ikcp_nodelay(k, 1, 10, 1, 1);
    k->stream = (size & 1) != 0;
    uint32_t now = 1000;
    ikcp_update(k, now);
    char buf[4096];
    size_t at = 0;
    while (at + 2 <= size) {
        const size_t n = std::min<size_t>(data[at] | (data[at + 1] << 8), size - at - 2);
        const char* p = reinterpret_cast<const char*>(data + at + 2);
        at += 2 + n;
        ikcp_input(k, p, static_cast<long>(n));
        while (ikcp_peeksize(k) > 0 && ikcp_recv(k, buf, sizeof buf) > 0) {
        }
        ikcp_send(k, p, static_cast<int>(std::min<size_t>(n, 3000)));
        now += 7;
        ikcp_update(k, now);
        // The same packet through the carriage of a connected stack.
        std::string d(24 + n + 2, '\0');
        udpwire::Header h;
        h.kind = UDP_KCP;
        h.payload_len = static_cast<uint16_t>(std::min<size_t>(n, udpwire::kMaxPayload));
        udpwire::EncodeHeader(h, reinterpret_cast<uint8_t*>(d.data()));
        if (n) std::memcpy(d.data() + 24, p, n);
        d.resize(24 + h.payload_len + 2);
        world->Address(d, 0);
        udpfuzz::World::FixCrc(d);
        world->a->getUdpSock()->OnParsePacket(d.data(), d.size(), world->b->getAddress());
        world->a->Pump();
    }
    ikcp_release(k);
    world->Run(20);
    return 0;
}
