// links: platform
// The readers of /proc status and environ files, logind session files and the TCP tables
// take any text without crashing, and what they find is what the text says.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/process/process_control.h"
#include "platform/process/process_system.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    auto uid = zv::platform::ParseStatusRealUid(text);
    if (uid && *uid < 0) std::abort();
    std::string name = zv::platform::ParseStatusName(text);
    if (name.size() > text.size()) std::abort();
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
