// The place of a fuzz target's scratch files (settings, caches, databases it
// saves and reads back): under $TMPDIR, which run_target.sh points at memory
// where the machine has it, else under /tmp. Saving syncs a file to its disk,
// and on a disk busy with a build's output each sync waited for that output:
// such a target spent most of its time waiting.
#pragma once

#include <cstdlib>
#include <string>

inline std::string FuzzScratch(const std::string& name)
{
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/" + name;
}
