// links: platform
// The readers of /proc status, stat, cmdline and environ files, logind session files and the TCP tables
// take any text without crashing, and what they find is what the text says.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/process/process_control.h"
#include "platform/process/process_system.h"
#include "platform/procevents/proc_events.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    auto uid = zv::platform::ParseStatusRealUid(text);
    if (uid && *uid < 0) std::abort();
    std::string name = zv::platform::ParseStatusName(text);
    if (name.size() > text.size()) std::abort();
    auto ppid = zv::platform::ParseStatusParentPid(text);
    if (ppid && *ppid < 0) std::abort();
    auto euid = zv::platform::ParseStatusEffectiveUid(text);
    if (euid && *euid < 0) std::abort();
    (void)zv::platform::ParseStatStartTime(text);
    size_t arg_bytes = 0;
    auto args = zv::platform::ParseCmdline(text);
    for (const auto& a : args) {
        if (a.find('\0') != std::string::npos) std::abort();
        arg_bytes += a.size() + 1;
    }
    if (arg_bytes > text.size() + 1) std::abort();
    if (auto s = zv::platform::ParseSessionFile(text)) {
        if (zv::platform::IsActiveConsoleSession(*s) && s->uid < 0) std::abort();
    }
    int64_t u = zv::platform::FindUidInProcNetTcp(text, "0100007F:40DC", "0100007F:C350");
    if (u < -1) std::abort();
    size_t bytes = 0;
    for (const auto& [key, value] : zv::platform::ParseEnviron(text)) {
        if (key.empty() || key.find('=') != std::string::npos) std::abort();
        bytes += key.size() + value.size() + 1;
    }
    if (bytes > text.size()) std::abort();
    return 0;
}
