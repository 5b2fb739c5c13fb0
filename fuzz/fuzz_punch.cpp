// links: minivpn_p2p
// Datagrams from strangers: on a shared service while a punch toward one
// member is under way (first byte even), or on a probe socket (odd). The
// second byte picks the sender (the member's address or another) and the
// service index. A probe socket hands on at most one datagram, and only one
// of the two forms it knows; nothing else may happen than a log line.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/logger/flogger.h"
#include "minivpn/p2p/p2p_stun.h"
#include "minivpn/p2p/stun_punch.h"
#include "netbase/ipaddress.h"

namespace {

struct World {
    World()
    {
        flogger::GetInitance()->Flag(0);
        table->init(16);
        loop.run();
        own.fill(0x11);
        peer.fill(0x22);
        stun.init(77, 32767, "", own, false, true);
    }
    std::shared_ptr<session_mgr> table = std::make_shared<session_mgr>();
    std::shared_ptr<udp_service> udp4 = std::make_shared<udp_service>(table);
    p2p::event_loop loop;
    p2p_stun stun{&loop, udp4, 65535, 1024, 64};
    p2p_key own{}, peer{};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World* w = new World;
    if (size < 2) return 0;
    const char* body = reinterpret_cast<const char*>(data + 2);
    const size_t length = size - 2;
    const std::string ip = data[1] & 1 ? "10.0.0.2" : "10.0.0.3";
    if (data[0] % 2 == 0) {
        // A request with a delay that never comes due in a run.
        w->stun.stun("10.0.0.2", 4000, "", 0, "", "", 0, w->peer, 2, 600000);
        w->stun.input_recv_stranger(ip, static_cast<uint16_t>(data[1] * 257), body, static_cast<uint32_t>(length), 0,
                                    (data[1] >> 1) % 4);
        return 0;
    }
    int handed = 0;
    bool punch_form = false;
    udp_stun_socket probe(nullptr, 2, 5);
    probe.set_handlers(
        [&](const std::string&, uint16_t, uint16_t, const char*, uint32_t, uint32_t, int) {
            ++handed;
            punch_form = true;
        },
        [&](const std::string&, uint16_t, uint16_t, const char*, uint32_t, uint32_t, int) { ++handed; });
    talk_base::IPAddress a;
    talk_base::IPFromString(ip, &a);
    // The datagram twice: after it was handed on, the socket is closed.
    for (int i = 0; i < 2; ++i)
        probe.on_datagram(body, length > udp_stun_socket::kReadSize ? udp_stun_socket::kReadSize : length,
                          talk_base::SocketAddress(a, 7000));
    const size_t read = length > udp_stun_socket::kReadSize ? udp_stun_socket::kReadSize : length;
    p2p_key k;
    uint32_t m = 0;
    const bool is_punch = punch::parse_message(body, read, k, m);
    const bool is_stack = !is_punch && punch::is_stack_datagram(body, read);
    if (handed > 1 || (handed == 1) != (is_punch || is_stack) || (handed == 1 && punch_form != is_punch))
        std::abort();
    return 0;
}
