// The relay connection as the network core holds it: a framing layer on top
// of the TLS stream that hands every whole message to the network core's
// dispatcher, tells it of the connect, and posts the disconnect to the core's
// reactor. The handle lives with the stream it decorates; the core holds it
// by counted reference and detaches itself before letting go, so a late
// notification of an old connection never reaches a core that moved on.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/task.h"
#include "netlibs/kwstream/binary_handler.h"
#include "netlibs/kwstream/ibasestream.h"
#include "netlibs/kwstream/zovo_msg_head.h"
#include "netlibs/reactor/reactor.h"

class VpnNetworkBase;

class VpnStreamHandle : public virtual IReference {
public:
    ~VpnStreamHandle() override = default;
    // Writes the first `length` bytes of the buffer, without a time-out.
    virtual int64_t Send(IBuffer* buffer, uint64_t length) = 0;
    // Closes the stream with reason 0; the disconnect notification follows.
    virtual bool DisConnect() = 0;
    virtual bool HadConnected() = 0;
    virtual std::string GetPeerName() = 0;
    // No notification reaches the owner after this returns (a notification
    // running on another thread is waited for).
    virtual void Detach() = 0;
};

class VpnTcpStreamHandle : public CBinaryHandler<_ZOVO_MSG_HEAD, 1ul, unsigned long>,
                           public CStreamInterfaceProxy,
                           public VpnStreamHandle {
public:
    // How much the message buffer grows per read.
    static constexpr uint64_t kGrowth = 0x100000;

    VpnTcpStreamHandle(IBaseStream& inner, VpnNetworkBase* owner, CReactor* reactor);
    ~VpnTcpStreamHandle() override;

    // Framing callbacks, on the stream's thread.
    bool OnReceive(IBuffer* buf) override;
    void OnConnect() override;
    void OnDisconnect(uint32_t code) override;

    int64_t Send(IBuffer* buffer, uint64_t length) override;
    bool DisConnect() override;
    bool HadConnected() override;
    std::string GetPeerName() override;
    void Detach() override;

private:
    void DeliverDisconnect(uint32_t code);

    std::recursive_mutex m_mutex;  // guards the owner while a notification runs
    VpnNetworkBase* m_owner;
    CReactor* m_reactor;
    std::atomic<bool> m_bDisconnectPending{false};  // the disconnect is posted
};
