// The relay connection as the network core holds it: a framing layer on top
// of the TLS stream that hands every whole message to the network core's
// dispatcher, tells it of the connect, and posts the disconnect to the core's
// reactor. The handle lives with the stream it decorates; the core holds it
// by counted reference and detaches itself before letting go, so a late
// notification of an old connection never reaches a core that moved on.
//
// Messages are read in blocks (every whole message in a block is cut out
// before the next read) and handed on as views into the block.
//
// Sends from any thread are queued; one thread at a time writes what is
// queued, all of it in one stream write, which the TLS layer packs into
// records of up to 16 KiB; nothing waits to fill one. A sender inside a
// burst leaves the write to the burst's end, which wakes the handle's writer
// thread "relay_tx": it encrypts and sends while the burst's thread goes on
// reading the device, and takes along whatever queued meanwhile. A sender
// outside a burst writes at once itself (a lone packet waits for no
// wake-up), unless another thread is writing or woken to write, which then
// takes the new message along. The one queue and one writer at a time keep
// the messages in the order they were queued. A burst's thread waits at its
// end while more than kPaceBytes are on their way, so the device is read no
// faster than the stream sends; frames are dropped, counted, while more than
// kMaxQueuedBytes are on their way; other messages never.
//
// Received frames (kEthernetFrame, kForwardEx) go the same way in reverse:
// the stream's thread decrypts and cuts them out, and hands each block's
// frames, as views holding the block, to the reader thread "relay_rx",
// which delivers them to the network core in one burst (the virtual
// interface's writes for them gathered at its end, straight from the block)
// while the stream's thread reads on. A lone frame while nothing is queued
// or being delivered is delivered at once on the stream's thread. One queue
// and one deliverer at a time keep the frames in the order they arrived.
// With kMaxInboundBytes queued the stream's thread waits for the reader
// (the stream is read no further, so TCP holds the relay back); frames are
// dropped, counted, only after kInboundWait. The relay's other messages are
// handled on the stream's thread as they arrive.
// Both threads stop when the handle is destroyed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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
    // Received frames dropped before delivery (the reader far behind).
    virtual uint64_t DroppedInboundFrames() const { return 0; }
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
    // Bytes on their way beyond which a burst's thread, its burst handed to
    // the writer thread, waits for the stream (at most kPaceWait): the device
    // reader is held back before frames would be dropped.
    static constexpr uint64_t kPaceBytes = kMaxQueuedBytes / 2;
    static constexpr std::chrono::milliseconds kPaceWait{50};
    // Bytes of received frames waiting for the reader thread beyond which a
    // block's frames wait (the stream read no further) until the reader
    // takes the queue, at most kInboundWait; past it they are dropped,
    // counted (a reader that is stuck).
    static constexpr uint64_t kMaxInboundBytes = 4u << 20;
    static constexpr std::chrono::milliseconds kInboundWait{100};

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
    uint64_t DroppedInboundFrames() const override { return m_rxDropped.load(); }
    // Rounds the writer thread made (each took everything queued by then).
    uint64_t WriterRounds() const { return m_txRounds.load(std::memory_order_relaxed); }
    bool DisConnect() override;
    bool HadConnected() override;
    std::string GetPeerName() override;
    void Detach() override;

private:
    class BurstFlush;
    class InboundBatch;
    using Batch = std::vector<CRefObj<IBuffer>>;
    // What one of the handle's threads waits on; shared with it, as the
    // handle may be destroyed on that thread (when its work held the last
    // reference).
    struct Worker {
        std::mutex mutex;
        std::condition_variable wake;
        CRefObj<VpnTcpStreamHandle> job;  // the handle, while work is asked for
        bool stop = false;
    };
    static void WorkerLoop(std::shared_ptr<Worker> worker, const char* name, void (VpnTcpStreamHandle::*run)());
    std::shared_ptr<Worker> StartWorker(std::thread& thread, const char* name, void (VpnTcpStreamHandle::*run)());
    static void StopWorker(const std::shared_ptr<Worker>& worker, std::thread& thread);
    // Asks the worker's thread to run (the caller holds a reference).
    void Wake(Worker& worker);
    void DeliverDisconnect(uint32_t code);
    int64_t Queue(IBuffer* buffer, uint64_t length, bool frame);
    // Writes everything queued, in one write per round, until nothing is
    // left; does nothing while another thread is at it (which takes it along).
    void Flush();
    void RunWriter();
    // At a burst's end: waits while more than kPaceBytes are on their way.
    void Pace();
    // A block's frames, in order, from the stream's thread.
    void HandOn(Batch&& batch);
    // Delivers what is queued until nothing is left; does nothing while
    // another thread is at it.
    void DrainInbound();
    void RunReader();
    void Deliver(Batch& batch);
    // The owner's dispatch of one message, under m_mutex.
    bool Dispatch(IBuffer* buf);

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
    bool m_bWriterWoken = false;   // the writer thread is asked to flush and has not begun
    const uint64_t m_burstKey;
    // Bytes queued here or written and not yet completed by the stream.
    std::atomic<uint64_t> m_outstanding{0};
    std::atomic<uint64_t> m_dropped{0};
    std::atomic<uint64_t> m_txRounds{0};
    std::mutex m_paceMutex;
    std::condition_variable m_paceRoom;  // m_outstanding fell to kPaceBytes
    std::atomic<uint32_t> m_paceWaiting{0};  // threads in Pace
    CLogRateLimit m_dropLog{10000};
    std::shared_ptr<Worker> m_writer;
    std::thread m_writerThread;

    const uint64_t m_inboundKey;
    std::mutex m_rxMutex;  // the inbound queue and its flags
    std::condition_variable m_rxSpace;  // the reader took the queue
    Batch m_rxQueue;
    uint64_t m_rxBytes = 0;
    bool m_bDelivering = false;  // a thread is in DrainInbound's loop or delivering a lone frame
    bool m_bReaderWoken = false;
    std::atomic<uint64_t> m_rxDropped{0};
    CLogRateLimit m_rxDropLog{10000};
    std::shared_ptr<Worker> m_reader;
    std::thread m_readerThread;
};
