// links: core_other
// The settings document from the desktop application: any text is applied
// whole or refused whole, and the store's own document is always accepted.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/other/config.h"
#include "fuzz/scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = FuzzScratch("zvfuzz-configjson-") + std::to_string(::getpid()) + ".ini";
    ::unlink(path.c_str());
    Configure store;
    store.LoadFile(path);
    std::string before;
    store.GetConfigWithJson(before);
    std::string error;
    bool ok = store.SetConfigWithJson(std::string(reinterpret_cast<const char*>(data), size), &error);
    std::string after;
    store.GetConfigWithJson(after);
    if (!ok && after != before) std::abort();  // a refused document changes nothing
    if (!store.SetConfigWithJson(after, &error)) std::abort();
    ::unlink(path.c_str());
    return 0;
}
