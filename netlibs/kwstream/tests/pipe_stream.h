// Two connected in-memory streams for testing handlers without sockets:
// bytes written on one end become readable on the other, and reads complete
// on the writer's thread as soon as enough bytes have come.
#pragma once

#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "netlibs/kwstream/ibasestream.h"

namespace zvtest {

// Unless writes are held, everything happens inside the call that causes it: a write appends to
// the peer's inbound bytes, pumps them into the peer's queued reads and raises both sides'
// notifications before it returns. The stream's own state is not locked, so calls on a pair must
// not overlap between threads.
class PipeStream : public IBaseStream,
                   public CReference,
                   public IPropertyList_Impl,
                   public IBaseStream::IHandlerImpl,
                   public IBaseStream::IStatusImpl,
                   public IBaseStream::IIOOperatorImpl {
public:
    PipeStream() : alloc_(new CMemAlloctorEx<CMemBuffer>()) {}
    ~PipeStream() override { DeleteAll(); }
    ZV_IMPLEMENT_REFERENCE
    using IBaseStream::AddProperty;
    using IBaseStream::DelProperty;
    using IBaseStream::DeleteAll;

    static void Join(PipeStream& a, PipeStream& b)
    {
        // Plain pointers with no reference taken, so whoever joins the ends keeps both alive while
        // either is used.
        a.peer_ = &b;
        b.peer_ = &a;
    }
    // Both ends report connected.
    void Connect()
    {
        // Both flags are set before either handler is told, so a handler that writes from its
        // Connected notification finds the other end ready to receive.
        connected_ = true;
        peer_->connected_ = true;
        Raise(NotifyType_Connected, nullptr, 0);
        peer_->Raise(NotifyType_Connected, nullptr, 0);
    }
    // Bytes arriving from outside, as if the peer had written them.
    void Feed(const void* p, size_t n)
    {
        inbound_.append(static_cast<const char*>(p), n);
        Pump();
    }
    // Writes are taken but go nowhere and stay uncompleted until released, as
    // when the peer stops reading and the kernel's buffers are full.
    void HoldWrites() { hold_ = true; }
    void ReleaseWrites()
    {
        // Cleared first, or Write_impl would hold the same writes again. The queue is swapped out
        // since the handlers called below may start holding writes once more, and held_ must not
        // change under the loop.
        hold_ = false;
        std::deque<std::pair<CRefObj<IBuffer>, uint64_t>> held;
        held.swap(held_);
        for (auto& [buf, size] : held) Write_impl(buf.get(), size, 0);
    }
    size_t held_writes() const { return held_.size(); }
    uint32_t last_code() const { return code_; }
    int disconnects() const { return disconnects_; }
    size_t pending_reads() const { return reads_.size(); }
    const std::string& inbound() const { return inbound_; }

    IBaseStream::IUserDataImpl* UserDataImpl() override { return nullptr; }
    IBaseStream::IHandlerImpl* HandlerImpl() override { return this; }
    IPropertyList* PropertyListImpl() override { return static_cast<IPropertyList_Impl*>(this); }
    IBaseStream::IIOOperatorImpl* IOOperatorImpl() override { return this; }
    IBaseStream::IStatusImpl* StatusImpl() override { return this; }
    IThreadSafty* ThreadSaftyImpl() override { return &safety_; }
    IThreadSafty* ChangeThreadSaftyImpl(IThreadSafty*) override { return &safety_; }

    IBaseStream::IBaseHandler* Handler_impl() override { return handler_; }
    IBaseStream::IBaseHandler* Handler_impl(IBaseStream::IBaseHandler* h) override
    {
        IBaseStream::IBaseHandler* old = handler_;
        handler_ = h;
        return old;
    }
    bool IsConnect_impl() override { return connected_ && !closed_; }
    bool IsClosed_impl() override { return closed_; }
    IBaseStream::StreamType GetStreamType_impl() override { return StreamType_Connect; }
    std::string GetStreamName_impl() override { return "pipe"; }
    std::string GetPeerName_impl() override { return "pipe-peer"; }
    bool HadConnected_impl() override { return connected_; }

    int64_t Write_impl(_WRITE_BUF* bufs, uint32_t count, uint64_t timeout) override
    {
        int64_t n = 0;
        for (uint32_t i = 0; i < count; ++i) n += Write_impl(bufs[i].buf, bufs[i].len, timeout);
        return n;
    }
    int64_t Write_impl(IBuffer* buf, uint64_t size, uint64_t) override
    {
        if (!IsConnect_impl()) return -1;
        if (!buf) {
            // A null buffer closes this end with 0xC000 and reports 0, not -1.
            Disconnect_impl(0xC000);
            return 0;
        }
        // Keeps the buffer alive through the notifications, in which a handler may drop the
        // caller's reference.
        CRefObj<IBuffer> hold(buf);
        if (hold_) {
            held_.emplace_back(hold, size);
            return static_cast<int64_t>(size);
        }
        // The peer gets the bytes before this end hears that they were written; a peer that reacts
        // may write back in between.
        if (peer_) peer_->Feed(buf->GetPointer(), size);
        Raise(NotifyType_WriteStep, buf, static_cast<unsigned long>(size));
        Raise(NotifyType_WriteDone, buf, static_cast<unsigned long>(size));
        return static_cast<int64_t>(size);
    }
    // Queues the read and returns 0; the bytes are reported through ReadStep and ReadDone, which
    // can come before this returns. A null buffer is replaced by a new one, and a size of 0 queues
    // nothing and raises nothing.
    int64_t Read_impl(IBuffer* buf, uint64_t size, uint64_t) override
    {
        if (!IsConnect_impl()) return -1;
        if (size == 0) return 0;
        CRefObj<IBuffer> b(buf);
        if (!b) b = alloc_->GetFreeBuffer(size);
        if (!b) return 0;
        // The read appends after what the buffer holds: 30 bytes in a buffer of 100 leave 70, so
        // asking for 80 closes the stream.
        if (b->GetBufferSize() - b->GetSize() < size) {
            Disconnect_impl(0xC000);
            return 0;
        }
        reads_.push_back({b, size, size});
        Pump();
        return 0;
    }
    int64_t Peek_impl(IBuffer*, uint64_t, uint64_t) override { return -1; }
    bool Disconnect_impl(uint32_t code) override
    {
        if (closed_) return false;
        // Set before the notification, so a handler that disconnects again gets false and hears no
        // second one. The other end is not told, and queued reads stay uncompleted.
        closed_ = true;
        code_ = code;
        ++disconnects_;
        Raise(NotifyType_Disconnected, nullptr, code);
        return true;
    }

private:
    struct Req {
        CRefObj<IBuffer> buf;
        uint64_t total;
        uint64_t remaining;
    };

    bool Raise(IBaseStream::NotifyType t, IBuffer* b, unsigned long n)
    {
        return handler_ ? handler_->Handle(this, t, b, n) : false;
    }

    // One thread moves the bytes; a nested call leaves a note.
    void Pump()
    {
        // A handler called from the loop may queue a read or cause more bytes to be fed. Noting
        // that and returning keeps the steps in order and the stack flat, while the outer loop
        // does the work.
        if (pumping_) {
            again_ = true;
            return;
        }
        pumping_ = true;
        do {
            again_ = false;
            while (!reads_.empty() && !inbound_.empty() && IsConnect_impl()) {
                Req& r = reads_.front();
                // A read of 100 given 10 bytes raises ReadStep 10 and waits with 90 left; 90 more
                // raise ReadStep 90, then ReadDone 100.
                uint64_t n = r.remaining < inbound_.size() ? r.remaining : inbound_.size();
                std::memcpy(r.buf->GetPointer() + r.buf->GetSize(), inbound_.data(), n);
                inbound_.erase(0, n);
                r.buf->SetSize(r.buf->GetSize() + n);
                r.remaining -= n;
                // Copied out before pop_front destroys the request, and popped before the handlers
                // run, so they find the queue already up to date.
                CRefObj<IBuffer> b = r.buf;
                uint64_t total = r.total;
                bool done = r.remaining == 0;
                if (done) reads_.pop_front();
                Raise(NotifyType_ReadStep, b.get(), static_cast<unsigned long>(n));
                if (done) Raise(NotifyType_ReadDone, b.get(), static_cast<unsigned long>(total));
            }
        } while (again_);
        pumping_ = false;
    }

    CRefObj<IMemAlloctor> alloc_;
    PipeStream* peer_ = nullptr;
    IBaseStream::IBaseHandler* handler_ = nullptr;
    IThreadSaftyImpl safety_;
    bool connected_ = false;
    bool closed_ = false;
    uint32_t code_ = 0;
    int disconnects_ = 0;
    std::deque<Req> reads_;
    std::string inbound_;
    bool pumping_ = false;
    bool again_ = false;
    bool hold_ = false;
    std::deque<std::pair<CRefObj<IBuffer>, uint64_t>> held_;
};

// Keeps every byte that reaches one end of a pipe, from whichever thread
// wrote them.
class PipeSink : public IBaseStream::IBaseHandler {
public:
    // Make the sink before the pipe connects, as the Connected notification queues the first 64
    // KiB read and each ReadDone the next. The end must outlive the sink, which takes itself off
    // in its destructor.
    explicit PipeSink(PipeStream& end) : end_(end) { end_.Handler(this); }
    ~PipeSink() override { end_.Handler(nullptr); }
    using IBaseHandler::Handle;
    bool Handle(IBaseStream*, IBaseStream::NotifyType type, IBuffer* buf, unsigned long n) override
    {
        if (type == IBaseStream::NotifyType_Connected || type == IBaseStream::NotifyType_ReadDone)
            end_.Read(nullptr, 1 << 16, IBaseStream::kNoTimeout);
        if (type == IBaseStream::NotifyType_ReadStep) {
            std::lock_guard<std::mutex> l(m);
            bytes.append(buf->GetPointer() + (buf->GetSize() - n), n);
        }
        return true;
    }
    size_t Size()
    {
        std::lock_guard<std::mutex> l(m);
        return bytes.size();
    }
    std::mutex m;
    std::string bytes;

private:
    PipeStream& end_;
};

}  // namespace zvtest
