// links: core_other
// The daemon's INI configuration file, from any bytes: loading it, reading
// every kind of setting and saving it again never fails hard, and the saved
// file loads again.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/other/config.h"
#include "fuzz/scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = FuzzScratch("zvfuzz-config-") + std::to_string(::getpid()) + ".ini";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    {
        Configure store;
        if (store.LoadFile(path)) {
            store.GetVPNLoginUserName();
            store.GetVPNLoginPwd();
            store.GetRefreshTokenTime();
            store.GetTokenCreateTime();
            std::string json;
            store.GetConfigWithJson(json);
            store.SetVPNToken("t");
            Configure again;
            again.LoadFile(path);
        }
    }
    ::unlink(path.c_str());
    return 0;
}
