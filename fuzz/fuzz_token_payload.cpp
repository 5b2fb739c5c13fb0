// links: vpn
// Any text through both token helpers' Parse and their validity tests, with
// fuzzed receipt, refresh-expiry and current times: never a crash or an
// overflow, and a parsed token's issue and expiry times fit in 32 bits.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vpn/vpn_token_helper.h"

namespace {

uint64_t Take64(const uint8_t*& data, size_t& size)
{
    uint64_t v = 0;
    size_t n = size < sizeof v ? size : sizeof v;
    std::memcpy(&v, data, n);
    data += n;
    size -= n;
    return v;
}

template <class Helper>
void Exercise(const VpnTokenInfo& info, int64_t now)
{
    Helper h;
    if (!h.Parse(info)) {
        if (h.IsParsed()) std::abort();
        return;
    }
    if (h.GetExp() > UINT32_MAX || h.GetIsa() > UINT32_MAX) std::abort();
    if (!(h.GetTokenInfo() == info)) std::abort();
    const bool valid = h.IsTokenValidAt(now);
    (void)h.IsRefreshTokenValidAt(now);
    // Validity never comes back once the moment has passed.
    if (!valid && now < INT64_MAX && h.IsTokenValidAt(now + 1)) std::abort();
    (void)h.IsTokenTimeout();
    (void)h.IsRefreshTokenTimeout();
    (void)h.CalcRefreshInterval();
    h.Clear();
    if (h.IsParsed() || !h.IsTokenTimeout()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VpnTokenInfo info;
    info.nCreateTime = Take64(data, size);
    info.nRefreshTimeout = Take64(data, size);
    const int64_t now = static_cast<int64_t>(Take64(data, size));
    info.strToken.assign(reinterpret_cast<const char*>(data), size);
    info.strRefreshToken = "r";
    Exercise<VpnTokenHelper>(info, now);
    Exercise<VpnZovoTokenHelper>(info, now);
    return 0;
}
