// links: core_network
// Whatever the other end of a TCP link may send: a pre-head and a run of
// framed messages, cut at points the input chooses, into a link of the role
// the input chooses (accepted, public or private attempt) on an in-memory
// stream, so the login and, once the input's answer is taken, the logged-in
// messages are reached; and every body to the decoders of both links,
// those of the P2P-TCP server's login reply among them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/logger/flogger.h"
#include "core/network/vpn_p2p_tcp_manager.h"
#include "core/network/vpn_p2p_tcp_msg.h"
#include "netlibs/kwstream/tests/pipe_stream.h"
#include "netlibs/kwstream/zovo_msg_head.h"

namespace {

namespace msg = p2p_tcp_msg;
using H = _ZOVO_MSG_HEAD;

void Decoders(const uint8_t* body, size_t n)
{
    uint32_t id = 0, sig = 0, result = 0;
    msg::key16 key{};
    msg::decode_pre_head(body, n, id, sig);
    msg::decode_auth_req(body, n, id, key);
    msg::decode_auth_res(body, n, result);
    msg::ping_words p;
    if (msg::decode_ping(body, n, p)) {
        const auto again = msg::encode_ping(p.member_id, p.seq, p.reserved);
        if (std::memcmp(again.data() + H::kSize, body, msg::kPingSize) != 0) std::abort();
    }
    msg::server_login_res res;
    msg::decode_server_login_res(body, n, res);
}

uint16_t ListenPort()
{
    static const uint16_t port = [] {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(fd);
        return ntohs(a.sin_port);
    }();
    return port;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (flogger::GetInitance()->Flag(0), true);
    (void)quiet;
    if (size < 2) return 0;
    const int role = 1 + data[0] % 3;
    const size_t cut = 1 + data[1] % 64;
    data += 2;
    size -= 2;

    {
        // A reactor that never runs: timers and posted steps stay queued
        // and go with it.
        CReactor reactor;
        VpnP2PTcpManager m(reactor);
        m.Init(1001);
        m.SetLocalAddress("127.0.0.1", ListenPort());
        m.SetPublicAddress("127.0.0.1", ListenPort());
        if (m.Start()) {
            bytes_t key(16, 0x5A);
            m.Stun("127.0.0.1", 1, "", 0, "127.0.0.1", "", 1, key, 5, 0);
        }
        CRefObj<zvtest::PipeStream> near(new zvtest::PipeStream());
        CRefObj<zvtest::PipeStream> far(new zvtest::PipeStream());
        zvtest::PipeStream::Join(*near, *far);
        near->Connect();
        if (m.AttachPretreat(near.get(), 5, role)) {
            for (size_t at = 0; at < size; at += cut) near->Feed(data + at, std::min(cut, size - at));
        }
        std::list<p2p_connection> links;
        m.GetP2PConnections(links);
        if (links.size() > 1) std::abort();
        m.Close();
        near->Disconnect(0);
    }

    size_t at = size >= msg::kPreHeadSize ? msg::kPreHeadSize : size;
    Decoders(data, size);
    while (at + H::kSize <= size) {
        const uint32_t total = H::TotalLength(data + at);
        const size_t n = total < H::kSize || total > size - at ? size - at : total;
        Decoders(data + at + H::kSize, n - H::kSize);
        at += n;
    }
    return 0;
}
