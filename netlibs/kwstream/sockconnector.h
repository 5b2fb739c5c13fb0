// Turns an address text into a connected or connecting socket stream: parses
// the host and port, resolves the host, tunes the socket, optionally binds a
// local address, and starts a non-blocking connect that the reactor completes.
#pragma once

#include <cstdint>
#include <string>

#include "netlibs/kwstream/sockstream.h"

class CSockConnector {
public:
    enum SOCKTYPE { SOCK_UDP = 0, SOCK_TCP = 1 };

    // True when the connect completed or is under way; false when it failed
    // at once (the stream is then disconnected with a reason code, except for
    // an empty host or port 0, which leave it untouched). Timeouts: the
    // connect deadline (-1 = none), a value the stream keeps, the I/O
    // timeout override (-1 = none).
    static bool Connect(CSockStream* stream, const char* host_port, ITCPTaskTracker* tracker,
                        uint64_t connect_timeout, uint64_t second_timeout, uint64_t io_timeout);
    static bool Connect(CSockStream* stream, const char* host, uint16_t port, ITCPTaskTracker* tracker,
                        uint64_t connect_timeout, uint64_t second_timeout, uint64_t io_timeout);
    static bool Connect(CSockStream* stream, const char* host_port, const char* bind_host_port,
                        ITCPTaskTracker* tracker, uint64_t connect_timeout, uint64_t second_timeout,
                        uint64_t io_timeout);

    static bool ConnectSock(CSockStream* stream, const char* host_port, SOCKTYPE type, ITCPTaskTracker* tracker,
                            uint64_t connect_timeout, uint64_t second_timeout, uint64_t io_timeout,
                            const char* bind_host_port);
    static bool ConnectSock(CSockStream* stream, const std::string& host, uint16_t port, SOCKTYPE type,
                            ITCPTaskTracker* tracker, uint64_t connect_timeout, uint64_t second_timeout,
                            uint64_t io_timeout, const char* bind_host_port);
};
