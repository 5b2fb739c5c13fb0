// links: zbase
// The logger's INI section, from any bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/logger/flogger.h"
#include "fuzz/scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The process id keeps parallel fuzz processes off each other's file; later inputs in the same
    // process overwrite it.
    static std::string path = FuzzScratch("zvfuzz-logger-") + std::to_string(::getpid()) + ".ini";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    // Closing flushes the buffered bytes before loadcfg opens the path.
    std::fclose(f);
    flogger log;
    log.loadcfg(path.c_str());
    return 0;
}
