// links: netlibs netbase zbase
// Reads a gateway's device description the way discovery does: the first
// line is the description URL, the rest the XML. Parsing answers true only
// with a service type and a control URL that starts with the base, and
// never reads outside the text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "netlibs/upnp/upnpnat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t nl = input.find('\n');
    const std::string url = nl == std::string::npos ? "http://10.0.0.1:5000/rootDesc.xml" : input.substr(0, nl);
    const std::string xml = nl == std::string::npos ? input : input.substr(nl + 1);
    zovo::UPNPDataStruct d;
    int status = -1;
    std::string error;
    if (upnpnat::parse_description(url, xml, d, status, error)) {
        if (status != kUpnpParseOk || d.service_type.empty()) std::abort();
    } else if (status != -1 && status != kUpnpParseNoBase && status != kUpnpParseNoRoot &&
               status != kUpnpParseNoDevice) {
        std::abort();
    }
    (void)upnpnat::url_host(url);
    (void)upnpnat::description_url_allowed(url, 0x0001C90A, 0x00FFFFFF);
    return 0;
}
