// An in-memory stream under CBaseStream for tests: bytes to read are fed by
// the test, written bytes land in a string, and the send window can be shut
// to make writes pend. Feed and OpenWindow run the routines as the reactor
// would when the socket becomes ready. With vectored calls on, requests
// queued together are served by one counted call, as a socket does.
#pragma once

#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "netlibs/kwstream/basestream.h"

// The mutex guards the byte strings, the window and the pending errors, and is let go before the
// base class's routines or a handler run. Those come back into read, write and take, which lock it
// again, and a std::mutex must not be locked twice by one thread.
class MemStream : public CBaseStream {
public:
    struct Note {
        int type;
        unsigned long number;
        std::string bytes;
    };

    // The flag behind `destroyed` is written from the destructor, so it must outlive the stream;
    // null turns this off.
    explicit MemStream(bool connected = true, bool* destroyed = nullptr)
        : CBaseStream(StreamType_Connect, connected), destroyed_(destroyed)
    {
    }
    ~MemStream() override
    {
        if (destroyed_) *destroyed_ = true;
    }

    void Feed(const std::string& bytes)
    {
        {
            std::lock_guard<std::mutex> l(m_);
            in_ += bytes;
        }
        RecvRout(true);
    }
    // Arms one failure: the next read or peek returns false with this errno and clears it, so the
    // one after reads normally. An armed value is zero or more, as -1 means none.
    void FailNextRead(int err)
    {
        std::lock_guard<std::mutex> l(m_);
        read_error_ = err;
    }
    void FailNextWrite(int err)
    {
        std::lock_guard<std::mutex> l(m_);
        write_error_ = err;
    }
    void SetWindow(uint64_t bytes)
    {
        std::lock_guard<std::mutex> l(m_);
        window_ = bytes;
    }
    void OpenWindow(uint64_t bytes)
    {
        // The window is replaced, not added to, and then the send routine runs on the calling
        // thread to move writes that were waiting for room.
        SetWindow(bytes);
        SendRout(true);
    }
    std::string Sent()
    {
        std::lock_guard<std::mutex> l(m_);
        return out_;
    }
    std::string Unread()
    {
        std::lock_guard<std::mutex> l(m_);
        return in_;
    }
    void MarkConnected() { SetConnected(true); }
    void SetVectored(bool on) { vectored_ = on; }
    // Vectored calls made, and the most pieces one of them carried.
    int VectoredCalls() const { return vec_calls_.load(); }
    int MostPieces() const { return most_pieces_.load(); }

    bool Disconnect_impl(uint32_t code) override
    {
        // The handler hears of the disconnect only when the base class accepts it; a refused call
        // returns false without a notification.
        if (!CBaseStream::Disconnect_impl(code)) return false;
        notify(NotifyType_Disconnected, nullptr, code);
        return true;
    }

protected:
    bool read(char* buf, uint64_t size, uint64_t& got, uint64_t) override { return take(buf, size, got, true); }
    bool peek(char* buf, uint64_t size, uint64_t& got, uint64_t) override { return take(buf, size, got, false); }
    bool write(const char* data, uint64_t size, uint64_t& sent, uint64_t) override
    {
        std::lock_guard<std::mutex> l(m_);
        if (write_error_ >= 0) {
            errno = write_error_;
            write_error_ = -1;
            return false;
        }
        // Takes what fits: with a window of 3, a write of 5 sends 3 and leaves 0. A shut window is
        // success with nothing sent, not an error.
        sent = size < window_ ? size : window_;
        window_ -= sent;
        out_.append(data, sent);
        return true;
    }
    bool readv(const iovec* iov, int count, uint64_t& got, uint64_t t) override
    {
        if (!vectored_) return CBaseStream::readv(iov, count, got, t);
        count_call(count);
        got = 0;
        for (int i = 0; i < count; ++i) {
            uint64_t n = 0;
            // A failure on a later piece still counts as success when earlier pieces gave bytes,
            // so the caller learns of them through got.
            if (!take(static_cast<char*>(iov[i].iov_base), iov[i].iov_len, n, true)) return got > 0;
            got += n;
            // A short piece ends the call, since filling the next would leave a gap: with 6 bytes
            // waiting, two pieces of 4 give 4 and 2.
            if (n < iov[i].iov_len) break;
        }
        return true;
    }
    bool writev(const iovec* iov, int count, uint64_t& sent, uint64_t t) override
    {
        if (!vectored_) return CBaseStream::writev(iov, count, sent, t);
        count_call(count);
        sent = 0;
        for (int i = 0; i < count; ++i) {
            uint64_t n = 0;
            if (!write(static_cast<const char*>(iov[i].iov_base), iov[i].iov_len, n, t)) return sent > 0;
            sent += n;
            if (n < iov[i].iov_len) break;
        }
        return true;
    }
    bool read_done(IBuffer* b, uint64_t total) override { return notify(NotifyType_ReadDone, b, total); }
    bool write_done(IBuffer* b, uint64_t total) override { return notify(NotifyType_WriteDone, b, total); }
    bool read_step(IBuffer* b, uint64_t n) override { return notify(NotifyType_ReadStep, b, n); }
    bool peek_done(IBuffer* b, uint64_t n) override { return notify(NotifyType_PeekDone, b, n); }
    bool write_step(IBuffer* b, uint64_t n) override { return notify(NotifyType_WriteStep, b, n); }

private:
    bool take(char* buf, uint64_t size, uint64_t& got, bool consume)
    {
        std::lock_guard<std::mutex> l(m_);
        if (read_error_ >= 0) {
            errno = read_error_;
            read_error_ = -1;
            return false;
        }
        // No bytes waiting gives true with got at 0. A peek leaves the bytes in place, so a later
        // read sees them again.
        got = size < in_.size() ? size : in_.size();
        in_.copy(buf, got);
        if (consume) in_.erase(0, got);
        return true;
    }
    void count_call(int pieces)
    {
        vec_calls_.fetch_add(1);
        int most = most_pieces_.load();
        // Raises the maximum without a lock. A failed exchange loads the current value into
        // `most`, so the loop ends once another thread has stored one at least as large.
        while (pieces > most && !most_pieces_.compare_exchange_weak(most, pieces)) {
        }
    }
    bool notify(NotifyType t, IBuffer* b, uint64_t n)
    {
        IBaseHandler* h = Handler();
        return h ? h->Handle(this, t, b, static_cast<unsigned long>(n)) : true;
    }

    std::mutex m_;
    std::string in_, out_;
    uint64_t window_ = ~uint64_t{0};
    int read_error_ = -1;
    int write_error_ = -1;
    bool* destroyed_;
    std::atomic<bool> vectored_{false};
    std::atomic<int> vec_calls_{0};
    std::atomic<int> most_pieces_{0};
};

// Records every notification with the buffer's bytes at that moment.
class RecordingHandler : public IBaseStream::IBaseHandler {
public:
    using IBaseHandler::Handle;
    bool Handle(IBaseStream* s, IBaseStream::NotifyType t, IBuffer* b, unsigned long n) override
    {
        // The whole buffer is copied, not just the n bytes of a step, as the stream may go on
        // filling it after this call.
        std::string bytes = b ? std::string(b->GetPointer(), b->GetSize()) : std::string();
        {
            std::lock_guard<std::mutex> l(m);
            notes.push_back({t, n, bytes});
        }
        // Called without the mutex, so the callback can use Of or cause another notification
        // without deadlock.
        if (on_note) on_note(s, t, b, n);
        return true;
    }
    std::vector<MemStream::Note> Of(int type)
    {
        std::lock_guard<std::mutex> l(m);
        std::vector<MemStream::Note> r;
        for (auto& x : notes)
            if (x.type == type) r.push_back(x);
        return r;
    }
    std::mutex m;
    std::vector<MemStream::Note> notes;
    std::function<void(IBaseStream*, IBaseStream::NotifyType, IBuffer*, unsigned long)> on_note;
};
