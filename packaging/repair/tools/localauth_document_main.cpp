// zv-localauth-document FILE: writes the local authorization service's
// built-in document, which the package installs as the daemon's
// configuration file for an administrator to name the provider in.
#include <cstdio>
#include <fstream>

#include "localauth/config.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: zv-localauth-document FILE\n");
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << localauth::Config::BuiltInDocument();
    out.close();
    if (!out) {
        std::fprintf(stderr, "zv-localauth-document: %s cannot be written\n", argv[1]);
        return 1;
    }
    return 0;
}
