// links: core_network
// Any frame through both hooks of the packet filter of a zero-trust network
// with strategies, resources, a gateway member and tracked flows in place:
// every read must stay inside the frame and no frame may crash or hang it.
// The input is also sent with the first six bytes set to a member's MAC, so
// most inputs reach the decision. A frame that is neither ARP nor IPv4, or not
// a whole IPv4 header, never passes outward.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/logger/flogger.h"
#include "core/network/vpn_filter_mgr.h"
#include "core/network/vpn_member_mgr.h"
#include "netbase/resolve/fake_resolver.h"
#include "testing/fakes/fake_member_directory.h"
#include "vpn/zero_trust_strategy.h"

namespace {

const char kStrategies[] =
    R"({"oper":"reset","strategies":[)"
    R"({"strategyid":1,"orderid":9,"action":"allow","targets":[8],"weeks":[0,1,2,3,4,5,6],)"
    R"("times":[{"starttime":"00:00","endtime":"00:00"}]},)"
    R"({"strategyid":2,"orderid":1,"action":"deny","targets":[9],"weeks":[0,1,2,3,4,5,6],)"
    R"("times":[{"starttime":"00:00","endtime":"00:00"}]}]})";
const char kResources[] =
    R"({"oper":0,"resource":[{"hostid":8,"res":[)"
    R"({"id":4,"ip":"10.0.0.5","scheme":3,"strategyids":[1]},)"
    R"({"id":5,"ip":"10.0.0.6","scheme":5,"multiport":"8000-8100","isopenicmp":true,"strategyids":[1]}]}]})";

struct World {
    netbase::FakeResolver resolver;
    netbase::ScopedSystemResolver scope{&resolver};
    VpnMemberMgr members{nullptr};
    zv_test::FakeMemberDirectory bypass;
    VpnFilterMgr filter{&bypass, members};

    World()
    {
        flogger::GetInitance()->Flag(0);
        for (uint32_t id : {1u, 8u, 9u}) {
            auto m = std::make_shared<MyVPNGrpMbr>();
            m->id = id;
            m->ip = "10.26.0." + std::to_string(id);
            m->vip = htonl(0x0A1A0000u | id);
            m->mac.b[0] = 0x02;
            m->mac.b[5] = static_cast<uint8_t>(id);
            m->dev_type = id == 8 ? "2" : "0";
            m->online = true;
            members.InsertMemeber(m);
        }
        filter.SetNetworkType(4, 1);
        zero_trust_strategy store;
        if (!store.parse(kStrategies) || !store.parse_resource(kResources, true)) std::abort();
        zero_trust_strategy::ServerClock clock;
        std::vector<access_strategy> list;
        store.get_strategies(clock, list);
        VpnNetResourceTable table;
        store.get_resource(table);
        filter.SetStrategyResource(0xFFFFFFFF, clock.server_time, clock.clock_point, list, table);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World* world = new World;
    VpnFilterMgr& f = world->filter;
    // Exactly the input's bytes, so a read past the end is caught.
    std::unique_ptr<uint8_t[]> frame(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(frame.get(), data, size);
    f.OnWriteVNCFrame(reinterpret_cast<const char*>(frame.get()), static_cast<unsigned>(size));
    f.JudgeOutgoing(frame.get(), size);
    if (size >= 14) {
        const uint8_t member_mac[6] = {0x02, 0, 0, 0, 0, static_cast<uint8_t>(8 + (data[0] & 1))};
        std::memcpy(frame.get(), member_mac, 6);
        const bool ipv4 = frame[12] == 0x08 && frame[13] == 0x00;
        const bool arp = frame[12] == 0x08 && frame[13] == 0x06;
        if (f.JudgeOutgoing(frame.get(), size) && !arp && (!ipv4 || size < 34)) std::abort();
        // The same frame coming in, then its answer going out.
        f.OnWriteVNCFrame(reinterpret_cast<const char*>(frame.get()), static_cast<unsigned>(size));
        f.JudgeOutgoing(frame.get(), size);
    }
    if (f.ReplyRecordCount() > VpnFilterMgr::kMaxReplyRecords) std::abort();
    return 0;
}
