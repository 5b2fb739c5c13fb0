// links: core_network
// Frames of any shape from any member into the network core, in both vnc
// modes: no crash, no read past the frame, and nothing reaches the virtual
// interface that a member may not send. Network-layer mode: every frame
// written is an IPv4 packet whose source the sender stands for (its virtual
// address or LAN; with no sender named, another member's). Data-link mode:
// every member's own MAC still leads to that member.
//
// Input: byte 0 picks the mode (bit 0) and the sender (bits 1-2: none, member
// 2, member 3, an unknown id); byte 1 the channel; the rest is the frame.
#include <arpa/inet.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/network/vpn_network_base.h"
#include "core/services/inert_services.h"
#include "netlibs/reactor/reactor.h"
#include "platform/route/fake_route_system.h"

namespace {

void require(bool ok)
{
    if (!ok) std::abort();
}

struct Written {
    std::mutex m;
    std::string last;
    uint64_t count = 0;
};

class RecordingDriver : public IVpnEthernetDriver {
public:
    explicit RecordingDriver(Written* w) : w_(w) {}
    bool Run(const _MACADDR&, SimulateDHCP*, const char*, unsigned) override { return true; }
    bool Stop() override { return true; }
    bool WriteFrame(IBuffer* f) override { return WriteFrame(f->GetPointer(), static_cast<unsigned>(f->GetSize())); }
    bool WriteFrame(const char* d, unsigned n) override
    {
        std::lock_guard<std::mutex> l(w_->m);
        w_->last.assign(d, n);
        ++w_->count;
        return true;
    }
    void AddEventListener(IVncEventListener*) override {}
    void RemoveEventListener(IVncEventListener*) override {}
    void Debug(std::ostream&) override {}
    bool UpdateFirewallRules(const std::string&) override { return true; }

private:
    Written* w_;
};

struct Mbr {
    uint32_t id;
    const char* ip;
    uint8_t mac[6];
    const char* lan;
    const char* mask;
};
// Member 1 is this client.
const Mbr kMembers[] = {
    {1, "10.26.0.2", {0x02, 0, 0, 0, 0, 1}, nullptr, nullptr},
    {2, "10.26.0.3", {0x02, 0, 0, 0, 0, 2}, "192.168.7.0", "255.255.255.0"},
    {3, "10.26.0.4", {0x02, 0, 0, 0, 0, 3}, nullptr, nullptr},
};

struct Core {
    zv::platform::ScopedFakeRoutes routes;  // the join's and members' routes stay off the host
    Written written;
    CReactor reactor;
    std::unique_ptr<VpnNetworkBase> core;

    explicit Core(uint32_t vnc_mode)
    {
        require(reactor.Run(1));
        core = std::make_unique<VpnNetworkBase>(
            reactor, nullptr, nullptr, MakeInertVpnServices(),
            [this](IVncEventListener*, IMemQueryInterface*, IBypassInterface*, bool, vnc_mode_t) {
                return std::make_unique<RecordingDriver>(&written);
            });
        std::atomic<bool> done{false};
        reactor.Post([&] {
            uint8_t run_mode[32] = {};
            core->OnJoinGroup(0, 1, 0, 0, 0, 0, vnc_mode, run_mode);
            for (const Mbr& m : kMembers) {
                auto r = std::make_shared<MyVPNGrpMbr>();
                r->id = m.id;
                r->ip = m.ip;
                r->vip = inet_addr(m.ip);
                std::memcpy(r->mac.b, m.mac, 6);
                r->online = true;
                if (m.lan) {
                    r->lan_ip = m.lan;
                    r->lan_mask = m.mask;
                    r->lan_ip_addr = inet_addr(m.lan);
                    r->lan_mask_addr = inet_addr(m.mask);
                }
                core->Members().InsertMemeber(r);
            }
            done = true;
        });
        while (!done.load()) std::this_thread::yield();
    }
};

Core& CoreFor(bool dll)
{
    // Made once and kept for the process: libFuzzer ends it with exit().
    static Core* nl = new Core(1);
    static Core* dl = new Core(2);
    return dll ? *dl : *nl;
}

// The member that stands for `ip`, by the fixed table above; 0 for none.
uint32_t OwnerOf(uint32_t ip)
{
    for (const Mbr& m : kMembers)
        if (inet_addr(m.ip) == ip) return m.id;
    for (const Mbr& m : kMembers)
        if (m.lan && (ip & inet_addr(m.mask)) == inet_addr(m.lan)) return m.id;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const bool dll = data[0] & 1;
    const uint32_t senders[] = {0, 2, 3, 77};
    const uint32_t sender = senders[(data[0] >> 1) & 3];
    const uint16_t channel = data[1] % 6;
    Core& c = CoreFor(dll);
    // The frame in a block of exactly its size, so a read past it is seen.
    const size_t n = size - 2;
    std::unique_ptr<uint8_t[]> frame(new uint8_t[n ? n : 1]);
    if (n) std::memcpy(frame.get(), data + 2, n);

    uint64_t before = 0;
    {
        std::lock_guard<std::mutex> l(c.written.m);
        before = c.written.count;
    }
    const bool ok = c.core->OnReceiveEthernetFrame(frame.get(), n, nullptr, sender, channel, data[1] >> 7);
    std::string written;
    bool wrote = false;
    {
        std::lock_guard<std::mutex> l(c.written.m);
        wrote = c.written.count != before;
        written = c.written.last;
    }
    require(ok == wrote);
    if (!wrote) return 0;
    require(written.size() == n && std::memcmp(written.data(), frame.get(), n) == 0);
    if (!dll) {
        const auto* w = reinterpret_cast<const uint8_t*>(written.data());
        require(n >= 34 && w[12] == 0x08 && w[13] == 0x00 && (w[14] >> 4) == 4);
        uint32_t src = 0;
        std::memcpy(&src, w + 26, 4);
        const uint32_t owner = OwnerOf(src);
        if (sender == 0)
            require(owner != 0 && owner != 1);
        else
            require(owner == sender);
    } else {
        require(n >= 14);
        for (const Mbr& m : kMembers) {
            _MACADDR mac;
            std::memcpy(mac.b, m.mac, 6);
            unsigned id = 0;
            require(c.core->Members().GetIDByMac(mac, id) && id == m.id);
        }
    }
    return 0;
}
