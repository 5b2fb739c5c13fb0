// links: app_service
// Any bytes as what the channel's reader takes from its pipe, fed in pieces
// of every size the first byte picks: whole frames come out, the rest waits,
// a bad byte resynchronises at the next magic byte, and a frame announcing
// more than the limit stops the stream. A frame delivered is re-encoded and
// must parse back to itself.
#include <cstdint>
#include <vector>

#include "app/service/fifo/fifo_mgr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const size_t piece = 1 + data[0] % 64;
    std::vector<uint8_t> carry;
    size_t delivered = 0;
    for (size_t at = 1; at < size; at += piece) {
        const size_t n = std::min(piece, size - at);
        carry.insert(carry.end(), data + at, data + at + n);
        const bool ok = FIFOMgr::ParseFrames(carry, [&](const FIFOMsg& m) {
            ++delivered;
            std::vector<uint8_t> again = m.getData();
            size_t back = 0;
            FIFOMgr::ParseFrames(again, [&](const FIFOMsg& r) {
                ++back;
                if (r.cmd != m.cmd || r.sub != m.sub || r.data != m.data) __builtin_trap();
            });
            if (back != 1 || !again.empty()) __builtin_trap();
        });
        if (!ok) break;
        if (!carry.empty() && carry[0] != FIFOMsg::kMagic) __builtin_trap();
    }
    (void)delivered;
    return 0;
}
