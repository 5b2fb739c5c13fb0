// links: core_network zv_testing
// The negotiation bodies members send each other through the relay: every
// decoder on the raw bytes, then the P2P manager's receive handler for the
// message type the first byte picks, from the member the second byte picks
// (one the table knows, one with IPv6 support, one it does not). The
// manager is not running, so answers go to a recording network core and no
// punching starts; nothing may crash and a short body is refused.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "base/logger/flogger.h"
#include "core/network/tests/p2p_manager_doubles.h"
#include "core/network/vpn_p2p_manager.h"
#include "testing/fakes/fake_services.h"

namespace pn = p2p_negotiation;

namespace {

struct World {
    World()
    {
        for (uint32_t id : {2002u, 2003u}) {
            auto m = std::make_shared<MyVPNGrpMbr>();
            m->id = id;
            m->online = true;
            m->funcs = id == 2003 ? 0x400 : 0;
            members.InsertMemeber(m);
        }
        VpnP2PManager::Parts parts;
        parts.app_type = [] { return 2; };
        parts.no_event_loop = true;
        mgr = std::make_unique<VpnP2PManager>(&net, members, reactor, &sink, std::move(parts));
    }
    p2pmgr_test::FakeP2PNetwork net;
    VpnMemberMgr members{nullptr};
    zv_test::FakeP2PInfoSink sink;
    CReactor reactor;
    std::unique_ptr<VpnP2PManager> mgr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World* w = [] {
        flogger::GetInitance()->Flag(0);
        return new World();
    }();
    pn::p2p_req req;
    pn::p2p_res res;
    pn::fwd_index_msg idx;
    bool tcp = false;
    std::string name;
    pn::decode_p2p_req(data, size, req);
    pn::decode_p2p_res(data, size, res);
    pn::decode_fwd_index(data, size, idx);
    pn::decode_disconnect(data, size, tcp);
    if (pn::decode_node_name(data, size, name) && name.size() > pn::kNodeNameSize) std::abort();
    if (pn::decode_p2p_req(data, size, req) != (size >= 12)) std::abort();
    if (pn::decode_p2p_res(data, size, res) != (size >= 32)) std::abort();

    // What the doubles recorded is not kept from one input to the next.
    w->net.Clear();
    w->sink.calls.Clear();
    if (size < 2) return 0;
    static const uint32_t kMembers[] = {2002, 2003, 9999};
    const uint32_t member = kMembers[data[1] % 3];
    const char* body = reinterpret_cast<const char*>(data + 2);
    const uint32_t n = static_cast<uint32_t>(size - 2);
    VpnP2PManager& m = *w->mgr;
    switch (data[0] % 10) {
    case 0: m.OnPassP2pCntRequest(member, body, n, 0); break;
    case 1: m.OnPassP2pCntRequest(member, body, n, 1); break;
    case 2: m.OnPassP2pCntResponse(member, body, n, 0); break;
    case 3: m.OnPassP2pCntResponse(member, body, n, 1); break;
    case 4: m.OnPassP2PSvrIdxReq(member, body, n); break;
    case 5: m.OnPassP2PSvrIdxRes(member, body, n); break;
    case 6: m.OnPassP2PDisconnectNotify(member, body, n); break;
    case 7: m.OnPassDirerizNameReq(member, body, n); break;
    case 8: m.OnPassDirerizNameRes(member, body, n); break;
    default: m.on_recv_p2p_svr_fwd(body, n, member, n); break;
    }
    return 0;
}
