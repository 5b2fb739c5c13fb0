// vynvpn-enterprise: the root service daemon.
#include "core/startup/service_main_linux.h"

int main(int argc, char** argv)
{
    ServiceMainLinux service;
    return service.Run(argc, argv);
}
