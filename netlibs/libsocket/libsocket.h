// Blocking client sockets for the desktop application's RPC client: a counted
// stream interface, a TCP stream over a plain socket, a resolved endpoint, a
// connect with a time limit and readiness waits.
#pragma once

#include <cstdint>
#include <string>

#include "base/reference.h"
#include "netbase/socketaddress.h"

namespace zovo {

class istream : public virtual IReference, public CReference {
public:
    ZV_IMPLEMENT_REFERENCE

    istream() : outer_(this) {}
    ~istream() override = default;

    // Bytes read, 0 at the end of the stream, -1 on error (errno set).
    virtual int read(void* buffer, int len) = 0;
    // Bytes written or -1 (errno set).
    virtual int write(const void* data, int len) = 0;
    virtual int fd() = 0;
    virtual int on_connect() { return last_error_; }
    virtual int on_disconnect(int code)
    {
        (void)code;
        return last_error_;
    }
    virtual int had_connected() { return 0; }
    virtual int last_error() { return last_error_; }

    // A stream layered on this one, told of connects and disconnects (not owned).
    void set_upper(istream* upper) { upper_ = upper; }
    istream* upper() const { return upper_; }
    istream* outer() const { return outer_; }

protected:
    istream* outer_;
    istream* upper_ = nullptr;
    int last_error_ = 0;
};

class tcp_stream : public istream {
public:
    // A stream socket of the family (AF_INET for the RPC client).
    explicit tcp_stream(int family);
    ~tcp_stream() override;

    int read(void* buffer, int len) override;
    int write(const void* data, int len) override;
    int fd() override { return fd_; }
    int on_connect() override;
    int on_disconnect(int code) override;

private:
    void close_socket();
    int fd_ = -1;
};

struct socket {
    explicit socket(int fd) : fd(fd) {}
    int fd;
};

// An endpoint resolved once, when it is built.
class address {
public:
    address(const std::string& host, uint16_t port);

    const talk_base::SocketAddress& sockaddr() const { return addr_; }
    const std::string& endpoint() const { return endpoint_; }
    const std::string& ip() const { return ip_; }
    bool resolved() const { return !talk_base::IPIsUnspec(addr_.ipaddr()); }

private:
    talk_base::SocketAddress addr_;
    std::string endpoint_;
    std::string ip_;
};

enum : int {
    CONNECT_OK = 0,
    CONNECT_FAILED = -1,
    CONNECT_TIMEOUT = -2,
    CONNECT_REFUSED_AT_ONCE = -3,
};

// 0 connected, -1 failed, -2 time-out, -3 the connect failed at once (also for
// an address that did not resolve). A time-out of -1 waits without limit.
int connect(const socket& s, const address& to, int timeout_ms);
// Resolves host, connects the stream's socket and tells the stream: -1 goes
// to its on_disconnect with the error number, 0 returns its on_connect.
int connect(istream* stream, const char* host, uint16_t port, int timeout_ms);

// Waits until the descriptor is ready: kind 0 readable, 1 writable, 2 an
// exceptional condition. 1 ready, 0 time ran out, -1 error. Any descriptor
// number works (poll, not a fixed-size set).
int isavailable(int fd, int timeout_ms, int kind);
inline int readable(int fd, int timeout_ms) { return isavailable(fd, timeout_ms, 0); }

}  // namespace zovo
