// links: netbase
// Pseudo-TCP segment input: a connected end fed arbitrary datagrams (from a
// framed input) answers, reads and closes without ever crashing, and never
// hands out more bytes than it was fed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "netbase/pseudotcp.h"

namespace {

struct Sink : cricket::IPseudoTcpNotify {
    void OnTcpOpen(cricket::PseudoTcp*) override {}
    void OnTcpReadable(cricket::PseudoTcp*) override {}
    void OnTcpWriteable(cricket::PseudoTcp*) override {}
    void OnTcpClosed(cricket::PseudoTcp*, uint32_t) override {}
    WriteResult TcpWritePacket(cricket::PseudoTcp*, const char* buffer, size_t len) override
    {
        if (len > 65536) std::abort();
        last.assign(buffer, len);
        return WR_SUCCESS;
    }
    std::string last;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint32_t now = 1000;
    Sink sink;
    cricket::PseudoTcp tcp(&sink, 0x1234, [&now] { return now; });
    if (size > 0 && (data[0] & 1)) tcp.Connect();
    size_t at = 1, fed = 0;
    char buf[4096];
    // Each datagram: two length bytes, then that many bytes.
    for (int guard = 0; at + 2 <= size && guard < 1000; ++guard) {
        size_t n = (size_t{data[at]} << 8 | data[at + 1]) % 4096;
        at += 2;
        n = std::min(n, size - at);
        tcp.NotifyPacket(reinterpret_cast<const char*>(data + at), n);
        fed += n;
        at += n;
        now += 50;  // time moves on between datagrams: timers and retransmits run
        tcp.NotifyClock(now);
        long timeout = 0;
        tcp.GetNextClock(now, timeout);
        size_t got = 0;
        for (int r = 0; r < 64; ++r) {
            int k = tcp.Recv(buf, sizeof buf);
            if (k <= 0) break;
            got += static_cast<size_t>(k);
        }
        if (got > fed) std::abort();
        tcp.Send("ping", 4);
    }
    return 0;
}
