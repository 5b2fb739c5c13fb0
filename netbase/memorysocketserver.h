// An in-memory datagram network for tests: socket servers whose UDP sockets
// exchange datagrams through a shared MemoryNetwork instead of the kernel,
// with loss, delay, reordering (random extra delay) and a tap that sees every
// datagram written. Delivery times follow the process clock, so under a
// ManualClock a test decides when each datagram arrives.
//
// Threads: a MemoryNetwork and its sockets may be used from any thread; each
// socket's readable signal is emitted by its own server's Wait, on the thread
// that runs that server (or the test thread that pumps it).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "netbase/socket.h"
#include "netbase/socketserver.h"

namespace talk_base {

class MemorySocket;
class MemorySocketServer;

struct MemoryLinkConditions {
    double loss = 0.0;       // share of datagrams dropped, 0..1
    uint32_t delay_ms = 0;   // one-way delay
    uint32_t jitter_ms = 0;  // extra delay drawn from 0..jitter_ms; reorders datagrams
};

class MemoryNetwork {
public:
    // Sees each datagram as it is written (before loss is drawn).
    using Tap = std::function<void(const SocketAddress& from, const SocketAddress& to, const std::string& bytes)>;
    // Returns true to drop a datagram on purpose (after the tap saw it); may
    // also rewrite the bytes that travel on.
    using Filter = std::function<bool(const SocketAddress& from, const SocketAddress& to, std::string& bytes)>;

    explicit MemoryNetwork(uint32_t seed = 1);
    ~MemoryNetwork();
    MemoryNetwork(const MemoryNetwork&) = delete;
    MemoryNetwork& operator=(const MemoryNetwork&) = delete;

    void SetConditions(const MemoryLinkConditions& conditions);
    void SetTap(Tap tap);
    void SetFilter(Filter filter);

    // Milliseconds of the process clock until the next datagram in flight is
    // due (0: now), -1 when none is in flight.
    int64_t NextDueMs();
    size_t InFlight();
    uint64_t Sent();
    uint64_t Dropped();
    uint64_t Delivered();

private:
    friend class MemorySocket;
    friend class MemorySocketServer;

    struct Datagram {
        SocketAddress from;
        SocketAddress to;
        std::string bytes;
    };
    struct Bound {
        MemorySocket* socket;
        MemorySocketServer* server;
    };

    int Bind(MemorySocket* socket, MemorySocketServer* server, SocketAddress* addr);
    void Unbind(MemorySocket* socket);
    int Send(MemorySocket* socket, const SocketAddress& from, const char* data, size_t length,
             const SocketAddress& to);
    // Moves due datagrams for `server`'s sockets into their queues; the
    // sockets that got one.
    std::vector<MemorySocket*> DeliverDue(MemorySocketServer* server);
    int64_t NextDueForLocked(MemorySocketServer* server, uint64_t now);
    void AddServer(MemorySocketServer* server);
    void RemoveServer(MemorySocketServer* server);
    MemorySocket* FindLocked(const SocketAddress& to);

    std::mutex mu_;
    std::mt19937 rng_;
    MemoryLinkConditions conditions_;
    Tap tap_;
    Filter filter_;
    std::map<SocketAddress, Bound> bound_;
    std::multimap<std::pair<uint64_t, uint64_t>, Datagram> in_flight_;  // (due tick, order)
    std::set<MemorySocketServer*> servers_;
    uint64_t order_ = 0;
    uint16_t next_port_ = 49152;
    uint64_t sent_ = 0;
    uint64_t dropped_ = 0;
    uint64_t delivered_ = 0;
};

class MemorySocketServer : public SocketServer {
public:
    explicit MemorySocketServer(MemoryNetwork* network);
    ~MemorySocketServer() override;

    Socket* CreateSocket(int type) override;
    Socket* CreateSocket(int family, int type) override;
    AsyncSocket* CreateAsyncSocket(int type) override;
    AsyncSocket* CreateAsyncSocket(int family, int type) override;

    // Hands due datagrams to this server's sockets (their readable signals),
    // then sleeps up to cms real milliseconds unless something arrived.
    bool Wait(int cms, bool process_io) override;
    void WakeUp() override;

    // Datagrams this server has handed to its sockets so far.
    uint64_t Deliveries() const { return deliveries_; }
    MemoryNetwork* network() { return network_; }

private:
    MemoryNetwork* network_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool woken_ = false;
    std::atomic<uint64_t> deliveries_{0};
};

// A UDP socket of the in-memory network. Only datagram use is supported.
class MemorySocket : public AsyncSocket {
public:
    MemorySocket(MemorySocketServer* server, MemoryNetwork* network, int family);
    ~MemorySocket() override;

    SocketAddress GetLocalAddress() const override;
    SocketAddress GetRemoteAddress() const override { return remote_; }
    int GetSocket_() const override { return -1; }
    int Bind(const SocketAddress& addr) override;
    int Connect(const SocketAddress& addr) override;
    int Send(const void* pv, size_t cb) override;
    int SendTo(const void* pv, size_t cb, const SocketAddress& addr) override;
    int Recv(void* pv, size_t cb) override;
    int RecvFrom(void* pv, size_t cb, SocketAddress* paddr) override;
    int Listen(int) override { return SetFailed(EOPNOTSUPP); }
    Socket* Accept(SocketAddress*) override { return nullptr; }
    int Close() override;
    int GetError() const override { return error_; }
    void SetError(int error) override { error_ = error; }
    ConnState GetState() const override { return bound_ ? CS_CONNECTED : CS_CLOSED; }
    int EstimateMTU(uint16_t* mtu) override;
    int GetOption(Option opt, int* value) override;
    int SetOption(Option opt, int value) override;

private:
    friend class MemoryNetwork;
    friend class MemorySocketServer;
    int SetFailed(int error)
    {
        error_ = error;
        return -1;
    }

    MemorySocketServer* server_;
    MemoryNetwork* network_;
    int family_;
    bool bound_ = false;
    SocketAddress local_;
    SocketAddress remote_;
    int error_ = 0;
    std::map<Option, int> options_;
    // Guarded by the network's mutex.
    std::vector<std::pair<SocketAddress, std::string>> queue_;
    size_t queue_head_ = 0;
};

}  // namespace talk_base
