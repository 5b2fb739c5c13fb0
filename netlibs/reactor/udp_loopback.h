// The reactor's wake-up socket: a non-blocking UDP socket on 127.0.0.1 that
// sends to itself, so a control word written from any thread makes the
// worker's poll return.
#pragma once

#include <netinet/in.h>

#include <cstddef>

#include "base/lock.h"

class CUdpLoopback {
public:
    CUdpLoopback() = default;
    ~CUdpLoopback() { Destroy(); }
    CUdpLoopback(const CUdpLoopback&) = delete;
    CUdpLoopback& operator=(const CUdpLoopback&) = delete;

    bool Create();
    bool CreateIfNot();
    void Destroy();
    // Forgets a descriptor that is no longer ours without closing it.
    void Abandon();
    // One datagram to itself; 0 when there is no socket.
    int Write(const void* data, size_t len);
    // One datagram; 0 when there is no socket, -1 on error.
    int Read(void* buf, size_t size);
    int Socket();

private:
    bool create_locked();
    void destroy_locked();

    int socket_ = -1;
    sockaddr_in addr_{};
    CMutexLock lock_{"udp loopback"};
};
