// links: core_network
// Whatever the overlay process may send on a link connection: a handshake
// request (accepted connections) or response (dialled ones), then framed
// messages, cut at points the input chooses, through the handshake handler
// and, once the input's handshake is taken, the connection handler, on an
// in-memory stream. The link answers as member 7 and takes any member named
// "n" as known; frames go to a network that keeps nothing.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/logger/flogger.h"
#include "core/network/tests/idle_network.h"
#include "core/network/vpn_direriz.h"
#include "netlibs/kwstream/tests/pipe_stream.h"

namespace {

class Keep : public direriz_listener {
public:
    int on_direriz_connect(uint32_t, int, uint32_t, const std::string&) override
    {
        ++connects;
        return answer;
    }
    void on_direriz_disconnect(uint32_t, uint32_t) override {}
    int connects = 0;
    int answer = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (flogger::GetInitance()->Flag(0), true);
    (void)quiet;
    if (size < 2) return 0;
    const bool outbound = data[0] & 1;
    const bool refuse = data[0] & 2;
    const size_t cut = 1 + data[1] % 64;
    data += 2;
    size -= 2;

    // A reactor that never runs: posted disconnects stay queued and go with it.
    CReactor reactor;
    IdleNetwork network(7);
    Keep listener;
    listener.answer = refuse ? 1 : 0;
    VpnDireRiz::Settings settings;
    settings.listen_port = 0;
    settings.member_node = [](uint32_t) { return std::string("n"); };
    {
        VpnDireRiz link(reactor, &network, &listener, settings);
        link.Start();
        CRefObj<zvtest::PipeStream> near(new zvtest::PipeStream());
        CRefObj<zvtest::PipeStream> far(new zvtest::PipeStream());
        zvtest::PipeStream::Join(*near, *far);
        near->Connect();
        if (link.AttachHandshake(near.get(), outbound, 9, "n")) {
            for (size_t at = 0; at < size; at += cut) near->Feed(data + at, std::min(cut, size - at));
        }
        if (link.ConnectionCount() > 1) std::abort();
        if (refuse && link.ConnectionCount() != 0) std::abort();
        link.Stop();
        near->Disconnect(0);
    }
    return 0;
}
