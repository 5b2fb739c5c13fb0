// The socket server under every network-base thread: non-blocking BSD sockets
// whose readiness, found with poll(), becomes the signals of AsyncSocket, and a
// wake-up pipe so any thread can end a wait.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "netbase/criticalsection.h"
#include "netbase/socket.h"
#include "netbase/socketserver.h"

namespace talk_base {

// Bit flags, combined with |. Sockets keep them in a uint8_t, so a flag above 0x80 would not fit.
enum DispatcherEvent : uint32_t {
    DE_READ = 0x0001,
    DE_WRITE = 0x0002,
    DE_CONNECT = 0x0004,
    DE_CLOSE = 0x0008,
    DE_ACCEPT = 0x0010,
};

class PhysicalSocketServer;

// What the wait loop needs from a pollable object. A ready dispatcher gets OnPreEvent and then
// OnEvent with the same flags, both under the server's lock.
class Dispatcher {
public:
    virtual ~Dispatcher() = default;
    virtual uint32_t GetRequestedEvents() = 0;
    virtual void OnPreEvent(uint32_t ff) = 0;
    virtual void OnEvent(uint32_t ff, int err) = 0;
    // A negative value keeps the dispatcher out of polling while it stays in the list.
    virtual int GetDescriptor() = 0;
    // Wait asks this only for a readable descriptor without a pending error; true turns the read
    // event into a close.
    virtual bool IsDescriptorClosed() = 0;
};

class PhysicalSocket : public AsyncSocket, public sigslot::has_slots<> {
public:
    explicit PhysicalSocket(PhysicalSocketServer* ss, int s = -1);
    ~PhysicalSocket() override;

    virtual bool Create(int family, int type);

    SocketAddress GetLocalAddress() const override;
    SocketAddress GetRemoteAddress() const override;
    int GetSocket_() const override { return s_; }
    int Bind(const SocketAddress& addr) override;
    int Connect(const SocketAddress& addr) override;
    int Send(const void* pv, size_t cb) override;
    int SendTo(const void* pv, size_t cb, const SocketAddress& addr) override;
    int Recv(void* pv, size_t cb) override;
    int RecvFrom(void* pv, size_t cb, SocketAddress* paddr) override;
    // One recvmmsg call, at most kMaxBatch datagrams.
    int RecvFromBatch(RecvSlot* slots, size_t count) override;
    static constexpr size_t kMaxBatch = 64;
    int Listen(int backlog) override;
    Socket* Accept(SocketAddress* paddr) override;
    int Close() override;
    int GetError() const override;
    void SetError(int error) override;
    ConnState GetState() const override { return state_; }
    int EstimateMTU(uint16_t* mtu) override;
    int GetOption(Option opt, int* value) override;
    int SetOption(Option opt, int value) override;

protected:
    void UpdateLastError();
    void EnableEvents(uint8_t events) { enabled_events_ |= events; }
    void DisableEvents(uint8_t events) { enabled_events_ &= static_cast<uint8_t>(~events); }
    void EnableReadAfterRecv(int received);

    // Not owned. The server must outlive the socket, since Accept and the closing of a
    // SocketDispatcher call into it.
    PhysicalSocketServer* ss_;
    int s_;
    // Events wanted from the next poll; 0 leaves the socket registered but unpolled.
    uint8_t enabled_events_;
    // Datagram sockets keep reading after errors and skip the end-of-stream check.
    bool udp_;
    int error_;
    // Guards error_; mutable because GetError is const.
    mutable CriticalSection crit_;
    ConnState state_;
};

// A socket the server polls: Initialize registers it and Close removes it, so an opened descriptor
// has to go through both.
class SocketDispatcher : public Dispatcher, public PhysicalSocket {
public:
    explicit SocketDispatcher(PhysicalSocketServer* ss);
    SocketDispatcher(int s, PhysicalSocketServer* ss);
    ~SocketDispatcher() override;

    bool Initialize();
    virtual bool Create(int type);
    bool Create(int family, int type) override;
    int Close() override;

    uint32_t GetRequestedEvents() override { return enabled_events_; }
    void OnPreEvent(uint32_t ff) override;
    void OnEvent(uint32_t ff, int err) override;
    int GetDescriptor() override { return s_; }
    bool IsDescriptorClosed() override;
};

class EventDispatcher : public Dispatcher {
public:
    explicit EventDispatcher(PhysicalSocketServer* ss);
    ~EventDispatcher() override;

    virtual void Signal();

    uint32_t GetRequestedEvents() override { return DE_READ; }
    void OnPreEvent(uint32_t ff) override;
    void OnEvent(uint32_t ff, int err) override;
    int GetDescriptor() override { return afd_[0]; }
    bool IsDescriptorClosed() override { return false; }

protected:
    PhysicalSocketServer* ss_;
    // Index 0 is the read end, which is polled, and 1 the write end; both are -1 if the pipe could
    // not be made.
    int afd_[2];
    // True while a byte waits in the pipe; crit_ covers flag and pipe together so that they agree.
    bool fSignaled_;
    CriticalSection crit_;
};

class Signaler : public EventDispatcher {
public:
    Signaler(PhysicalSocketServer* ss, std::atomic<bool>* pf) : EventDispatcher(ss), pf_(pf) {}
    void OnEvent(uint32_t ff, int err) override;

private:
    // Points at the server's fWait_; the server deletes the signaler before that flag goes away.
    std::atomic<bool>* pf_;
};

class PhysicalSocketServer : public SocketServer {
public:
    PhysicalSocketServer();
    ~PhysicalSocketServer() override;

    Socket* CreateSocket(int type) override;
    Socket* CreateSocket(int family, int type) override;
    AsyncSocket* CreateAsyncSocket(int type) override;
    AsyncSocket* CreateAsyncSocket(int family, int type) override;
    // Takes over an open descriptor and makes it non-blocking; a negative one gives null.
    AsyncSocket* WrapSocket(int s);

    bool Wait(int cms, bool process_io) override;
    void WakeUp() override;

    void Add(Dispatcher* dispatcher);
    void Remove(Dispatcher* dispatcher);

private:
    // Raw pointers: a dispatcher has to remove itself before it is destroyed, as the destructors
    // of both dispatcher kinds here do.
    std::vector<Dispatcher*> dispatchers_;
    Signaler* signal_wakeup_;
    CriticalSection crit_;
    // Set when Wait starts and cleared by the signaler, which may be triggered from another
    // thread, to end the loop.
    std::atomic<bool> fWait_{false};
};

}  // namespace talk_base
