// The socket interface of the network base, and its asynchronous form whose
// readiness arrives as signals on the thread that owns the socket server.
#pragma once

#include <cstddef>
#include <cstdint>

#include "netbase/sigslot.h"
#include "netbase/socketaddress.h"

namespace talk_base {

// One datagram of a batch read: the caller's buffer, and what arrived in it.
struct RecvSlot {
    char* data = nullptr;
    size_t capacity = 0;
    size_t length = 0;       // bytes of the datagram in `data`
    bool truncated = false;  // it was longer than `capacity`; the rest is gone
    SocketAddress from;
    // Not 0: the kernel joined datagrams of one sender, each `segment`
    // bytes long (the last may be shorter), into `length` bytes (a socket
    // that asked for coalesced reads).
    size_t segment = 0;
};

class Socket {
public:
    enum ConnState { CS_CLOSED = 0, CS_CONNECTING = 1, CS_CONNECTED = 2 };
    enum Option {
        OPT_DONTFRAGMENT = 0,
        OPT_RCVBUF = 1,
        OPT_SNDBUF = 2,
        OPT_NODELAY = 3,
        OPT_IPV6_V6ONLY = 4,
        OPT_DSCP = 5,
        OPT_REUSEADDR = 6,
        OPT_COALESCED_READS = 8,  // UDP receive offload (RecvSlot::segment)
    };

    virtual ~Socket() = default;
    virtual SocketAddress GetLocalAddress() const = 0;
    virtual SocketAddress GetRemoteAddress() const = 0;
    virtual int GetSocket_() const = 0;
    virtual int Bind(const SocketAddress& addr) = 0;
    virtual int Connect(const SocketAddress& addr) = 0;
    virtual int Send(const void* pv, size_t cb) = 0;
    virtual int SendTo(const void* pv, size_t cb, const SocketAddress& addr) = 0;
    virtual int Recv(void* pv, size_t cb) = 0;
    virtual int RecvFrom(void* pv, size_t cb, SocketAddress* paddr) = 0;
    // Up to `count` waiting datagrams into `slots`, without waiting: how many
    // arrived, or -1 with the error set (a would-block one when none waits).
    // Sockets without a batch read take one datagram per call.
    virtual int RecvFromBatch(RecvSlot* slots, size_t count)
    {
        if (count == 0) return 0;
        const int n = RecvFrom(slots[0].data, slots[0].capacity, &slots[0].from);
        if (n < 0) return -1;
        slots[0].length = static_cast<size_t>(n);
        slots[0].truncated = false;
        slots[0].segment = 0;
        return 1;
    }
    virtual int Listen(int backlog) = 0;
    virtual Socket* Accept(SocketAddress* paddr) = 0;
    virtual int Close() = 0;
    virtual int GetError() const = 0;
    virtual void SetError(int error) = 0;
    virtual ConnState GetState() const = 0;
    virtual int EstimateMTU(uint16_t* mtu) = 0;
    virtual int GetOption(Option opt, int* value) = 0;
    virtual int SetOption(Option opt, int value) = 0;

protected:
    Socket() = default;
};

class AsyncSocket : public Socket {
public:
    sigslot::signal1<AsyncSocket*, sigslot::multi_threaded_local> SignalReadable;
    sigslot::signal1<AsyncSocket*, sigslot::multi_threaded_local> SignalWritable;
    sigslot::signal1<AsyncSocket*> SignalConnected;
    sigslot::signal2<AsyncSocket*, int> SignalClosed;
};

}  // namespace talk_base
