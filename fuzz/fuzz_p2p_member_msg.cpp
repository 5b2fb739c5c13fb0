// links: minivpn_p2p
// The five member messages as a session delivers them, before and after a
// login. First byte: which session the bytes arrive on (1 a session whose
// address the negotiation named, 2 one it did not, 9 no session at all);
// the rest is a run of framed messages. No path comes up without a login
// request that carries this side's own key, and nothing is reported for a
// session that does not exist.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/logger/flogger.h"
#include "minivpn/p2p/p2p_stun.h"

namespace {

constexpr uint32_t kKnown = 1, kStranger = 2, kMissing = 9;

struct World {
    World()
    {
        flogger::GetInitance()->Flag(0);
        table->init(16);
        loop.run();
        own.fill(0x11);
    }
    void Fresh()
    {
        stun.reset();
        stun.init(77, 32767, "", own, false, true);
        table->reset();
        table->init(16);
        for (uint32_t want : {kKnown, kStranger}) {
            session_ptr s(new session);
            uint32_t id = 0;
            table->alloc(s, id);
            SOCK_INDEX2 k;
            talk_base::IPFromString(want == kKnown ? "10.0.0.1" : "10.0.0.2", &k.ip);
            k.remote_port = 4000;
            s->set_connection(k, 4000);
        }
        stun.stun_table().add("10.0.0.1:4000", 55, own, true);
        p2p_stun_callbacks c;
        c.on_disconnect_client_callback = [this](uint32_t sid, uint32_t, bool) { Seen(sid); };
        c.on_recv_client_callback = [this](const char*, uint32_t, uint32_t sid, uint32_t) { Seen(sid); };
        c.on_login_client_callback = [this](uint32_t sid, uint32_t, bool, const std::string&, uint16_t, uint16_t) {
            Seen(sid);
        };
        c.on_login_client6_callback = c.on_login_client_callback;
        c.on_p2p_pong_callback = [this](uint32_t sid, uint32_t, uint32_t, uint32_t) { Seen(sid); };
        stun.set_callbacks(c);
    }
    void Seen(uint32_t sid)
    {
        if (sid == kMissing) std::abort();
    }
    std::shared_ptr<session_mgr> table = std::make_shared<session_mgr>();
    std::shared_ptr<udp_service> udp4 = std::make_shared<udp_service>(table);
    p2p::event_loop loop;
    p2p_stun stun{&loop, udp4, 65535, 1024, 64};
    p2p_key own{};
};

bool HoldsOwnKey(const uint8_t* data, size_t size, const p2p_key& key)
{
    for (size_t i = 0; i + key.size() <= size; ++i)
        if (std::memcmp(data + i, key.data(), key.size()) == 0) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World* w = new World;
    if (size < 1) return 0;
    w->Fresh();
    const uint32_t sid = data[0] % 3 == 0 ? kKnown : data[0] % 3 == 1 ? kStranger : kMissing;
    const uint8_t* p = data + 1;
    size_t left = size - 1;
    for (int guard = 0; guard < 64 && left >= 20; ++guard) {
        uint32_t total = _ZOVO_MSG_HEAD::TotalLength(p);
        if (total < 20 || total > left) total = static_cast<uint32_t>(left);
        w->stun.input_on_receive(sid, reinterpret_cast<const char*>(p), total, 0, data[0] & 0x80 ? 1 : 0);
        w->stun.input_on_receive_straight(sid, reinterpret_cast<const char*>(p), total, 55, 0, 0);
        p += total;
        left -= total;
    }
    std::vector<p2p_connection> paths;
    w->stun.get_p2p_connections(paths);
    if (!paths.empty() && (sid == kMissing || !HoldsOwnKey(data, size, w->own))) std::abort();
    w->stun.input_on_disconnect(sid, 0, 0, 0);
    return 0;
}
