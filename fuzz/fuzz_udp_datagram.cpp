// links: udplib3
// Received datagrams of the reliable-UDP stack: each input is a series of
// datagrams (2-byte length, then the bytes) fed through the public parse entry
// to a stack with connections in every state. The first byte of each picks
// the connection it is addressed to and whether its CRC is made valid, so the
// connection handlers are reached, not only the header checks; one world
// runs its reliable messages over pseudo-TCP streams.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/udp_fuzz_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static udpfuzz::World* plain = new udpfuzz::World(false, 0);
    static udpfuzz::World* sealed = new udpfuzz::World(true, 3);
    static udpfuzz::World* stream = new udpfuzz::World(false, 1, true);
    size_t at = 0;
    while (at + 3 <= size) {
        const size_t n = std::min<size_t>(data[at] | (data[at + 1] << 8), size - at - 3);
        const uint8_t control = data[at + 2];
        std::string d(reinterpret_cast<const char*>(data + at + 3), n);
        at += 3 + n;
        udpfuzz::World* w = (control & 0x80) ? sealed : (control & 0x40) ? stream : plain;
        if (control & 0x10) w->Address(d, control & 3);
        if (control & 0x20) udpfuzz::World::FixCrc(d);
        w->a->getUdpSock()->OnParsePacket(d.data(), d.size(), w->b->getAddress());
        w->a->Pump();
        w->b->Pump();
    }
    plain->Run(10);
    sealed->Run(10);
    stream->Run(10);
    return 0;
}
