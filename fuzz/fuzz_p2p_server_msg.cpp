// links: minivpn_p2p
// Whatever a P2P forward server may send a client session: a run of framed
// messages handed to the session as its service would, and every body to
// the decoders directly. A forward that decodes encodes back to the same
// bytes; nothing reads past what arrived.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/logger/flogger.h"
#include "minivpn/p2p/p2p_server_connect.h"
#include "minivpn/p2p/p2p_server_connect_msg.h"
#include "netlibs/kwstream/zovo_msg_head.h"

namespace {

namespace msg = p2p_server_msg;
using H = _ZOVO_MSG_HEAD;

void Decoders(const uint8_t* body, size_t n)
{
    msg::login_res res;
    msg::decode_login_res(body, n, res);
    uint32_t unknown = 0;
    msg::decode_forward_res(body, n, unknown);
    msg::forward f;
    if (msg::decode_forward(body, n, f)) {
        const std::vector<uint8_t> again =
            msg::encode_forward(f.sender_fwd_id, f.receiver_fwd_id, f.kind, f.member_id, f.payload, f.payload_length);
        // Byte 10 is always 0 in what a client sends.
        if (f.result == 0 && std::memcmp(again.data() + H::kSize, body, n) != 0) std::abort();
        msg::ping p;
        msg::decode_ping(f.payload, f.payload_length, p);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (flogger::GetInitance()->Flag(0), true);
    (void)quiet;
    // No service: the session answers nothing and reports through its callbacks only.
    p2p_server_connect conn(nullptr, size && (data[0] & 1) ? P2P_FAMILY_V6 : P2P_FAMILY_V4);
    conn.set_icmp_factory(nullptr);
    size_t at = size ? 1 : 0;
    while (at + H::kSize <= size) {
        const uint32_t total = H::TotalLength(data + at);
        const size_t n = total < H::kSize || total > size - at ? size - at : total;
        std::vector<uint8_t> one(data + at, data + at + n);
        conn.input_on_receive(0, reinterpret_cast<const char*>(one.data()), static_cast<uint32_t>(one.size()));
        Decoders(one.data() + H::kSize, one.size() - H::kSize);
        at += n;
    }
    return 0;
}
