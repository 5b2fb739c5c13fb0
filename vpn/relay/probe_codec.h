// The link-diagnosis probe and its answer, carried inside the relay's
// forward message: the sender's member id, the sequence and the extra
// sequence, each a big-endian 32-bit number.
#pragma once

#include <cstdint>
#include <string>

#include "vpn/relay/relay_codec.h"

namespace vpnmsg {

struct MbrProbe {
    static constexpr size_t kSize = 12;
    uint32_t member_id = 0;
    uint32_t seq = 0;
    uint32_t seq_ex = 0;
};

// False for a payload shorter than 12 bytes; bytes after the twelfth are ignored.
inline bool DecodeMbrProbe(Bytes p, MbrProbe& out)
{
    if (p.size() < MbrProbe::kSize) return false;
    out.member_id = GetBE32(p.data());
    out.seq = GetBE32(p.data() + 4);
    out.seq_ex = GetBE32(p.data() + 8);
    return true;
}

inline void EncodeMbrProbe(const MbrProbe& m, uint8_t out[MbrProbe::kSize])
{
    PutBE32(out, m.member_id);
    PutBE32(out + 4, m.seq);
    PutBE32(out + 8, m.seq_ex);
}

}  // namespace vpnmsg
