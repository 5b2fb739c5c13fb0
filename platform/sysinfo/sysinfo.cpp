#include "platform/sysinfo/sysinfo.h"

#include <atomic>
#include <string>

#include "base/md5.h"
#include "platform/sysinfo/linux_sysinfo.h"

namespace zv::platform {

namespace {
std::atomic<ISysInfo*> g_sysinfo_override{nullptr};
// Keeps the derived address specific to this use of the id, as the id's
// documentation asks of anything that exposes a value derived from it.
constexpr std::string_view kDerivationKey = "vynvpn machine code v1:";
}  // namespace

ISysInfo& SysInfo()
{
    static LinuxSysInfo machine;
    ISysInfo* p = g_sysinfo_override.load(std::memory_order_acquire);
    return p ? *p : machine;
}

void SetSysInfo(ISysInfo* info) { g_sysinfo_override.store(info, std::memory_order_release); }

HardwareAddress DeriveHardwareAddress(std::string_view machine_id)
{
    std::string text(kDerivationKey);
    text.append(machine_id);
    md5_state_t st;
    md5_byte_t digest[16];
    md5_init_(&st);
    md5_append(&st, reinterpret_cast<const md5_byte_t*>(text.data()), static_cast<int>(text.size()));
    md5_finish_(&st, digest);
    HardwareAddress a{};
    for (size_t i = 0; i < a.size(); ++i) a[i] = digest[i];
    a[0] = static_cast<uint8_t>((a[0] & 0xFC) | 0x02);  // unicast, locally administered
    return a;
}

}  // namespace zv::platform
