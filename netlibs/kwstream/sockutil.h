// Socket helpers shared by the connector and the acceptor: the two address
// text forms they accept, the making of a non-blocking listening socket and
// the wait for a non-blocking connect.
#pragma once

#include <cstdint>
#include <string>

namespace kwstream {

// The connector's host-and-port text: "[v6]:port", or "host:port" split at the
// last ':' ("h:80:81" is host "h:80", port 81). The port is the decimal number
// after the ':' kept in 16 bits.
bool get_ip_port(const char* text, std::string& host, uint16_t& port);

// The acceptor's listen text: "[v6]:port" or "[v6]" (port 0), or "addr:port"
// split at the first ':'.
bool ParseListenText(const char* text, std::string& host, int& port);

// A bound, listening, non-blocking, close-on-exec TCP socket on a literal
// address ("0.0.0.0" when null or empty); -1 on failure. Buffer sizes above 0
// are applied before listening.
int ListenSock(const char* address, int port, bool reuseport, int rcvbuf, int sndbuf);

// Accept errors after which the listening socket is still good: the failed
// connection is skipped and accepting goes on.
bool AcceptErrorPasses(int err);

// Waits up to `timeout_ms` (-1: no limit) for a non-blocking connect on `s`
// to finish; true when it succeeded. The caller keeps (and closes) `s`.
bool WaitConnected(int s, int timeout_ms);

}  // namespace kwstream
