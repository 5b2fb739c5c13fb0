// zv-render-unit FILE: writes the daemon's systemd unit as the service job
// renders it for this build's installed paths, for the install rules.
#include <cstdio>
#include <fstream>

#include "platform/servicemgr/service_job.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: zv-render-unit FILE\n");
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << zv::platform::RenderSystemdUnit(zv::platform::ExpectedServiceJob());
    out.close();
    if (!out) {
        std::fprintf(stderr, "zv-render-unit: %s cannot be written\n", argv[1]);
        return 1;
    }
    return 0;
}
