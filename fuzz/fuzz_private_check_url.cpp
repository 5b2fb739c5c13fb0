// Any typed text through the private server's address rule: the result is a
// check URL or a refusal, and a URL is always HTTPS, ends in the check path
// and never carries a space, a CR, an LF or another control character.
// links: app_api
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/api/private_server_address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string typed(reinterpret_cast<const char*>(data), size);
    const PrivateServerAddress a = ParsePrivateServerAddress(typed);
    const std::string url = PrivateServerCheckURL(typed);
    if ((a.kind == PrivateServerAddress::kUsable) != !url.empty()) __builtin_trap();
    if (url.empty()) return 0;
    if (url.rfind("https://", 0) != 0) __builtin_trap();
    static const std::string tail = "/client/v2/privacy/check";
    if (url.size() < tail.size() || url.compare(url.size() - tail.size(), tail.size(), tail) != 0) __builtin_trap();
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) __builtin_trap();
    if (a.hostPort.empty() || a.hostPort.find(':') == std::string::npos) __builtin_trap();
    return 0;
}
