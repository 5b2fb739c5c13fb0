// links: minivpn_p2p
// Whatever the detection servers, or anyone else, may send a NAT detector:
// a run of datagrams from five senders on the in-memory network (the
// detection server, the second server, two sub-servers and a stranger) to a
// detector that runs on its own thread as in the daemon. Input: one flags
// byte (bit 0: UPnP asked), then records of [sender % 5][length][bytes].
// The detector reports at most one result, and only one of the known kinds.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "base/logger/flogger.h"
#include "minivpn/p2p/nat_detect.h"
#include "netbase/asyncpacketsocket.h"
#include "netbase/memorysocketserver.h"
#include "vpn/vpn_public_func.h"

namespace {

using talk_base::SocketAddress;

// The detector's output address as the probe reports it; its port on the
// in-memory network is the first one handed out (49152).
constexpr uint32_t kClientIp = 0x0A000032;  // 10.0.0.50

class Results : public nat_detect_listener {
public:
    void on_nat_detect_result(nat_type_t type) override
    {
        if (count.fetch_add(1) > 0 || type > NAT_TYPE_SYMMETRIC_UPNP) std::abort();
    }
    std::atomic<int> count{0};
};

bool WaitUntil(const std::function<bool()>& done, talk_base::MemorySocketServer& pump, int limit_ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        pump.Wait(0, true);
        std::this_thread::yield();
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool once = [] {
        flogger::GetInitance()->Flag(0);
        VpnIPHelper::SetProbe([](const char*, std::string& ip) {
            ip = "10.0.0.50";
            return true;
        });
        return true;
    }();
    (void)once;
    if (size < 1) return 0;

    talk_base::MemoryNetwork net;
    talk_base::MemorySocketServer servers(&net);
    const SocketAddress at[5] = {SocketAddress(0x0A00000A, 3478), SocketAddress(0x0A00000B, 3479),
                                 SocketAddress(0x0A00000C, 3480), SocketAddress(0x0A00000A, 3481),
                                 SocketAddress(0x0A000063, 4000)};
    std::unique_ptr<talk_base::AsyncUDPSocket> senders[5];
    for (int i = 0; i < 5; ++i) {
        talk_base::AsyncSocket* s = servers.CreateAsyncSocket(AF_INET, SOCK_DGRAM);
        if (!s || s->Bind(at[i]) != 0) std::abort();
        senders[i] = std::make_unique<talk_base::AsyncUDPSocket>(s);
    }
    talk_base::MemorySocketServer detector_ss(&net);
    Results results;
    {
        nat_detect detector(&detector_ss);
        if (!detector.start(at[0], 60000, (data[0] & 1) != 0, &results)) std::abort();
        const SocketAddress client(kClientIp, 49152);
        // The detector's socket is bound once its first request went out.
        WaitUntil([&] { return net.Sent() >= 1; }, servers, 2000);
        size_t pos = 1;
        uint64_t sent = 0;
        while (pos + 2 <= size && results.count.load() == 0) {
            const int from = data[pos] % 5;
            size_t n = data[pos + 1];
            pos += 2;
            if (n > size - pos) n = size - pos;
            senders[from]->SendTo(data + pos, n, client);
            pos += n;
            ++sent;
            // One datagram at a time, each handed over before the next goes.
            WaitUntil([&] { return detector_ss.Deliveries() >= sent || results.count.load() > 0; }, servers, 2000);
        }
        detector.close();
    }
    return 0;
}
