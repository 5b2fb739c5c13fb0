// links: netbase
// Socket-address text parsing: whatever parses renders to a text that parses
// to the same address.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "netbase/socketaddress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    talk_base::SocketAddress a;
    if (!a.FromString(text)) return 0;
    if (!a.literal()) return 0;  // a name stays a name; nothing to compare
    talk_base::SocketAddress b;
    std::string again = a.ToString();
    if (!b.FromString(again)) std::abort();
    // Compare the addresses themselves: EqualIPs also compares the texts of an
    // any-address ("::0" and "::" differ there), which is not what this checks.
    if (!(a.ipaddr() == b.ipaddr() && a.port() == b.port())) std::abort();
    return 0;
}
