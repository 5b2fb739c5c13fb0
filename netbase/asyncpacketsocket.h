// Datagram sockets that deliver whole packets with the sender's address: the
// interface, and the UDP implementation over one asynchronous socket.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include "netbase/sigslot.h"
#include "netbase/socket.h"
#include "netbase/socketaddress.h"

namespace talk_base {

// Packet-marking classes; accepted by the send calls and not applied.
enum DiffServCodePoint {
    DSCP_NO_CHANGE = -1,
    DSCP_DEFAULT = 0,
    DSCP_CS0 = 0,
    DSCP_CS1 = 8,
    DSCP_AF41 = 34,
    DSCP_EF = 46,
};

class AsyncPacketSocket : public sigslot::has_slots<> {
public:
    enum State { STATE_CLOSED, STATE_BINDING, STATE_BOUND, STATE_CONNECTING, STATE_CONNECTED };

    AsyncPacketSocket() = default;
    ~AsyncPacketSocket() override = default;
    AsyncPacketSocket(const AsyncPacketSocket&) = delete;
    AsyncPacketSocket& operator=(const AsyncPacketSocket&) = delete;

    virtual SocketAddress GetLocalAddress() const = 0;
    virtual SocketAddress GetRemoteAddress() const = 0;
    virtual int Send(const void* pv, size_t cb, DiffServCodePoint dscp = DSCP_NO_CHANGE) = 0;
    virtual int SendTo(const void* pv, size_t cb, const SocketAddress& addr, DiffServCodePoint dscp = DSCP_NO_CHANGE) = 0;
    virtual int Close() = 0;
    virtual State GetState() const = 0;
    virtual int GetOption(Socket::Option opt, int* value) = 0;
    virtual int SetOption(Socket::Option opt, int value) = 0;
    virtual int GetError() const = 0;
    virtual void SetError(int error) = 0;

    // The data pointer is valid only during the emission; copy what you keep.
    sigslot::signal4<AsyncPacketSocket*, const char*, size_t, const SocketAddress&> SignalPacketRead;
    sigslot::signal1<AsyncPacketSocket*> SignalSendReady;
};

// A readable socket is read in batches until nothing waits (at most
// kMaxPerWake reads per readiness event, so other sockets of the thread get
// their turn; a coalesced read counts once); every datagram is emitted in
// arrival order.
class AsyncUDPSocket : public AsyncPacketSocket {
public:
    static constexpr size_t kBufSize = 65536;
    static constexpr size_t kBatch = 32;
    static constexpr size_t kMaxPerWake = 64;

    // Takes ownership of the socket. A datagram longer than `max_datagram`
    // is dropped and counted, never handed on cut.
    explicit AsyncUDPSocket(AsyncSocket* socket, size_t max_datagram = kBufSize);
    ~AsyncUDPSocket() override;

    SocketAddress GetLocalAddress() const override;
    SocketAddress GetRemoteAddress() const override;
    int Send(const void* pv, size_t cb, DiffServCodePoint dscp = DSCP_NO_CHANGE) override;
    int SendTo(const void* pv, size_t cb, const SocketAddress& addr, DiffServCodePoint dscp = DSCP_NO_CHANGE) override;
    int Close() override;
    State GetState() const override { return STATE_BOUND; }
    int GetOption(Socket::Option opt, int* value) override;
    int SetOption(Socket::Option opt, int value) override;
    int GetError() const override;
    void SetError(int error) override;
    // The system socket underneath, -1 for sockets that have none.
    int native_handle() const { return socket_ ? socket_->GetSocket_() : -1; }
    // Datagrams dropped for being longer than the read buffer.
    uint64_t truncated() const { return truncated_.load(std::memory_order_relaxed); }
    // Asks the kernel to join datagrams of one sender that arrive together
    // into one read (UDP receive offload); they are still emitted one by
    // one, as sent. False, changing nothing, where the system socket or the
    // kernel has no such reads, or the read buffer could not hold a joined
    // read whole.
    bool EnableCoalescedReads();
    bool coalesced_reads() const { return coalesced_; }
    // Reads that held more than one datagram.
    uint64_t joined_reads() const { return joined_.load(std::memory_order_relaxed); }
    // After the datagrams of one readiness event were emitted (also when a
    // handler closed the socket meanwhile): a reader that held replies back
    // while it handled them writes them now, together.
    sigslot::signal1<AsyncUDPSocket*> SignalReadDone;

private:
    void OnReadEvent(AsyncSocket* socket);
    void OnWriteEvent(AsyncSocket* socket);

    std::unique_ptr<AsyncSocket> socket_;
    size_t size_;
    size_t slot_count_;
    std::unique_ptr<char[]> buf_;
    std::unique_ptr<RecvSlot[]> slots_;
    bool coalesced_ = false;
    // Read by the state dump's thread as well.
    std::atomic<uint64_t> truncated_{0};
    std::atomic<uint64_t> joined_{0};
};

}  // namespace talk_base
