/*
 * Runs the client with SIGPIPE ignored, so broken-pipe writes return errors.
 */
#include <signal.h>

#include <iostream>

#include "simple-rpc/tools/vynvpn_cli.h"

int main(int argc, char** argv)
{
    ::signal(SIGPIPE, SIG_IGN);
    return vynvpn_cli::Run(argc, argv, std::cin, std::cout, std::cerr);
}
