// links: core_network
// Batches of bypass-route changes against the in-memory route table: after
// every step what the manager says it installed is exactly what the table
// holds of ours, each gateway answer is the longest listed network's, and a
// clear that keeps some routes keeps exactly those.
#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/logger/flogger.h"
#include "core/network/vpn_bypass_mgr.h"
#include "core/other/global.h"
#include "platform/route/fake_route_system.h"
#include "platform/tun/tun_device.h"

namespace {

// Prints which rule failed before aborting, since many checks share this one abort.
void Check(bool ok, const char* what)
{
    if (ok) return;
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
}

// Hands out the input byte by byte. Past the end it yields 0 instead of failing, so a step begun
// on the last byte still completes with zeros; more() is what ends the run.
class Input {
public:
    Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    bool more() const { return p_ < end_; }
    uint8_t byte() { return p_ < end_ ? *p_++ : 0; }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

std::string Text(uint32_t host_order)
{
    return std::to_string(host_order >> 24) + "." + std::to_string((host_order >> 16) & 255) + "." +
           std::to_string((host_order >> 8) & 255) + "." + std::to_string(host_order & 255);
}

// A route from a few bytes: small pools of networks, masks and gateways so
// batches meet each other, with now and then a text no route may have.
BYPASS_ROUTE MakeRoute(Input& in)
{
    BYPASS_ROUTE r;
    const uint8_t kind = in.byte();
    // Id 0 comes up often: for every kind whose low two bits are clear, and also for one such as
    // 6, where 6 % 6 is 0.
    r.id = (kind & 3) == 0 ? 0 : kind % 6;
    // The prefix runs from 8 to 32, which keeps the shift below at 24 or less.
    const int prefix = 8 + in.byte() % 25;
    const uint32_t net = (172u << 24) | (16u << 16) | (static_cast<uint32_t>(in.byte() % 4) << 8) |
                         (in.byte() % 3 == 0 ? in.byte() : 0);
    r.target = Text(in.byte() % 17 == 0 ? (192u << 24) | (168u << 16) | (1u << 8) : net);
    uint32_t mask = prefix == 32 ? 0xFFFFFFFFu : ~((1u << (32 - prefix)) - 1);
    if (in.byte() % 23 == 0) mask ^= 0x00010000;  // non-contiguous now and then
    r.netmask = Text(mask);
    r.gateway = Text((10u << 24) | (26u << 16) | (1 + in.byte() % 4));
    if (in.byte() % 29 == 0) r.target = "172.16";  // not a dotted quad
    r.target_ip = inet_addr(r.target.c_str());
    r.netmask_ip = inet_addr(r.netmask.c_str());
    r.gateway_ip = inet_addr(r.gateway.c_str());
    return r;
}

void CheckInstalledEqualsTable(zv::platform::FakeRouteSystem& sys, VpnBypassMgr& mgr)
{
    std::vector<zv::platform::Ipv4Route> added = sys.Added();
    std::vector<BYPASS_ROUTE> installed = mgr.GetInstalledRoutes();
    Check(added.size() == installed.size(), "as many installed as in the table");
    for (const BYPASS_ROUTE& r : installed) {
        // The interface's own address as gateway means the interface alone.
        const uint32_t gateway = r.gateway_ip == inet_addr("10.26.0.2") ? 0 : r.gateway_ip;
        size_t matches = 0;
        for (const auto& a : added)
            matches += a.dest == r.target_ip && a.prefix == zv::platform::MaskPrefixLength(r.netmask_ip) &&
                       a.gateway == gateway && a.device == "utun0";
        // A count of exactly one rejects a route added twice as well as one that is missing.
        Check(matches == 1, "each installed route once in the table");
    }
}

// Works out the expected answer by a plain scan of the listed routes, installed or not, and
// compares it with the manager's lookup. The address is in network order, like the route fields.
void CheckGateway(VpnBypassMgr& mgr, uint32_t address)
{
    std::vector<BYPASS_ROUTE> list;
    mgr.GetBypassRoutes(list);
    int best = -1;
    uint32_t expected = 0;
    for (const BYPASS_ROUTE& r : list) {
        const int prefix = zv::platform::MaskPrefixLength(r.netmask_ip);
        Check(prefix >= 0 && (r.target_ip & ~r.netmask_ip) == 0, "only usable routes are listed");
        if (((address ^ r.target_ip) & r.netmask_ip) == 0 && prefix > best) {
            best = prefix;
            expected = r.gateway_ip;
        }
    }
    uint32_t gw = 0;
    const bool found = mgr.GetGatewayByTarget(address, gw);
    Check(found == (best >= 0), "a gateway exactly when a listed network holds the address");
    Check(!found || gw == expected, "the longest listed network's gateway");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = [] {
        flogger::GetInitance()->Flag(0);
        // Must be the name of the fake tunnel device below, which the table check also expects on
        // each route.
        g_strVncName = "utun0";
        return true;
    }();
    (void)quiet;
    // A fresh table for each input keeps runs repeatable. It is declared before the manager, so it
    // outlives it.
    zv::platform::ScopedFakeRoutes routes;
    routes.sys.AddDevice("utun0", true);
    routes.sys.AddAddress("utun0", inet_addr("10.26.0.2"), 16);
    routes.sys.AddDevice("eth0", false);
    routes.sys.AddAddress("eth0", inet_addr("192.168.1.20"), 24);
    // The host's default route. Added() must not count it, since it has to be empty after Clear
    // while this route remains.
    routes.sys.AddHostRoute({0, 0, inet_addr("192.168.1.1"), "eth0"});
    VpnBypassMgr mgr;
    Input in(data, size);
    for (int step = 0; step < 64 && in.more(); ++step) {
        const uint8_t op = in.byte();
        // Of the 16 values, 12 to 15 are special steps and the other twelve merge a batch.
        if (op % 16 == 15) {
            mgr.Clear();
            Check(routes.sys.Added().empty(), "Clear leaves none of ours");
        } else if (op % 16 == 14) {
            mgr.SetBypassRoutes(0);
        } else if (op % 16 == 12) {
            // Keep every other listed route, as a reload keeps member LAN routes.
            std::vector<BYPASS_ROUTE> list, keep;
            mgr.GetBypassRoutes(list);
            for (size_t i = 0; i < list.size(); i += 2) keep.push_back(list[i]);
            // Taken before Clear, as the expected count comes from what was installed until then.
            // With A, B and C listed but only A and B installed, A and C are kept and one
            // installed route must stay.
            const std::vector<BYPASS_ROUTE> before = mgr.GetInstalledRoutes();
            mgr.Clear(keep);
            auto kept = [&keep](const BYPASS_ROUTE& r) { return std::find(keep.begin(), keep.end(), r) != keep.end(); };
            std::vector<BYPASS_ROUTE> now;
            mgr.GetBypassRoutes(now);
            for (const BYPASS_ROUTE& r : now) Check(kept(r), "only kept routes stay listed");
            size_t stay = 0;
            for (const BYPASS_ROUTE& r : before) stay += kept(r);
            Check(mgr.GetInstalledRoutes().size() == stay, "installed kept routes stay installed, the rest go");
        } else if (op % 16 == 13) {
            // The setting lasts until another such step changes it, so later merges may fail to
            // add routes; the manager must not report those as installed.
            routes.sys.FailAdds(in.byte() % 2 ? EPERM : 0);
        } else {
            std::vector<BYPASS_ROUTE> batch;
            const int n = 1 + in.byte() % 4;
            for (int i = 0; i < n; ++i) batch.push_back(MakeRoute(in));
            mgr.MergeBatch(batch, static_cast<BYPASS_OPTION>(op % 5), 0xFFFFFFFF);
        }
        CheckInstalledEqualsTable(routes.sys, mgr);
        CheckGateway(mgr, htonl((172u << 24) | (16u << 16) | (static_cast<uint32_t>(in.byte() % 4) << 8) | in.byte()));
    }
    mgr.Clear();
    Check(routes.sys.Added().empty(), "Clear leaves none of ours");
    return 0;
}
