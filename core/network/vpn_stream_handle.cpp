#include "core/network/vpn_stream_handle.h"

#include "base/burst.h"
#include "base/frame_buffer.h"
#include "base/logger/flogger.h"
#include "base/membuffer.h"
#include "base/thread_name.h"
#include "core/network/vpn_network_base.h"
#include "vpn/relay/relay_codec.h"

// The burst's messages, handed to the writer thread when it ends; holds the
// handle till then.
class VpnTcpStreamHandle::BurstFlush : public zv::BurstWork {
public:
    explicit BurstFlush(VpnTcpStreamHandle* h) : handle_(h) {}
    void Flush() override
    {
        bool write_here = false;
        {
            std::lock_guard<std::mutex> l(handle_->m_sendMutex);
            handle_->m_bFlushPending = false;
            // A thread writing, or woken to, takes the burst's messages along.
            if (!handle_->m_bWriting && !handle_->m_bWriterWoken && !handle_->m_queue.empty()) {
                if (handle_->m_writer) {
                    handle_->m_bWriterWoken = true;
                    handle_->Wake(*handle_->m_writer);
                } else {
                    write_here = true;
                }
            }
        }
        if (write_here)
            handle_->Flush();
        else if (handle_->m_writer)
            handle_->Pace();
    }

private:
    CRefObj<VpnTcpStreamHandle> handle_;
};

// The frames one block brought, handed on together when its burst ends.
class VpnTcpStreamHandle::InboundBatch : public zv::BurstWork {
public:
    explicit InboundBatch(VpnTcpStreamHandle* h) : handle_(h) {}
    void Add(CRefObj<IBuffer>&& frame) { frames_.push_back(std::move(frame)); }
    void Flush() override { handle_->HandOn(std::move(frames_)); }

private:
    CRefObj<VpnTcpStreamHandle> handle_;
    Batch frames_;
};

namespace {
bool IsInboundFrame(IBuffer* buf)
{
    if (buf->GetSize() < _ZOVO_MSG_HEAD::kSize) return false;
    const uint32_t type = _ZOVO_MSG_HEAD::Type(buf->GetPointer());
    return type == vpnmsg::kEthernetFrame || type == vpnmsg::kForwardEx;
}
}  // namespace

VpnTcpStreamHandle::VpnTcpStreamHandle(IBaseStream& inner, VpnNetworkBase* owner, CReactor* reactor)
    : CStreamInterfaceProxy(&inner),
      m_owner(owner),
      m_reactor(reactor),
      m_burstKey(zv::Burst::NewKey()),
      m_inboundKey(zv::Burst::NewKey())
{
    SetGrowth(kGrowth);
    SetBlockRead(kReadBlock);
    // Without its thread, bursts write at their end on their own thread and
    // frames are delivered on the stream's thread.
    m_writer = StartWorker(m_writerThread, "relay_tx", &VpnTcpStreamHandle::RunWriter);
    m_reader = StartWorker(m_readerThread, "relay_rx", &VpnTcpStreamHandle::RunReader);
}

VpnTcpStreamHandle::~VpnTcpStreamHandle()
{
    StopWorker(m_writer, m_writerThread);
    StopWorker(m_reader, m_readerThread);
}

std::shared_ptr<VpnTcpStreamHandle::Worker> VpnTcpStreamHandle::StartWorker(std::thread& thread, const char* name,
                                                                           void (VpnTcpStreamHandle::*run)())
{
    try {
        auto worker = std::make_shared<Worker>();
        thread = std::thread(&VpnTcpStreamHandle::WorkerLoop, worker, name, run);
        return worker;
    } catch (const std::exception& e) {
        LOG_WARN("[VpnStreamHandle] no thread %s: %s", name, e.what());
        return {};
    }
}

void VpnTcpStreamHandle::StopWorker(const std::shared_ptr<Worker>& worker, std::thread& thread)
{
    if (!worker) return;
    {
        std::lock_guard<std::mutex> l(worker->mutex);
        worker->stop = true;
    }
    worker->wake.notify_all();
    // The worker's own run may have let go of the last reference: the
    // thread then ends by itself once this returns.
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else if (thread.joinable())
        thread.join();
}

void VpnTcpStreamHandle::WorkerLoop(std::shared_ptr<Worker> worker, const char* name,
                                    void (VpnTcpStreamHandle::*run)())
{
    zv::NameThisThread(name);
    for (;;) {
        CRefObj<VpnTcpStreamHandle> handle;
        {
            std::unique_lock<std::mutex> l(worker->mutex);
            worker->wake.wait(l, [&] { return worker->stop || worker->job; });
            if (worker->stop) return;
            handle = std::move(worker->job);
        }
        ((*handle).*run)();
        // May be the last reference: the handle and its stream end here.
        handle.reset();
    }
}

void VpnTcpStreamHandle::Wake(Worker& worker)
{
    {
        std::lock_guard<std::mutex> l(worker.mutex);
        worker.job = CRefObj<VpnTcpStreamHandle>(this);
    }
    worker.wake.notify_one();
}

void VpnTcpStreamHandle::RunWriter()
{
    {
        std::lock_guard<std::mutex> l(m_sendMutex);
        m_bWriterWoken = false;
    }
    Flush();
    m_txRounds.fetch_add(1, std::memory_order_relaxed);
}

bool VpnTcpStreamHandle::Dispatch(IBuffer* buf)
{
    std::lock_guard<std::recursive_mutex> l(m_mutex);
    if (!m_owner || !buf) return false;
    return m_owner->SeparationMessage(buf->GetPointer(), static_cast<unsigned long>(buf->GetSize()), buf);
}

bool VpnTcpStreamHandle::OnReceive(IBuffer* buf)
{
    if (!buf) return false;
    if (!m_reader || !IsInboundFrame(buf)) return Dispatch(buf);
    // A view's block is never written again once a view of it is kept; a
    // message read into a buffer of its own is copied, as that buffer may be
    // read into again (only a message larger than a block comes so).
    CRefObj<IBuffer> frame(buf);
    if (!dynamic_cast<CBufferView*>(buf)) {
        frame = cpy2buf(buf->GetPointer(), buf->GetSize());
        if (!frame) return false;
    }
    if (InboundBatch* b =
            zv::Burst::Work<InboundBatch>(m_inboundKey, [this] { return std::make_unique<InboundBatch>(this); })) {
        b->Add(std::move(frame));
        return true;
    }
    Batch one;
    one.push_back(std::move(frame));
    HandOn(std::move(one));
    return true;
}

void VpnTcpStreamHandle::HandOn(Batch&& batch)
{
    if (batch.empty()) return;
    bool wake = false;
    bool now = false;
    {
        std::unique_lock<std::mutex> l(m_rxMutex);
        if (batch.size() == 1 && !m_bDelivering && !m_bReaderWoken && m_rxQueue.empty()) {
            // A lone frame while the reader is idle: no wake-up in its way.
            m_bDelivering = now = true;
        } else {
            uint64_t bytes = 0;
            for (const CRefObj<IBuffer>& f : batch) bytes += f->GetSize();
            if (m_rxBytes > 0 && m_rxBytes + bytes > kMaxInboundBytes) {
                // The reader is behind: this thread waits for it to take the
                // queue, reading the stream no further meanwhile (TCP pushes
                // back to the relay); past the wait, frames are dropped.
                m_rxSpace.wait_for(l, kInboundWait,
                                   [&] { return m_rxBytes == 0 || m_rxBytes + bytes <= kMaxInboundBytes; });
            }
            uint64_t dropped = 0;
            for (CRefObj<IBuffer>& f : batch) {
                const uint64_t n = f->GetSize();
                if (m_rxBytes + n > kMaxInboundBytes) {
                    ++dropped;
                    continue;
                }
                m_rxBytes += n;
                m_rxQueue.push_back(std::move(f));
            }
            if (dropped) {
                const uint64_t total = m_rxDropped.fetch_add(dropped, std::memory_order_relaxed) + dropped;
                if (m_rxDropLog.Allow())
                    LOG_WARN("[VpnStreamHandle] relay reader far behind, received frames dropped: %llu",
                             static_cast<unsigned long long>(total));
            }
            if (!m_bDelivering && !m_bReaderWoken && !m_rxQueue.empty()) m_bReaderWoken = wake = true;
        }
    }
    if (now) {
        Deliver(batch);
        std::lock_guard<std::mutex> l(m_rxMutex);
        m_bDelivering = false;
        // Frames queued meanwhile (from another thread) wait for no one.
        if (!m_rxQueue.empty() && !m_bReaderWoken) m_bReaderWoken = wake = true;
    }
    batch.clear();
    if (wake) Wake(*m_reader);
}

void VpnTcpStreamHandle::RunReader()
{
    {
        std::lock_guard<std::mutex> l(m_rxMutex);
        m_bReaderWoken = false;
    }
    DrainInbound();
}

void VpnTcpStreamHandle::DrainInbound()
{
    Batch batch;
    for (bool mine = false;; mine = true) {
        {
            std::lock_guard<std::mutex> l(m_rxMutex);
            // Another thread delivering takes what is queued along.
            if (!mine && m_bDelivering) return;
            if (m_rxQueue.empty()) {
                m_bDelivering = false;
                return;
            }
            m_bDelivering = true;
            batch.swap(m_rxQueue);
            m_rxBytes = 0;
        }
        m_rxSpace.notify_all();
        Deliver(batch);
        batch.clear();
    }
}

void VpnTcpStreamHandle::Deliver(Batch& batch)
{
    std::lock_guard<std::recursive_mutex> l(m_mutex);
    if (!m_owner) return;
    // The batch holds its frames past the burst, and a cut-out frame's
    // block is never written again: the virtual interface's writes at the
    // burst's end read the frames where they lie.
    zv::Burst burst;
    for (CRefObj<IBuffer>& f : batch) {
        zv::Burst::Lasting(f->GetPointer(), f->GetSize());
        m_owner->SeparationMessage(f->GetPointer(), static_cast<unsigned long>(f->GetSize()), f.get());
    }
}

void VpnTcpStreamHandle::OnConnect()
{
    std::lock_guard<std::recursive_mutex> l(m_mutex);
    if (m_owner) m_owner->OnConnect(false);
}

void VpnTcpStreamHandle::OnDisconnect(uint32_t code)
{
    LOG_INFO("[VpnStreamHandle] OnDisconnect is called, errcode=%d", static_cast<int>(code));
    if (m_bDisconnectPending.exchange(true)) {
        LOG_WARN("[VpnStreamHandle] disconnect task already exists");
        return;
    }
    if (!m_reactor) {
        LOG_ERROR("[VpnStreamHandle] m_pAcTask is NULL");
        return;
    }
    LOG_INFO("[VpnStreamHandle] start DisconnectImpl task");
    // The task holds the handle, and with it the stream, until it has run
    // or the reactor dropped it; the handle does not hold the task.
    CRefObj<VpnTcpStreamHandle> self(this);
    CRefObj<ITask> task(MakeTask([self, code] { self->DeliverDisconnect(code); }));
    m_reactor->SetTimer(task.get(), 0, true);
}

void VpnTcpStreamHandle::DeliverDisconnect(uint32_t code)
{
    std::lock_guard<std::recursive_mutex> l(m_mutex);
    if (m_owner) m_owner->OnDisconnect(this, code);
}

int64_t VpnTcpStreamHandle::Send(IBuffer* buffer, uint64_t length) { return Queue(buffer, length, false); }

int64_t VpnTcpStreamHandle::SendFrame(IBuffer* buffer, uint64_t length) { return Queue(buffer, length, true); }

int64_t VpnTcpStreamHandle::Queue(IBuffer* buffer, uint64_t length, bool frame)
{
    if (!inner_ || !buffer || !inner_->IsConnect()) return -1;
    if (length > buffer->GetSize()) length = buffer->GetSize();
    if (frame && m_outstanding.load(std::memory_order_relaxed) > kMaxQueuedBytes) {
        // The connection cannot keep up: a lost frame is what the traffic
        // inside recovers from; an ever longer queue delays every frame.
        const uint64_t dropped = m_dropped.fetch_add(1, std::memory_order_relaxed) + 1;
        if (m_dropLog.Allow())
            LOG_WARN("[VpnStreamHandle] relay stream far behind, frames dropped: %llu",
                     static_cast<unsigned long long>(dropped));
        return 0;
    }
    m_outstanding.fetch_add(length, std::memory_order_relaxed);
    bool now = false;
    {
        std::lock_guard<std::mutex> l(m_sendMutex);
        m_queue.emplace_back(CRefObj<IBuffer>(buffer), length);
        // A pending burst flush or a thread writing (or woken to) takes this message along.
        if (!m_bFlushPending && !m_bWriting && !m_bWriterWoken) {
            if (zv::Burst::Work<BurstFlush>(m_burstKey, [this] { return std::make_unique<BurstFlush>(this); }))
                m_bFlushPending = true;
            else
                now = true;
        }
    }
    if (now) Flush();
    return static_cast<int64_t>(length);
}

void VpnTcpStreamHandle::Flush()
{
    {
        std::lock_guard<std::mutex> l(m_sendMutex);
        if (m_bWriting) return;
        m_bWriting = true;
    }
    for (;;) {
        {
            std::lock_guard<std::mutex> l(m_sendMutex);
            if (m_queue.empty()) {
                m_bWriting = false;
                return;
            }
            m_flushing.swap(m_queue);
        }
        m_writeBufs.clear();
        for (auto& [buf, len] : m_flushing) m_writeBufs.push_back({buf.get(), len});
        // The stream takes its own references for what it queues.
        if (!inner_ || inner_->Write(m_writeBufs.data(), static_cast<uint32_t>(m_writeBufs.size()),
                                     IBaseStream::kNoTimeout) < 0) {
            uint64_t lost = 0;
            for (auto& [buf, len] : m_flushing) lost += len;
            m_outstanding.fetch_sub(lost, std::memory_order_relaxed);
        }
        m_writeBufs.clear();
        m_flushing.clear();
    }
}

bool VpnTcpStreamHandle::OnSendOk(IBuffer* buf)
{
    // The stream completes each write with its own buffer, whose bytes were all sent.
    if (buf) {
        const uint64_t n = buf->GetSize();
        uint64_t cur = m_outstanding.load(std::memory_order_relaxed);
        while (!m_outstanding.compare_exchange_weak(cur, cur > n ? cur - n : 0, std::memory_order_relaxed)) {
        }
        if (m_paceWaiting.load(std::memory_order_acquire) != 0 && cur - (cur > n ? n : cur) <= kPaceBytes) {
            std::lock_guard<std::mutex> l(m_paceMutex);
            m_paceRoom.notify_all();
        }
    }
    return true;
}

void VpnTcpStreamHandle::Pace()
{
    if (m_outstanding.load(std::memory_order_relaxed) <= kPaceBytes) return;
    // The reactor completes the stream's writes: it must never wait here.
    if (m_reactor && m_reactor->IsInWorkerThread()) return;
    std::unique_lock<std::mutex> l(m_paceMutex);
    m_paceWaiting.fetch_add(1, std::memory_order_acq_rel);
    m_paceRoom.wait_for(l, kPaceWait, [this] { return m_outstanding.load(std::memory_order_relaxed) <= kPaceBytes; });
    m_paceWaiting.fetch_sub(1, std::memory_order_acq_rel);
}

bool VpnTcpStreamHandle::DisConnect() { return inner_ ? inner_->Disconnect(0) : false; }

bool VpnTcpStreamHandle::HadConnected() { return inner_ ? inner_->HadConnected() : false; }

std::string VpnTcpStreamHandle::GetPeerName() { return inner_ ? inner_->GetPeerName() : std::string(); }

void VpnTcpStreamHandle::Detach()
{
    std::lock_guard<std::recursive_mutex> l(m_mutex);
    m_owner = nullptr;
}
