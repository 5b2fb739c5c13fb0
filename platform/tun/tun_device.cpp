#include "platform/tun/tun_device.h"

#include <arpa/inet.h>

#include <mutex>

#include "platform/tun/linux_tun.h"

namespace zv::platform {

namespace {
std::mutex& maker_mutex()
{
    static std::mutex m;
    return m;
}
TunDeviceMaker& maker()
{
    static TunDeviceMaker m;
    return m;
}
}  // namespace

std::unique_ptr<ITunDevice> MakeTunDevice()
{
    TunDeviceMaker m;
    {
        std::lock_guard lock(maker_mutex());
        m = maker();
    }
    if (m) return m();
    return std::make_unique<LinuxTun>();
}

void SetTunDeviceMaker(TunDeviceMaker m)
{
    std::lock_guard lock(maker_mutex());
    maker() = std::move(m);
}

int MaskPrefixLength(uint32_t mask)
{
    const uint32_t host = ntohl(mask);
    // Contiguous ones from the top: the inverted mask plus one is a power of two.
    const uint32_t inverted = ~host;
    if ((inverted & (inverted + 1)) != 0) return -1;
    return __builtin_popcount(host);
}

}  // namespace zv::platform
