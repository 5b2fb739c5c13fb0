// Two reliable-UDP stacks on the in-memory network under a ManualClock,
// with connections in every state, for the fuzz targets: a datagram fed to
// one stack can reach each connection by its key.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/crc/crc_16.h"
#include "base/manual_clock.h"
#include "netbase/memorysocketserver.h"
#include "udplib3/tests/memory_stack.h"
#include "udplib3/udpstack.h"

namespace udpfuzz {

using talk_base::SocketAddress;

using udptest::ServerHolder;

class QuietStack : private ServerHolder, public CUdpStack {
public:
    QuietStack(talk_base::MemoryNetwork* net, bool kcp, bool pseudo_tcp)
        : ServerHolder(net), CUdpStack(server.get())
    {
        SetThreadsStartedByOpen(false);
        SetKcpSupport(kcp);
        SetPseudoTcpMode(pseudo_tcp);
    }
    ~QuietStack() override { Close(); }
    void OnConnectOK(CSockItem* item, int) override { connected.push_back(item->key); }
    void OnDisconnect(CSockItem*, int) override {}
    void OnRecieve(CSockItem*, const char*, int length) override { received += static_cast<size_t>(length); }
    void OnSendOk(CSockItem*, void*, const char*) override {}
    void OnSendFailed(CSockItem*, void*, const char*, int, int) override {}
    void OnRecieveUnkownMsg(const SocketAddress&, const char*, int) override {}
    void OnRecieveStraight(CSockItem*, const char*, int) override {}
    void Pump() { udptest::PumpStackThreads(*this, *server, 2000); }
    std::vector<SOCK_INDEX2> connected;
    size_t received = 0;
};

// One clock for every world of the process, installed once and kept.
inline ManualClock& FuzzClock()
{
    static ManualClock* clock = [] {
        auto* c = new ManualClock;
        SetProcessClock(c);
        return c;
    }();
    return *clock;
}

class World {
public:
    explicit World(bool kcp, int mode, bool pseudo_tcp = false) : clock_(FuzzClock())
    {
        a = std::make_unique<QuietStack>(&net, kcp, pseudo_tcp);
        b = std::make_unique<QuietStack>(&net, kcp, pseudo_tcp);
        uint16_t pa = 15200, pb = 15300;
        a->Open(pa, SocketAddress("127.0.0.1", 0));
        b->Open(pb, SocketAddress("127.0.0.1", 0));
        // Connected, connecting (to nobody) and closing connections on a.
        a->SendConnectMsg(b->getAddress(), "", &keys[0], nullptr, mode, 90000);
        Run(50);
        a->SendConnectMsg(SocketAddress("127.0.0.1", 15999), "", &keys[1], nullptr, mode, 90000);
        a->SendConnectMsg(b->getAddress(), "", &keys[2], nullptr, mode, 90000);
        Run(50);
        a->Disconnect(keys[2]);
        keys[3] = keys[0];
        keys[3].id = 77;  // no connection
    }
    ~World()
    {
        a.reset();
        b.reset();
    }
    void Run(uint64_t ms)
    {
        for (uint64_t t = 0; t < ms; t += 5) {
            a->Pump();
            b->Pump();
            clock_.Advance(5);
        }
        a->Pump();
        b->Pump();
    }
    // The datagram as b would send it on the chosen connection of a.
    void Address(std::string& d, int which)
    {
        if (d.size() < 24) return;
        const SOCK_INDEX2& k = keys[which & 3];
        auto* p = reinterpret_cast<uint8_t*>(d.data());
        udpwire::Put16(p + 10, k.remote_port);
        udpwire::Put16(p + 12, k.local_port);
        p[15] = static_cast<uint8_t>(k.id);
    }
    static void FixCrc(std::string& d)
    {
        if (d.size() < 2) return;
        const uint16_t c = Crc16(d.data(), d.size() - 2);
        d[d.size() - 2] = static_cast<char>(c & 0xff);
        d[d.size() - 1] = static_cast<char>(c >> 8);
    }

    ManualClock& clock_;
    talk_base::MemoryNetwork net{3};
    std::unique_ptr<QuietStack> a, b;
    SOCK_INDEX2 keys[4];
};

}  // namespace udpfuzz
