// vynvpn-repair-service: run as root by pkexec; see repair_core.h.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "packaging/repair/repair_core.h"

int main(int argc, char** argv)
{
    // Nothing of the caller's reaches the work: no environment, a fixed umask.
    ::clearenv();
    ::umask(022);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    zv::platform::SystemctlServiceManager manager;
    std::string line;
    const int status = zv::repair::RunRepair(args, zv::repair::DefaultRepairSetup(), manager, line);
    std::printf("%s\n", line.c_str());
    return status;
}
