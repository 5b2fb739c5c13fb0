// links: app_foundation
// What a later start of the program hands the running one over its local
// socket: any bytes through the reader; whatever it takes must come out of
// the writer unchanged and be read back the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/foundation/launch/instance_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    InstanceMessage message;
    std::string error;
    if (ParseInstanceMessage(bytes, &message, &error) != InstanceParse::kComplete)
        return 0;
    if (message.command != kInstanceReopen || message.urls.size() > kInstanceMessageMaxUrls)
        abort();
    std::string again = EncodeInstanceMessage(message);
    if (again != bytes)
        abort();
    for (const std::string& u : message.urls)
        if (AddressForLog(u).find('?') != std::string::npos)
            abort();
    return 0;
}
