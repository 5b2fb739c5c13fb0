// One process as the plug-in's table and messages know it.
#pragma once

#include <cstdint>
#include <string>

namespace procwatch {

struct processItemWrap {
    // The kernel's command name in a snapshot; the executable's display name for a live start.
    std::string name;
    std::string imagePath;
    int64_t pid = -1;
    int action = 1;  // 1 start, 0 exit
};

}  // namespace procwatch
