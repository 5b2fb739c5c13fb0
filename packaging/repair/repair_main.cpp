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
    zv::repair::RepairSetup setup = zv::repair::DefaultRepairSetup();
    // The application reads the answer through a pipe and closes it when it
    // gives up at its limit; past that nothing more is changed.
    setup.caller_waits = [] { return zv::repair::OutputStillRead(1); };
    std::string line;
    const int status = zv::repair::RunRepair(args, setup, manager, line);
    std::printf("%s\n", line.c_str());
    return status;
}
