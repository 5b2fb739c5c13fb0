// The relay connection as the network core holds it: a framing layer on top
// of the TLS stream that hands every whole message to the network core's
// dispatcher, tells it of the connect, and posts the disconnect to the core's
// reactor. The handle lives with the stream it decorates; the core holds it
// by counted reference and detaches itself before letting go, so a late
// notification of an old connection never reaches a core that moved on.
//
// Messages are read in blocks (every whole message in a block is cut out
// before the next read) and handed on as views into the block. Sends from
// any thread are queued; one thread at a time writes what is queued, all of
// it in one stream write, which the TLS layer packs into records of up to
// 16 KiB; nothing waits to fill one. A sender inside a burst leaves the write
// to the burst's end (the burst's messages in one write, on its own thread);
// one outside a burst writes at once itself, unless another thread is
// writing, which then takes the new message along. Frames are dropped,
// counted, while more than kMaxQueuedBytes are on their way; other messages
// never.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/logger/log_rate_limit.h"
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
    // A frame, which may be dropped when the connection is far behind.
    virtual int64_t SendFrame(IBuffer* buffer, uint64_t length) { return Send(buffer, length); }
    // Frames SendFrame dropped (a handle that drops none answers 0).
    virtual uint64_t DroppedFrames() const { return 0; }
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
    // Bytes read from the stream at most per read: several full TLS records.
    static constexpr uint64_t kReadBlock = 64 * 1024;
    // Bytes queued or in the stream's hands from which frames are dropped:
    // a few milliseconds of a fast link; more only adds delay to every frame.
    static constexpr uint64_t kMaxQueuedBytes = 4u << 20;

    VpnTcpStreamHandle(IBaseStream& inner, VpnNetworkBase* owner, CReactor* reactor);
    ~VpnTcpStreamHandle() override;

    // Framing callbacks, on the stream's thread.
    bool OnReceive(IBuffer* buf) override;
    void OnConnect() override;
    void OnDisconnect(uint32_t code) override;

    int64_t Send(IBuffer* buffer, uint64_t length) override;
    int64_t SendFrame(IBuffer* buffer, uint64_t length) override;
    bool OnSendOk(IBuffer* buf) override;
    uint64_t DroppedFrames() const override { return m_dropped.load(); }
    bool DisConnect() override;
    bool HadConnected() override;
    std::string GetPeerName() override;
    void Detach() override;

private:
    class BurstFlush;
    void DeliverDisconnect(uint32_t code);
    int64_t Queue(IBuffer* buffer, uint64_t length, bool frame);
    // Writes everything queued, in one write per round, until nothing is
    // left; does nothing while another thread is at it (which takes it along).
    void Flush();

    std::recursive_mutex m_mutex;  // guards the owner while a notification runs
    VpnNetworkBase* m_owner;
    CReactor* m_reactor;
    std::atomic<bool> m_bDisconnectPending{false};  // the disconnect is posted

    std::mutex m_sendMutex;  // the queue and the two flags
    std::vector<std::pair<CRefObj<IBuffer>, uint64_t>> m_queue;
    std::vector<std::pair<CRefObj<IBuffer>, uint64_t>> m_flushing;  // the writing thread's
    std::vector<IBaseStream::_WRITE_BUF> m_writeBufs;                 // the writing thread's
    bool m_bFlushPending = false;  // a burst's end will flush
    bool m_bWriting = false;       // a thread is in Flush's loop
    const uint64_t m_burstKey;
    // Bytes queued here or written and not yet completed by the stream.
    std::atomic<uint64_t> m_outstanding{0};
    std::atomic<uint64_t> m_dropped{0};
    CLogRateLimit m_dropLog{10000};
};
